// The report's meters against independent references: integrated loudness against libebur128 fed
// the same samples (to 1e-9 relative, and so to every digit the report prints), sample peak and
// counts against a plain count, and the true peak against a double-precision interpolator that
// works through every sample, skipping nothing.

#include "DemoSignal.h"
#include "LevelMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Noise with the shape of music: a low-passed random walk, beats and sections, a few chords.
std::vector<double> MusicLikeNoise(int rate, int channels, double seconds, uint64_t seed)
{
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<double> out(frames * static_cast<size_t>(channels));
    double low[2] = {0., 0.};
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        const double beat = 0.3 + 0.7 * std::pow(std::fabs(std::sin(std::numbers::pi * 2. * t)), 4.);
        const double section = 0.55 + 0.45 * std::sin(2. * std::numbers::pi * t / 37.);
        const double chord =
            0.05 * (std::sin(2. * std::numbers::pi * 220. * t) + std::sin(2. * std::numbers::pi * 277.2 * t) +
                    std::sin(2. * std::numbers::pi * 329.6 * t));
        for (int c = 0; c < channels; ++c)
        {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            const double white = static_cast<double>(seed >> 11) * 0x1.0p-53 - 0.5;
            low[c] = 0.9 * low[c] + 0.1 * white;
            out[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                section * (beat * (0.6 * white + 2. * low[c]) + chord);
        }
    }
    return out;
}

// A 1 kHz sine at a peak level in dBFS on every channel (EBU Tech 3341 builds its cases from these).
std::vector<double> Sine(int rate, int channels, double seconds, double dbfs)
{
    const auto frames = static_cast<size_t>(seconds * rate);
    const double amplitude = std::pow(10., dbfs / 20.);
    std::vector<double> out;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(amplitude * std::sin(2. * std::numbers::pi * 1000. * static_cast<double>(i) / rate));
    return out;
}

std::vector<double> Joined(std::vector<std::vector<double>> parts)
{
    std::vector<double> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// libebur128's integrated loudness of the samples, those not finite fed as 0.
double LibraryLoudness(const std::vector<double>& interleaved, int channels, int rate)
{
    ebur128_state* state =
        ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), EBUR128_MODE_I);
    EXPECT_NE(state, nullptr);
    if (!state)
        return kNaN;
    if (channels == 1)
        ebur128_set_channel(state, 0, EBUR128_CENTER);
    std::vector<double> finite(interleaved);
    for (double& x : finite)
        x = std::isfinite(x) ? x : 0.;
    EXPECT_EQ(ebur128_add_frames_double(state, finite.data(), finite.size() / static_cast<size_t>(channels)),
              EBUR128_SUCCESS);
    double lufs = kNaN;
    const int result = ebur128_loudness_global(state, &lufs);
    ebur128_destroy(&state);
    EXPECT_EQ(result, EBUR128_SUCCESS);
    return lufs;
}

// A reading as the report shows it: one decimal in the text, two in the JSON document.
std::string Printed(double value)
{
    if (std::isinf(value))
        return value < 0 ? "-inf" : "+inf";
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f %.2f", value, std::round(value * 100.) / 100.);
    return text;
}

Levels Metered(const std::vector<double>& interleaved, int channels, int rate, int block)
{
    LevelMeter meter(channels, rate);
    const auto frames = static_cast<int64_t>(interleaved.size()) / channels;
    for (int64_t at = 0; at < frames; at += block)
        meter.Add(interleaved.data() + at * channels, std::min<int64_t>(block, frames - at));
    return meter.Result();
}

struct LevelCase
{
    const char* name;
    int channels;
    int rate;
    int block;
    std::function<std::vector<double>()> make;
};

