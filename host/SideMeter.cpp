/*
 * Hands each block straight to a LevelMeter and returns that meter's result at Finish.
 */
#include "SideMeter.h"

SideMeter::SideMeter(int channels, int sampleRate) : mMeter(channels, sampleRate) {}

void SideMeter::Add(const double* in, int frames) { mMeter.Add(in, frames); }

Levels SideMeter::Finish() { return mMeter.Result(); }
