/*
 * Maps an output file's extension to a libsndfile container and sample format that the installed
 * library accepts, and builds the messages for inputs that cannot be opened or read through a
 * pipe. An extension goes through ChoiceFor, which checks the fixed aliases before libsndfile's
 * own list of containers. Candidates then orders the sample formats, and Pick keeps the first one
 * sf_format_check accepts for the rate and channels. WritableExtensions runs every name through
 * the same path with a 16-bit stereo 48000 Hz input.
 */
#include "AudioFormat.h"

#include "DeclaredLength.h"
#include "Report.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace
{

// Sample formats tried in order for a container (the input's own is tried after the floats).
constexpr int kFloatSubtypes[] = {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE};
constexpr int kFallbackSubtypes[] = {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16,  SF_FORMAT_PCM_S8,
                                     SF_FORMAT_PCM_U8, SF_FORMAT_ALAC_24, SF_FORMAT_VORBIS};

// A container, plus the only sample formats to try for it when subtypes is not empty.
struct Choice
{
    int major = 0;
    std::vector<int> subtypes; // empty: the usual order
};

std::string Lower(std::string text)
{
    // The cast to unsigned char keeps bytes above 127 non-negative, as std::tolower requires.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Names libsndfile's own list spells otherwise, and codecs named by their usual extension.
std::optional<Choice> Alias(const std::string& extension)
{
    if (extension == "aif")
        return Choice{SF_FORMAT_AIFF, {}};
    if (extension == "ogg")
        return Choice{SF_FORMAT_OGG, {SF_FORMAT_VORBIS}};
    if (extension == "opus")
        return Choice{SF_FORMAT_OGG, {SF_FORMAT_OPUS}};
    if (extension == "mp3")
        return Choice{SF_FORMAT_MPEG, {SF_FORMAT_MPEG_LAYER_III}};
    return std::nullopt;
}

// libsndfile's containers (major formats), as its own list gives them.
std::vector<SF_FORMAT_INFO> MajorFormats()
{
    int count = 0;
    // If the query leaves count at 0 or below, the vector is empty and the loop does not run.
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    std::vector<SF_FORMAT_INFO> formats(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
    {
        // SFC_GET_FORMAT_MAJOR reads the index from format and fills in the entry, replacing
        // format with the container's format code.
        formats[static_cast<size_t>(i)].format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &formats[static_cast<size_t>(i)], sizeof(SF_FORMAT_INFO));
    }
    return formats;
}

std::optional<Choice> ChoiceFor(const std::string& extension)
{
    // Aliases come first, so "ogg" and "mp3" get their codec even though the library's list also
    // names them.
    if (auto alias = Alias(extension))
        return alias;
    for (const SF_FORMAT_INFO& info : MajorFormats())
    {
        // Some entries have no extension. The comparison is exact and case-sensitive, so callers
        // pass the lower-case name from Extension.
        if (info.extension && extension == info.extension)
        {
            // These containers hold only compressed codecs, so the usual PCM order would fail for
            // them and the codec is forced.
            if (info.format == SF_FORMAT_OGG)
                return Choice{SF_FORMAT_OGG, {SF_FORMAT_VORBIS}};
            if (info.format == SF_FORMAT_MPEG)
                return Choice{SF_FORMAT_MPEG, {SF_FORMAT_MPEG_LAYER_III}};
            return Choice{info.format, {}};
        }
    }
    return std::nullopt;
}

std::vector<int> Candidates(const Choice& choice, int inputSubtype)
{
    // A forced codec is the only candidate, with no fallback.
    if (!choice.subtypes.empty())
        return choice.subtypes;
    std::vector<int> order(std::begin(kFloatSubtypes), std::end(kFloatSubtypes));
    // Example: a 16-bit input to WAV tries FLOAT, DOUBLE, PCM_16, PCM_24, PCM_16 and so on. The
    // repeated PCM_16 does no harm because the first accepted format wins.
    order.push_back(inputSubtype);
    order.insert(order.end(), std::begin(kFallbackSubtypes), std::end(kFallbackSubtypes));
    return order;
}

std::optional<SF_INFO> Pick(const Choice& choice, int inputSubtype, int rate, int channels)
{
    for (int subtype : Candidates(choice, inputSubtype))
    {
        SF_INFO out{};
        out.samplerate = rate;
        out.channels = channels;
        out.format = choice.major | subtype;
        // sf_format_check rejects a container, sample format, rate and channel count that
        // libsndfile cannot write together.
        if (sf_format_check(&out))
        {
            // Floating-point WAV in the extensible layout (fmt with its extension and channel mask).
            if (choice.major == SF_FORMAT_WAV && (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE))
                out.format = SF_FORMAT_WAVEX | subtype;
            return out;
        }
    }
    return std::nullopt;
}

// Containers libsndfile reads only from a file it can seek in. Through a pipe a FLAC, ALAC, SD2
// or VOC file does not open, a CAF file yields no audio, an RF64 file loses its first frames and a
// W64 file is read past its data chunk (any chunk after it played as audio), in whatever sample
// format libsndfile takes it for.
constexpr int kFileOnlyFormats[] = {SF_FORMAT_FLAC, SF_FORMAT_CAF, SF_FORMAT_RF64,
                                    SF_FORMAT_W64,  SF_FORMAT_SD2, SF_FORMAT_VOC};
constexpr const char* kFileOnly = "FLAC, CAF, RF64, W64, SD2 and VOC files can be read only from a regular file, "
                                  "not through a pipe: save the input to a file first";

bool RegularFile(const std::string& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::string Extension(const std::string& path)
{
    // Example: "Out.WAV" gives ".WAV", then ".wav", then "wav" once the dot is erased. A name with
    // no extension gives an empty string.
    std::string extension = Lower(fs::path(path).extension().string());
    if (!extension.empty())
        extension.erase(0, 1);
    return extension;
}

} // namespace

std::vector<std::string> WritableExtensions()
{
    std::vector<std::string> names;
    const auto add = [&](const std::string& extension) {
        const auto choice = ChoiceFor(extension);
        // The probe uses a fixed 16-bit stereo 48000 Hz input. The find skips names added twice,
        // because the aliases overlap the library's list.
        if (choice && Pick(*choice, SF_FORMAT_PCM_16, 48000, 2) &&
            std::find(names.begin(), names.end(), extension) == names.end())
            names.push_back(extension);
    };
    for (const SF_FORMAT_INFO& info : MajorFormats())
        if (info.extension)
            add(info.extension);
    for (const char* alias : {"aif", "ogg", "opus", "mp3"})
        add(alias);
    std::sort(names.begin(), names.end());
    return names;
}

bool KnownOutputExtension(const std::string& path)
{
    const std::string extension = Extension(path);
    // No extension means the input's own container, which is always accepted here.
    if (extension.empty())
        return true;
    // The list is rebuilt through libsndfile on each call.
    const auto names = WritableExtensions();
    return std::find(names.begin(), names.end(), extension) != names.end();
}

SF_INFO OutputInfo(const std::string& path, const SF_INFO& in)
{
    const std::string extension = Extension(path);
    std::optional<Choice> choice =
        extension.empty() ? Choice{in.format & SF_FORMAT_TYPEMASK, {}} : ChoiceFor(extension);
    if (choice)
        if (auto out = Pick(*choice, in.format & SF_FORMAT_SUBMASK, in.samplerate, in.channels))
            return *out;
    // Example message: "... in a format for 1 channel at 44100 Hz".
    throw std::runtime_error("libsndfile cannot write '" + path + "' in a format for " + std::to_string(in.channels) +
                             " channel" + (in.channels == 1 ? "" : "s") + " at " + std::to_string(in.samplerate) +
                             " Hz");
}

std::string DescribeFormat(int format)
{
    std::string text;
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name)
    {
        text = info.name;
        // Only the text before the first space of the container's name is kept.
        text = text.substr(0, text.find(' '));
    }
    info = {};
    info.format = format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name)
        text += std::string(text.empty() ? "" : ", ") + info.name;
    return text;
}

