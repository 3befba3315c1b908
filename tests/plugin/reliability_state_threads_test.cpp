// State save and restore against the audio thread and the analysis worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "StateChunk.h"
#include "dsp/engine/engine_probe_support.h"
#include "plugin_support.h"

namespace
{

using namespace plugtest;
using iplug::IByteChunk;

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// Tones whose level rises for the first rampSeconds, so the loudness keeps changing and the pass
// records that much audio before it can settle; steady afterwards.
Planar rampedTones(int64_t start, int frames, double rampSeconds)
{
    static const ToneMix tones(
        kRate, {{230.0, 1.0}, {470.0, 1.0}, {950.0, 1.0}, {1900.0, 1.0}, {3700.0, 1.0}, {7100.0, 1.0}}, {1.0, 0.8});
    Planar audio = tones.block(2, start, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(start + i) / kRate;
        const double level = 0.05 + 0.25 * std::min(t / rampSeconds, 1.0);
        for (auto& channel : audio)
            channel[static_cast<size_t>(i)] *= level / 3.0;
    }
    return audio;
}

std::string learnedText(double gain)
{
    StateChunk::EngineValues values;
    values.highPassFrequency = -1.0;
    values.learnedGains = {gain, -gain, 0.5 * gain, 0.0, -1.0, 2.0};
    // The levels that give these gains (target - level; no reading where the gain is 0).
    const double targets[] = {-27.0, -32.0, -33.0, -34.0, -34.0, -36.0};
    for (int band = 0; band < 6; ++band)
        values.levels[band] = values.learnedGains[band] == 0.0 ? -std::numeric_limits<double>::infinity()
                                                               : targets[band] - values.learnedGains[band];
    return StateChunk::writeText({{"Reset", 0.0}, {"Dark - Bright", 20.0}, {"EQ Amount", 75.0}, {"High pass", 150.0}},
                                 values);
}

IByteChunk chunkOf(const std::string& text)
{
    IByteChunk chunk;
    const int32_t length = static_cast<int32_t>(text.size());
    chunk.Put(&length);
    chunk.PutBytes(text.data(), length);
    return chunk;
}

std::string savedText(const TarvikSorvelin& plug)
{
    IByteChunk chunk;
    plug.SerializeState(chunk);
    return std::string(chunk.GetData() + 4, chunk.GetData() + chunk.Size());
}

// The restore lands while the worker analyses a long recording: the worker's results must not
// replace the restored values, and the engine must end with the high-pass at "High pass".
TEST(StateAgainstAnalysis, ARestoreDuringTheAnalysisWins)
{
    Rig rig;
    ASSERT_TRUE(rig.setup(kRate, kBlock, 2));
    int64_t frame = 0;
    {
        // The worker is held before its first status until the restore is about to be made: it
        // still has the whole analysis ahead of it, and needs this lock twice more to finish.
        const auto workerHeld = eqEngineProbe::holdStatus(rig.engine());
        while (!rig.engine().isAnalysisRunning() && frame < 120 * kRate)
        {
            rig.playBlock(rampedTones(frame, kBlock, 20.0));
            frame += kBlock;
        }
        ASSERT_TRUE(rig.engine().isAnalysisRunning()) << "the analysis never started";
    }

    const std::string text = learnedText(6.0);
    const IByteChunk chunk = chunkOf(text);
    ASSERT_EQ(rig.plug->UnserializeState(chunk, 0), chunk.Size());
    ASSERT_TRUE(waitUntilLearned(rig.engine()));

    std::string expected = text;
    expected.replace(expected.find("[-1.0,"), 6, "[150.0,");
    EXPECT_EQ(savedText(*rig.plug), expected);
    EXPECT_EQ(rig.engine().status(), kStatusDone);

    // The audio thread plays with the restored settings.
    const Planar in = rampedTones(frame, kBlock, 20.0);
    EXPECT_NE(rig.playBlock(in), in);
}

// A second thread restores and saves over and over while the audio thread learns, hands over to
// the analysis, plays and is asked to learn again.
TEST(StateAgainstAnalysis, RestoresFromAnotherThreadWhileTheAudioThreadRuns)
{
    Rig rig;
    ASSERT_TRUE(rig.setup(kRate, kBlock, 2));
    std::atomic<bool> stop{false};
    std::atomic<int> restores{0};
    // While hold is set the loader restores nothing, and says so with holding.
    std::atomic<bool> hold{false}, holding{false};
    std::atomic<double> lastRestored{0.0}; // the first gain of the last state restored
    std::thread loader([&] {
        const std::vector<IByteChunk> chunks{chunkOf(learnedText(3.0)), chunkOf(learnedText(-4.5))};
        for (int i = 0; !stop.load(); ++i)
        {
            if (hold.load())
            {
                holding.store(true);
                while (hold.load() && !stop.load())
                    std::this_thread::yield();
                holding.store(false);
                continue;
            }
            const IByteChunk& chunk = chunks[static_cast<size_t>(i) % chunks.size()];
            EXPECT_EQ(rig.plug->UnserializeState(chunk, 0), chunk.Size());
            lastRestored.store(i % 2 ? -4.5 : 3.0);
            IByteChunk saved;
            rig.plug->SerializeState(saved);
            restores.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // What the audio thread sees at each reset: the gain of the last restore (every restore
    // reaches the engine, and an overtaken pass writes nothing over it), then a pass that the
    // reset started (learning afresh, every gain 0).
    int64_t frame = 0;
    int passes = 0, passesStarted = 0, restoresBefore = 0;
    for (int block = 0; block < 4000; ++block)
    {
        // A new learning pass every 3 s of audio, which the loader's restores interrupt. Before a
        // reset the loader has restored at least once since the last one; it waits over the
        // reset's block, so that no restore ends the new pass before it is seen.
        const bool reset = block % 260 == 0;
        if (reset)
        {
            EXPECT_TRUE(waitUntil([&] { return restores.load() > restoresBefore; }));
            hold.store(true);
            EXPECT_TRUE(waitUntil([&] { return holding.load(); }));
            // The engine refuses a reset while its worker analyses (a restore may have overtaken
            // the pass and left the worker finishing).
            EXPECT_TRUE(waitUntil([&] { return !rig.engine().isAnalysisRunning(); }));
            EXPECT_EQ(rig.engine().learnedGain(0), lastRestored.load()) << "block " << block;
            restoresBefore = restores.load();
            rig.setParam(kParamReset, 1.0);
            ++passes;
        }
        const Planar out = rig.playBlock(rampedTones(frame % (4 * static_cast<int64_t>(kRate)), kBlock, 1.0));
        frame += kBlock;
        for (const auto& channel : out)
            for (double s : channel)
                ASSERT_TRUE(std::isfinite(s)) << "block " << block;
        if (reset && rig.engine().isLearning() && rig.engine().learnedGain(0) == 0.0)
            ++passesStarted;
        hold.store(false);
        if (rig.engine().status() >= kStatusSettingHighPass)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop.store(true);
    loader.join();
    EXPECT_EQ(passesStarted, passes);

    // Quiet again: the last restore stands once any analysis has ended.
    const std::string text = learnedText(1.5);
    rig.plug->UnserializeState(chunkOf(text), 0);
    ASSERT_TRUE(waitUntilLearned(rig.engine()));
    std::string expected = text;
    expected.replace(expected.find("[-1.0,"), 6, "[150.0,");
    EXPECT_EQ(savedText(*rig.plug), expected);
}

} // namespace
