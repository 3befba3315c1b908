#pragma once

#include "AutoGain.h"
#include "Recording.h"
#include "eqBand.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Progress of learning, shown by the editor.
enum LearningStatus : int32_t
{
    kStatusWaitingForAudio = 0, // learning; the last block was silent, or none has arrived yet
    kStatusMeasuring = 1,       // learning; the last block was recorded and measured
    kStatusSettling = 2,        // learning; the rounded loudness is unchanged, the countdown runs
    kStatusSettingHighPass = 3, // the worker normalises the recording and detects the high-pass
    kStatusSettingBands = 4,    // the worker measures the bands
    kStatusDone = 5,            // learned gains in use
};

// The learning equaliser. While it learns, the audio passes through unchanged and is recorded
// and measured until its rounded integrated loudness has stayed the same for two seconds; then
// a worker thread analyses the recording (normalise to -24 LUFS, find the high-pass from the
// spectrum, measure six bands) and the engine equalises with the learned gains, a dark/bright
// tilt and an amount.
//
// Threads. The audio thread calls learn and process; they only try the engine lock and, when
// another thread holds it for a moment, pass the block through (learn skips it). Every other
// operation that changes bands, recording or configuration (reset, setHighPass, setLearnedGain,
// setLevel, setSampleRate, setChannels) takes the lock, from any thread. The worker works on
// its own copy of the configuration and holds the lock only to publish its results, which it
// drops when any of those setters ran after its pass began (a state restore wins). Values the
// user-interface thread reads are atomics.
class eqEngine
{
  public:
    using LearningStatus = ::LearningStatus;
    using enum ::LearningStatus;
    // One array of doubles per channel.
    using ChannelArrays = std::vector<std::vector<double>>;

    static constexpr int kBandCount = 6;
    static constexpr int kHighPassBand = 6;
    static constexpr int kMaxChannels = 12;
    static constexpr double kSilenceGateDb = -90.0;
    static constexpr int kSettleSeconds = 2;
    static constexpr double kNormaliseTargetLufs = -24.0;
    static constexpr double kMeterGateLufs = -100.0;
    // The recording keeps at most this much of the most recent audio.
    static constexpr int kMaxRecordingSeconds = 600;

    static constexpr std::array<double, kBandCount> kBandTargetLufs{-27, -32, -33, -34, -34, -36};
    static constexpr std::array<double, kBandCount> kBrightTiltDb{-6, -3, 0, 1, 2, 7};
    static constexpr std::array<double, kBandCount> kDarkTiltDb{2, -2, -4, -4, -6, -9};
    static constexpr std::array<double, kBandCount> kBandCentreHz{200, 400, 800, 1600, 3200, 6400};

    // Ready to learn: status 0, high-pass on at 30 Hz, every gain 0 dB, 44100 Hz, stereo.
    eqEngine();
    // Stops a running worker and waits for it.
    ~eqEngine();
    eqEngine(const eqEngine&) = delete;
    eqEngine& operator=(const eqEngine&) = delete;

    // Processing set-up (audio thread or set-up thread). A new channel count or sample rate starts
    // a listening pass's recording over. Both keep the learned gains and the high-pass setting.
    void setChannels(int n);
    void setSampleRate(int rate);

    // Starts a new learning pass; does nothing while the worker runs. Any thread.
    void reset();

    // Audio thread: the learning step on one block; reads the samples, never changes them.
    void learn(double* const* channels, int frames);
    // Audio thread: equalises the block in place.
    void process(double* const* channels, int frames);
    // Equalises arrays of the recording's form in place, over the first channel's length.
    void process(ChannelArrays& arrays);
    // Stores each channel's sample pointer (at most kMaxChannels) for the worker's use.
    void setChannelPointers(ChannelArrays& arrays);

    // Any thread: listening, or a worker runs.
    bool isLearning() const;
    // Any thread: a pass has been handed to the worker and has not ended. Set by the audio
    // thread's learning step on the very block that hands over, so a caller that plays on once
    // this is false never races the worker's start.
    bool isAnalysisRunning() const { return analysisBusy.load(); }
    // Any thread: the LearningStatus.
    int status() const { return learningStatus.load(); }

    // Any thread; stored without clamping. Amount 0..1, brightness -1 (dark) .. 1 (bright).
    void setAmount(double value) { amount.store(value); }
    void setBrightness(double value) { brightness.store(value); }

    // Any thread; band 0 to 5.
    double level(int band) const { return levels[band].load(); }
    double learnedGain(int band) const { return learnedGains[band].load(); }
    double appliedGain(int band) const { return appliedGains[band].load(); }

    // State restore (any thread): set one value and end a listening pass (status 5).
    void setLearnedGain(int band, double dB);
    void setLevel(int band, double lufs);
    // State restore (any thread) in one step under the engine lock, so the audio thread never
    // plays a block with only part of it: reset (unless the worker runs), then setHighPass, every
    // setLearnedGain and every setLevel. A running worker's results are dropped.
    void restoreState(double highPassHz, const std::array<double, kBandCount>& gains,
                      const std::array<double, kBandCount>& bandLevels);

