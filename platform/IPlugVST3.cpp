#include "IPlugVST3.h"

#include "DenormalGuard.h"

namespace iplug
{

IPlugVST3::IPlugVST3(const InstanceInfo&, const Config& config) : IPlugAPIBase(config), IPlugProcessor(config) {}

bool IPlugVST3::SetBusArrangements(int nIn, int nOut)
{
    if (!LegalIO(nIn, nOut))
        return false;
    mArrangedIn = nIn;
    mArrangedOut = nOut;
    SetChannelConnections(mInputBusActive ? nIn : 0, nOut);
    return true;
}

void IPlugVST3::SetInputBusActive(bool active)
{
    mInputBusActive = active;
    SetChannelConnections(active ? mArrangedIn : 0, mArrangedOut);
}

void IPlugVST3::SetupProcessing(double sampleRate, int maxBlockSize)
{
    SetSampleRate(sampleRate);
    SetBlockSize(maxBlockSize);
    OnReset();
}

void IPlugVST3::Process(sample** inputs, sample** outputs, int nFrames, bool transportIsRunning)
{
    SetTransportIsRunning(transportIsRunning);
    ScopedFlushDenormals flushDenormals;
    if (GetBypassed())
        IPlugProcessor::ProcessBlock(inputs, outputs, nFrames);
    else
        ProcessBlock(inputs, outputs, nFrames);
}

} // namespace iplug
