#pragma once

#include "AutoGain.h"
#include "Recording.h"
#include "eqBand.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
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
// tilt and an amount. Each switch between the dry signal and the equaliser is an equal-gain
// crossfade of 10 ms, the filters running throughout.
//
// Threads. The audio thread owns the playback chain, the recording while listening and the
// learning meter; learn and process take no lock, and free nothing. What a listening pass needs
// (its meter, the recording's chunk table and first chunks) is made ready off the audio thread,
// and what a pass leaves is freed off it, by the engine's one worker thread, which sleeps between
// passes; the audio thread wakes it without a lock. After learning nothing is allocated. Other
// threads never touch those: amount, brightness and the user's high-pass are atomics the audio
// thread reads at the start of each block, and a restored state (or a single learned gain) is
// a prepared object it takes at its next block start with one atomic exchange; what it gives
// back (an old chain) is freed on other threads. The worker measures on a chain of its own and
// hands that chain to playback with its results, so playback continues from the state the
// measurement left. Setters on other threads are serialised among themselves by controlMutex,
// which neither the audio thread nor a setter called on it ever takes. Values the
// user-interface thread reads are atomics.
class eqEngine
{
  public:
    using LearningStatus = ::LearningStatus;
    using enum ::LearningStatus;
    // One array of doubles per channel.
    using ChannelArrays = std::vector<std::vector<double>>;
    // Bands 0 to 5 and the high-pass, index kHighPassBand.
    using Chain = std::array<eqBand, 7>;

    static constexpr int kBandCount = 6;
    static constexpr int kHighPassBand = 6;
    static constexpr int kMaxChannels = 2;
    static constexpr double kSilenceGateDb = -90.0;
    static constexpr int kSettleSeconds = 2;
    static constexpr double kNormaliseTargetLufs = -24.0;
    static constexpr double kMeterGateLufs = -100.0;
    // Length of the equal-gain crossfade between the dry signal and the equaliser's output.
    static constexpr double kFadeSeconds = 0.01;
    // Sample rates the engine takes; setSampleRate ignores any other.
    static constexpr int kMinSampleRate = 8000;
    static constexpr int kMaxSampleRate = 768000;
    // The recording keeps at most this many bytes of the most recent audio: ten minutes of
    // stereo at 48 kHz, fewer seconds at higher rates.
    static constexpr std::size_t kMaxRecordingBytes = std::size_t{600} * 48000 * 2 * sizeof(double);

    static constexpr std::array<double, kBandCount> kBandTargetLufs{-27, -32, -33, -34, -34, -36};
    static constexpr std::array<double, kBandCount> kBrightTiltDb{-6, -3, 0, 1, 2, 7};
    static constexpr std::array<double, kBandCount> kDarkTiltDb{2, -2, -4, -4, -6, -9};
    static constexpr std::array<double, kBandCount> kBandCentreHz{200, 400, 800, 1600, 3200, 6400};

    // Ready to learn: status 0, high-pass on at 30 Hz, every gain 0 dB, 44100 Hz, stereo.
    eqEngine();
    // Stops the worker (an analysis ends at its next chunk of work) and waits for it.
    ~eqEngine();
    eqEngine(const eqEngine&) = delete;
    eqEngine& operator=(const eqEngine&) = delete;

    // Processing set-up: the audio thread, or the set-up thread while no block runs. A new channel
    // count or sample rate rebuilds the bands (allocates), which then play at their settings from
    // their first sample, and starts a listening pass's recording and its settling over; the same
    // count or rate changes nothing, so the bands keep their settings and their signal history.
    // Both keep the learned gains and the high-pass. Channel counts are kept within 1..2; rates
    // outside kMinSampleRate..kMaxSampleRate are ignored.
    void setChannels(int n);
    void setSampleRate(int rate);

    // Starts a new learning pass; does nothing while the worker runs. The audio thread, or any
    // thread while no block runs. Takes the memory made ready for a pass and hands what the last
    // pass held to the worker to free; allocates and frees nothing unless none was ready.
    void reset();

