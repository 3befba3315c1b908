#pragma once

#include "Analysis.h"
#include "EqChain.h"
#include "Mailbox.h"
#include "PassMemory.h"
#include "PlaybackChain.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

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
// Threads. The audio thread owns the playback chain (PlaybackChain), the recording while
// listening and the learning meter (PassMemory); learn and process take no lock, and free nothing.
// What a listening pass needs is made ready off the audio thread, and what a pass leaves is freed
// off it, by the engine's one worker thread, which sleeps between passes (and, while a pass
// listens, commits the recording's next pages); the audio thread wakes it without a lock. Nothing
// is allocated on the audio thread, listening included, unless the worker could not make a pass's
// memory ready (out of memory). Other threads never touch those: amount,
// brightness and the user's high-pass are atomics the audio thread reads at the start of each
// block, and a restored state (or a single learned gain) is a prepared object it takes at its next
// block start from a lock-free Mailbox; what it gives back (an old chain) is freed on other
// threads. The worker runs the Analysis on a chain of its own and hands playback a chain built at
// the learned settings, which plays them from its first sample. The engine keeps
// the learning state machine and the rules by which a setter overtakes a pass: setters on other
// threads are serialised among themselves by controlMutex, which neither the audio thread nor a
// setter called on it ever takes. Values the user-interface thread reads are atomics.
//
// docs/engine.md has the phases of a learning pass (the flags that hold in each, who moves it on
// and on which thread, how a setter or a restore overtakes it) and the map of the threads.
class eqEngine
{
  public:
    using LearningStatus = ::LearningStatus;
    using enum ::LearningStatus;
    // Bands 0 to 5 and the high-pass, index kHighPassBand.
    using Chain = EqChain::Chain;

    static constexpr int kBandCount = EqChain::kBandCount;
    static constexpr int kHighPassBand = EqChain::kHighPassBand;
    static constexpr int kMaxChannels = EqChain::kMaxChannels;
    static constexpr double kSilenceGateDb = -90.0;
    static constexpr int kSettleSeconds = 2;
    static constexpr double kNormaliseTargetLufs = PassMemory::kTargetLufs;
    static constexpr double kMeterGateLufs = PassMemory::kMeterGateLufs;
    // Length of the equal-gain crossfade between the dry signal and the equaliser's output.
    static constexpr double kFadeSeconds = Crossfade::kSeconds;
    // Sample rates the engine takes; setSampleRate ignores any other.
    static constexpr int kMinSampleRate = 8000;
    static constexpr int kMaxSampleRate = 768000;
    // The recording keeps at most this many bytes of the most recent audio: ten minutes of
    // stereo at 48 kHz, fewer seconds at higher rates.
    static constexpr std::size_t kMaxRecordingBytes = std::size_t{600} * 48000 * 2 * sizeof(double);

    static constexpr std::array<double, kBandCount> kBandTargetLufs = Analysis::kBandTargetLufs;
    static constexpr std::array<double, kBandCount> kBrightTiltDb = EqChain::kBrightTiltDb;
    static constexpr std::array<double, kBandCount> kDarkTiltDb = EqChain::kDarkTiltDb;
    static constexpr std::array<double, kBandCount> kBandCentreHz = EqChain::kBandCentreHz;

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

    // Processing restart (the audio thread between blocks, or the set-up thread while no block
    // runs; allocates nothing): what plays next does not follow what played before. Every setting
    // stays and the signal history of every band is cleared. After a block that heard sound the
    // equaliser comes back from the input over kFadeSeconds, as after a block played dry; after a
    // silent block the next block starts as an engine's first block does: equalised (or dry while
    // learning) from its first sample, without a fade.
    void restartProcessing();

    // Starts a new learning pass; does nothing while the worker runs. The audio thread, or any
    // thread while no block runs. Takes the memory made ready for a pass and hands what the last
    // pass held to the worker to free; allocates and frees nothing unless none was ready.
    void reset();

    // Audio thread: the learning step on one block; reads the samples, never changes them.
    // Allocates and frees nothing when the pass's memory was made ready off the audio thread.
    void learn(double* const* channels, int frames);
    // Audio thread, on a block that is played dry (every learning block, after learn): leaves it
    // as it is, except while playback fades out after a reset, when the equaliser's output of
    // the block fades into it. Each such block counts as heard dry for process.
    void passDry(double* const* channels, int frames);
    // Audio thread: equalises the block in place; allocates and frees nothing. After a block
    // played dry (passDry) the output fades from the dry signal to the equaliser's over
    // kFadeSeconds; the first block an engine ever plays is equalised from its first sample.
    void process(double* const* channels, int frames);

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

    // What the audio thread hands to the worker when a pass has settled.
    struct PassSnapshot
    {
        Analysis::Pass pass;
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
    };
    using HandoverLetter = Mailbox<Handover>::Letter;

    // The high-pass setting as the engine keeps it: -1 when off, else whole Hz.
    static double wholeHighPass(double hz);

    // Audio thread, at the start of each block: takes a prepared state and the user's high-pass.
    void takeChanges();
    // While listening: starts the recording, the meter and the settling of the pass over.
    void restartListening();
    void startRecordingOver();
    void startWorker(const PassSnapshot& snapshot);
    // The worker thread's body: sleeps until woken, then analyses a pass handed to it, frees what
    // the audio thread gave back and makes the memory of the next pass ready.
    void workerLoop();
    // Runs the analysis of a pass and ends the pass with its outcome; any failure (no memory, a
    // meter that lost frames, a level that is NaN or +infinity) ends it with nothing learned.
    void runAnalysis(PassSnapshot snapshot);
    // Writes a status unless the pass has been overtaken.
    void setPassStatus(const PassSnapshot& snapshot, int value);
    // Ends a pass stopped by destruction.
    void endWithoutResults();
    // Ends a pass that the worker could not complete: a new listening pass starts, on the memory
    // made ready for it.
    void failPass(const PassSnapshot& snapshot);
    // Publishes the results of a pass unless it was overtaken, then ends it.
    void finishPass(const PassSnapshot& snapshot, Analysis::Results& results);
    // With controlMutex held: ends a listening pass with the given status and makes a running
    // worker's results stale.
    void overtakePass(int statusAfter);
    // Audio thread, while listening: a status that a setter ending the pass meanwhile replaces.
    void setListeningStatus(int value);
    // Audio thread: wakes the worker; takes no lock.
    void wakeWorker() { workerWake.release(); }
    // Audio thread: a pass that has ended (learned, failed or overtaken) gives its memory back.
    void releaseEndedPass();
    // With controlMutex held: queues the learned gains for the audio thread, in `made` when given
    // (so that a caller that must not fail half-way allocates it first).
    void publishGains(std::unique_ptr<Chain> chain = nullptr, int chainRate = 0, int chainChannels = 0,
                      std::unique_ptr<HandoverLetter> made = nullptr);
    // Any thread but the audio thread: the user's high-pass for the audio thread, and its mirror.
    void requestHighPass(double hz);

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
    std::atomic<double> brightness{0.0};
    std::atomic<double> amount{1.0};
    std::atomic<bool> learningActive{true};
    // The current pass's recording and learning meter, and the spare for the next pass.
    PassMemory memory;
    // The chain the listener hears (audio thread).
    PlaybackChain playback;
    std::atomic<int32_t> learningStatus{kStatusWaitingForAudio};

    // Prepared state for the audio thread.
    Mailbox<Handover> handovers;
    // A count of the user's high-pass changes; the audio thread applies a change when it moves.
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
};
