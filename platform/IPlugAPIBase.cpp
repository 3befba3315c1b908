#include "IPlugAPIBase.h"

namespace iplug
{

IPlugAPIBase::IPlugAPIBase(const Config& config) : IPluginBase(config) {}

void IPlugAPIBase::SetParameterValueFromHost(int idx, double normalizedValue, int sampleOffset)
{
    IParam* param = GetParam(idx);
    if (!param)
        return;
    param->SetNormalized(normalizedValue);
    OnParamChange(idx, kHost, sampleOffset);
}

void IPlugAPIBase::OnTimerTick() { OnIdle(); }

} // namespace iplug
