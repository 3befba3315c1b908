// The switches between the dry signal and the equaliser as a host hears them, through the VST 3
// interfaces in an offline render: the block that hands the pass to the analysis waits for it and
// stays dry, the equaliser fades in from the next block, and "Reset" fades it out again. Neither
// switch puts a click above 6 kHz into signals that have nothing there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "TarvikSorvelinVST3.h"
#include "plugin_support.h"
#include "support/switch_noise.h"
#include "vst3_support.h"

namespace
{

using namespace vst3test;
using plugtest::Planar;

constexpr int kRate = 44100;
constexpr int kBlock = 512;

struct Switches
{
    Planar out;
    int64_t handOver = -1; // first frame after the block whose end found the engine done learning
    int64_t reset = -1;    // first frame of the block that carried "Reset" on
    bool handOverBlockDry = false;
};

// Renders offline in 64-bit samples; "Reset" goes on half a second after the hand-over, and the
// render stops half a second after that.
Switches RenderBothSwitches(IPluginFactory* factory, const Planar& in)
{
    Instance instance(factory);
    EXPECT_TRUE(instance.Prepare(kRate, kBlock, 2, kSample64, kOffline));
    const eqEngine& engine = Plug(instance).GetEngine();
    Switches run;
    run.out = in;
    Block<double> buffers(2, kBlock);
    const int64_t frames = static_cast<int64_t>(in[0].size());
    for (int64_t at = 0; at + kBlock <= frames; at += kBlock)
    {
        if (run.reset >= 0 && at >= run.reset + kRate / 2)
            break;
        for (int c = 0; c < 2; ++c)
            std::copy_n(in[c].begin() + at, kBlock, buffers.in[c].begin());
        ProcessData& data = buffers.Data(kBlock);
        data.processMode = kOffline;
        ParamChanges reset;
        if (run.handOver >= 0 && run.reset < 0 && at >= run.handOver + kRate / 2)
        {
            reset.Set(0, 1.0);
            data.inputParameterChanges = &reset;
            run.reset = at;
        }
        const bool learning = engine.isLearning();
        EXPECT_EQ(instance.processor->process(data), kResultOk);
        for (int c = 0; c < 2; ++c)
            std::copy_n(buffers.out[c].begin(), kBlock, run.out[c].begin() + at);
        if (run.handOver < 0 && learning && !engine.isLearning())
        {
            run.handOver = at + kBlock;
            run.handOverBlockDry = buffers.out == buffers.in;
        }
        if (run.reset == at)
        {
            EXPECT_TRUE(engine.isLearning()) << "the Reset did not start a pass";
        }
    }
    return run;
}

TEST(VST3SwitchFade, HandOverBlockStaysDryAndBothSwitchesAreClean)
{
    IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    for (const auto& signal : testkit::LowSignals(2, 20 * kRate, kRate))
    {
        SCOPED_TRACE(signal.name);
        const Switches run = RenderBothSwitches(factory, signal.audio);
        ASSERT_GE(run.handOver, 0) << "no hand-over";
        ASSERT_GE(run.reset, 0) << "no reset";
        EXPECT_TRUE(run.handOverBlockDry);
        for (const auto& [name, at] : {std::pair{"hand-over", run.handOver}, std::pair{"Reset", run.reset}})
        {
            SCOPED_TRACE(name);
            const double input = testkit::HighBandRmsDb(signal.audio, kRate, at);
            const double output = testkit::HighBandRmsDb(run.out, kRate, at);
            std::printf("%s, %s: above 6 kHz %.1f dBFS (input %.1f dBFS)\n", signal.name.c_str(), name, output, input);
            EXPECT_LT(input, -90.0);
            EXPECT_LT(output, -60.0);
        }
        // Equalised from the hand-over, dry again once the fade after the Reset has ended.
        const auto frame = [&](const Planar& audio, int64_t i) { return audio[0][static_cast<std::size_t>(i)]; };
        EXPECT_NE(frame(run.out, run.handOver + kRate / 4), frame(signal.audio, run.handOver + kRate / 4));
        EXPECT_EQ(frame(run.out, run.reset + kRate / 4), frame(signal.audio, run.reset + kRate / 4));
    }
    factory->release();
}

} // namespace
