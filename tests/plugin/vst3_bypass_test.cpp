// The bypass as a workstation drives it through the VST 3 interface: each switch fades between the
// equaliser and the input over 10 ms from the sample offset the host gives it, the equaliser plays
// on while bypassed, and once the fade has ended a bypassed block's output is its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "TarvikSorvelinVST3.h"
#include "plugin_support.h"
#include "support/switch_noise.h"
#include "vst3_support.h"

namespace
{

using namespace vst3test;
using plugtest::Planar;

constexpr ParamID kBypass = iplug::IPlugVST3::kBypassParamID;

// A learned state: a 120 Hz high-pass and band gains, so the equaliser changes the low tones a lot.
const std::string kLearnedText =
    R"({"bandslevel":[-31.5,-29.0,-35.0,-28.5,-37.0,-34.0],"eqdata":[120.0,4.5,-3.0,2.0,-5.5,3.0,-2.0],)"
    R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":25.0},)"
    R"({"name":"EQ Amount","value":80.0},{"name":"High pass","value":120.0}],"version":"1.1.2"})";

// Low tones, nothing above 1 kHz: whatever shows above 4 kHz comes from the switches.
Planar LowTones(double rate, int frames)
{
    return testkit::ToneMix(rate, {{70.0, 0.3}, {140.0, 0.3}, {220.0, 0.3}}, {1.0, 0.8}).block(2, 0, frames);
}

struct Switch
{
    int64_t frame;
    ParamValue value; // the bypass point's value at this frame (on from 0.5)
};

// Plays `in` through a new instance restored with the state (bypass word `bypassWord`), in blocks
// of `block` frames of T; each switch is a point of the bypass at its offset in the block that holds
// it. Returns the output.
template <class T>
Planar Render(IPluginFactory* factory, double rate, int block, int32_t bypassWord, const Planar& in,
              const std::vector<Switch>& switches)
{
    Instance instance(factory);
    const int32 sampleSize = std::is_same_v<T, float> ? kSample32 : kSample64;
    EXPECT_TRUE(instance.Prepare(rate, block, 2, sampleSize));
    MemoryStream state(HostState(kLearnedText, bypassWord));
    EXPECT_EQ(instance.component->setState(&state), kResultOk);
    EXPECT_EQ(instance.processor->getLatencySamples(), 0u);
    const int64_t frames = static_cast<int64_t>(in[0].size());
    Planar out(2, std::vector<double>(in[0].size()));
    Block<T> buffers(2, block);
    for (int64_t at = 0; at < frames; at += block)
    {
        const int n = static_cast<int>(std::min<int64_t>(block, frames - at));
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffers.in[c][i] = static_cast<T>(in[c][at + i]);
        ParamChanges changes;
        for (const Switch& s : switches)
            if (s.frame >= at && s.frame < at + n)
            {
                if (changes.queues.empty())
                    changes.queues.emplace_back(kBypass, std::vector<std::pair<int32, ParamValue>>{});
                changes.queues[0].points.emplace_back(static_cast<int32>(s.frame - at), s.value);
            }
        ProcessData& data = buffers.Data(n);
        data.inputParameterChanges = changes.queues.empty() ? nullptr : &changes;
        EXPECT_EQ(instance.processor->process(data), kResultOk);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                out[c][at + i] = buffers.out[c][i];
    }
    EXPECT_EQ(instance.processor->getLatencySamples(), 0u);
    return out;
}

// First frame from `from` on where a and b differ, or -1.
int64_t FirstDifference(const Planar& a, const Planar& b, int64_t from, int64_t to)
{
    for (int64_t i = from; i < to; ++i)
        for (size_t c = 0; c < a.size(); ++c)
            if (a[c][i] != b[c][i])
                return i;
    return -1;
}

double LargestDifference(const Planar& a, const Planar& b, int64_t from, int64_t to)
{
    double largest = 0.0;
    for (size_t c = 0; c < a.size(); ++c)
        for (int64_t i = from; i < to; ++i)
            largest = std::max(largest, std::fabs(a[c][i] - b[c][i]));
    return largest;
}

// The input as the host's sample format carries it.
template <class T> Planar AsHostSamples(Planar audio)
{
    for (auto& channel : audio)
        for (double& s : channel)
            s = static_cast<double>(static_cast<T>(s));
    return audio;
}

struct BypassCase
{
    double rate;
    int block;
    bool floatSamples;
};

// Bypass on and off again, each at an offset inside a block, against a render never bypassed:
// untouched up to the switch, no click above 4 kHz around either switch, the input itself from the
// fade's end, and back to the never-bypassed render 30 ms after the switch back.
TEST(VST3Bypass, SwitchesFadeAtTheirOffsetAndComeBackWhereTheyLeft)
{
    IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    for (const BypassCase& c :
         {BypassCase{44100., 64, false}, BypassCase{44100., 512, false}, BypassCase{48000., 64, false},
          BypassCase{48000., 512, false}, BypassCase{96000., 64, false}, BypassCase{96000., 512, false},
          BypassCase{48000., 512, true}})
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block
                                        << (c.floatSamples ? ", 32-bit" : ", 64-bit"));
        const int64_t on = static_cast<int64_t>(c.rate / 2) + 37, off = static_cast<int64_t>(c.rate) + 11;
        ASSERT_NE(on % c.block, 0);
        ASSERT_NE(off % c.block, 0);
        const int frames = static_cast<int>(1.5 * c.rate);
        const int64_t fade = std::lround(0.01 * c.rate);
        const Planar in = LowTones(c.rate, frames);
        const std::vector<Switch> switches{{on, 1.0}, {off, 0.0}};
        const Planar out = c.floatSamples ? Render<float>(factory, c.rate, c.block, 0, in, switches)
                                          : Render<double>(factory, c.rate, c.block, 0, in, switches);
        const Planar never = c.floatSamples ? Render<float>(factory, c.rate, c.block, 0, in, {})
                                            : Render<double>(factory, c.rate, c.block, 0, in, {});
        const Planar dry = c.floatSamples ? AsHostSamples<float>(in) : in;

