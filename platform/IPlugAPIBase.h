#pragma once

#include <string>

#include "WebViewEditorDelegate.h"

namespace iplug
{

// What a host hears from an instance outside the audio: edits made in the editor, preset changes
// and requests to resize the editor's view. A host (or a test) installs one; every call comes on
// the user-interface thread.
class IHostCallbacks
{
  public:
    virtual ~IHostCallbacks() = default;
    // An edit gesture on a parameter begins or ends.
    virtual void BeginEdit(int paramIdx) { (void)paramIdx; }
    virtual void EndEdit(int paramIdx) { (void)paramIdx; }
    // The editor set a parameter to this normalised value.
    virtual void PerformEdit(int paramIdx, double normalizedValue) { (void)paramIdx, (void)normalizedValue; }
    // The current preset was replaced.
    virtual void PresetChanged() {}
    // The editor wants its view to have this size in pixels; true when the host resized it.
    virtual bool ResizeView(int width, int height) { return (void)width, (void)height, false; }
};

// What every plug-in format adds to the base and its editor bridge: parameter changes that come
// from the host, the idle timer, the track name and the calls that tell the host about editor edits.
class IPlugAPIBase : public WebViewEditorDelegate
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

    // The name the host gives the track (channel) that holds the instance, as the host sent it
    // (bytes unchanged, not necessarily UTF-8); "" until it sends one. User-interface thread.
    void SetTrackName(const std::string& name) { mTrackName = name; }
    const std::string& GetTrackName() const { return mTrackName; }

    // The host's receiver of the calls below; nullptr (the default) drops them. The host keeps it
    // alive while it is installed.
    void SetHostCallbacks(IHostCallbacks* callbacks) { mHostCallbacks = callbacks; }

    // Tell the host, through the installed callbacks (user-interface thread). Formats may send
    // these on to their host interfaces.
    void BeginInformHostOfParamChange(int idx) override;
    void InformHostOfParamChange(int idx, double normalizedValue) override;
    void EndInformHostOfParamChange(int idx) override;
    void InformHostOfPresetChange() override;
    // Asks the host to give the editor's view this size in pixels; true when it did.
    bool EditorResize(int width, int height) override;

  private:
    std::string mTrackName;
    IHostCallbacks* mHostCallbacks = nullptr;
};

} // namespace iplug
