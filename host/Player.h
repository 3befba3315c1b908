#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ChunkPipe.h"
#include "HostDriver.h"
#include "HostRun.h"
#include "LevelMeter.h"
#include "SoundFile.h"

using Clock = std::chrono::steady_clock;

// A duration on that clock in seconds.
inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The plug-in's learning status (eqEngine::status()) as the editor shows it; empty for another value.
const char* StatusText(int status);

// A file that ends before its header's length, or cannot be decoded up to there.
RunError Damaged(const std::string& path, int64_t readable, int64_t declared, int sampleRate,
                 const std::string& why = {});

// Plays the input once through the plug-in, block by block, writing to the output when given.
class Player
{
  public:
    Player(TarvikSorvelin& plug, iplug::HostDriver& host, const HostOptions& options, RunReport& report);

    // The frames the input's header declares, when exact: a pass that reads fewer is an error.
    void ExpectFrames(std::optional<int64_t> frames) { mDeclaredFrames = frames; }

    // pass counts from 1. The input is read ahead (and metered, when inMeter is given) on a thread
    // of its own, and the output (when given) is written by one; the blocks the plug-in sees are
    // the same. Throws RunError when reading or writing fails.
    void Play(SoundFile& input, ChunkSink* output, int pass, int passes, LevelMeter* inMeter);

  private:
    // One block's audio: interleaved as read and written, in channels as the plug-in plays it.
    struct Blocks
    {
        Blocks(int channelCount, int blockSize)
            : channels(channelCount), size(blockSize), interleaved(static_cast<size_t>(blockSize * channelCount)),
              written(interleaved.size()),
              in(static_cast<size_t>(channelCount), std::vector<double>(static_cast<size_t>(blockSize))), out(in)
        {
            for (int c = 0; c < channels; ++c)
            {
                inPtrs.push_back(in[static_cast<size_t>(c)].data());
                outPtrs.push_back(out[static_cast<size_t>(c)].data());
            }
        }
        void Deinterleave(int frames)
        {
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    in[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                        interleaved[static_cast<size_t>(i * channels + c)];
        }
        void Interleave(int frames)
        {
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    written[static_cast<size_t>(i * channels + c)] =
                        out[static_cast<size_t>(c)][static_cast<size_t>(i)];
        }

        const int channels;
        const int size;
        std::vector<double> interleaved;
        std::vector<double> written;
        std::vector<std::vector<double>> in;
        std::vector<std::vector<double>> out;
        std::vector<const double*> inPtrs;
        std::vector<double*> outPtrs;
    };

    // The next block of the input into blocks.in; its frames, 0 at the end.
    int ReadBlock(ChunkSource& source, Blocks& blocks);

    // Plays a block through the plug-in and notes what it did: a hand-over to the analysis that
    // ended in what was learned, a RESET, and (in the written pass) the block's stretch of the
    // output. The host renders offline: the block that hands the pass to the analysis waits for
    // it in the plug-in, so the equalisation begins on the next block whatever the speed of the
    // machine.
    void PlayBlock(Blocks& blocks, int frames, int pass, int passes, int64_t blockStart);

    // Hands the block the plug-in played to the writing thread.
    void WriteBlock(Blocks& blocks, int frames, ChunkSink& output);

    // After a pass: the input read to its end without error, with audio, and as long as its
    // header declares.
    void CheckWholeInputRead(SoundFile& input, int64_t played) const;

    // Adds a block of the written pass to the timeline.
    void Record(int64_t from, int64_t to, bool equalised);

    // On a terminal, once a run has taken a second: where the pass stands, a few times a second.
    void ShowProgress(int64_t played, int pass, int passes);

    void ClearProgress();

    TarvikSorvelin& mPlug;
    iplug::HostDriver& mHost;
    const HostOptions& mOptions;
    RunReport& mReport;
    std::optional<int64_t> mDeclaredFrames;
    const bool mProgress = !mOptions.quiet && isatty(STDERR_FILENO);
    const Clock::time_point mStart = Clock::now();
    Clock::time_point mLastShown{};
    int mBlocksSinceCheck = 0;
    bool mShown = false;
};
