#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "dsp/engine/engine_probe_support.h"
#include "plugin_support.h"

using namespace plugtest;
using Probe = TarvikSorvelinProbe;

namespace
{

constexpr double kRate = 48000.;
constexpr int kBlock = 512;

// A steady mix of tones across the bands: its loudness settles soon after it starts.
const ToneMix
    kSteady(kRate,
            {{120., 0.08}, {210., 0.08}, {390., 0.08}, {820., 0.08}, {1650., 0.08}, {3300., 0.08}, {6500., 0.08}});

Planar SteadyBlock(int channels, int64_t startFrame, int frames) { return kSteady.block(channels, startFrame, frames); }

// Plays steady audio until the engine has finished learning. Every block heard while learning
// must come out unchanged.
void LearnToTheEnd(Rig& rig, int64_t& frame)
{
    frame = learnUntilDone(rig.engine(), frame, 20000 * kBlock, [&](int64_t at) {
        const Planar in = SteadyBlock(2, at, kBlock);
        const bool learning = rig.engine().isLearning();
        const Planar out = rig.playBlock(in);
        if (learning && rig.engine().isLearning() && out != in)
        {
            ADD_FAILURE() << "a learning block changed, frame " << at;
            return -1;
        }
        return kBlock;
    });
    ASSERT_FALSE(rig.engine().isLearning());
}

TEST(Learning, PassesThroughUntilTheAnalysisEndsThenEqualises)
{
    Rig rig;
    ASSERT_TRUE(rig.setup(kRate, kBlock, 2));
    int64_t frame = 0;
    LearnToTheEnd(rig, frame);
    EXPECT_EQ(rig.engine().status(), kStatusDone);

    const Planar in = SteadyBlock(2, frame, kBlock);
    const Planar out = rig.playBlock(in);
    EXPECT_NE(out, in);
    for (const auto& channel : out)
        for (double s : channel)
            ASSERT_TRUE(std::isfinite(s));
}

TEST(Learning, RelearnDuringTheAnalysisIsConsumed)
{
    Rig rig;
    ASSERT_TRUE(rig.setup(kRate, kBlock, 2));
    int64_t frame = 0;
    {
        // Learn until the worker has taken over; it is held before its first status (the audio
        // thread never takes that lock), so the request below certainly meets the analysis.
        const auto workerHeld = eqEngineProbe::holdStatus(rig.engine());
        while (!rig.engine().isAnalysisRunning() && frame < 60 * kRate)
        {
            rig.playBlock(SteadyBlock(2, frame, kBlock));
            frame += kBlock;
        }
        ASSERT_TRUE(rig.engine().isAnalysisRunning()) << "the analysis never started";

        rig.setParam(kParamReset, 1.);
        rig.playBlock(SteadyBlock(2, frame, kBlock));
        EXPECT_FALSE(Probe::relearnRequested(*rig.plug)); // taken, though the engine refused it
        EXPECT_TRUE(rig.engine().isAnalysisRunning());
    }

    // The pass ends either way; a later request starts a new one.
    LearnToTheEnd(rig, frame);
    rig.setParam(kParamReset, 1.);
    rig.playBlock(SteadyBlock(2, frame, kBlock));
    EXPECT_TRUE(rig.engine().isLearning());
    EXPECT_EQ(rig.engine().status(), kStatusMeasuring);
}

// Parameter changes arrive from another thread (the editor or the host's controls) while the
// audio thread learns, hands over to the analysis and plays.
TEST(Parameters, ChangesFromAnotherThreadWhileProcessing)
{
    Rig rig;
    ASSERT_TRUE(rig.setup(kRate, kBlock, 2));
    std::atomic<bool> stop{false};
    std::atomic<bool> pressReset{false};
    std::thread editor([&] {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit(0., 1.);
        for (int i = 0; !stop.load(); ++i)
        {
            const int idx = 1 + i % 3; // Dark - Bright, EQ Amount, High pass
            rig.plug->GetParam(idx)->SetNormalized(unit(random));
            rig.plug->OnParamChange(idx, iplug::kUI, -1);
            if (pressReset.exchange(false))
            {
                rig.plug->GetParam(kParamReset)->Set(1.);
                rig.plug->OnParamChange(kParamReset, iplug::kUI, -1);
            }
            std::this_thread::yield();
        }
    });

    int64_t frame = 0;
    int playbackBlocks = 0;
    for (int block = 0; block < 3000; ++block)
    {
        if (block == 1500)
        {
            // The first pass, handed over by now, ends before a new one is asked for while the
            // other thread keeps changing parameters.
            EXPECT_TRUE(rig.engine().isAnalysisRunning() || !rig.engine().isLearning());
            EXPECT_TRUE(waitUntilLearned(rig.engine()));
            pressReset.store(true);
        }
        const Planar out = rig.playBlock(SteadyBlock(2, frame, kBlock));
        frame += kBlock;
        playbackBlocks += rig.engine().isLearning() ? 0 : 1;
        for (const auto& channel : out)
            for (double s : channel)
                ASSERT_TRUE(std::isfinite(s));
        if (rig.engine().status() >= kStatusSettingHighPass)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    editor.join();

    // The last request is never lost: the next block starts a pass.
    rig.plug->GetParam(kParamReset)->Set(1.);
    rig.plug->OnParamChange(kParamReset, iplug::kUI, -1);
    LearnToTheEnd(rig, frame);
    rig.plug->OnParamChange(kParamReset, iplug::kUI, -1);
    rig.playBlock(SteadyBlock(2, frame, kBlock));
    EXPECT_TRUE(rig.engine().isLearning());
    EXPECT_GT(playbackBlocks, 0);
}

} // namespace
