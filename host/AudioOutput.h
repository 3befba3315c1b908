#pragma once

#include <sndfile.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ChunkPipe.h"
#include "LevelMeter.h"
#include "SafeFile.h"

// An output that is written through libsndfile into a pending file.
class AudioOutput
{
  public:
    AudioOutput(const std::string& path, SF_INFO info);
    ~AudioOutput();
    SNDFILE* get() const { return mSnd; }

    // Writes chunks of interleaved frames and hands them to the meter (on the writing thread).
    // The kernel is asked to start writing each few megabytes back to the disk at once, so little
    // is left for the final sync.
    ChunkSink::Consume Writer(const std::string& shownPath, LevelMeter& meter);

    void Finish();
    PendingFile& File() { return mFile; }

  private:
    const float* ToFloats(const double* interleaved, int frames);

    static constexpr size_t kWritebackFrames = 1 << 19;
    PendingFile mFile;
    SNDFILE* mSnd = nullptr;
    const int mChannels;
    const bool mFloatFile;
    std::vector<float> mFloats; // the writing thread's
};
