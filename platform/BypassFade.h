#pragma once

#include "IPlugConstants.h"

namespace iplug
{

// The fade at the format's bypass switches: from the plug-in's output to its input (bypass on) or
// back, along the raised cosine of RaisedCosine.h over kSeconds, moved one step a frame towards
// the side the latest switch asks for; a switch in the middle of a fade turns it where it is.
//
// Threads: the audio thread, or the set-up thread while no block runs. Allocates nothing.
class BypassFade
{
  public:
    // From frame `offset` of a block on, the bypass is `on`.
    struct Switch
    {
        int offset;
        bool on;
    };
    static constexpr double kSeconds = 0.01;

    // A new set-up: the fade's length at the rate; the next block starts at its own bypass with no
    // fade, as the first one does.
    void SetSampleRate(double rate);
    // The start of a block, with its switches in order of their offsets (the first, at 0, giving
    // the bypass the block starts in). Returns whether any of the input is heard in the block;
    // false: it plays the plug-in's output alone, and Mix need not run.
    bool BeginBlock(const Switch* switches, int nSwitches);
    // No room to fade (a block the set-up did not announce): goes at once to the side of the
    // block's last switch; returns whether that is the input.
    bool SettleAtTarget();
    // After BeginBlock, with the same switches: output x (1 - w) + input x w in place of each
    // output frame, w following the switches frame by frame; once at the input's end the output
    // is the input itself. inputs and outputs hold nChans channels of nFrames samples.
    void Mix(const Switch* switches, int nSwitches, const sample* const* inputs, sample* const* outputs, int nChans,
             int nFrames);

  private:
    int mLength = 1;
    int mPosition = 0; // 0 plays the plug-in's output, mLength its input
    bool mTarget = false;
    bool mFresh = true; // no block since the set-up
};

} // namespace iplug
