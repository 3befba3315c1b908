// Loads arbitrary bytes as a host project state into a new plug-in instance, then checks that the
// instance holds only values in their bounds, that the state it saves reads back unchanged, and
// that it then plays noise to finite output within the largest gain an accepted state gives.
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
        require(gain >= minLearnedGainDb(band) && gain <= maxLearnedGainDb(band), "learned gain out of bounds");
        require(level == -std::numeric_limits<double>::infinity() || level == kFailedReadingLufs ||
                    (level >= kMinLevelLufs && level <= kMaxLevelLufs),
                "level out of bounds");
    }
    return saved;
}

// Full-band noise (peak 0.5) through the instance as a host plays after loading a project, long
// enough for every band to have glided to its settings (the filters' ramps last 0.1 s): every
// output sample finite and within maxGainDb of the input's peak.
//
// maxGainDb is the largest peak gain an accepted state gives at the rate. A state is taken only
// when its learned gains follow its levels, each level a reading of -70.5 to 0 LUFS: so each band
// learns at most its target + 70.5 dB (+43.5, +38.5, +37.5, +36.5, +36.5, +34.5 dB from the low
// shelf up), all six at once when every band reads -70.5 LUFS; "Dark - Bright" adds its tilt (at
// most +7 dB, band 5; +2 dB fully dark, band 0); "EQ Amount" only scales each gain toward 0 dB.
// A sample's peak is bounded by the sum of the magnitudes of the chain's impulse response, whose
// largest value over the tilt, the amount and the high-pass scripts/state_gain_bound.py works out
// for every rate from 8 to 768 kHz: +101.82 dB at most from 14.4 kHz up (the magnitude response
// peaks at +97.1 dB near 800 Hz, the tilt centred, the high-pass near 200 Hz), rising below as the
// top bands are held at 0.45 of the rate, to +114.81 dB at 8 kHz. Played at the lowest, a common
// and the highest rate. A filter made unstable grows past any bound.
struct PlayRate
{
    int rate;
    double maxGainDb;
};
constexpr PlayRate kPlayRates[] = {{8000, 115.0}, {48000, 102.0}, {768000, 102.0}};

void playAndCheck(TarvikSorvelin& plug, const PlayRate& at)
{
    constexpr int kFrames = 1024;
    constexpr double kPeak = 0.5;
    const int blocks = (at.rate / 10 + 2 * kFrames) / kFrames; // past the filters' 0.1 s ramps
    const double bound = kPeak * std::pow(10.0, at.maxGainDb / 20.0);
    require(plug.SetBusArrangements(2, 2), "stereo refused");
    plug.SetupProcessing(at.rate, kFrames);
    std::vector<double> in[2], out[2];
    for (int c = 0; c < 2; ++c)
    {
        in[c].resize(kFrames);
        out[c].resize(kFrames);
    }
    uint32_t noise = 12345;
    for (int block = 0; block < blocks; ++block)
    {
        for (auto& channel : in)
            for (double& s : channel)
            {
                noise = noise * 1664525u + 1013904223u; // a linear congruential generator
                s = kPeak * (static_cast<double>(noise) / 2147483648.0 - 1.0);
            }
        double* ins[2] = {in[0].data(), in[1].data()};
        double* outs[2] = {out[0].data(), out[1].data()};
        plug.Process(ins, outs, kFrames, true);
        for (const auto& channel : out)
            for (double s : channel)
                require(std::isfinite(s) && std::fabs(s) <= bound, "played output not finite or out of bounds");
    }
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

    // A new instance plays straight after the same restore, at each rate; a state refused whole
    // leaves it as it was made, every gain 0 dB, which plays like the corpus's fresh state.
    if (!plug->CanUnserializeState(project, 0))
        return 0;
    for (const PlayRate& at : kPlayRates)
    {
        auto player = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
        iplug::LoadHostState(*player, project);
        playAndCheck(*player, at);
    }
    return 0;
}
