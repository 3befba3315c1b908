#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IPlugVST3.h"

namespace iplug
{

// The host side of the stand-in: drives one plug-in instance as a host does. It connects the
// channels, sets up processing, plays audio through the instance block by block from buffers of
// its own (the plug-in may change its inputs in place; the caller's audio stays untouched) and
// ticks the idle timer once for every kIdleTimerMs of audio played, so that runs are deterministic.
// It plays in real time unless told it renders offline, as a workstation's export does.
// All calls come from one thread, which plays the parts of the host's audio and user-interface
// threads in turn.
class HostDriver
{
  public:
    explicit HostDriver(IPlugVST3& plug, const std::string& hostName = "tarvik-host");

    // Connects nChans inputs and outputs and sets up processing, offline or in real time (the
    // plug-in's processing reset runs). False, with nothing changed, when the rate or block size is not positive and
    // finite or the plug-in does not support the channel count.
    bool Setup(double sampleRate, int blockSize, int nChans);
    // Connects nChans inputs and outputs without a new set-up, as a host does when a track
    // changes between mono and stereo. False for an unsupported count or one above the set-up's.
    bool SetChannels(int nChans);
    void SetTransportRunning(bool running) { mTransportRunning = running; }
    // Offline rendering (an export, with no real-time deadline) or real-time playback (the
    // default); the plug-in is told at the next Setup.
    void SetRenderingOffline(bool offline) { mRenderingOffline = offline; }
    // Stops processing and starts it again, as a host does around a stop of the transport: the
    // plug-in's processing restart runs.
    void RestartProcessing() { mPlug.OnProcessingRestart(); }

    // Plays nFrames per channel from in to out in blocks of the set-up block size (the last one
    // shorter). in and out hold the connected channels.
    void Play(const sample* const* in, sample* const* out, int64_t nFrames);
    // Plays one block of 0 to the set-up block size frames, then ticks the idle timer for it.
    void PlayBlock(const sample* const* in, sample* const* out, int nFrames);
    // One tick of the idle timer, also without audio.
    void TickIdle();

    IPlugVST3& Plug() { return mPlug; }
    int BlockSize() const { return mBlockSize; }
    int NChannels() const { return mNChans; }
    int64_t FramesPlayed() const { return mFramesPlayed; }
    int64_t IdleTicks() const { return mIdleTicks; }

  private:
    IPlugVST3& mPlug;
    double mSampleRate = 0.;
    int mBlockSize = 0;
    int mNChans = 0;
    int mMaxChans = 0;
    bool mTransportRunning = true;
    bool mRenderingOffline = false;
    std::vector<std::vector<sample>> mInputs;
    std::vector<sample*> mInPtrs;
    std::vector<sample*> mOutPtrs;
    int64_t mFramesPlayed = 0;
    double mTickPhase = 0.; // frames played since the last tick
    int64_t mIdleTicks = 0;
};

} // namespace iplug
