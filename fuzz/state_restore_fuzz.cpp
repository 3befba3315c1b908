// Loads arbitrary bytes as a host project state into a new plug-in instance, then checks that the
// instance holds only values in their bounds and that the state it saves reads back unchanged.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "IPlugInstance.h"
#include "IPlugVST3State.h"
#include "StateChunk.h"
#include "TarvikSorvelin.h"

namespace
{

void require(bool ok, const char* what)
{
    if (!ok)
    {
        std::fprintf(stderr, "state restore broke: %s\n", what);
        std::abort();
    }
}

bool sameBytes(const iplug::IByteChunk& a, const iplug::IByteChunk& b)
{
    return std::vector<uint8_t>(a.GetData(), a.GetData() + a.Size()) ==
           std::vector<uint8_t>(b.GetData(), b.GetData() + b.Size());
}

// Saves the plug-in's state and checks it: whole, readable, every value within its bounds.
iplug::IByteChunk saveAndCheck(TarvikSorvelin& plug)
{
    using namespace StateChunk;
    iplug::IByteChunk saved;
    require(plug.SerializeState(saved), "save reported failure");
    const TextLocation where = locateText(saved, 0);
    require(where.isStateText && where.complete && where.position == saved.Size(), "saved chunk malformed");

    std::vector<std::string> names;
    for (int i = 0; i < plug.NParams(); ++i)
    {
        const iplug::IParam& param = *plug.GetParam(i);
        names.emplace_back(param.GetName());
        require(param.Value() >= param.GetMin() && param.Value() <= param.GetMax(), "parameter out of range");
    }
    const auto values = readText(where.text, names);
    require(values.has_value(), "saved text unreadable");
    const double hp = values->engine.highPassFrequency;
    require(hp == -1.0 || (hp >= kMinHighPassHz && hp <= kMaxHighPassHz), "high-pass out of bounds");
    for (int band = 0; band < kNumBands; ++band)
    {
        const double gain = values->engine.learnedGains[band];
        const double level = values->engine.levels[band];
        require(gain >= kMinLearnedGainDb && gain <= kMaxLearnedGainDb, "learned gain out of bounds");
        require(level == -std::numeric_limits<double>::infinity() || (level >= kMinLevelLufs && level <= kMaxLevelLufs),
                "level out of bounds");
    }
    return saved;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    iplug::IByteChunk project;
    project.PutBytes(data, static_cast<int>(size));

    auto plug = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
    iplug::LoadHostState(*plug, project);

    // What the plug-in wrote, it reads; one save-restore round later the state stands still.
    const iplug::IByteChunk first = saveAndCheck(*plug);
    require(plug->UnserializeState(first, 0) == first.Size(), "own state: wrong position");
    const iplug::IByteChunk second = saveAndCheck(*plug);
    require(plug->UnserializeState(second, 0) == second.Size(), "own state: wrong position");
    require(sameBytes(saveAndCheck(*plug), second), "own state does not read back unchanged");
    return 0;
}
