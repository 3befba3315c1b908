/*
 * Passes a host's parameter sets into the parameter list and then OnParamChange, turns each idle
 * tick into OnIdle, and sends editor edits, preset changes and resize requests to the installed
 * IHostCallbacks. Each of these host calls is dropped while no receiver is installed.
 */
#include "IPlugAPIBase.h"

namespace iplug
{

IPlugAPIBase::IPlugAPIBase(const Config& config) : WebViewEditorDelegate(config) {}

void IPlugAPIBase::SetParameterValueFromHost(int idx, double normalizedValue, int sampleOffset)
{
    // A null parameter ends the call before OnParamChange runs, so a host's unknown index changes
    // nothing.
    IParam* param = GetParam(idx);
    if (!param)
        return;
    param->SetNormalized(normalizedValue);
    OnParamChange(idx, kHost, sampleOffset);
}

void IPlugAPIBase::OnTimerTick() { OnIdle(); }

void IPlugAPIBase::BeginInformHostOfParamChange(int idx)
{
    if (mHostCallbacks)
        mHostCallbacks->BeginEdit(idx);
}

void IPlugAPIBase::InformHostOfParamChange(int idx, double normalizedValue)
{
    if (mHostCallbacks)
        mHostCallbacks->PerformEdit(idx, normalizedValue);
}

void IPlugAPIBase::EndInformHostOfParamChange(int idx)
{
    if (mHostCallbacks)
        mHostCallbacks->EndEdit(idx);
}

void IPlugAPIBase::InformHostOfPresetChange()
{
    if (mHostCallbacks)
        mHostCallbacks->PresetChanged();
}

bool IPlugAPIBase::EditorResize(int width, int height)
{
    // False both when no receiver is installed and when the receiver declines the size.
    return mHostCallbacks && mHostCallbacks->ResizeView(width, height);
}

} // namespace iplug
