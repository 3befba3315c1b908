// Parameter fuzzing: random values and "Reset" toggles every 32 samples from the audio thread
// (host automation) and, at the same time, from a second thread (the editor).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "plugin_support.h"

namespace
{

using namespace plugtest;

constexpr double kRate = 44100.0;
constexpr int kBlock = 32;

// Two tones, the right channel inverted.
const ToneMix kTones(kRate, {{330.0, 0.2}, {2500.0, 0.1}}, {1.0, -1.0});

Planar toneBlock(int64_t start) { return kTones.block(2, start, kBlock); }

bool clean(const Planar& audio)
{
    for (const auto& channel : audio)
        for (double s : channel)
            if (!std::isfinite(s) || std::fpclassify(s) == FP_SUBNORMAL)
                return false;
    return true;
}

TEST(ParameterFuzzing, RandomValuesAndResetsFromTwoThreadsWhileProcessing)
{
    Rig rig;
    ASSERT_TRUE(rig.setup(kRate, kBlock, 2));
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        std::mt19937 random(11);
        std::uniform_int_distribution<int> param(0, kNumParams - 1);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        while (!stop.load())
        {
            const int idx = param(random);
            rig.plug->GetParam(idx)->SetNormalized(unit(random));
            rig.plug->OnParamChange(idx, iplug::kUI, -1);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });

    std::mt19937 random(5);
    std::uniform_int_distribution<int> param(0, kNumParams - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int64_t frame = 0;
    int resets = 0, passesStarted = 0;
    for (int block = 0; block < 5000; ++block, frame += kBlock)
    {
        rig.host->Plug().SetParameterValueFromHost(param(random), unit(random));
        const bool reset = unit(random) < 0.02;
        if (reset)
        {
            // Ends any pass with a gain no pass starts with: the reset must start a new pass over it.
            rig.engine().setLearnedGain(0, 5.0);
            rig.host->Plug().SetParameterValueFromHost(kParamReset, 1.0);
            ++resets;
        }
        else
        {
            rig.host->Plug().SetParameterValueFromHost(kParamReset, 0.0);
        }
        ASSERT_TRUE(clean(rig.playBlock(toneBlock(frame)))) << "block " << block;
        // Nothing the other thread does ends a pass: it can only start another one.
        if (reset && rig.engine().isLearning() && rig.engine().learnedGain(0) == 0.0)
            ++passesStarted;
    }
    stop.store(true);
    editor.join();
    // The other thread may write "Reset" off between the host's write and the callback's read of
    // it (the last write wins): rarely.
    EXPECT_GE(passesStarted, resets * 9 / 10) << passesStarted << " of " << resets;
    EXPECT_GT(passesStarted, 40);

    // Afterwards the plug-in still learns to the end and equalises cleanly.
    rig.setParam(kParamReset, 0.0);
    rig.setParam(kParamReset, 1.0);
    rig.playBlock(toneBlock(frame));
    rig.setParam(kParamReset, 0.0);
    frame = learnUntilDone(rig.engine(), frame, 200000 * kBlock, [&](int64_t at) {
        if (clean(rig.playBlock(toneBlock(at))))
            return kBlock;
        ADD_FAILURE() << "unclean output while learning, frame " << at;
        return -1;
    });
    ASSERT_FALSE(rig.engine().isLearning());
    const Planar in = toneBlock(frame);
    const Planar out = rig.playBlock(in);
    EXPECT_TRUE(clean(out));
    EXPECT_NE(out, in);
}

} // namespace
