/*
 * Crossfades a block between the plug-in's output and its input as bypass switches arrive.
 * SetSampleRate sets the fade's length and marks the next block fresh; BeginBlock snaps a fresh
 * fade to its first switch and records the last switch as the target that SettleAtTarget jumps to.
 * Mix steps a position one frame at a time toward each switch's side and keeps it for the next
 * block.
 */
#include "BypassFade.h"

#include <algorithm>

#include "RaisedCosine.h"

namespace iplug
{

void BypassFade::SetSampleRate(double rate)
{
    mLength = RaisedCosine::framesFor(kSeconds, rate);
    mFresh = true;
}

bool BypassFade::BeginBlock(const Switch* switches, int nSwitches)
{
    if (mFresh && nSwitches > 0)
    {
        mTarget = switches[0].on;
        mPosition = mTarget ? mLength : 0;
    }
    mFresh = false;
    const bool inputHeard =
        mPosition > 0 || std::any_of(switches, switches + nSwitches, [](const Switch& s) { return s.on; });
    if (nSwitches > 0)
        mTarget = switches[nSwitches - 1].on;
    return inputHeard;
}

bool BypassFade::SettleAtTarget()
{
    mPosition = mTarget ? mLength : 0;
    return mTarget;
}

void BypassFade::Mix(const Switch* switches, int nSwitches, const sample* const* inputs, sample* const* outputs,
                     int nChans, int nFrames)
{
    const int length = mLength;
    const RaisedCosine curve(length);
    int position = mPosition;
    bool target = nSwitches > 0 ? switches[0].on : mTarget;
    for (int i = 0, k = 0; i < nFrames; ++i)
    {
        while (k < nSwitches && switches[k].offset <= i)
            target = switches[k++].on;
        position = target ? std::min(position + 1, length) : std::max(position - 1, 0);
        if (position == 0)
            continue;
        const double w = position == length ? 1. : curve(position); // output x (1 - w) + input x w
        for (int c = 0; c < nChans; ++c)
        {
            const sample input = inputs[c][i];
            outputs[c][i] = position == length ? input : (1. - w) * outputs[c][i] + w * input;
        }
    }
    mPosition = position;
}

} // namespace iplug
