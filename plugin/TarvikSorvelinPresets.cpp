#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "FileIO.h"
#include "IPlugPaths.h"
#include "IPlugUtf8.h"
#include "StateChunk.h"
#include "TarvikSorvelin.h"
#include "config.h"

namespace
{

const char* const kPreferencesFile = "preferences.json";
const char* const kPresetExtension = ".fxp";
constexpr std::size_t kMaxPreferencesBytes = 64 * 1024;

// The plug-in's folder, created (one level, the user's default permissions) when it is missing.
std::string EnsureFolder()
{
    const std::string folder = iplug::UserDataPath(PLUG_NAME);
    struct stat status;
    if (!folder.empty() && stat(folder.c_str(), &status) != 0)
        mkdir(folder.c_str(), 0777); // a failure shows later as files that cannot be opened
    return folder;
}

// A JSON number or boolean as the colour mode: truncated toward zero, saturated to the int range.
int ModeFromJson(const nlohmann::json& value)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned())
        return static_cast<int>(std::min<uint64_t>(value.get<uint64_t>(), INT_MAX));
    if (value.is_number_integer())
        return static_cast<int>(std::clamp<int64_t>(value.get<int64_t>(), INT_MIN, INT_MAX));
    const double d = value.get<double>();
    if (std::isnan(d))
        return 0;
    return d >= 2147483648.0 ? INT_MAX : d <= -2147483649.0 ? INT_MIN : static_cast<int>(d);
}

} // namespace

int TarvikSorvelin::readPreferences()
{
    // The file holds a few bytes; anything that is not a small regular file reads as none.
    std::string text;
    iplug::ReadRegularFile(EnsureFolder() + "/" + kPreferencesFile, kMaxPreferencesBytes, text);
    try
    {
        const nlohmann::json preferences = nlohmann::json::parse(text);
        if (!preferences.is_object())
            return 0;
        const auto dark = preferences.find("dark");
        if (dark == preferences.end() || !(dark->is_number() || dark->is_boolean()))
            return 0;
        return ModeFromJson(*dark);
    }
    catch (const nlohmann::json::exception&)
    {
        return 0; // missing, empty or malformed
    }
}

void TarvikSorvelin::writePreferences(int mode)
{
    std::lock_guard<std::mutex> lock(fileMutex);
    const std::string text = nlohmann::json{{"dark", mode}}.dump(-1, ' ', false);
    // Failures are ignored.
    iplug::ReplaceFile(iplug::UserDataPath(PLUG_NAME) + "/" + kPreferencesFile, text.data(), text.size());
}

void TarvikSorvelin::scanUserPresets()
{
    const std::string folder = EnsureFolder();
    userPresetNames.clear();
    if (folder.empty())
        return;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, kPresetExtension) != 0)
            continue;
        // Regular files only, through a link too, as loading takes them; a link's target is
        // looked at without opening it.
        struct stat status;
        const bool regular =
            entry->d_type == DT_REG || ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
                                        fstatat(dirfd(dir), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode));
        if (regular)
            userPresetNames.push_back(name.substr(0, name.size() - 4));
    }
    closedir(dir);
}

bool TarvikSorvelin::isUsablePresetName(const std::string& name, const std::string& folder)
{
    if (name == "." || name == ".." || !iplug::IsValidUtf8(name))
        return false;
    for (size_t i = 0; i < name.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
        // U+0080 to U+009F, the second block of control characters, are C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F)
            return false;
    }
    long nameMax = folder.empty() ? -1 : pathconf(folder.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0)
        nameMax = NAME_MAX;
    return name.size() + 4 <= static_cast<size_t>(nameMax);
}

// User-interface thread (preset file loading).
bool TarvikSorvelin::CanUnserializeState(const iplug::IByteChunk& chunk, int startPos) const
{
    const StateChunk::TextLocation where = StateChunk::locateText(chunk, startPos);
    // The restore answers with the position after the length field and its length, whichever way
    // it reads the chunk: only a position inside the chunk counts as taken.
    if (where.position < 0 || where.position > chunk.Size())
        return false;
    if (!where.isStateText)
        return IPlugVST3::CanUnserializeState(chunk, startPos);
    if (!where.complete)
        return false;
    std::vector<std::string> names;
    for (int i = 0; i < NParams(); ++i)
        names.emplace_back(GetParam(i)->GetName());
    return StateChunk::readText(where.text, names).has_value();
}
