// The engine used from several threads at once: the audio thread learning and playing, the
// worker analysing, and setters, restores and reconfiguration arriving from other threads.
#include "engine_probe_support.h"
#include "eqEngine.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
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

// Destruction stops a running worker and returns, whether the worker is still normalising (the
// block that hands over) or already measuring bands. How soon is not timed here: that each of
// the worker's loops stops at the flag destruction sets is the next test.
TEST(eqEngineThreads, destroyWhileTheWorkerRuns)
{
    for (const bool measuring : {false, true})
    {
        SCOPED_TRACE(measuring ? "measuring bands" : "normalising");
        auto engine = std::make_unique<eqEngine>();
        {
            // Held over the hand-over: the worker stores no status of its own before it is read.
            const auto workerHeld = eqEngineProbe::holdStatus(*engine);
            ASSERT_GT(startLongPass(*engine), 0);
            ASSERT_TRUE(engine->isAnalysisRunning());
            ASSERT_EQ(engine->status(), kStatusSettling);
        }
        if (measuring)
        {
            ASSERT_TRUE(waitUntil([&] { return engine->status() >= kStatusSettingBands; }));
        }
        testkit::returnsWithin("the engine's destruction", [&] { engine.reset(); });
    }
}

// The worker's loops over the recording (normalising, the spectrum, a band's measurement) check
// the stop flag before each chunk: asked to stop, none of them works through the recording.
TEST(eqEngineThreads, stopFlagEndsEveryLoopOverTheRecording)
{
    const testkit::ToneMix mix(44100, {{1000.0, 0.05}});
    const int frames = 110 * 512; // 1.3 s: the loudness has a reading and has not settled
    const int last = frames - 1;
    for (const bool stop : {false, true})
    {
        SCOPED_TRACE(stop ? "stopped" : "running");
        eqEngine engine;
        ToneSource tone(44100, 2, {{1000.0, 0.05}});
        for (int done = 0; done < frames; done += 512)
            engine.learn((tone.next(512), tone.pointers()), 512);
        ASSERT_TRUE(eqEngineProbe::listening(engine));
        const auto result = eqEngineProbe::runStopped(engine, stop);
        ASSERT_EQ(result.recording[0].size(), static_cast<size_t>(frames));
        EXPECT_EQ(result.recording[0][last] == mix.sample(last), stop); // the gain to -24 LUFS
        EXPECT_EQ(result.peakHz == 0.0, stop);
        EXPECT_EQ(std::isfinite(result.bandLevel), !stop);
    }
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
    ASSERT_TRUE(waitUntilLearned(engine));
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
            // The worker is held before its first status until the restore thread waits for
            // the same lock; the worker needs it twice more before it can finish.
            auto workerHeld = eqEngineProbe::holdStatus(engine);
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
            workerHeld.unlock();
            restore.join();
            EXPECT_TRUE(eqEngineProbe::busy(engine)); // the restore did arrive during the analysis
            // The overtaken worker writes no status of its own any more ("done" stays).
            int otherStatuses = 0;
            ASSERT_TRUE(waitUntil([&] {
                otherStatuses += engine.status() != kStatusDone;
                return !engine.isLearning();
            }));
            EXPECT_EQ(otherStatuses, 0);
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
    ASSERT_TRUE(waitUntilLearned(engine));
    EXPECT_EQ(engine.status(), kStatusDone);
    EXPECT_NE(engine.learnedGain(2), 0.0);
    EXPECT_GT(engine.highPassFrequency(), 100.0);
    std::vector<double> mono(480, 0.1);
    double* ptr[1] = {mono.data()};
    engine.process(ptr, 480);
    EXPECT_TRUE(std::isfinite(mono[479]));
}

