// Loads arbitrary bytes as a preset file into a new plug-in instance. A refused file changes
// nothing; an accepted one leaves every parameter in its range, and the preset the instance then
// saves loads back.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IPlugInstance.h"
#include "TarvikSorvelin.h"
#include "fuzz_support.h"

namespace
{

// Serializes the instance's state and copies its bytes into a vector, so that two states can be
// compared byte for byte with ==; aborts if serialization reports failure.
std::vector<uint8_t> savedState(const TarvikSorvelin& plug)
{
    iplug::IByteChunk chunk;
    fuzzkit::require(plug.SerializeState(chunk), "preset load", "state save failed");
    return std::vector<uint8_t>(chunk.GetData(), chunk.GetData() + chunk.Size());
}

// The input reaches the plug-in only through a file path; "wb" truncates the file left by the
// previous input, and an empty input still yields an empty file.
void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    fuzzkit::require(file != nullptr, "preset load", "cannot write the input file");
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzkit::privateDataHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = (fuzzkit::privateDataHome() / "input.fxp").string();
    writeFile(path, data, size);

    auto plug = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
    // Taken before loading, so that a refused file can be shown to have left the state
    // byte-identical.
    const std::vector<uint8_t> before = savedState(*plug);
    if (!plug->LoadPresetFromFXP(path.c_str()))
    {
        fuzzkit::require(savedState(*plug) == before, "preset load", "a refused file changed the state");
        // A refused file must also leave the name of preset 0 as "Empty".
        fuzzkit::require(std::string(plug->GetPresetName(0)) == "Empty", "preset load", "a refused file renamed");
        return 0;
    }
    for (int i = 0; i < plug->NParams(); ++i)
    {
        const iplug::IParam& param = *plug->GetParam(i);
        fuzzkit::require(param.Value() >= param.GetMin() && param.Value() <= param.GetMax(), "preset load",
                         "parameter out of range");
    }
    // The accepted state is captured before saving, so the reload below is compared against what
    // the fuzzed file produced.
    const std::vector<uint8_t> loaded = savedState(*plug);
    const std::string own = (fuzzkit::privateDataHome() / "own.fxp").string();
    fuzzkit::require(plug->SavePresetAsFXP(own.c_str()), "preset load", "cannot save");
    // A fresh instance, so a match cannot come from state already held by the first one.
    auto other = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
    fuzzkit::require(other->LoadPresetFromFXP(own.c_str()), "preset load", "its own preset file is refused");
    fuzzkit::require(savedState(*other) == loaded, "preset load", "its own preset file reads back otherwise");
    return 0;
}