TEST(LevelMeter, ReadsAsTheLibraryAndCountsEverySample)
{
    const std::vector<LevelCase> cases = {
        {"the demo", 2, 44100, 512, [] { return MakeDemoSignal(44100, 30.); }},
        {"ten minutes of music-like noise", 2, 48000, 8192, [] { return MusicLikeNoise(48000, 2, 600., 1); }},
        {"stereo at 192 kHz, blocks of 7", 2, 192000, 7, [] { return MusicLikeNoise(192000, 2, 6., 2); }},
        {"mono at 8 kHz, blocks of 1", 1, 8000, 1, [] { return MusicLikeNoise(8000, 1, 20., 3); }},
        {"mono at 768 kHz, odd blocks", 1, 768000, 4097, [] { return MusicLikeNoise(768000, 1, 3., 4); }},
        // EBU Tech 3341 case 2: -33 dBFS, then -23, then -33, reads -33.0 LUFS.
        {"the relative gate", 2, 48000, 4800,
         [] {
             return Joined({Sine(48000, 2, 10., -36.), Sine(48000, 2, 60., -23.), Sine(48000, 2, 10., -36.)});
         }},
        // Below the absolute gate throughout: no block counts.
        {"near silence", 2, 48000, 1000, [] { return Sine(48000, 2, 5., -80.); }},
        {"beyond full scale, NaN and infinities", 2, 48000, 333,
         [] {
             std::vector<double> x = Sine(48000, 2, 3., 3.);
             for (size_t i = 7; i < x.size(); i += 10007)
                 x[i] = i % 3 == 0 ? kNaN : i % 3 == 1 ? kInf : -kInf;
             return x;
         }},
    };
    for (const LevelCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<double> x = c.make();
        const Levels levels = Metered(x, c.channels, c.rate, c.block);

        const double expected = LibraryLoudness(x, c.channels, c.rate);
        if (std::isinf(expected))
            EXPECT_EQ(levels.integratedLufs, expected);
        else
            EXPECT_NEAR(levels.integratedLufs, expected, 1e-9 * std::fabs(expected));
        EXPECT_EQ(Printed(levels.integratedLufs), Printed(expected));

        double peak = 0.;
        int64_t over = 0, notFinite = 0;
        for (double v : x)
        {
            notFinite += !std::isfinite(v);
            over += std::isfinite(v) && std::fabs(v) > 1.;
            peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : peak;
        }
        EXPECT_EQ(levels.samplePeakDb, 20. * std::log10(peak));
        EXPECT_EQ(levels.overFullScale, over);
        EXPECT_EQ(levels.nonFinite, notFinite);
        EXPECT_GE(levels.truePeakDb, levels.samplePeakDb);
    }
}

// The interpolator of BS.1770 Annex 2 as the meter designs it: h[m] = sinc((m - c) / F) w[m],
// m = 0 .. 12 F - 1, c = (12 F - 1) / 2, Blackman window w; phase p's taps h[k F + p], each phase
// scaled to pass DC unchanged. In double precision.
std::vector<std::vector<double>> Phases(int factor)
{
    const int length = 12 * factor;
    const double centre = (length - 1) / 2.;
    std::vector<std::vector<double>> phases(static_cast<size_t>(factor), std::vector<double>(12));
    for (int p = 0; p < factor; ++p)
    {
        double sum = 0.;
        for (int k = 0; k < 12; ++k)
        {
            const int m = k * factor + p;
            const double t = (m - centre) / factor;
            const double sinc = t == 0. ? 1. : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            const double phase = 2. * std::numbers::pi * (m + 0.5) / length;
            phases[p][k] = sinc * (0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2. * phase));
            sum += phases[p][k];
        }
        for (double& h : phases[p])
            h /= sum;
    }
    return phases;
}

int FactorAt(int rate) { return rate < 96000 ? 4 : rate < 192000 ? 2 : 1; }

// Every output of every phase, nothing skipped: the largest magnitude so far after each block.
std::vector<double> ReferencePeaks(const std::vector<std::vector<double>>& blocks, int rate)
{
    const auto phases = Phases(FactorAt(rate));
    std::vector<double> x(11, 0.);
    std::vector<double> peaks;
    double peak = 0.;
    for (const auto& block : blocks)
    {
        for (double v : block)
        {
            x.push_back(v);
            for (const auto& h : phases)
            {
                double y = 0.;
                for (int k = 0; k < 12; ++k)
                    y += h[k] * x[x.size() - 1 - static_cast<size_t>(k)];
                peak = std::max(peak, std::fabs(y));
            }
        }
        peaks.push_back(peak);
    }
    return peaks;
}

// The bound a stretch is skipped by: the largest sum of |h| over a phase's taps. An input equal
// to the signs of a phase's taps (times a level) makes that phase's output exactly the level
// times its sum, so no smaller bound holds.
TEST(TruePeak, GainBoundIsTheLargestSumOfAbsoluteTapsOfAPhase)
{
    for (const int rate : {44100, 48000, 96000, 192000})
    {
        SCOPED_TRACE(rate);
        double largest = 0.;
        for (const auto& h : Phases(FactorAt(rate)))
        {
            double sum = 0.;
            for (double v : h)
                sum += std::fabs(v);
            largest = std::max(largest, sum);
        }
        const TruePeak meter(rate);
        EXPECT_EQ(meter.Factor(), FactorAt(rate));
        EXPECT_GE(meter.GainBound(), largest);
        EXPECT_LE(meter.GainBound(), largest * 1.0011);
    }
}

