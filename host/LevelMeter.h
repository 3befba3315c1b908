#pragma once

#include <cstdint>
#include <ebur128.h>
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
class TruePeak
{
  public:
    explicit TruePeak(int sampleRate);
    // Adds samples spaced stride apart (finite ones only; the caller replaces the others).
    void Add(const double* samples, int64_t count, int stride);
    double Peak() const { return mPeak; }
    int Factor() const { return mFactor; }

    static constexpr int kTaps = 12;

  private:
    int mFactor;
    float mCoefficients[kTaps][4]{}; // [tap][phase], phases beyond the factor zero
    float mHistory[kTaps - 1]{};     // the last kTaps - 1 inputs, newest last
    float mGainBound = 0.f;          // the largest sum of |h| over a phase's taps
    double mPeak = 0.;
};

// EBU R128 loudness, sample and true peak of interleaved audio, fed block by block.
class LevelMeter
{
  public:
    // Throws std::runtime_error when libebur128 refuses the format.
    LevelMeter(int channels, int sampleRate);
    ~LevelMeter();
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    // frames of interleaved samples (left unchanged): AddLoudness and AddPeaks both.
    void Add(const double* interleaved, int64_t frames);
    // The two halves of Add, which touch nothing in common: two threads may run one each, the
    // same samples in the same order.
    void AddLoudness(const double* interleaved, int64_t frames);
    void AddPeaks(const double* interleaved, int64_t frames);
    Levels Result() const;

  private:
    // The samples with those that are not finite replaced by 0 (in scratch when there are any).
    const double* Finite(const double* interleaved, int64_t count, std::vector<double>& scratch) const;

    int mChannels;
    // Loudness
    ebur128_state* mState = nullptr;
    std::vector<double> mLoudnessScratch;
    // Peaks and counts
    std::vector<TruePeak> mTruePeaks;
    double mSamplePeak = 0.;
    Levels mLevels;
    std::vector<double> mPeakScratch;
};
