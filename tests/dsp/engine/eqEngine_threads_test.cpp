// The engine used from several threads at once: the audio thread learning and playing, the
// worker analysing, and setters, restores and reconfiguration arriving from other threads.
#include "engine_probe_support.h"
#include "eqEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{

// A long listening pass: the loudness keeps rising for `rising` seconds before it holds
// steady, so the recording (and the worker's analysis) is long.
int startLongPass(eqEngine& engine, int rising = 12)
{
    const int rate = 44100, frames = 512;
    ToneSource steady(rate, 2, {{1000.0, 0.3}, {150.0, 0.1}});
    int blocks = 0;
    for (int b = 0; b < rising * rate / frames; ++b, ++blocks)
    {
        auto& block = steady.next(frames);
        const double scale = 0.05 + 0.95 * b / (rising * rate / frames);
        for (auto& channel : block)
            for (double& x : channel)
                x *= scale;
        engine.learn(steady.pointers(), frames);
    }
    const int more = learnUntilAnalysisStarts(engine, steady, frames, 4000);
    return more < 0 ? -1 : blocks + more;
}

TEST(eqEngineThreads, destroyWhileTheWorkerRuns)
{
    // Two engines analyse at once (each worker with its own FFT), then both are destroyed
    // while their workers run.
    auto a = std::make_unique<eqEngine>();
    auto b = std::make_unique<eqEngine>();
    ASSERT_GT(startLongPass(*a, 4), 0);
    ASSERT_GT(startLongPass(*b, 4), 0);
    EXPECT_TRUE(a->isLearning());
    a.reset();
    b.reset();
}

// reset while the worker runs changes nothing; the pass then ends with its own results.
TEST(eqEngineThreads, resetIsRefusedWhileBusy)
{
    eqEngine engine;
    ASSERT_GT(startLongPass(engine), 0);
    ASSERT_TRUE(eqEngineProbe::busy(engine));
    engine.reset();
    EXPECT_TRUE(engine.isLearning());
    EXPECT_FALSE(eqEngineProbe::listening(engine));
    EXPECT_NE(engine.status(), kStatusWaitingForAudio);
    waitUntilLearned(engine);
    EXPECT_EQ(engine.status(), kStatusDone);
    EXPECT_NE(engine.learnedGain(2), 0.0); // the pass's own result
}

// A state restore that arrives during the analysis wins over the worker's results, and a
// processing set-up during it is applied without disturbing the worker.
TEST(eqEngineThreads, restoreDuringAnalysisWins)
{
    const std::array<double, 6> gains{1.5, -2.5, 3.5, -4.5, 5.5, -6.5};
    const std::array<double, 6> levels{-20, -21, -22, -23, -24, -25};
    for (const bool alsoReconfigure : {false, true})
        for (const bool inOneStep : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "reconfigure " << alsoReconfigure << ", one step " << inOneStep);
            eqEngine engine;
            ASSERT_GT(startLongPass(engine), 0);
            std::thread restore([&] {
                if (alsoReconfigure)
                {
                    engine.setChannels(1);
                    engine.setSampleRate(48000);
                }
                if (inOneStep)
                {
                    engine.restoreState(55.0, gains, levels);
                    return;
                }
                engine.reset();
                engine.setHighPass(55.0);
                for (int i = 0; i < 6; ++i)
                {
                    engine.setLearnedGain(i, gains[i]);
                    engine.setLevel(i, levels[i]);
                }
            });
            restore.join();
            EXPECT_TRUE(eqEngineProbe::busy(engine)); // the restore did arrive during the analysis
            waitUntilLearned(engine);
            EXPECT_EQ(engine.status(), kStatusDone);
            EXPECT_EQ(engine.highPassFrequency(), 55.0);
            for (int i = 0; i < 6; ++i)
            {
                EXPECT_EQ(engine.learnedGain(i), gains[i]);
                EXPECT_EQ(engine.level(i), levels[i]);
            }
        }
}

// A sample-rate and channel change during the analysis does not cancel it: the pass's results
// arrive and play at the new format.
TEST(eqEngineThreads, reconfigurationDuringAnalysis)
{
    eqEngine engine;
    ASSERT_GT(startLongPass(engine), 0);
    std::thread setUp([&] {
        engine.setChannels(1);
        engine.setSampleRate(96000);
    });
    setUp.join();
    waitUntilLearned(engine);
    EXPECT_EQ(engine.status(), kStatusDone);
    EXPECT_NE(engine.learnedGain(2), 0.0);
    EXPECT_GT(engine.highPassFrequency(), 100.0);
    std::vector<double> mono(480, 0.1);
    double* ptr[1] = {mono.data()};
    engine.process(ptr, 480);
    EXPECT_TRUE(std::isfinite(mono[479]));
}

// The audio thread learns and plays while other threads set, restore, reconfigure and read.
TEST(eqEngineThreads, settersFromOtherThreadsWhileTheAudioThreadRuns)
{
    eqEngine engine;
    std::atomic<bool> stop{false};
    std::atomic<int> audioBlocks{0};

    std::thread audio([&] {
        ToneSource tone(44100, 2, {{700.0, 0.3}, {2500.0, 0.1}});
        while (!stop.load())
        {
            tone.next(256);
            if (engine.isLearning())
                engine.learn(tone.pointers(), 256);
            else
                engine.process(tone.pointers(), 256);
            engine.setAmount(0.5 + 0.5 * (audioBlocks % 2));
            ++audioBlocks;
        }
    });
    double sum = 0.0;
    std::thread ui([&] {
        while (!stop.load())
        {
            sum += engine.highPassFrequency() + engine.status() + engine.isLearning();
            for (int i = 0; i < 6; ++i)
                sum += engine.level(i) + engine.appliedGain(i) + engine.learnedGain(i);
            engine.setBrightness(engine.status() * 0.4 - 1.0);
        }
    });

    // Round after round: a full learning pass, then a restore or a relearn while it listens,
    // analyses or plays, with processing set-ups in between.
    for (int round = 0; round < 6; ++round)
    {
        engine.reset();
        const int target = audioBlocks.load() + 200 + 100 * round;
        while (audioBlocks.load() < target)
            std::this_thread::yield();
        if (round % 3 == 0)
        {
            engine.setChannels(round % 2 + 1);
            engine.setSampleRate(44100);
        }
        engine.setHighPass(40.0 + round);
        for (int i = 0; i < 6; ++i)
            engine.setLearnedGain(i, round - i);
        engine.setLevel(round % 6, -30.0);
        engine.reset();
        while (engine.isLearning() && audioBlocks.load() < target + 2000)
            std::this_thread::yield();
    }
    stop = true;
    audio.join();
    ui.join();
    EXPECT_GT(audioBlocks.load(), 1000);
    EXPECT_FALSE(std::isnan(sum));
}

} // namespace
