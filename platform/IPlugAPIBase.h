#pragma once

#include "IPluginBase.h"

namespace iplug
{

// What every plug-in format adds to the base: parameter changes that come from the host and the
// idle timer.
class IPlugAPIBase : public IPluginBase
{
  public:
    explicit IPlugAPIBase(const Config& config);

    // A host sets a parameter (automation on the audio thread, or its own controls on the
    // user-interface thread): the normalised value is stored through the constraint, then
    // OnParamChange(idx, kHost, sampleOffset). An index outside the parameters is ignored.
    void SetParameterValueFromHost(int idx, double normalizedValue, int sampleOffset = -1);

    // One tick of the framework's idle timer, which the host's event loop drives every
    // kIdleTimerMs on the user-interface thread for the whole life of the instance: runs OnIdle.
    void OnTimerTick();
};

} // namespace iplug