    // Audio thread: the learning step on one block; reads the samples, never changes them.
    // Recording may allocate a chunk now and then; nothing is freed.
    void learn(double* const* channels, int frames);
    // Audio thread, on a block that is played dry (every learning block, after learn): leaves it
    // as it is, except while playback fades out after a reset, when the equaliser's output of
    // the block fades into it. Each such block counts as heard dry for process.
    void passDry(double* const* channels, int frames);
    // Audio thread: equalises the block in place; allocates and frees nothing. After a block
    // played dry (passDry) the output fades from the dry signal to the equaliser's over
    // kFadeSeconds; the first block an engine ever plays is equalised from its first sample.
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

    // Any thread, the audio thread included; stored without clamping. Amount 0..1, brightness
    // -1 (dark) .. 1 (bright).
    void setAmount(double value) { amount.store(value); }
    void setBrightness(double value) { brightness.store(value); }

    // Any thread; band 0 to 5.
    double level(int band) const { return levels[band].load(); }
    double learnedGain(int band) const { return learnedGains[band].load(); }
    double appliedGain(int band) const { return appliedGains[band].load(); }

    // State restore (any thread but the audio thread): set one value and end a listening pass
    // (status 5); a running worker's results are dropped.
    void setLearnedGain(int band, double dB);
    void setLevel(int band, double lufs);
    // State restore (any thread but the audio thread) in one step: the audio thread takes the
    // whole state at its next block, never a part of it. Ends a listening pass (status 5) and
    // drops a running worker's results. highPassHz as for setHighPass.
    void restoreState(double highPassHz, const std::array<double, kBandCount>& gains,
                      const std::array<double, kBandCount>& bandLevels);

    // Any thread: the high-pass frequency in Hz, or -1 when it is off.
    double highPassFrequency() const { return highPassHz.load(); }
    // Any thread but the audio thread: negative switches the high-pass off, otherwise on at the
    // frequency truncated to whole Hz (NaN is ignored, values beyond the int range are clamped).
    // Ends a listening pass without changing the status, and drops a running worker's results.
    void setHighPass(double hz);
    // "High pass" from the user (any thread, the audio thread included; takes no lock): sets the
    // high-pass only when the engine is not learning; a learning pass is never ended by it.
    // Returns whether the high-pass was set.
    bool setHighPassWhilePlaying(double hz);