        EXPECT_EQ(FirstDifference(out, never, 0, on), -1);
        EXPECT_NE(out[0][on], never[0][on]); // the fade starts at the point's offset
        EXPECT_EQ(FirstDifference(out, dry, on + fade - 1, off), -1);
        EXPECT_LE(LargestDifference(out, never, off + static_cast<int64_t>(0.03 * c.rate), frames), 1e-4);
        for (const auto& [name, at] : {std::pair{"on", on}, std::pair{"off", off}})
        {
            const double high = testkit::HighBandRmsDb(out, c.rate, at, 4000.0);
            std::printf("%.0f Hz, block %d, bypass %s: above 4 kHz %.1f dBFS\n", c.rate, c.block, name, high);
            EXPECT_LT(high, -80.0) << "bypass " << name;
        }
    }
    factory->release();
}

// A bypass point that is no number (NaN, or infinite) leaves the bypass as it was, alone in its
// block or between two points that keep it: read as "off" it dipped into the equaliser for 10-20 ms.
TEST(VST3Bypass, ANonFiniteBypassPointLeavesTheBypassAsItWas)
{
    IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    const double rate = 48000.;
    const int block = 512, frames = 48000;
    const int64_t at = 12000 + 37;
    const Planar in = LowTones(rate, frames);
    const Planar equalised = Render<double>(factory, rate, block, 0, in, {});
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const int32_t bypassWord : {0, 1})
        for (const double value : {kNaN, kInf, -kInf})
            for (const bool alone : {true, false})
            {
                SCOPED_TRACE(testing::Message() << (bypassWord ? "bypassed, " : "not bypassed, ") << value
                                                << (alone ? " alone" : " between two points"));
                const double kept = bypassWord;
                std::vector<Switch> points{{at, value}};
                if (!alone)
                    points = {{at - 5, kept}, {at, value}, {at + 5, kept}};
                const Planar out = Render<double>(factory, rate, block, bypassWord, in, points);
                EXPECT_EQ(FirstDifference(out, bypassWord ? in : equalised, 0, frames), -1);
            }
    factory->release();
}

// A project reopened bypassed plays its input from the first frame; the bypass switched off from
// the editor's side (no offset: at the next block) fades to what a render never bypassed plays.
TEST(VST3Bypass, RestoredBypassedPlaysTheInputAndComesBackOnTheEqualiser)
{
    IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    const double rate = 48000.;
    const int block = 256, frames = 190 * block, off = 80 * block;
    const Planar in = LowTones(rate, frames);

    Instance instance(factory);
    ASSERT_TRUE(instance.Prepare(rate, block, 2, kSample64));
    MemoryStream state(HostState(kLearnedText, 1));
    ASSERT_EQ(instance.component->setState(&state), kResultOk);
    Planar out(2, std::vector<double>(static_cast<size_t>(frames)));
    Block<double> buffers(2, block);
    for (int at = 0; at < frames; at += block)
    {
        if (at == off)
        {
            ASSERT_EQ(instance.controller->setParamNormalized(kBypass, 0.0), kResultOk);
        }
        for (int c = 0; c < 2; ++c)
            std::copy_n(in[c].begin() + at, block, buffers.in[c].begin());
        ASSERT_EQ(instance.processor->process(buffers.Data(block)), kResultOk);
        for (int c = 0; c < 2; ++c)
            std::copy_n(buffers.out[c].begin(), block, out[c].begin() + at);
    }
    const Planar never = Render<double>(factory, rate, block, 0, in, {});

    EXPECT_EQ(FirstDifference(out, in, 0, off), -1);
    EXPECT_LT(testkit::HighBandRmsDb(out, rate, off, 4000.0), -80.0);
    EXPECT_LE(LargestDifference(out, never, off + static_cast<int64_t>(0.03 * rate), frames), 1e-4);
    factory->release();
}

} // namespace