// The inputs that reach a phase's bound: level times the signs of its taps, oldest first, so that
// the output at the last of them is level x sum |h|.
std::vector<double> WorstCase(const std::vector<double>& h, double level)
{
    std::vector<double> x(12);
    for (int k = 0; k < 12; ++k)
        x[static_cast<size_t>(11 - k)] = h[static_cast<size_t>(k)] < 0. ? -level : level;
    return x;
}

struct PeakCase
{
    const char* name;
    int rate;
    double ratio;         // the worst case's output over the peak before it
    bool quietLastSample; // the worst case's last sample, scaled down, alone in a block
};

TEST(TruePeak, SkipsOnlyWhatCannotRaiseThePeak)
{
    // A first peak from an impulse, silence to clear the history, then the worst case for the
    // phase with the largest sum at a level that just passes that peak, or just stays under it.
    const std::vector<PeakCase> cases = {
        {"a worst case just above the peak is interpolated", 48000, 1.001, false},
        {"a worst case just below the peak changes nothing", 48000, 0.999, false},
        // The last block's sample is tiny: only the eleven before it, in the history, can raise
        // the peak, and they must be counted.
        {"the history raises the peak in a quiet block", 96000, 1.002, true},
        {"at 192 kHz, with no oversampling", 192000, 1.001, false},
        {"at 192 kHz, just below", 192000, 0.999, false},
    };
    for (const PeakCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto phases = Phases(FactorAt(c.rate));
        size_t worst = 0;
        double sum = 0.;
        for (size_t p = 0; p < phases.size(); ++p)
        {
            double s = 0.;
            for (double v : phases[p])
                s += std::fabs(v);
            if (s > sum)
                sum = s, worst = p;
        }
        std::vector<std::vector<double>> blocks{{0.5}, std::vector<double>(40, 0.)};
        const double before = ReferencePeaks(blocks, c.rate).back();
        std::vector<double> pattern = WorstCase(phases[worst], before * c.ratio / sum);
        if (c.quietLastSample)
        {
            const double last = pattern.back() * 1e-3;
            pattern.pop_back();
            blocks.push_back(pattern);
            blocks.push_back({last});
        }
        else
            blocks.push_back(pattern);
        const std::vector<double> expected = ReferencePeaks(blocks, c.rate);
        ASSERT_EQ(expected.back() > before * 1.0005, c.ratio > 1.) << "the fixture does not do what its name says";
        ASSERT_LT(expected[expected.size() - 2], before * 1.0005) << "the fixture does not do what its name says";

        TruePeak meter(c.rate);
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            double largest = 0.;
            for (double v : blocks[b])
                largest = std::max(largest, std::fabs(v));
            meter.Add(blocks[b].data(), static_cast<int64_t>(blocks[b].size()), 1, largest);
            EXPECT_NEAR(meter.Peak(), expected[b], 1e-6 * expected[b]) << "after block " << b;
        }
    }
}

// Long music-like input in blocks of any size: the peak after every block as the reference's.
TEST(TruePeak, FollowsTheFullInterpolationOnMusicInAnyBlocks)
{
    const std::vector<double> music = MusicLikeNoise(44100, 1, 20., 5);
    for (const int block : {1, 63, 64, 65, 8192})
    {
        SCOPED_TRACE(block);
        std::vector<std::vector<double>> blocks;
        for (size_t at = 0; at < music.size(); at += static_cast<size_t>(block))
            blocks.emplace_back(music.begin() + static_cast<std::ptrdiff_t>(at),
                                music.begin() + static_cast<std::ptrdiff_t>(std::min(music.size(), at + block)));
        const std::vector<double> expected = ReferencePeaks(blocks, 44100);
        TruePeak meter(44100);
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            double largest = 0.;
            for (double v : blocks[b])
                largest = std::max(largest, std::fabs(v));
            meter.Add(blocks[b].data(), static_cast<int64_t>(blocks[b].size()), 1, largest);
            ASSERT_NEAR(meter.Peak(), expected[b], 1e-6 * expected[b]) << "after block " << b;
        }
    }
}

} // namespace
