#include "LevelMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace
{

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

void TruePeak::Add(const double* samples, int64_t count, int stride)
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
        // |out| <= sum |h| x largest input: a group that cannot pass the peak is not interpolated.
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
    : mChannels(channels), mTruePeaks(static_cast<size_t>(channels), TruePeak(sampleRate))
{
    mState = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(sampleRate), EBUR128_MODE_I);
    if (!mState)
        throw std::runtime_error("cannot measure loudness at " + std::to_string(sampleRate) + " Hz");
}

LevelMeter::~LevelMeter() { ebur128_destroy(&mState); }

void LevelMeter::Add(const double* interleaved, int64_t frames)
{
    AddLoudness(interleaved, frames);
    AddPeaks(interleaved, frames);
}

const double* LevelMeter::Finite(const double* interleaved, int64_t count, std::vector<double>& scratch) const
{
    bool clean = true;
    for (int64_t i = 0; i < count; ++i)
        clean &= std::fabs(interleaved[i]) <= std::numeric_limits<double>::max(); // false for NaN and infinity
    if (clean)
        return interleaved;
    scratch.assign(interleaved, interleaved + count);
    for (double& x : scratch)
        if (!std::isfinite(x))
            x = 0.;
    return scratch.data();
}

void LevelMeter::AddLoudness(const double* interleaved, int64_t frames)
{
    // The loudness library would carry a NaN into every later reading: such samples count as 0.
    ebur128_add_frames_double(mState, Finite(interleaved, frames * mChannels, mLoudnessScratch),
                              static_cast<size_t>(frames));
}

void LevelMeter::AddPeaks(const double* interleaved, int64_t frames)
{
    const int64_t n = frames * mChannels;
    double peak = mSamplePeak;
    int64_t over = 0, notFinite = 0;
    for (int64_t i = 0; i < n; ++i)
    {
        const double magnitude = std::fabs(interleaved[i]);
        const bool finite = magnitude <= std::numeric_limits<double>::max(); // false for NaN and infinity
        notFinite += !finite;
        over += finite && magnitude > 1.;
        peak = finite && magnitude > peak ? magnitude : peak;
    }
    mSamplePeak = peak;
    mLevels.overFullScale += over;
    mLevels.nonFinite += notFinite;
    const double* finite = notFinite == 0 ? interleaved : Finite(interleaved, n, mPeakScratch);
    for (int c = 0; c < mChannels; ++c)
        mTruePeaks[static_cast<size_t>(c)].Add(finite + c, frames, mChannels);
}

Levels LevelMeter::Result() const
{
    Levels levels = mLevels;
    double lufs = 0.;
    levels.integratedLufs =
        ebur128_loudness_global(mState, &lufs) == EBUR128_SUCCESS ? lufs : -std::numeric_limits<double>::infinity();
    // The interpolated peak never reads below the samples themselves.
    double truePeak = mSamplePeak;
    for (const TruePeak& meter : mTruePeaks)
        truePeak = std::max(truePeak, meter.Peak());
    levels.samplePeakDb = ToDb(mSamplePeak);
    levels.truePeakDb = ToDb(truePeak);
    return levels;
}
