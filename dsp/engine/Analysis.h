#pragma once

#include "EqChain.h"
#include "PassMemory.h"
#include "Recording.h"

#include <array>
#include <atomic>
#include <memory>

// The analysis of a listening pass: normalises the recording to -24 LUFS with the pass's learning
// meter, finds the high-pass from the spectrum and measures the six bands on a chain of its own,
// built for the pass's sample rate and channel count, so that nothing done to the playback chain
// reaches it. A chain for playback, built at the learned settings, comes out with the results.
//
// Threads. The worker thread, which owns the recording and the meter while it runs (tests call
// the parts while no worker runs). It allocates (its chain, buffers and band meters); a failed
// allocation throws. It reads amount and brightness and writes
// the bands' applied gains as atomics, and every loop over the recording checks the stop flag.
class Analysis
{
  public:
    using Chain = EqChain::Chain;
    using Gains = EqChain::Gains;
    static constexpr int kBandCount = EqChain::kBandCount;
    static constexpr Gains kBandTargetLufs{-27, -32, -33, -34, -34, -36};

    // Result of the high-pass detection on one recording.
    struct HighPassDecision
    {
        double peakFrequency = 0.0;
        enum class Action
        {
            SwitchOff,
            SwitchOn,
            Keep
        } action = Action::SwitchOff;
        int frequency = 0; // for SwitchOn
    };

    // The format and the high-pass of the pass.
    struct Pass
    {
        int sampleRate = 44100;
        int channels = 2;
        double highPassHz = 30.0; // -1 when off
    };

    struct Results
    {
        HighPassDecision decision;
        std::unique_ptr<Chain> chain; // for playback: built at the learned settings, no audio heard
        Gains gains{};
        Gains levels{};
    };

    enum class Outcome
    {
        Learned,
        Failed,  // a meter missing or that lost frames, or a level that is NaN or +infinity
        Stopped, // the stop flag was set
    };

    // Told as each step begins.
    struct Progress
    {
        enum class Step
        {
            HighPass,
            Bands
        };
        virtual void stepBegins(Step step) = 0;

      protected:
        ~Progress() = default;
    };

    // What the analysis shares with the engine: the stop flag, the playback settings it measures
    // with, and the gains it applies.
    struct Links
    {
        const std::atomic<bool>& stop;
        const std::atomic<double>& brightness;
        const std::atomic<double>& amount;
        std::array<std::atomic<double>, kBandCount>& applied;
    };

    Analysis(Recording& recording, const Links& links) : recording(recording), links(links) {}

    // Normalises the recording (dropping the meter), detects the high-pass and measures every
    // band. A band with no block above the gates reads -infinity.
    Outcome run(std::unique_ptr<LearningMeter>& meter, const Pass& pass, Progress& progress, Results& results);

    // Scales the recording by the learning meter's gain (to -24 LUFS) and drops the meter; false,
    // with the recording untouched, when the meter is missing or lost frames.
    bool normalise(std::unique_ptr<LearningMeter>& meter);
    // Loudness of the recording through the chain with band k isolated.
    double measureBand(Chain& chain, int band, const Pass& pass, const Gains& gains);

    // FFT size of the high-pass detection for a sample rate.
    static int fftSizeFor(int sampleRate);
    // Finds the spectral peak of the channel sum and decides the high-pass from it; returns
    // early (with no decision) when stop is set.
    static HighPassDecision detectHighPass(const Recording& recording, int sampleRate,
                                           const std::atomic<bool>* stop = nullptr);
    // The band measured first: the one whose centre is nearest the peak, the lower one on a tie.
    static int firstBandFor(double peakHz);
    // Learned gain of a band from its level and the first band's: 0 when 10 dB or more below.
    static double bandGainFor(int band, double level, double reference);

  private:
    Recording& recording;
    Links links;
};
