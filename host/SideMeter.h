#pragma once

#include "ChunkPipe.h"
#include "LevelMeter.h"

// Meters one side (input or output) beside the thread that hands it the audio: loudness on one
// thread, peaks on another.
class SideMeter
{
  public:
    SideMeter(int channels, int sampleRate);
    // Interleaved samples of one block; always from the same thread.
    void Add(const double* in, int frames);
    // Meters what is left and returns the levels; after the last Add has returned.
    Levels Finish();

  private:
    LevelMeter mMeter;
    ChunkSink mLoudness, mPeaks;
};