    // Any thread: the high-pass frequency in Hz, or -1 when it is off.
    double highPassFrequency() const { return highPassHz.load(); }
    // Any thread: negative switches the high-pass off, otherwise on at the frequency truncated
    // to whole Hz (NaN is ignored, values beyond the int range are clamped). Ends a listening
    // pass without changing the status.
    void setHighPass(double hz);
    // "High pass" from the user (any thread): setHighPass only when the engine is not learning,
    // checked and set in one step, so a learning pass that starts meanwhile is never ended by it.
    // Returns whether the high-pass was set.
    bool setHighPassWhilePlaying(double hz);

    // Inspection of bands 0 to 5 (a band above 5 gives 0, 0 and kind 4).
    double bandFrequency(unsigned band) const;
    double bandQ(unsigned band) const;
    int bandKind(unsigned band) const;

  private:
    friend struct eqEngineProbe; // inspection and fault injection in the tests

    // Playback configuration of bands 0 to 5 and of the high-pass.
    static constexpr std::array<int, kBandCount> kPlaybackKind{kindLowShelf,  kindBandShelf, kindBandShelf,
                                                               kindBandShelf, kindBandShelf, kindHighShelf};
    static constexpr std::array<double, kBandCount> kPlaybackQ{0.7, 0.5, 0.5, 0.5, 0.5, 0.7};
    static constexpr double kHighPassQ = 0.7;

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

    // What the audio thread hands to the worker when a pass has settled.
    struct PassSnapshot
    {
        int sampleRate = 44100;
        int channels = 2;
        int highPassFrequency = 30;
        bool highPassOn = true;
        uint64_t generation = 0;
    };

    // Sets the playback kind, Q and gain of bands 0 to 5 and clears all seven bands' state.
    static void applyPlayback(std::array<eqBand, 7>& chain, const std::array<double, kBandCount>& gains);
    // The gain band i plays with: learned gain, then tilt, then amount.
    static double playbackGain(int band, double learned, double brightness, double amount);
    // FFT size of the high-pass detection for a sample rate.
    static int fftSizeFor(int sampleRate);
    // Finds the spectral peak of the channel sum and decides the high-pass from it.
    static HighPassDecision detectHighPass(const Recording& recording, int sampleRate);
    // The band measured first: the one whose centre is nearest the peak, the lower one on a tie.
    static int firstBandFor(double peakHz);
    // Learned gain of a band from its level and the first band's: 0 when 10 dB or more below.
    static double bandGainFor(int band, double level, double reference);

    void applyBands();
    void configureBands();
    void restartListening();
    void startWorker(const PassSnapshot& snapshot);
    // Scales the recording by the learning meter's gain (to -24 LUFS) and drops the meter.
    void normaliseRecording();
    // The worker thread's body.
    void runAnalysis(PassSnapshot snapshot);
    // Normalises the recording, detects the high-pass and measures every band, then publishes.
    void analyse(const PassSnapshot& snapshot);
    // Loudness of the recording through the chain with band k isolated.
    double measureBand(std::array<eqBand, 7>& chain, int band, const PassSnapshot& snapshot,
                       const std::array<double, kBandCount>& gains);
    // Writes a status unless the pass has been overtaken.
    void setPassStatus(const PassSnapshot& snapshot, int value);
    // Ends the pass; the results are applied only when given and the pass was not overtaken.
    void finishPass(const PassSnapshot& snapshot, const HighPassDecision* decision,
                    const std::array<double, kBandCount>* gains, const std::array<double, kBandCount>* bandLevels,
                    double reference);
    void setHighPassBand(bool on, int frequency);
    // setHighPass and reset with the engine lock held.
    void setHighPassLocked(double hz);
    void resetLocked();
    // Ends a listening pass on behalf of a setter and invalidates a running worker's results.
    void overtakePass();

    // Worker threads: the running or last one, and the one before it, which the next worker
    // joins when it starts, so the audio thread never waits for a thread to end.
    std::thread worker;
    std::thread previousWorker;
    std::atomic<bool> analysisBusy{false};
    int32_t sampleRate = 44100;
    int32_t channels = 2;
    int32_t settleCountdown = 0;
    std::array<std::atomic<double>, kBandCount> learnedGains{};
    std::array<std::atomic<double>, kBandCount> appliedGains{};
    std::array<std::atomic<double>, kBandCount> levels{};
    double lastRoundedLoudness = 0.0;
    double peakFrequency = 0.0;
    double referenceLevel = -100.0;
    std::atomic<double> brightness{0.0};
    std::atomic<double> amount{1.0};
    std::array<double*, kMaxChannels> channelPointers{};
    std::atomic<bool> learningActive{true};
    Recording recording;
    std::array<eqBand, 7> bands;
    std::unique_ptr<AutoGainLUFSIntegrated> learningMeter;
    std::atomic<int32_t> learningStatus{kStatusWaitingForAudio};

    // Guards everything above that is not atomic; the audio thread only tries it.
    mutable std::mutex engineMutex;
    // Counts the setters that overtake a pass; a worker publishes only if it has not moved.
    uint64_t generation = 0;
    // Mirror of the high-pass band for readers on other threads: Hz, or -1 when off.
    std::atomic<double> highPassHz{30.0};
    // Set by destruction: a running worker stops at its next chunk and ends without results.
    std::atomic<bool> closing{false};
};
