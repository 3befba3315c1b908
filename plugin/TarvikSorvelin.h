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

    // What the editor shows, for a host's own display: status, levels, gains and high-pass. Its
    // getters are safe from any thread.
    const eqEngine& GetEngine() const { return *engine; }

  private:
    friend struct TarvikSorvelinProbe; // lets the tests look inside

    // Reconfigures the engine for the host's rate and block size, unless only the connected
    // channel count changed (the next block handles that).
    void reconfigureEngine();
    // Stores the host's rate and block size and configures the engine for them and lastChannelCount.
    void applyEngineConfiguration();

    int lastChannelCount = 2;                  // connected input channels last given to the engine
    int lastBlockSize = 0;                     // block size at the last reconfiguration; 0 until the first
    std::atomic<int> lastSampleRate{0};        // engine rate (Hz) at the last reconfiguration; also read by idle
    int lastSentStatus = -1;                   // learning status last sent to the editor (user-interface thread)
    bool transportWasRunning = false;          // transport state at the previous block (audio thread)
    std::atomic<bool> relearnRequested{false}; // a new learning pass is wanted
    std::atomic<bool> uiNeedsRefresh{false};   // the editor should be brought up to date
    std::vector<std::string> userPresetNames;  // user presets found by the last folder scan
    std::mutex fileMutex;                      // held while a user preset or the preferences file is written
    int colourMode = 0;                        // editor colour mode: 0 auto, 1 light, 2 dark
    std::unique_ptr<eqEngine> engine;          // set once in the constructor; destroyed first
};
