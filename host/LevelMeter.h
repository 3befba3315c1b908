#pragma once

#include "LoudnessMeter.h"

#include <cstdint>
#include <vector>

// What the report says about one side (input or output) of a run.
struct Levels
{
    double integratedLufs = 0.; // EBU R128 integrated loudness; -inf for silence
    double samplePeakDb = 0.;   // highest |sample|, dBFS
    double truePeakDb = 0.;     // ITU-R BS.1770 true peak, dBTP
    int64_t nonFinite = 0;      // samples that are NaN or infinite (metered as 0)
    int64_t overFullScale = 0;  // samples with |x| > 1
};

// The true peak of one channel (ITU-R BS.1770 Annex 2): the highest magnitude of the signal
// oversampled 4 times below 96 kHz, 2 times below 192 kHz, else as it is, through a
// windowed-sinc interpolator of 12 taps per phase.
//
// Only what can raise the peak is interpolated. Phase p's output is y_p[n] = sum_k h_p[k] x[n-k],
// so |y_p[n]| <= sum_k |h_p[k]| |x[n-k]| <= (sum_k |h_p[k]|) max_k |x[n-k]| (triangle inequality):
// no output exceeds GainBound() times the largest input magnitude in its window of 12 samples.
// A stretch whose inputs, with the 11 before them, are at most peak / GainBound() cannot raise
// the peak and is skipped. The bound carries 0.1 % over the largest sum, far above the rounding
// of single-precision coefficients, inputs and sums of 12 products (below 1e-6 relative), so a
// skip never changes the result.
class TruePeak
{
  public:
    explicit TruePeak(int sampleRate);
    // Adds samples spaced stride apart (finite ones only; the caller replaces the others);
    // largest is the highest of their magnitudes.
    void Add(const double* samples, int64_t count, int stride, double largest);
    double Peak() const { return mPeak; }
    int Factor() const { return mFactor; }
    float GainBound() const { return mGainBound; }

    static constexpr int kTaps = 12;

  private:
    // Interpolates the samples, group by group, skipping the groups that cannot raise the peak.
    void Interpolate(const double* samples, int64_t count, int stride);

    int mFactor;
    float mCoefficients[kTaps][4]{}; // [tap][phase], phases beyond the factor zero
    float mHistory[kTaps - 1]{};     // the last kTaps - 1 inputs, newest last
    float mHistoryLargest = 0.f;     // the largest magnitude among them
    float mGainBound = 0.f;          // the largest sum of |h| over a phase's taps, with room
    double mPeak = 0.;
};

// EBU R128 loudness (on the project's LoudnessMeter), sample and true peak of interleaved audio,
// fed block by block.
class LevelMeter
{
  public:
    // One or two channels (throws std::invalid_argument for others), any rate from 16 Hz.
    LevelMeter(int channels, int sampleRate);
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    // frames of interleaved samples (left unchanged): AddLoudness and AddPeaks both.
    void Add(const double* interleaved, int64_t frames);
    // The two halves of Add (the benchmarks time them apart).
    void AddLoudness(const double* interleaved, int64_t frames);
    void AddPeaks(const double* interleaved, int64_t frames);
    Levels Result() const;

  private:
    int mChannels;
    int mRate;
    // Loudness: its gating blocks' store grows with the audio (the length of a pipe is unknown).
    LoudnessMeter mLoudness;
    std::vector<double> mLoudnessScratch; // the channels apart, samples that are not finite 0
    // Peaks and counts
    std::vector<TruePeak> mTruePeaks;
    double mSamplePeak = 0.;
    Levels mLevels;
    std::vector<double> mPeakScratch;
};
