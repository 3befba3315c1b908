// Playback switches between the dry signal and the equaliser by an equal-gain crossfade, in both
// directions: when a learning pass ends (dry to equalised) and at a reset (equalised to dry). On
// signals with nothing above 2 kHz, a one-sample switch puts a burst above 6 kHz; the fade must not.
#include "engine_probe_support.h"
#include "eqEngine.h"
#include "support/switch_noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace
{

using testkit::Planar;

constexpr int kRate = 44100;
constexpr int kBlock = 512;
// Frames of the fade at 44100 Hz: 10 ms.
constexpr int kFadeFrames = 441;

struct Switches
{
    Planar out;
    int64_t handOver = -1; // first frame after the block that handed the pass to the analysis
    int64_t reset = -1;    // first frame of the block the reset came before
};

// Plays the signal as the plug-in does, learning blocks dry (learn, then passDry) and the others
// equalised, waiting for the analysis on the block that hands over to it; resets half a second
// after the hand-over, and stops half a second after the reset.
Switches PlayBothSwitches(const Planar& signal)
{
    eqEngine engine;
    Switches run;
    run.out = signal;
    const int64_t frames = static_cast<int64_t>(signal[0].size());
    for (int64_t at = 0; at + kBlock <= frames; at += kBlock)
    {
        if (run.reset >= 0 && at >= run.reset + kRate / 2)
            break;
        double* io[2] = {run.out[0].data() + at, run.out[1].data() + at};
        if (run.handOver >= 0 && run.reset < 0 && at >= run.handOver + kRate / 2)
        {
            engine.reset();
            run.reset = at;
        }
        if (!engine.isLearning())
        {
            engine.process(io, kBlock);
            continue;
        }
        engine.learn(io, kBlock);
        engine.passDry(io, kBlock);
        if (run.handOver < 0 && (engine.isAnalysisRunning() || !engine.isLearning()))
        {
            EXPECT_TRUE(waitUntilLearned(engine));
            run.handOver = at + kBlock;
        }
    }
    return run;
}

bool SameFrames(const Planar& a, const Planar& b, int64_t from, int64_t to)
{
    for (std::size_t c = 0; c < a.size(); ++c)
        if (!std::equal(a[c].begin() + from, a[c].begin() + to, b[c].begin() + from))
            return false;
    return true;
}

// For each signal, both switches: the energy above 6 kHz in the 50 ms around the switch stays
// below -60 dBFS (the input's is below -90 dBFS). Dry up to the hand-over and from the end of the
// fade after the reset, sample for sample; equalised in between.
TEST(eqEngineCrossfade, bothSwitchesAreCleanOnLowSignals)
{
    for (const auto& signal : testkit::LowSignals(2, 20 * kRate, kRate))
    {
        SCOPED_TRACE(signal.name);
        const Switches run = PlayBothSwitches(signal.audio);
        ASSERT_GE(run.handOver, 0) << "no hand-over";
        ASSERT_GE(run.reset, 0) << "no reset";
        ASSERT_LE(run.reset + kRate / 2, static_cast<int64_t>(signal.audio[0].size()));

        for (const auto& [name, at] : {std::pair{"hand-over", run.handOver}, std::pair{"reset", run.reset}})
        {
            SCOPED_TRACE(name);
            const double input = testkit::HighBandRmsDb(signal.audio, kRate, at);
            const double output = testkit::HighBandRmsDb(run.out, kRate, at);
            std::printf("%s, %s: above 6 kHz %.1f dBFS (input %.1f dBFS)\n", signal.name.c_str(), name, output, input);
            EXPECT_LT(input, -90.0);
            EXPECT_LT(output, -60.0);
        }

        EXPECT_TRUE(SameFrames(run.out, signal.audio, 0, run.handOver));
        EXPECT_FALSE(SameFrames(run.out, signal.audio, run.handOver, run.handOver + 1));
        EXPECT_FALSE(SameFrames(run.out, signal.audio, run.reset - 1, run.reset));
        EXPECT_FALSE(SameFrames(run.out, signal.audio, run.reset + kFadeFrames / 2, run.reset + kFadeFrames / 2 + 1));
        EXPECT_TRUE(SameFrames(run.out, signal.audio, run.reset + kFadeFrames, run.reset + kRate / 2));
    }
}

// The fade against a reference: an engine restored before its first block equalises from that
// block's first sample without a fade; one that played dry blocks before the same restore fades in
// over 10 ms, w = (1 - cos(pi n / 441)) / 2 at the fade's n-th frame, with exactly the first one's
// filter output. A reset fades out the same way while the chain plays on. Blocks of 100 frames,
// so the fade crosses block ends.
TEST(eqEngineCrossfade, fadeIsEqualGainRaisedCosineAcrossBlocks)
{
    constexpr int kSmall = 100;
    constexpr int kDryBlocks = 10, kWetBlocks = 20, kAfterReset = 10;
    const Planar music = testkit::ToneMix(kRate, {{100.0, 0.3}, {900.0, 0.2}, {5000.0, 0.05}}, {1.0, 0.7})
                             .block(2, 0, (kDryBlocks + kWetBlocks + kAfterReset) * kSmall);
    const auto restore = [](eqEngine& engine) {
        engine.restoreState(80.0, {5.0, -4.0, 3.0, -6.0, 2.0, 6.0}, {-30, -31, -32, -33, -34, -35});
    };

    eqEngine fading, reference;
    Planar fadingOut = music, referenceOut = music;
    const auto io = [](Planar& audio, int block) {
        return std::array<double*, 2>{audio[0].data() + block * kSmall, audio[1].data() + block * kSmall};
    };
    for (int b = 0; b < kDryBlocks; ++b)
    {
        fading.learn(io(fadingOut, b).data(), kSmall);
        fading.passDry(io(fadingOut, b).data(), kSmall);
    }
    restore(fading);
    restore(reference);
    for (int b = kDryBlocks; b < kDryBlocks + kWetBlocks; ++b)
    {
        fading.process(io(fadingOut, b).data(), kSmall);
        reference.process(io(referenceOut, b).data(), kSmall);
    }
    fading.reset();
    for (int b = kDryBlocks + kWetBlocks; b < kDryBlocks + kWetBlocks + kAfterReset; ++b)
    {
        fading.learn(io(fadingOut, b).data(), kSmall);
        fading.passDry(io(fadingOut, b).data(), kSmall);
        reference.process(io(referenceOut, b).data(), kSmall);
    }

    const int fadeIn = kDryBlocks * kSmall, fadeOut = (kDryBlocks + kWetBlocks) * kSmall;
    int mismatches = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < static_cast<int>(music[c].size()); ++i)
        {
            // Frames into each fade: 1 .. 441 (fully equalised at 441 going in, dry at 441 going out).
            const int in = std::clamp(i - fadeIn + 1, 0, kFadeFrames);
            const int out = std::clamp(i - fadeOut + 1, 0, kFadeFrames);
            const int position = i < fadeOut ? in : kFadeFrames - out;
            const double w = 0.5 - 0.5 * std::cos(std::numbers::pi / kFadeFrames * position);
            const double expected = (1.0 - w) * music[c][i] + w * referenceOut[c][i];
            mismatches += fadingOut[c][i] != expected;
        }
    EXPECT_EQ(mismatches, 0);
    // The reference is equalised and differs from the input within the fades.
    EXPECT_NE(referenceOut[0][fadeIn + kFadeFrames / 2], music[0][fadeIn + kFadeFrames / 2]);
    EXPECT_NE(referenceOut[0][fadeOut + kFadeFrames / 2], music[0][fadeOut + kFadeFrames / 2]);
}

