#pragma once

#include "LevelMeter.h"

// Meters one side (input or output) on the thread that hands it the audio (the reading or the
// writing thread, beside the playing one): a hand-over to threads of its own costs more than
// the metering.
class SideMeter
{
  public:
    SideMeter(int channels, int sampleRate);
    // Interleaved samples of one block; always from the same thread.
    void Add(const double* in, int frames);
    // The levels; after the last Add has returned.
    Levels Finish();

  private:
    LevelMeter mMeter;
};
