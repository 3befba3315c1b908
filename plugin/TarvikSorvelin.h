#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IPlugVST3.h"

class eqEngine;

enum EParams
{
    kParamReset = 0,
    kParamDarkBright,
    kParamEqAmount,
    kParamHighPass,
    kNumParams
};

inline constexpr int kNumPresets = 1;

// The plug-in: four host parameters on the learning equaliser engine, which it owns for its whole
// life. Learning passes audio through unchanged; afterwards every block is equalised in place.
class TarvikSorvelin final : public iplug::IPlugVST3
{
  public:
    // The framework configuration of the plug-in, from config.h: the instance's, and the one the
    // format descriptions (AAX) are written from.
    static iplug::Config MakeConfig();

    // Runs on the host thread that creates the instance, under the framework's creation lock.
    explicit TarvikSorvelin(const iplug::InstanceInfo& info);
    // Waits for a running analysis before the engine goes.
    ~TarvikSorvelin() override;

    // Parameter-changed callback: audio thread (host automation) or user-interface thread (editor
    // edits, preset and state recall). Raises the refresh flag and hands the value to the engine.
    void OnParamChange(int paramIdx, iplug::EParamSource source, int sampleOffset) override;

    // State save and restore: any thread the host saves or loads on; user-interface thread for presets.
    bool SerializeState(iplug::IByteChunk& chunk) const override;
    int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;
    // Whether UnserializeState would apply the chunk (the whole text usable, or the plain format whole).
    bool CanUnserializeState(const iplug::IByteChunk& chunk, int startPos) const override;

    // Audio-block callback (audio thread): keeps the engine configured, starts requested learning
    // passes, then passes audio through while learning or equalises it.
    void ProcessBlock(iplug::sample** inputs, iplug::sample** outputs, int nFrames) override;
    // Processing-reset callback (the thread that sets up processing, never during a block).
    void OnReset() override { reconfigureEngine(); }
    // Processing-restart callback (the thread the host starts processing on, never during a
    // block; allocates nothing): the engine keeps its settings and forgets the audio it heard.
    void OnProcessingRestart() override;

    // Editor-opened callback (user-interface thread): every parameter value, messages -2, 200 and
    // 50, then one refresh.
    void OnUIOpen() override;
    // Idle callback, every 50 ms (user-interface thread): when a sample rate is known and the
    // refresh flag is set, clears it and sends the high-pass, levels, gains and a changed status.
    void OnIdle() override;
    // Editor-message callback (user-interface thread): factory and user presets, colour mode,
    // editor size. Always true.
    bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* pData) override;
    // Key callbacks (user-interface thread): a space key-down is posted to the thread's own queue
    // and reported handled; other keys are not; every key-up is reported handled.
    bool OnKeyDown(const iplug::IKeyPress& key) override;
    bool OnKeyUp(const iplug::IKeyPress& key) override;

    // Preferences and user presets in the per-user folder (user-interface thread; the read also
    // from the constructor). readPreferences creates the folder and gives the colour mode, 0 when
    // unreadable; writePreferences replaces preferences.json whole (a temporary file renamed over
    // it) under fileMutex; scanUserPresets creates the folder and lists its ".fxp" names.
    int readPreferences();
    void writePreferences(int mode);
    void scanUserPresets();
    // A name the page may use for a preset file: valid UTF-8, no slash, backslash or control
    // character, not "." or "..", and short enough for a file name with ".fxp" in the folder.
    // The empty name is allowed.
    static bool isUsablePresetName(const std::string& name, const std::string& folder);

    // What the editor shows, for a host's own display: status, levels, gains and high-pass. Its
    // getters are safe from any thread.
    const eqEngine& GetEngine() const { return *engine; }

  private:
    friend struct TarvikSorvelinProbe; // lets the tests look inside

    // Reconfigures the engine for the host's rate and block size, unless only the connected
    // channel count changed (the next block handles that).
    void reconfigureEngine();
    // Stores the host's rate and block size and configures the engine for them and lastChannelCount
    // (the engine rebuilds its bands only for a new rate or channel count).
    void applyEngineConfiguration();
    // Audio thread, once per block: remembers whether the transport plays; the change from playing
    // to stopped raises the refresh flag.
    void followTransport(bool running);
    // Audio thread, on each equalised block: a learned or restored high-pass that "High pass" does
    // not show is reported to the host once, so a host without the editor shows and saves it.
    void reportLearnedHighPass();
    // "EQ Amount" as the engine takes it (0 to 1) and "Dark - Bright" likewise (-1 dark to 1
    // bright). Any thread.
    double engineAmount() const;
    double engineBrightness() const;

    // Web-message handler (user-interface thread): "kp32" posts a space key-down to the host
    // window; everything else goes to the page-message dispatcher.
    void OnWebMessage(const std::string& jsonText) override;
    std::string GetKeyForwardingScript() const override;
    // The idle callback's refresh, once its checks have passed.
    void refreshEditor();
    // Installs the function that loads the embedded page at every editor opening.
    void installEditorInit();
    void sendUserPresets();

    int lastChannelCount = 2;           // connected input channels last given to the engine
    int lastBlockSize = 0;              // block size at the last reconfiguration; 0 until the first
    std::atomic<int> lastSampleRate{0}; // engine rate (Hz) at the last reconfiguration; also read by idle
    int lastSentStatus = -1;            // learning status last sent to the editor (user-interface thread)
    bool transportWasRunning = false;   // transport state at the previous block (audio thread)
    double reportedHighPass = -1.; // high-pass last reported to the host; -1 for none since learning (audio thread)
    std::atomic<bool> relearnRequested{false}; // a new learning pass is wanted
    std::atomic<bool> uiNeedsRefresh{false};   // the editor should be brought up to date
    std::vector<std::string> userPresetNames;  // user presets found by the last folder scan
    std::mutex fileMutex;                      // held while a user preset or the preferences file is written
    int colourMode = 0;                        // editor colour mode: 0 auto, 1 light, 2 dark
    std::unique_ptr<eqEngine> engine;          // set once in the constructor; destroyed first
};
