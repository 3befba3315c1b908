#include "LevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace
{

// Gating blocks the loudness store starts with (five minutes); it doubles as the audio goes on.
constexpr size_t kFirstBlocks = 3000;

double ToDb(double gain) { return gain > 0. ? 20. * std::log10(gain) : -std::numeric_limits<double>::infinity(); }

} // namespace

TruePeak::TruePeak(int sampleRate) : mFactor(sampleRate < 96000 ? 4 : sampleRate < 192000 ? 2 : 1)
{
    // h[m] = sinc((m - c) / F) w[m], m = 0 .. 12 F - 1, c = (12 F - 1) / 2, with a Blackman window w;
    // phase p takes taps m = k F + p, scaled so each phase passes DC unchanged.
    const int length = kTaps * mFactor;
    const double centre = (length - 1) / 2.;
    for (int p = 0; p < mFactor; ++p)
    {
        double sum = 0.;
        double h[kTaps];
        for (int k = 0; k < kTaps; ++k)
        {
            const int m = k * mFactor + p;
            const double t = (m - centre) / mFactor;
            const double sinc = t == 0. ? 1. : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            const double phase = 2. * std::numbers::pi * (m + 0.5) / length;
            const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2. * phase);
            h[k] = sinc * window;
            sum += h[k];
        }
        // Tap k multiplies the input k samples back: history index kTaps - 1 - k.
        double gain = 0.;
        for (int k = 0; k < kTaps; ++k)
        {
            mCoefficients[kTaps - 1 - k][p] = static_cast<float>(h[k] / sum);
            gain += std::fabs(h[k] / sum);
        }
        // With room for the rounding of single-precision sums.
        mGainBound = std::max(mGainBound, static_cast<float>(gain * 1.001));
    }
}

void TruePeak::Add(const double* samples, int64_t count, int stride, double largest)
{
    if (count <= 0)
        return;
    // Nothing here, nor in the inputs before, can raise the peak: only the history moves on.
    if (std::max(static_cast<float>(largest), mHistoryLargest) * mGainBound <= static_cast<float>(mPeak))
    {
        constexpr int kKept = kTaps - 1;
        const int fresh = static_cast<int>(std::min<int64_t>(count, kKept));
        std::copy(mHistory + fresh, mHistory + kKept, mHistory);
        for (int i = 0; i < fresh; ++i)
            mHistory[kKept - fresh + i] = static_cast<float>(samples[(count - fresh + i) * stride]);
    }
    else
        Interpolate(samples, count, stride);
    mHistoryLargest = 0.f;
    for (const float x : mHistory)
        mHistoryLargest = std::max(mHistoryLargest, std::fabs(x));
}

void TruePeak::Interpolate(const double* samples, int64_t count, int stride)
{
    using Lanes = float __attribute__((vector_size(16)));
    Lanes taps[kTaps];
    for (int k = 0; k < kTaps; ++k)
        for (int p = 0; p < 4; ++p)
            taps[k][p] = mCoefficients[k][p];
    // The last kTaps - 1 inputs, then a group of new ones: output i takes window[i .. i + kTaps - 1].
    constexpr int kGroup = 64;
    float window[kTaps - 1 + kGroup];
    std::copy(std::begin(mHistory), std::end(mHistory), window);
    float peak = static_cast<float>(mPeak);
    for (int64_t at = 0; at < count; at += kGroup)
    {
        const int n = static_cast<int>(std::min<int64_t>(kGroup, count - at));
        float largest = 0.f;
        for (int i = 0; i < kTaps - 1; ++i)
            largest = std::max(largest, std::fabs(window[i]));
        for (int i = 0; i < n; ++i)
        {
            window[kTaps - 1 + i] = static_cast<float>(samples[(at + i) * stride]);
            largest = std::max(largest, std::fabs(window[kTaps - 1 + i]));
        }
        // A group that cannot pass the peak is not interpolated (see the bound in the header).
        if (largest * mGainBound > peak)
        {
            Lanes most = {peak, peak, peak, peak};
            for (int i = 0; i < n; ++i)
            {
                // All phases at once: out[p] = sum over taps of h[k][p] x[n - k].
                Lanes out = taps[0] * window[i];
                for (int k = 1; k < kTaps; ++k)
                    out += taps[k] * window[i + k];
                const Lanes magnitude = out < 0.f ? -out : out;
                most = most > magnitude ? most : magnitude;
            }
            for (int p = 0; p < 4; ++p)
                peak = std::max(peak, most[p]);
        }
        std::copy(window + n, window + n + kTaps - 1, window);
    }
    std::copy(window, window + kTaps - 1, mHistory);
    mPeak = std::max(mPeak, static_cast<double>(peak));
}

