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

    static Decision detect(const Recording& recording, int sampleRate);
    static int firstBandFor(double peakHz) { return eqEngine::firstBandFor(peakHz); }
    static double bandGainFor(int band, double level, double reference)
    {
        return eqEngine::bandGainFor(band, level, reference);
    }
    static int fftSizeFor(int sampleRate) { return eqEngine::fftSizeFor(sampleRate); }

    static int64_t recordedFrames(eqEngine& engine);
    static int recordedChannels(eqEngine& engine);
    static std::size_t recordingBytes(eqEngine& engine) { return engine.recording.allocatedBytes(); }
    // Chunk memory of the spare (read while the worker is idle: spareReady).
    static std::size_t spareBytes(eqEngine& engine) { return engine.spare.recording.allocatedBytes(); }
    static double lastRoundedLoudness(eqEngine& engine);
    static double peakFrequency(eqEngine& engine);
    static bool busy(const eqEngine& engine) { return engine.analysisBusy.load(); }
    // The memory of the next pass is ready for the audio thread (the worker is idle).
    static bool spareReady(const eqEngine& engine) { return engine.spareReady.load(); }
    // Ends the worker thread, as if it could not be started: the next hand-over starts one.
    static void stopWorker(eqEngine& engine);
    static bool listening(const eqEngine& engine) { return engine.learningActive.load(); }
    // The chain in the state waiting for the audio thread (null when none), and the playing chain.
    static const void* pendingChain(const eqEngine& engine)
    {
        const eqEngine::Handover* h = engine.pending.load();
        return h != nullptr ? h->chain.get() : nullptr;
    }
    static const void* playingChain(const eqEngine& engine) { return engine.bands.get(); }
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
};

using testkit::ToneSource;
using testkit::waitUntil;
using testkit::waitUntilLearned;

// Feeds blocks of the source to learn until the worker has started; returns the number of blocks
// fed (the last one started it), or -1 when maxBlocks passed without a start.
int learnUntilAnalysisStarts(eqEngine& engine, ToneSource& source, int frames, int maxBlocks);
