// What learning writes stays inside the range a state restore accepts: whole learning passes over
// signals at the extremes (tones at each band centre and at the ends of the spectrum, dense mixes,
// a DC offset or an anti-phase pair that makes the first band measured hear nothing, a very quiet
// track), at several rates and with the tilt at both ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "StateChunk.h"
#include "eqEngine.h"
#include "support/learning.h"
#include "support/signals.h"

namespace
{

using Partials = std::vector<std::pair<double, double>>;

// Log-spaced partials from 30 Hz to 16 kHz, each with amplitude scale x (hz / 1000)^slope.
Partials dense(double scale, double slope)
{
    // Partials are collected in order of rising frequency, each as a (hz, amplitude) pair.
    Partials partials;
    // Each step multiplies by 1.19, so the partials climb geometrically from 30 Hz and stop below
    // 16 kHz; with slope 0 every partial has amplitude scale, and with slope -0.5 a partial at
    // 4000 Hz gets scale x 0.5.
    for (double hz = 30.0; hz < 16000.0; hz *= 1.19)
        partials.emplace_back(hz, scale * std::pow(hz / 1000.0, slope));
    return partials;
}

// One learning pass: a label for the trace, its tones as (hz, amplitude) pairs, and the channel
// gains handed to ToneMix.
struct Pass
{
    const char* what;
    Partials partials;
    std::vector<double> channelGains;
};

TEST(LearnedStateBounds, EveryPassWritesAStateTheRestoreAccepts)
{
    // Fourteen passes, each run at both rates, so 28 engines learn in all.
    const std::vector<Pass> passes{
        {"200 Hz", {{200, 0.5}}, {1.0}},
        {"400 Hz", {{400, 0.5}}, {1.0}},
        {"800 Hz", {{800, 0.5}}, {1.0}},
        {"1600 Hz", {{1600, 0.5}}, {1.0}},
        {"3200 Hz", {{3200, 0.5}}, {1.0}},
        {"6400 Hz", {{6400, 0.5}}, {1.0}},
        {"25 Hz", {{25, 0.9}}, {1.0}},
        {"near Nyquist", {{19000, 0.5}}, {1.0}},
        {"white-like mix", dense(0.02, 0.0), {1.0}},
        {"pink-like mix", dense(0.04, -0.5), {1.0}},
        {"DC and a high tone", {{0, 0.5}, {12000, 0.05}}, {1.0}},
        {"DC and a tone near Nyquist", {{0, 0.5}, {19000, 0.05}}, {1.0}},
        {"anti-phase low tone, quiet high tone", {{100, 0.5}, {9000, 0.002}}, {1.0, -1.0}},
        {"very quiet 3200 Hz", {{3200, 0.0003}}, {1.0}},
    };
    const std::vector<std::string> names{"Reset", "Dark - Bright", "EQ Amount", "High pass"};
    // These start far outside any gain so the first reading replaces them; they only feed the
    // printed summary, not the assertions.
    std::vector<double> lowest(6, 1e9), highest(6, -1e9);
    double loudestLevel = -1e9;
    int pass = 0;
    for (const int rate : {44100, 96000})
        for (const Pass& p : passes)
        {
            // The counter runs on across both rates, so the second rate's first pass is pass 14,
            // and 14 % 3 = 2 gives brightness 1.
            const double brightness = (pass++ % 3) - 1.0; // -1, 0, 1 in turn
            SCOPED_TRACE(std::string(p.what) + " at " + std::to_string(rate) + " Hz, brightness " +
                         std::to_string(brightness));
            eqEngine engine;
            engine.setChannels(2);
            engine.setSampleRate(rate);
            engine.setBrightness(brightness);
            const testkit::ToneMix mix(rate, p.partials, p.channelGains);
            constexpr int kFrames = 1024;
            testkit::Planar block(2, std::vector<double>(kFrames));
            double* pointers[2] = {block[0].data(), block[1].data()};
            // The budget passed is 60 seconds of frames, 2,646,000 at 44100 Hz; each call fills
            // one block of 1024 frames and reports that count.
            testkit::learnUntilDone(engine, 0, int64_t{60} * rate, [&](int64_t frame) {
                mix.fill(block, frame, kFrames);
                engine.learn(pointers, kFrames);
                return kFrames;
            });
            // The test waits up to five minutes for learning to be done before it checks the
            // status.
            ASSERT_TRUE(testkit::waitUntilLearned(engine, std::chrono::minutes(5)));
            ASSERT_EQ(engine.status(), kStatusDone);

            StateChunk::EngineValues values;
            values.highPassFrequency = engine.highPassFrequency();
            // Every band's gain must lie inside the per-band limits StateChunk uses, and the same
            // values then go into a state text.
            for (int band = 0; band < 6; ++band)
            {
                const double gain = engine.learnedGain(band);
                const double level = engine.level(band);
                values.learnedGains[band] = gain;
                values.levels[band] = level;
                EXPECT_GE(gain, StateChunk::minLearnedGainDb(band)) << "band " << band;
                EXPECT_LE(gain, StateChunk::maxLearnedGainDb(band)) << "band " << band;
                lowest[band] = std::min(lowest[band], gain);
                highest[band] = std::max(highest[band], gain);
                // Non-finite levels are skipped so they cannot swamp the loudest-level summary.
                if (std::isfinite(level))
                    loudestLevel = std::max(loudestLevel, level);
            }
            // Brightness -1..1 is written as the "Dark - Bright" parameter on -100..100.
            const std::string text = StateChunk::writeText({{"Dark - Bright", 100.0 * brightness}}, values);
            // The round trip is the real check: readText, given the parameter names, must accept
            // what writeText produced, and the text is printed on failure.
            EXPECT_TRUE(StateChunk::readText(text, names).has_value()) << text;
        }
    // The spread of learned gains per band is printed for inspection only.
    for (int band = 0; band < 6; ++band)
        std::printf("band %d: learned gains %.2f to %.2f dB\n", band, lowest[band], highest[band]);
    std::printf("loudest band level %.2f LUFS\n", loudestLevel);
}

} // namespace
