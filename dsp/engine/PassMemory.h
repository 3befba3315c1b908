#pragma once

#include "AutoGain.h"
#include "Recording.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <semaphore>

// The learning meter: the integrated loudness of a pass, on a store made with it.
using LearningMeter = AutoGainLoudness;

// The memory of a listening pass: its recording and its learning meter, and a spare of both made
// ready for the next pass, so that starting a pass neither allocates nor frees on the audio side.
// Listening allocates nothing either: the meter's store of gating blocks is made with it, and the
// recording reserves its whole bound when it is made, the worker committing its pages ahead of the
// audio thread's writes (populate).
//
// Threads. The current memory belongs to whoever runs the pass: the audio side (the audio thread,
// or set-up while no block runs) while it listens, the worker while it analyses (the engine says
// which). The spare belongs to the audio side while it is ready and to the worker while it is not:
// the audio side takes it (take), which hands the memory it replaces to the worker, and the worker
// frees that and fills the spare again (refill). Neither takes a lock.
class PassMemory
{
  public:
    static constexpr double kMeterGateLufs = -100.0;
    static constexpr double kTargetLufs = -24.0;
    // Frames a pass's first blocks record into chunks made ready off the audio thread.
    static constexpr int kFramesMadeReady = 8192;
    // Gating blocks a learning meter holds: an hour of listening. A pass that listens longer has a
    // failed meter (its reading stops), which the analysis refuses: it listens again.
    static constexpr std::size_t kLearningMeterBlocks = 36000;

    // wake: the worker's wake-up, released (without a lock) when the spare has been taken and when
    // the recording wants its next pages committed.
    PassMemory(std::size_t maxRecordingBytes, std::counting_semaphore<>& wake);

    // Audio side: records a block of the pass (allocating nothing when the recording was made
    // ready off the audio thread) and wakes the worker when the recording wants the pages it will
    // write next committed. The memory then holds audio of the pass.
    void append(const double* const* channels, int frames);
    // Audio side: the learning meter of the pass, made here for the format when the current one
    // is missing or made for another (allocates, and frees the other, only then: out of memory off
    // the audio side, or a set-up the worker has not caught up with); null when memory cannot be
    // had.
    LearningMeter* meterForFormat();
    // Channels of the current recording.
    int recordedChannels() const { return recording.channels(); }

    // What the analysis works on: the recording (normalised in place) and the meter (which it
    // drops). The worker's while it owns the pass.
    struct AnalysisInputs
    {
        Recording& recording;
        std::unique_ptr<LearningMeter>& meter;
    };
    AnalysisInputs forAnalysis() { return {recording, meter}; }
    // The worker, once the analysis is done with the recording (or will never run): frees it.
    void giveRecordingBack() { recording.release(); }

    // Worker: commits the pages the recording asked for last, if any.
    void populate() { pages.run(); }

    // Audio side: the format of the passes to come; a spare the worker is filling follows it.
    void setFormat(int channels, int rate);
    // Audio side, at a set-up: a ready spare's meter is made again for the format (allocates).
    void fitSpareToFormat();
    // Audio side: the current memory holds audio of a pass (or was given up by the worker), so a
    // new pass must not start on it as it is.
    bool isUsed() const { return used; }
    // Audio side: memory for a new pass, the recording started empty. When the current memory has
    // been used or has no meter, the spare replaces it and the old goes to the worker; with no
    // spare ready its chunks are kept for reuse and a used meter is restarted. Frees nothing.
    void startPass(int channels);
    // Audio side: swaps in the spare and wakes the worker to free what it replaced; false, with
    // nothing changed, when no spare is ready.
    bool take();
    // Worker (or construction, before it starts): frees what the spare holds and fills it for the
    // wanted format. Leaves it unready when memory cannot be had; the next wake tries again.
    void refill();
    // The worker, while it owns the current memory: frees it; the next pass takes the spare.
    void giveUp();
    // Audio side: the worker gave the memory up, and no pass has started on it since.
    bool wasGivenUp() const { return givenUp; }

    // Inspection: the spare is ready, and its chunk memory (read while it is); the current
    // recording's chunk memory and length.
    bool spareReady() const { return ready.load(); }
    std::size_t spareBytes() const { return spare.recording.allocatedBytes(); }
    std::size_t recordingBytes() const { return recording.allocatedBytes(); }
    int64_t recordedFrames() const { return recording.frames(); }

  private:
    // Whether the meter exists and was made for the format.
    static bool fits(const LearningMeter* meter, int channels, int rate);
    // A learning meter for the format, restarted, gate -100 LUFS, target -24 LUFS; none when
    // memory for it cannot be had.
    static std::unique_ptr<LearningMeter> makeMeter(int channels, int rate);

    // The current pass's recording and learning meter (null when none).
    Recording recording;
    std::unique_ptr<LearningMeter> meter;
    const std::size_t maxBytes;
    // Asked by the current and the spare recording alike (neither moves it in a swap).
    PagePopulator pages;
    std::counting_semaphore<>& wakeWorker;
    struct Spare
    {
        Recording recording;
        std::unique_ptr<LearningMeter> meter;
        std::unique_ptr<LearningMeter> spentMeter; // given back with a meter of another format
    };
    Spare spare;
    std::atomic<bool> ready{false};
    // The format the spare is made for: the last set-up's.
    std::atomic<int32_t> wantedChannels{2};
    std::atomic<int32_t> wantedRate{44100};
    int32_t channels = 2; // audio side
    int32_t rate = 44100; // audio side
    // Audio side: the current memory holds audio of a pass (recorded since the spare was last
    // taken), or was given up.
    bool used = false;
    bool givenUp = false;
};
