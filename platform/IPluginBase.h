#pragma once

#include <memory>
#include <string>
#include <vector>

#include "IByteChunk.h"
#include "IParam.h"
#include "IPlugConfig.h"
#include "IPlugConstants.h"
#include "IPlugStructs.h"

namespace iplug
{

// The base of every plug-in: its identity and editor size from the configuration, its parameters,
// its factory presets, the state hooks and the editor-side hooks the framework calls.
class IPluginBase
{
  public:
    explicit IPluginBase(const Config& config);
    virtual ~IPluginBase();
    IPluginBase(const IPluginBase&) = delete;
    IPluginBase& operator=(const IPluginBase&) = delete;

    // Identity.
    const char* GetPluginName() const { return mPluginName.c_str(); }
    const char* GetProductName() const { return mProductName.c_str(); }
    const char* GetMfrName() const { return mMfrName.c_str(); }
    // The vendor version as configured (0xMMMMmmpp), or when decimal as major*10000 + minor*100 + patch.
    int GetPluginVersion(bool decimal) const;
    // "major.minor.patch"
    std::string GetPluginVersionStr() const;
    int GetUniqueID() const { return mUniqueID; }
    int GetMfrID() const { return mMfrID; }
    bool DoesStateChunks() const { return mStateChunks; }
    bool HasUI() const { return mHasUI; }

    // Editor size: the initial size and the limits, each pair stored as its minimum and maximum.
    int GetEditorWidth() const { return mEditorWidth; }
    int GetEditorHeight() const { return mEditorHeight; }
    int GetMinWidth() const { return mMinWidth; }
    int GetMaxWidth() const { return mMaxWidth; }
    int GetMinHeight() const { return mMinHeight; }
    int GetMaxHeight() const { return mMaxHeight; }
    bool GetHostResizeEnabled() const { return mHostResize; }

    // Parameters, created from the configured count; nullptr outside 0..NParams()-1.
    int NParams() const { return static_cast<int>(mParams.size()); }
    IParam* GetParam(int idx);
    const IParam* GetParam(int idx) const;
    // Every parameter to its default, without telling anyone.
    void DefaultParamValues();

    // State hooks (any thread the host saves or loads on; the user-interface thread for presets).
    // Defaults: the plain parameter format, one little-endian double per parameter.
    virtual bool SerializeState(IByteChunk& chunk) const;
    // Returns the position after what it read, or -1.
    virtual int UnserializeState(const IByteChunk& chunk, int startPos);
    // Whether UnserializeState would take the state at startPos, without changing anything. The
    // preset file load asks it before it restores. Default: the plain parameter format is whole.
    virtual bool CanUnserializeState(const IByteChunk& chunk, int startPos) const;
    // Appends every parameter's value as a little-endian double.
    bool SerializeParams(IByteChunk& chunk) const;
    // The plain reader: one double per parameter while the position is not negative (0 and
    // position -1 when fewer than 8 bytes remain), each set through the constraint; then
    // OnParamReset(kPresetRecall). Returns the position.
    int UnserializeParams(const IByteChunk& chunk, int startPos);

    // Parameters-reset notification: for each parameter in index order, OnParamChange(i, source, -1)
    // then OnParamChangeUI(i, source).
    void OnParamReset(EParamSource source);
    // Called after the framework stored a new value (audio thread for host automation,
    // user-interface thread for editor edits and recalls).
    virtual void OnParamChange(int paramIdx, EParamSource source, int sampleOffset);
    // Editor-side twin of OnParamChange (user-interface thread).
    virtual void OnParamChangeUI(int paramIdx, EParamSource source);

    // Factory presets: the configured number of slots, filled by MakeDefaultPreset.
    // Fills up to nPresets empty slots with the current state (through SerializeState), each named
    // name, or "Empty" when name is null.
    void MakeDefaultPreset(const char* name = nullptr, int nPresets = 1);
    // Restores a filled slot through UnserializeState from position 0, makes it the current preset
    // and sends every parameter value to the editor. False for an index or name that has no filled
    // slot, or a state that cannot be read.
    bool RestorePreset(int idx);
    bool RestorePreset(const char* name);
    int NPresets() const { return static_cast<int>(mPresets.size()); }
    // nullptr outside 0..NPresets()-1.
    const char* GetPresetName(int idx) const;
    int GetCurrentPresetIdx() const { return mCurrentPresetIdx; }

    // Preset files (user-interface thread), in the VST 2 program file layout, header integers
    // big-endian:
    //   0 "CcnK" | 4 byte size = file size | 8 "FPCh" | 12 version 1 | 16 unique id
    //   20 version (decimal) | 24 parameter count | 28 current preset name, 28 bytes zero-padded
    //   56 state size | 60 state: "tffp", 00 00 01 00, then SerializeState's bytes
    // Save writes a new file beside the path and renames it over the path (a link there is
    // replaced, not followed), so the old file stays whole until the new one is complete. False
    // when the state cannot be made or the file written; the old file is then as it was.
    bool SavePresetAsFXP(const char* utf8Path);
    // The bytes SavePresetAsFXP writes, for a caller that writes the file itself; false when the
    // state cannot be made.
    bool MakePresetFXP(IByteChunk& file) const;
    // Load accepts a regular file (opened without blocking: a FIFO or device is refused at once)
    // of at most kMaxPresetFileBytes whose header matches this plug-in and the
    // file's own size, in the form above (the state restored from 68, or from 60 without the
    // "tffp" header) or the "FxCk" form (from 56 one big-endian float per parameter, normalised).
    // Then the current preset takes the state, is renamed to the file's preset name when that is
    // not empty, is restored (the editor gets every value) and the host is told. True only when
    // all that ran; a refused file changes nothing.
    bool LoadPresetFromFXP(const char* utf8Path);
    static constexpr int kMaxPresetFileBytes = 1 << 20;

    // The host is told that the current preset changed (user-interface thread).
    virtual void InformHostOfPresetChange();
    // Sends every parameter's normalised value to the editor, in index order (user-interface
    // thread). The editor bridge does it; without one nothing happens.
    virtual void SendParamValuesToEditor();

    // Idle callback, run by the framework's timer every kIdleTimerMs on the user-interface thread.
    virtual void OnIdle();
    // Editor opened and closed (user-interface thread).
    virtual void OnUIOpen();
    virtual void OnUIClose();
    // A message from the editor (user-interface thread); true when handled.
    virtual bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData);
    // Keys from the editor or the host's view (user-interface thread); true when handled.
    virtual bool OnKeyDown(const IKeyPress& key);
    virtual bool OnKeyUp(const IKeyPress& key);

  private:
    struct Preset
    {
        bool initialized = false;
        std::string name;
        IByteChunk chunk;
    };

    std::string mPluginName;
    std::string mProductName;
    std::string mMfrName;
    int mVendorVersion;
    int mUniqueID;
    int mMfrID;
    bool mStateChunks;
    bool mHasUI;
    int mEditorWidth;
    int mEditorHeight;
    int mMinWidth;
    int mMaxWidth;
    int mMinHeight;
    int mMaxHeight;
    bool mHostResize;

    std::vector<std::unique_ptr<IParam>> mParams;
    std::vector<Preset> mPresets;
    int mCurrentPresetIdx = 0;
};

} // namespace iplug