    // Inspection of bands 0 to 5 while no block runs (a band above 5 gives 0, 0 and kind 4).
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
    // Frames a pass's first blocks record into chunks made ready off the audio thread.
    static constexpr int kFramesMadeReady = 8192;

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
        double highPassHz = 30.0; // -1 when off
        uint64_t generation = 0;
    };

    // Prepared off the audio thread, taken by it at a block start. It carries the gains to play
    // with and, from the worker, the chain its measurement left; the audio thread gives its old
    // chain back in the same object, which other threads then free.
    struct Handover
    {
        std::array<double, kBandCount> gains{};
        std::unique_ptr<Chain> chain; // may be empty
        int chainRate = 0;
        int chainChannels = 0;
        Handover* next = nullptr; // in the list of taken objects
    };

    // Sets the playback kind, Q and gain of bands 0 to 5 and clears all seven bands' state.
    static void applyPlayback(Chain& chain, const std::array<double, kBandCount>& gains);
    static bool processAsSeries(Chain& chain, double* const* io, int frames);
    // The high-pass, then bands 0 to 5 (as one series where they can), in place.
    void runChain(double* const* io, int frames);
    // Frames of the crossfade at a sample rate.
    static int fadeFramesAt(int rate);
    // Mixes the dry block with the chain's output while moving the fade by direction (+1 towards
    // the equaliser, -1 towards dry) one step per frame; returns the frames it covered, which end
    // where the fade reaches its end or the block ends.
    int crossfade(double* const* io, int frames, int direction);
    // Gains 0 dB and cleared filters for the chain of a new listening pass.
    void clearChainForListening();
    // Builds every band for the rate in the playback configuration and the high-pass as given.
    static void configureChain(Chain& chain, int channels, int rate, const std::array<double, kBandCount>& gains,
                               double highPassHz);
    // Switches the high-pass off (negative) or on at the frequency.
    static void setHighPassOf(Chain& chain, double hz);
    // What a chain that plays needs on top of configureChain: every band starts at its settings
    // after a build, and the high-pass glides to a new frequency. (A measuring chain keeps the
    // bands' plain behaviour, which the learned values were defined with.)
    static void preparePlayback(Chain& chain);
    // The gain band i plays with: learned gain, then tilt, then amount.
    static double playbackGain(int band, double learned, double brightness, double amount);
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
    // The high-pass setting as the engine keeps it: -1 when off, else whole Hz.
    static double wholeHighPass(double hz);

    // Audio thread, at the start of each block: takes a prepared state and the user's high-pass.
    void takeChanges();
    // While listening: starts the recording, the meter and the settling of the pass over.
    void restartListening();
    void startRecordingOver();
    // Audio side, as a pass starts: when the last pass recorded (or left no meter) the spare
    // replaces its memory, which goes to the worker; without a spare ready its chunks are kept
    // for reuse and a used meter is freed here, the one free on this side.
    void renewPassMemory();
    void startWorker(const PassSnapshot& snapshot);
    // Scales the recording by the learning meter's gain (to -24 LUFS) and drops the meter; false,
    // with the recording untouched, when the meter is missing or lost frames.
    bool normaliseRecording();
    // The worker thread's body.
    void runAnalysis(PassSnapshot snapshot);
    // Normalises the recording, detects the high-pass and measures every band, then publishes;
    // any failure (no memory, a meter that lost frames, a level that is NaN or +infinity) ends
    // the pass with nothing learned. A band with no block above the gates reads -infinity.
    void analyse(const PassSnapshot& snapshot);
    // Loudness of the recording through the chain with band k isolated.
    double measureBand(Chain& chain, int band, const PassSnapshot& snapshot,
                       const std::array<double, kBandCount>& gains);
    // Writes a status unless the pass has been overtaken.
    void setPassStatus(const PassSnapshot& snapshot, int value);
    // Ends a pass stopped by destruction.
    void endWithoutResults();
    // Ends a pass that the worker could not complete: a new listening pass starts, with its
    // memory made ready here.
    void failPass(const PassSnapshot& snapshot);
    // Publishes the results of a pass unless it was overtaken, then ends it.
    void finishPass(const PassSnapshot& snapshot, const HighPassDecision& decision, std::unique_ptr<Chain> chain,
                    const std::array<double, kBandCount>& gains, const std::array<double, kBandCount>& bandLevels,
                    double reference);
    // With controlMutex held: ends a listening pass with the given status and makes a running
    // worker's results stale.
    void overtakePass(int statusAfter);
    // Audio thread, while listening: a status that a setter ending the pass meanwhile replaces.
    void setListeningStatus(int value);
    // The body of the worker thread: sleeps until woken, then analyses a pass handed to it, frees
    // what the audio thread gave back and makes the memory of the next pass ready.
    void workerLoop();
    // Audio thread: wakes the worker; takes no lock.
    void wakeWorker() { workerWake.release(); }
    // Worker (or construction, before it starts): frees what the spare holds and fills it for
    // the wanted format. Leaves it unready when memory cannot be had; the next wake tries again.
    void refillSpare();
    // Audio side (the audio thread, or set-up while no block runs): swaps in the spare's memory
    // and gives what the current pass holds to the worker. False when no spare is ready.
    bool takeSpare();
    // Audio thread: a pass that has ended (learned, failed or overtaken) gives its memory back.
    void releaseEndedPass();
    // A learning meter for the format, restarted, gate -100 LUFS, target -24 LUFS; none when
    // memory for it cannot be had.
    static std::unique_ptr<AutoGainLUFSIntegrated> makeLearningMeter(int channelCount, int rate);
    // Whether the meter exists and was made for the engine's channel count and sample rate.
    bool meterFitsFormat(const AutoGainLUFSIntegrated* meter) const;
    // With controlMutex held: queues the learned gains for the audio thread, in `made` when given
    // (so that a caller that must not fail half-way allocates it first).
    void publishGains(std::unique_ptr<Chain> chain = nullptr, int chainRate = 0, int chainChannels = 0,
                      std::unique_ptr<Handover> made = nullptr);
    // Any thread but the audio thread: the user's high-pass for the audio thread, and its mirror.
    void requestHighPass(double hz);
    // Frees what the audio thread has given back (not on the audio thread).
    void freeTakenObjects();

    // The worker thread, started at construction (or, failing that, at a hand-over), and what
    // wakes it. A pass is handed to it in requestedPass, published by passRequested.
    std::thread worker;
    std::counting_semaphore<> workerWake{0};
    std::atomic<bool> passRequested{false};
    PassSnapshot requestedPass;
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
    std::unique_ptr<Chain> bands; // the playback chain (audio thread)
    std::unique_ptr<AutoGainLUFSIntegrated> learningMeter;
    std::atomic<int32_t> learningStatus{kStatusWaitingForAudio};

    // Gains the playback chain plays with (audio thread), from the last prepared state taken.
    std::array<double, kBandCount> playGains{};
    // Crossfade (audio thread): frames faded towards the equaliser, 0 (dry) to fadeLength (fully
    // equalised); kNoBlockYet until the first block, which starts at its end without a fade. A new
    // sample rate keeps both ends where they are.
    static constexpr int kNoBlockYet = -1;
    int fadePosition = kNoBlockYet;
    int fadeLength = 1;
    // A reset while playback was audible clears the chain once the fade to dry has ended.
    bool clearChainAfterFade = false;
    // The dry frames of the crossfade, a chunk at a time: no allocation on the audio thread.
    static constexpr int kFadeChunkFrames = 256;
    std::array<std::array<double, kFadeChunkFrames>, kMaxChannels> dryChunk{};
    // Prepared state for the audio thread, and the list of objects it has taken.
    std::atomic<Handover*> pending{nullptr};
    std::atomic<Handover*> taken{nullptr};
    // The user's high-pass (-1 off) and a count of its changes; the audio thread applies a
    // change when the count moves.
    std::atomic<double> requestedHighPass{30.0};
    std::atomic<uint64_t> highPassRequests{0};
    uint64_t highPassRequestsSeen = 0; // audio thread
    // Serialises setters and the worker's publishing; never taken by the audio thread.
    std::mutex controlMutex;
    // Moves on every setter that overtakes a pass; a worker publishes only if it has not moved
    // since its pass began.
    std::atomic<uint64_t> generation{0};
    uint64_t passGeneration = 0; // audio thread: generation at the start of the listening pass
    std::atomic<int32_t> statusAfterOvertake{kStatusDone}; // the status the last such setter left
    // Mirror of the high-pass for readers on other threads: Hz, or -1 when off.
    std::atomic<double> highPassHz{30.0};
    // Set by destruction: a running worker stops at its next chunk and ends without results.
    std::atomic<bool> closing{false};

    // Memory for the next listening pass: owned by the audio side while spareReady is set, by
    // the worker while it is clear. The audio side swaps it with the current pass's and clears
    // the flag; the worker frees what it got back, fills it again and sets the flag.
    struct Spare
    {
        Recording recording;
        std::unique_ptr<AutoGainLUFSIntegrated> meter;
        std::unique_ptr<AutoGainLUFSIntegrated> spentMeter; // given back with a meter of another format
    };
    Spare spare;
    std::atomic<bool> spareReady{false};
    // The format the spare is made for: the last set-up's.
    std::atomic<int32_t> wantedChannels{2};
    std::atomic<int32_t> wantedRate{44100};
    // Audio thread: the recording and the meter hold audio of a pass (recorded since the spare
    // was last taken).
    bool passRecorded = false;
};
