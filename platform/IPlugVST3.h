#pragma once

#include <atomic>

#include "IPlugAPIBase.h"
#include "IPlugProcessor.h"

namespace iplug
{

// The VST3 format class a plug-in derives from. Its public "host side" below is what the VST3
// component interfaces reach: a host (or the stand-in host) drives an instance only through it.
class IPlugVST3 : public IPlugAPIBase, public IPlugProcessor
{
  public:
    IPlugVST3(const InstanceInfo& info, const Config& config);

    // The host's name, as the host application reports it at initialisation.
    void SetHostName(const std::string& hostName) { SetHost(hostName); }
    // The host connects nIn input and nOut output channels. False (nothing changes) for a layout
    // the plug-in does not support.
    bool SetBusArrangements(int nIn, int nOut);
    // The host switches its input bus off (no input channel connected, the outputs stay) or on again.
    void SetInputBusActive(bool active);
    // The host sets up processing: stores the sample rate and maximum block size, then OnReset.
    void SetupProcessing(double sampleRate, int maxBlockSize);
    // One block on the audio thread: stores the transport state, then, with denormals flushed to
    // zero for the duration of the block, ProcessBlock (or, while bypassed, the inputs pass to the
    // outputs). inputs and outputs hold the connected channels, nFrames samples each, at most the
    // maximum block size.
    void Process(sample** inputs, sample** outputs, int nFrames, bool transportIsRunning);

    // The format's own bypass parameter (not one of the plug-in's parameters); saved with the
    // host's project state behind the plug-in's state.
    bool GetBypassed() const { return mBypassed.load(std::memory_order_relaxed); }
    void SetBypassed(bool bypassed) { mBypassed.store(bypassed, std::memory_order_relaxed); }

  private:
    int mArrangedIn = 0;
    int mArrangedOut = 0;
    bool mInputBusActive = true;
    std::atomic<bool> mBypassed{false};
};

} // namespace iplug
