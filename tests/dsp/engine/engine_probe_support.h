#pragma once

#include "eqEngine.h"
#include "support/learning.h"
#include "support/signals.h"

#include <cstdint>
#include <mutex>
#include <vector>

// Inspection of an engine's inner state for the tests (a friend of eqEngine).
// Reads that touch the worker's or the audio thread's data are only made while neither runs.
struct eqEngineProbe
{
    enum class Action
    {
        SwitchOff,
        SwitchOn,
        Keep
    };
    struct Decision
    {
        double peakHz;
        Action action;
        int highPassHz;
    };

    // One array of doubles per channel.
    using ChannelArrays = std::vector<std::vector<double>>;

    static Decision detect(const Recording& recording, int sampleRate);
    static int firstBandFor(double peakHz) { return Analysis::firstBandFor(peakHz); }
    static double bandGainFor(int band, double level, double reference)
    {
        return Analysis::bandGainFor(band, level, reference);
    }
    static int fftSizeFor(int sampleRate) { return Analysis::fftSizeFor(sampleRate); }
    // Equalises arrays of the recording's form in place, over the first channel's length, with
    // the engine's process (allocates).
    static void process(eqEngine& engine, ChannelArrays& arrays);

    static int64_t recordedFrames(eqEngine& engine);
    static int recordedChannels(eqEngine& engine);
    static std::size_t recordingBytes(eqEngine& engine) { return engine.memory.recordingBytes(); }
    // Chunk memory of the spare (read while the worker is idle: spareReady).
    static std::size_t spareBytes(eqEngine& engine) { return engine.memory.spareBytes(); }
    static double lastRoundedLoudness(eqEngine& engine);
    // The spectral peak the high-pass detection finds in the blocks a pass recorded, in order.
    static double peakFrequency(const std::vector<ChannelArrays>& recorded, int sampleRate);
    static bool busy(const eqEngine& engine) { return engine.analysisBusy.load(); }
    // The memory of the next pass is ready for the audio thread (the worker is idle).
    static bool spareReady(const eqEngine& engine) { return engine.memory.spareReady(); }
    // Ends the worker thread, as if it could not be started: the next hand-over starts one.
    static void stopWorker(eqEngine& engine);
    static bool listening(const eqEngine& engine) { return engine.learningActive.load(); }
    // Called on the audio thread right after a learn: whether that learn handed its pass to the
    // worker. It latches, whatever the worker has done since: a pass the worker holds or learned is
    // not listening, and one it failed at once has given its memory up, which only the audio
    // thread's next learn takes back.
    static bool handedOver(const eqEngine& engine)
    {
        if (!engine.learningActive.load() || engine.analysisBusy.load(std::memory_order_acquire))
            return true;
        return engine.memory.wasGivenUp();
    }
    // The chain in the state waiting for the audio thread (null when none), and the playing chain.
    static const void* pendingChain(const eqEngine& engine)
    {
        const eqEngine::Handover* h = engine.handovers.unread();
        return h != nullptr ? h->chain.get() : nullptr;
    }
    static const void* playingChain(const eqEngine& engine) { return &engine.playback.chain(); }
    // The setters' lock, which the worker also takes to store each of its statuses: while it is
    // held the worker's status cannot move (the audio thread's learn never takes it).
    static std::unique_lock<std::mutex> holdStatus(eqEngine& engine)
    {
        return std::unique_lock<std::mutex>(engine.controlMutex);
    }
    // What the worker's three loops over the recording leave when destruction has asked it to stop
    // before they start: the recording after normalising, the detected peak, and a band's level.
    struct Stopped
    {
        std::vector<std::vector<double>> recording;
        double peakHz;
        double bandLevel;
    };
    static Stopped runStopped(eqEngine& engine, bool stop);
    // Normalises the current recording as the worker does and copies it out, one vector per channel.
    static std::vector<std::vector<double>> normalisedRecording(eqEngine& engine);
    // The analysis the worker runs, on the engine's recording.
    static Analysis analysisOf(eqEngine& engine);
};

using testkit::ToneSource;
using testkit::waitUntil;
using testkit::waitUntilLearned;

// Feeds blocks of the source to learn until the worker has started; returns the number of blocks
// fed (the last one started it), or -1 when maxBlocks passed without a start. With heard, each
// block fed is kept there too.
int learnUntilAnalysisStarts(eqEngine& engine, ToneSource& source, int frames, int maxBlocks,
                             std::vector<eqEngineProbe::ChannelArrays>* heard = nullptr);