// A processing set-up at a higher rate (longer fade) leaves a fully equalised engine fully
// equalised: it plays as one set up for that rate before its first block.
TEST(eqEngineCrossfade, newRateKeepsPlaybackFullyEqualised)
{
    const auto restore = [](eqEngine& engine) {
        engine.restoreState(60.0, {4.0, -3.0, 2.0, -5.0, 1.0, 3.0}, {-30, -31, -32, -33, -34, -35});
    };
    eqEngine resumed, fresh;
    restore(resumed);
    Planar before = testkit::ToneMix(kRate, {{200.0, 0.3}}).block(2, 0, kBlock);
    double* io[2] = {before[0].data(), before[1].data()};
    resumed.process(io, kBlock);
    resumed.setSampleRate(96000);
    fresh.setSampleRate(96000);
    restore(fresh);

    Planar a = testkit::ToneMix(96000, {{200.0, 0.3}, {3000.0, 0.1}}).block(2, 0, 4 * kBlock);
    Planar b = a;
    double* ioA[2] = {a[0].data(), a[1].data()};
    double* ioB[2] = {b[0].data(), b[1].data()};
    resumed.process(ioA, 4 * kBlock);
    fresh.process(ioB, 4 * kBlock);
    EXPECT_TRUE(a == b);
}

} // namespace