// The audio thread learns and plays (and starts the passes asked for) while a user-interface
// thread reads and other threads restore states during listening, analysis and playback. Every
// restore is taken whole by the audio thread, a pass it overtakes never writes over it, the
// worker's own results arrive when nothing overtakes it, and every block played is finite.
TEST(eqEngineThreads, settersFromOtherThreadsWhileTheAudioThreadRuns)
{
    eqEngine engine;
    std::atomic<bool> stop{false}, relearn{false};
    std::atomic<int> blocks{0}, resets{0};
    std::atomic<bool> badOutput{false}, resetStartedAPass{false};

    std::thread audio([&] {
        ToneSource tone(44100, 2, {{700.0, 0.3}, {2500.0, 0.1}});
        for (int n = 0; !stop.load(); ++n)
        {
            if (relearn.exchange(false))
            {
                engine.reset();
                resetStartedAPass = engine.isLearning();
                ++resets;
            }
            engine.setAmount(n % 2 ? 0.5 : 1.0);
            tone.next(256);
            if (engine.isLearning())
                engine.learn(tone.pointers(), 256);
            if (!engine.isLearning())
            {
                engine.process(tone.pointers(), 256);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        if (!(std::fabs(tone.pointers()[c][i]) < 4.0))
                            badOutput = true;
            }
            ++blocks;
        }
    });
    // Everything the user-interface thread can read is a value some thread wrote whole.
    std::atomic<int> badReads{0};
    std::thread ui([&] {
        while (!stop.load())
        {
            const int status = engine.status();
            const double highPass = engine.highPassFrequency();
            if (status < kStatusWaitingForAudio || status > kStatusDone ||
                !(highPass == -1.0 || (highPass >= 0.0 && highPass <= 22050.0 && highPass == std::floor(highPass))))
                ++badReads;
            for (int i = 0; i < 6; ++i)
                if (!(std::fabs(engine.learnedGain(i)) <= 48.0) || std::isnan(engine.level(i)) ||
                    !(std::fabs(engine.appliedGain(i)) <= 48.0))
                    ++badReads;
        }
    });
    // A failed assertion below returns from the test: the threads are stopped first.
    struct StopAndJoin
    {
        std::atomic<bool>& stop;
        std::thread& a;
        std::thread& b;
        void operator()()
        {
            stop = true;
            for (std::thread* t : {&a, &b})
                if (t->joinable())
                    t->join();
        }
        ~StopAndJoin() { (*this)(); }
    } stopThreads{stop, audio, ui};
    const auto waitBlocks = [&](int n) {
        const int target = blocks.load() + n;
        return waitUntil([&] { return blocks.load() >= target; });
    };

    int workerPasses = 0;
    for (int round = 0; round < 9; ++round)
    {
        SCOPED_TRACE(testing::Message() << "round " << round);
        // Checked on the audio thread at the reset: a pass after the first can be short (its
        // loudness has settled before), and may be over by the time this thread looks.
        const int resetsBefore = resets.load();
        relearn = true;
        ASSERT_TRUE(waitUntil([&] { return resets.load() != resetsBefore; }));
        ASSERT_TRUE(resetStartedAPass.load());
        ASSERT_TRUE(waitBlocks(2));
        const int when = round % 3; // restore while listening, while analysing, or while playing
        if (when >= 1)
        {
            ASSERT_TRUE(waitUntil([&] { return !engine.isLearning() || engine.isAnalysisRunning(); }));
            if (when == 2)
            {
                ASSERT_TRUE(waitUntil([&] { return !engine.isLearning(); }));
                EXPECT_EQ(engine.status(), kStatusDone);
                EXPECT_NE(engine.learnedGain(2), 0.0); // the worker's own result
                ++workerPasses;
            }
        }
        std::array<double, 6> gains{}, levels{};
        for (int i = 0; i < 6; ++i)
        {
            gains[i] = round - i - 0.25;
            levels[i] = -20.0 - round - i;
        }
        const double highPass = round % 2 ? -1.0 : 40.0 + round;
        engine.restoreState(highPass, gains, levels);
        EXPECT_FALSE(engine.isLearning() && !engine.isAnalysisRunning());
        ASSERT_TRUE(waitUntil([&] { return !engine.isLearning(); })); // an overtaken worker ends without results
        ASSERT_TRUE(waitBlocks(3));
        EXPECT_EQ(engine.status(), kStatusDone);
        EXPECT_EQ(engine.highPassFrequency(), highPass);
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(engine.learnedGain(i), gains[i]);
            EXPECT_EQ(engine.level(i), levels[i]);
            const double applied = engine.appliedGain(i);
            EXPECT_TRUE(applied == gains[i] || applied == 0.5 * gains[i]) << applied << " in band " << i;
        }
    }
    stopThreads();
    EXPECT_EQ(workerPasses, 3);
    EXPECT_FALSE(badOutput.load());
    EXPECT_EQ(badReads.load(), 0);
}

} // namespace
