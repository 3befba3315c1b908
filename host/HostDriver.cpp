/*
 * Drives one plug-in instance as a host does: Setup fixes the rate, block size and channel count
 * and allocates the driver's own input buffers, then Play splits any length into blocks of at most
 * the set-up size for PlayBlock. PlayBlock copies each input channel into those buffers before
 * processing, so the caller's audio is never handed to the plug-in. It also counts frames to tick
 * the idle timer at fixed intervals of audio. SetChannels never goes above the count Setup
 * allocated for.
 */
#include "HostDriver.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace iplug
{

HostDriver::HostDriver(IPlugVST3& plug, const std::string& hostName) : mPlug(plug) { mPlug.SetHostName(hostName); }

bool HostDriver::Setup(double sampleRate, int blockSize, int nChans)
{
    // The rate test is negated so that NaN fails it too; returning here leaves every member as it
    // was.
    if (!(std::isfinite(sampleRate) && sampleRate > 0.) || blockSize <= 0 || !mPlug.SetBusArrangements(nChans, nChans))
        return false;
    mSampleRate = sampleRate;
    mBlockSize = blockSize;
    mNChans = mMaxChans = nChans;
    mInputs.assign(static_cast<size_t>(nChans), std::vector<sample>(static_cast<size_t>(blockSize)));
    mInPtrs.resize(static_cast<size_t>(nChans));
    for (int c = 0; c < nChans; ++c)
        mInPtrs[static_cast<size_t>(c)] = mInputs[static_cast<size_t>(c)].data();
    mOutPtrs.assign(static_cast<size_t>(nChans), nullptr);
    mPlug.SetOfflineRendering(mRenderingOffline);
    mPlug.SetupProcessing(sampleRate, blockSize);
    return true;
}

bool HostDriver::SetChannels(int nChans)
{
    if (nChans > mMaxChans || !mPlug.SetBusArrangements(nChans, nChans))
        return false;
    mNChans = nChans;
    return true;
}

void HostDriver::Play(const sample* const* in, sample* const* out, int64_t nFrames)
{
    // Local cursors advance by each block; 1000 frames with a block size of 256 play as 256, 256,
    // 256 and 232.
    std::vector<const sample*> inAt(in, in + mNChans);
    std::vector<sample*> outAt(out, out + mNChans);
    for (int64_t done = 0; done < nFrames;)
    {
        const int n = static_cast<int>(std::min<int64_t>(mBlockSize, nFrames - done));
        PlayBlock(inAt.data(), outAt.data(), n);
        for (int c = 0; c < mNChans; ++c)
        {
            inAt[static_cast<size_t>(c)] += n;
            outAt[static_cast<size_t>(c)] += n;
        }
        done += n;
    }
}

void HostDriver::PlayBlock(const sample* const* in, sample* const* out, int nFrames)
{
    if (mSampleRate <= 0. || nFrames < 0 || nFrames > mBlockSize)
        throw std::invalid_argument("HostDriver: play after Setup, 0 to the block size frames at a time");
    for (int c = 0; c < mNChans; ++c)
    {
        std::copy_n(in[c], nFrames, mInputs[static_cast<size_t>(c)].data());
        mOutPtrs[static_cast<size_t>(c)] = out[c];
    }
    mPlug.Process(mInPtrs.data(), mOutPtrs.data(), nFrames, mTransportRunning);

    mFramesPlayed += nFrames;
    mTickPhase += nFrames;
    // framesPerTick may be fractional: the remainder stays in mTickPhase for the next block, and a
    // block longer than one tick's worth calls TickIdle more than once.
    const double framesPerTick = mSampleRate * kIdleTimerMs / 1000.;
    while (mTickPhase >= framesPerTick)
    {
        mTickPhase -= framesPerTick;
        TickIdle();
    }
}

void HostDriver::TickIdle()
{
    mPlug.OnTimerTick();
    ++mIdleTicks;
}

} // namespace iplug
