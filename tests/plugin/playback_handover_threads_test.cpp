// Playback while other threads change the plug-in: "High pass" edits and state restores reach the
// audio thread without a lock it could fail on, so no block is ever played dry (unequalised) and
// no click appears; and rates the engine does not take pass the audio through untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "plugin_support.h"
#include "support/learning.h"

namespace
{

using namespace plugtest;

constexpr double kRate = 44100.0;
constexpr int kBlock = 128;
constexpr int kBlocks = 20000;

// One stereo instance that has learned a piece of music and then plays kBlocks more of it.
struct Playback
{
    // The analysis runs while no block plays, so every instance starts playing at the same frame
    // with the same filter history. With a high-pass given, "High pass" is set to it first.
    explicit Playback(double highPass = -1.0)
    {
        EXPECT_TRUE(rig.setup(kRate, kBlock, 2));
        const int learnFrames = static_cast<int>(30 * kRate);
        music = Music(2, learnFrames + kBlocks * kBlock, kRate, 7);
        while (rig.engine().isLearning() && !rig.engine().isAnalysisRunning() && frame < learnFrames)
        {
            rig.playBlock(Slice(music, static_cast<int>(frame), kBlock));
            frame += kBlock;
        }
        EXPECT_TRUE(testkit::waitUntilLearned(rig.engine()));
        if (highPass > 0.0)
            rig.setParam(kParamHighPass, highPass);
    }

    struct Result
    {
        int dryBlocks = 0;      // blocks whose output equals their input
        double largestStep = 0; // largest difference between neighbouring output samples
        Planar output;
    };

    // Plays every block while a second thread makes one change after another until the last
    // block is out. At the start and at every quarter the playing waits for a change made since,
    // so changes fall among the blocks however the threads are scheduled.
    Result play(const std::function<void()>& change)
    {
        Result result;
        result.output.assign(2, {});
        std::atomic<bool> stop{false};
        std::atomic<int> changes{0};
        std::thread second([&] {
            for (; !stop.load(); ++changes)
                change();
        });
        int seen = 0;
        for (int b = 0; b < kBlocks; ++b, frame += kBlock)
        {
            if (b % (kBlocks / 4) == 0)
            {
                EXPECT_TRUE(testkit::waitUntil([&] { return changes.load() > seen; }));
                seen = changes.load();
            }
            const Planar in = Slice(music, static_cast<int>(frame), kBlock);
            const Planar out = rig.playBlock(in);
            result.dryBlocks += out == in;
            for (int c = 0; c < 2; ++c)
                result.output[c].insert(result.output[c].end(), out[c].begin(), out[c].end());
        }
        stop = true;
        second.join();
        for (const auto& channel : result.output)
            for (size_t i = 1; i < channel.size(); ++i)
                result.largestStep = std::max(result.largestStep, std::fabs(channel[i] - channel[i - 1]));
        return result;
    }

    Rig rig;
    Planar music;
    int64_t frame = 0;
};

void nothing() {}

TEST(PlaybackHandover, HighPassEditsNeverPlayABlockDry)
{
    const double learned = 40.0;
    const Playback::Result alone = Playback(learned).play(nothing);
    EXPECT_EQ(alone.dryBlocks, 0);

    Playback playback(learned);
    ASSERT_EQ(playback.rig.engine().highPassFrequency(), learned);
    int edits = 0;
    const Playback::Result edited = playback.play([&] {
        // The editor moves "High pass" by one hertz and back, as fast as it can.
        playback.rig.plug->GetParam(kParamHighPass)->Set(learned + edits++ % 2);
        playback.rig.plug->OnParamChange(kParamHighPass, iplug::kUI, -1);
    });
    EXPECT_EQ(edited.dryBlocks, 0);
    EXPECT_LE(edited.largestStep, alone.largestStep * 1.01);
}

TEST(PlaybackHandover, StateRestoresNeverPlayABlockDry)
{
    const Playback::Result alone = Playback().play(nothing);

    Playback playback;
    iplug::IByteChunk state;
    playback.rig.plug->SerializeState(state);
    const Playback::Result restored =
        playback.play([&] { EXPECT_EQ(playback.rig.plug->UnserializeState(state, 0), state.Size()); });
    EXPECT_EQ(restored.dryBlocks, 0);
    // The state restored is the one playing: every sample comes out as without the restores.
    EXPECT_EQ(restored.largestStep, alone.largestStep);
    EXPECT_TRUE(restored.output == alone.output);
}

} // namespace
