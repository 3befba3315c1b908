#include "SideMeter.h"

SideMeter::SideMeter(int channels, int sampleRate)
    : mMeter(channels, sampleRate),
      mLoudness(channels, [this](const double* in, int frames) { mMeter.AddLoudness(in, frames); }),
      mPeaks(channels, [this](const double* in, int frames) { mMeter.AddPeaks(in, frames); })
{}

void SideMeter::Add(const double* in, int frames)
{
    mLoudness.Add(in, frames);
    mPeaks.Add(in, frames);
}

Levels SideMeter::Finish()
{
    mLoudness.Finish();
    mPeaks.Finish();
    return mMeter.Result();
}