bool ClipsAtFullScale(int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    // Every other sample format counts as clipping, compressed codecs included.
    return subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE;
}

std::string CannotOpenInput(const std::string& path, const std::string& error)
{
    std::error_code missing;
    // The CAF header check runs only on a regular file. A non-empty damage string replaces the
    // message about frames held and declared.
    if (const auto cut = RegularFile(path) ? CafCutShort(path) : std::nullopt)
        return "'" + path + "' is damaged: " +
               (cut->damage.empty() ? "its audio can be read only up to " + MinutesSeconds(cut->held, cut->sampleRate) +
                                          " (" + std::to_string(cut->held) + " frames), but its header declares " +
                                          MinutesSeconds(cut->declared, cut->sampleRate) + " (" +
                                          std::to_string(cut->declared) + " frames)"
                                    : cut->damage) +
               " (libsndfile: " + error + "); nothing was written";
    // For a missing path or a regular file, libsndfile's reason is enough. Only an existing
    // non-regular input (a pipe or device) gets the file-only hint.
    if (RegularFile(path) || !fs::exists(path, missing))
        return "cannot read '" + path + "': " + error;
    return "cannot read '" + path + "' (libsndfile: " + error + "); " + kFileOnly;
}

std::string PipeProblem(const std::string& path, const SF_INFO& info)
{
    // An input that can seek has no pipe problem, whatever its container.
    if (info.seekable)
        return {};
    const int container = info.format & SF_FORMAT_TYPEMASK;
    // Containers outside kFileOnlyFormats read through a pipe, so they get an empty message.
    if (std::find(std::begin(kFileOnlyFormats), std::end(kFileOnlyFormats), container) == std::end(kFileOnlyFormats))
        return {};
    return "'" + path + "' holds " + DescribeFormat(container) + " audio; " + kFileOnly;
}
