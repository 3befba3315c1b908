// Non-finite input samples while equalising, through the VST 3 interface: a bad sample costs at
// most itself, never the rest of its block, and the output is back on a clean render soon after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "TarvikSorvelinVST3.h"
#include "plugin_support.h"
#include "vst3_support.h"

namespace
{

using namespace vst3test;
using plugtest::Planar;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const std::string kLearnedText =
    R"({"bandslevel":[-31.5,-29.0,-35.0,-28.5,-37.0,-34.0],"eqdata":[120.0,4.5,-3.0,2.0,-5.5,3.0,-2.0],)"
    R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":25.0},)"
    R"({"name":"EQ Amount","value":80.0},{"name":"High pass","value":120.0}],"version":"1.1.2"})";

template <class T> Planar Render(IPluginFactory* factory, double rate, int block, const Planar& in)
{
    Instance instance(factory);
    EXPECT_TRUE(instance.Prepare(rate, block, 2, std::is_same_v<T, float> ? kSample32 : kSample64));
    MemoryStream state(HostState(kLearnedText));
    EXPECT_EQ(instance.component->setState(&state), kResultOk);
    const int frames = static_cast<int>(in[0].size());
    Planar out(2, std::vector<double>(in[0].size()));
    Block<T> buffers(2, block);
    for (int at = 0; at < frames; at += block)
    {
        const int n = std::min(block, frames - at);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                buffers.in[c][i] = static_cast<T>(in[c][at + i]);
        EXPECT_EQ(instance.processor->process(buffers.Data(n)), kResultOk);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                out[c][at + i] = buffers.out[c][i];
    }
    EXPECT_FALSE(Plug(instance).GetEngine().isLearning());
    return out;
}

struct BadRun
{
    double seconds; // where the run starts
    int offset;     // frames after that
    int channel;    // 0, 1, or 2 for both
    int length;
    double value;
};

struct BadCase
{
    double rate;
    int block;
    bool floatSamples;
};

// Bad samples of every kind: single ones, a run, both channels at once, on the last and first
// frames of blocks; three groups, each followed by clean audio.
TEST(VST3BadSamples, ABadSampleCostsAtMostItselfAndTheOutputRecovers)
{
    IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    const std::vector<BadRun> runs{
        {0.3, 100, 0, 1, kNaN}, {0.3, 700, 1, 1, kInf},  {0.3, 900, 2, 1, -kInf},
        {0.8, 0, 0, 300, kNaN}, {0.8, 500, 2, 40, kInf}, {1.3, 0, 1, 1, kNaN},
    };
    const double groups[] = {0.3, 0.8, 1.3, 1.8};
    for (const BadCase& c : {BadCase{48000., 512, false}, BadCase{48000., 64, false}, BadCase{44100., 512, true},
                             BadCase{96000., 256, false}})
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block
                                        << (c.floatSamples ? ", 32-bit" : ", 64-bit"));
        const int frames = static_cast<int>(1.8 * c.rate);
        const Planar clean = plugtest::Music(2, frames, c.rate);
        Planar in = clean;
        std::vector<std::vector<bool>> bad(2, std::vector<bool>(static_cast<size_t>(frames)));
        for (const BadRun& r : runs)
        {
            // The first run of a group lands on a block's last frame, so the next is a block's first.
            const int start = static_cast<int>(r.seconds * c.rate) / c.block * c.block - 1 + r.offset;
            for (int ch = 0; ch < 2; ++ch)
                if (r.channel == ch || r.channel == 2)
                    for (int i = start; i < start + r.length; ++i)
                    {
                        in[ch][i] = r.value;
                        bad[ch][i] = true;
                    }
        }
        const Planar out =
            c.floatSamples ? Render<float>(factory, c.rate, c.block, in) : Render<double>(factory, c.rate, c.block, in);
        const Planar reference = c.floatSamples ? Render<float>(factory, c.rate, c.block, clean)
                                                : Render<double>(factory, c.rate, c.block, clean);

        int badIn = 0, badOut = 0, badElsewhere = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < frames; ++i)
            {
                badIn += bad[ch][i] ? 1 : 0;
                const bool badHere = !std::isfinite(out[ch][i]);
                badOut += badHere ? 1 : 0;
                badElsewhere += badHere && !bad[ch][i] ? 1 : 0;
            }
        std::printf("%.0f Hz, block %d: %d bad samples in, %d out\n", c.rate, c.block, badIn, badOut);
        EXPECT_LE(badOut, badIn);
        EXPECT_EQ(badElsewhere, 0);
        // From 200 ms after each group (its runs last at most 20 ms) to the next: as a clean render.
        for (int g = 0; g + 1 < 4; ++g)
        {
            const int from = static_cast<int>((groups[g] + 0.22) * c.rate);
            const int to = static_cast<int>(groups[g + 1] * c.rate) - c.block - 1;
            double largest = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = from; i < to; ++i)
                    largest = std::max(largest, std::fabs(out[ch][i] - reference[ch][i]));
            EXPECT_LE(largest, 1e-3) << "after the group at " << groups[g] << " s";
        }
    }
    factory->release();
}

} // namespace