LevelMeter::LevelMeter(int channels, int sampleRate)
    : mChannels(channels), mRate(sampleRate), mLoudness(channels, sampleRate, kFirstBlocks),
      mTruePeaks(static_cast<size_t>(channels), TruePeak(sampleRate))
{
    if (channels < 1 || channels > 2)
        throw std::invalid_argument("the level meter takes one or two channels, not " + std::to_string(channels));
}

void LevelMeter::Add(const double* interleaved, int64_t frames)
{
    AddLoudness(interleaved, frames);
    AddPeaks(interleaved, frames);
}

void LevelMeter::AddLoudness(const double* interleaved, int64_t frames)
{
    // A gating block ends at most every step frames: room for those these frames can end.
    const size_t needed = static_cast<size_t>(mLoudness.blocksCompleted()) +
                          static_cast<size_t>(frames / LoudnessMeter::stepFrames(mRate)) + 1;
    if (needed > mLoudness.capacity())
        mLoudness.reserve(std::max(needed, 2 * mLoudness.capacity()));
    // The channels apart; a sample that is not finite would spoil every later reading: it counts as 0.
    const size_t n = static_cast<size_t>(frames);
    mLoudnessScratch.resize(n * static_cast<size_t>(mChannels));
    double* left = mLoudnessScratch.data();
    double* right = mChannels == 2 ? left + n : left;
    const auto finite = [](double x) { return std::fabs(x) <= std::numeric_limits<double>::max() ? x : 0.; };
    if (mChannels == 1)
        for (size_t i = 0; i < n; ++i)
            left[i] = finite(interleaved[i]);
    else
        for (size_t i = 0; i < n; ++i)
        {
            left[i] = finite(interleaved[2 * i]);
            right[i] = finite(interleaved[2 * i + 1]);
        }
    for (int64_t done = 0; done < frames;)
    {
        const int count = static_cast<int>(std::min<int64_t>(frames - done, 1 << 30));
        const double* at[2] = {left + done, right + done};
        mLoudness.addFrames(at, count);
        done += count;
    }
}

void LevelMeter::AddPeaks(const double* interleaved, int64_t frames)
{
    // Per channel at once (two lanes: left and right; mono takes two samples a step): the largest
    // finite magnitude, and the counts of samples beyond full scale and not finite.
    using Lanes = double __attribute__((vector_size(16)));
    using Counts = int64_t __attribute__((vector_size(16)));
    const int64_t n = frames * mChannels;
    Lanes largest{0., 0.};
    Counts over{0, 0}, notFinite{0, 0};
    const Lanes kMax{std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    const Lanes kOne{1., 1.};
    int64_t i = 0;
    for (; i + 2 <= n; i += 2)
    {
        Lanes x;
        std::memcpy(&x, interleaved + i, sizeof x);
        const Lanes magnitude = x < 0. ? -x : x; // NaN stays NaN
        const Counts finite = magnitude <= kMax; // -1 where finite, false for NaN and infinity
        notFinite += finite + 1;
        over -= finite & (magnitude > kOne);
        const Lanes counted = finite ? magnitude : Lanes{0., 0.};
        largest = counted > largest ? counted : largest;
    }
    double channelLargest[2] = {largest[0], largest[1]};
    int64_t overCount = over[0] + over[1], notFiniteCount = notFinite[0] + notFinite[1];
    if (i < n) // the last sample of an odd count of mono samples
    {
        const double magnitude = std::fabs(interleaved[i]);
        const bool finite = magnitude <= std::numeric_limits<double>::max();
        notFiniteCount += !finite;
        overCount += finite && magnitude > 1.;
        channelLargest[0] = finite && magnitude > channelLargest[0] ? magnitude : channelLargest[0];
    }
    if (mChannels == 1)
        channelLargest[0] = channelLargest[1] = std::max(channelLargest[0], channelLargest[1]);
    mSamplePeak = std::max({mSamplePeak, channelLargest[0], channelLargest[1]});
    mLevels.overFullScale += overCount;
    mLevels.nonFinite += notFiniteCount;

    const double* finite = interleaved;
    if (notFiniteCount != 0)
    {
        mPeakScratch.assign(interleaved, interleaved + n);
        for (double& x : mPeakScratch)
            if (!std::isfinite(x))
                x = 0.;
        finite = mPeakScratch.data();
    }
    for (int c = 0; c < mChannels; ++c)
        mTruePeaks[static_cast<size_t>(c)].Add(finite + c, frames, mChannels, channelLargest[c]);
}

Levels LevelMeter::Result() const
{
    Levels levels = mLevels;
    levels.integratedLufs = mLoudness.integrated();
    // The interpolated peak never reads below the samples themselves.
    double truePeak = mSamplePeak;
    for (const TruePeak& meter : mTruePeaks)
        truePeak = std::max(truePeak, meter.Peak());
    levels.samplePeakDb = ToDb(mSamplePeak);
    levels.truePeakDb = ToDb(truePeak);
    return levels;
}
