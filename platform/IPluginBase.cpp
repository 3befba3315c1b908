/*
 * Implements the plug-in base. The constructor copies the configuration and creates the parameters
 * and empty preset slots. The version helpers unpack the packed vendor version. Preset slots hold
 * serialized states that RestorePreset feeds back through UnserializeState before updating the
 * editor. The editor and host hooks here are empty defaults for subclasses to override.
 */
#include "IPluginBase.h"

#include <algorithm>

namespace iplug
{

IPluginBase::IPluginBase(const Config& config)
    : mPluginName(config.pluginName), mProductName(config.productName), mMfrName(config.mfrName),
      mVendorVersion(config.vendorVersion), mUniqueID(config.uniqueID), mMfrID(config.mfrID),
      mStateChunks(config.plugDoesChunks), mHasUI(config.plugHasUI), mEditorWidth(config.plugWidth),
      mEditorHeight(config.plugHeight), mMinWidth(std::min(config.plugMinWidth, config.plugMaxWidth)),
      mMaxWidth(std::max(config.plugMinWidth, config.plugMaxWidth)),
      mMinHeight(std::min(config.plugMinHeight, config.plugMaxHeight)),
      mMaxHeight(std::max(config.plugMinHeight, config.plugMaxHeight)), mHostResize(config.plugHostResize),
      mPresets(static_cast<size_t>(std::max(config.nPresets, 0)))
{
    // A count of zero or less creates no parameters.
    for (int i = 0; i < config.nParams; ++i)
        mParams.push_back(std::make_unique<IParam>());
}

IPluginBase::~IPluginBase() = default;

int IPluginBase::GetPluginVersion(bool decimal) const
{
    if (!decimal)
        return mVendorVersion;
    // 0x00010203 gives major 1, minor 2 and patch 3, so the decimal form is 10203.
    const int major = (mVendorVersion >> 16) & 0xFFFF;
    const int minor = (mVendorVersion >> 8) & 0xFF;
    const int patch = mVendorVersion & 0xFF;
    return major * 10000 + minor * 100 + patch;
}

std::string IPluginBase::GetPluginVersionStr() const
{
    // Same fields as above: 0x00010203 gives "1.2.3".
    return std::to_string((mVendorVersion >> 16) & 0xFFFF) + "." + std::to_string((mVendorVersion >> 8) & 0xFF) + "." +
           std::to_string(mVendorVersion & 0xFF);
}

IParam* IPluginBase::GetParam(int idx)
{
    return idx >= 0 && idx < NParams() ? mParams[static_cast<size_t>(idx)].get() : nullptr;
}

const IParam* IPluginBase::GetParam(int idx) const
{
    return idx >= 0 && idx < NParams() ? mParams[static_cast<size_t>(idx)].get() : nullptr;
}

void IPluginBase::DefaultParamValues()
{
    for (auto& param : mParams)
        param->SetToDefault();
}

bool IPluginBase::SerializeState(IByteChunk& chunk) const { return SerializeParams(chunk); }

int IPluginBase::UnserializeState(const IByteChunk& chunk, int startPos) { return UnserializeParams(chunk, startPos); }

void IPluginBase::OnParamReset(EParamSource source)
{
    // Both hooks run for one index before the next index starts.
    for (int i = 0; i < NParams(); ++i)
    {
        OnParamChange(i, source, -1);
        OnParamChangeUI(i, source);
    }
}

void IPluginBase::OnParamChange(int, EParamSource, int) {}

void IPluginBase::OnParamChangeUI(int, EParamSource) {}

void IPluginBase::MakeDefaultPreset(const char* name, int nPresets)
{
    for (int made = 0; made < nPresets; ++made)
    {
        // Each round takes the first unfilled slot, so filled slots are never overwritten, and the
        // loop ends early once none is left.
        auto slot = std::find_if(mPresets.begin(), mPresets.end(), [](const Preset& p) { return !p.initialized; });
        if (slot == mPresets.end())
            return;
        // Cleared first because SerializeState appends.
        slot->chunk.Clear();
        SerializeState(slot->chunk);
        slot->name = name ? name : "Empty";
        slot->initialized = true;
    }
}

bool IPluginBase::RestorePreset(int idx)
{
    if (idx < 0 || idx >= NPresets() || !mPresets[static_cast<size_t>(idx)].initialized)
        return false;
    mCurrentPresetIdx = idx;
    // A negative position counts as a failed read, and the editor is then not updated.
    if (UnserializeState(mPresets[static_cast<size_t>(idx)].chunk, 0) < 0)
        return false;
    SendParamValuesToEditor();
    return true;
}

bool IPluginBase::RestorePreset(const char* name)
{
    if (!name)
        return false;
    for (int i = 0; i < NPresets(); ++i)
    {
        const Preset& preset = mPresets[static_cast<size_t>(i)];
        // The first filled slot with that name wins.
        if (preset.initialized && preset.name == name)
            return RestorePreset(i);
    }
    return false;
}

const char* IPluginBase::GetPresetName(int idx) const
{
    // The pointer stays valid only until that slot's name changes.
    return idx >= 0 && idx < NPresets() ? mPresets[static_cast<size_t>(idx)].name.c_str() : nullptr;
}

void IPluginBase::InformHostOfPresetChange() {}

void IPluginBase::SendParamValuesToEditor() {}

void IPluginBase::OnIdle() {}

void IPluginBase::OnUIOpen() {}

void IPluginBase::OnUIClose() {}

// false tells the caller the message was not handled.
bool IPluginBase::OnMessage(int, int, int, const void*) { return false; }

bool IPluginBase::OnKeyDown(const IKeyPress&) { return false; }

bool IPluginBase::OnKeyUp(const IKeyPress&) { return false; }

} // namespace iplug
