#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include "BypassFade.h"
#include "IPlugAPIBase.h"
#include "IPlugProcessor.h"

namespace iplug
{

// The VST3 format class a plug-in derives from: a single-component effect, one object that is the
// host's audio processor and edit controller at once.
//
// Two faces drive the same instance. The VST 3 interfaces (lower-case methods below) are what a
// real host calls through the shared library's factory. The "host side" (upper-case methods) is
// the plain C++ form of the same operations that the stand-in host and the tests use; the VST 3
// methods check what the host hands in and then go through it.
//
// Reference counting: a new object holds one reference. The factory hands that reference to the
// host, whose last release deletes the object; an owner that made the object itself (the stand-in
// host, the tests) deletes it directly and must leave every reference it took balanced.
class IPlugVST3 : public IPlugAPIBase,
                  public IPlugProcessor,
                  public Steinberg::Vst::IComponent,
                  public Steinberg::Vst::IAudioProcessor,
                  public Steinberg::Vst::IEditController,
                  public Steinberg::Vst::IProcessContextRequirements
{
  public:
    // The format's bypass parameter: automatable, reported after the plug-in's own parameters,
    // whose ids are their indices.
    static constexpr Steinberg::Vst::ParamID kBypassParamID = 0x62706173; // 'bpas'
    // The longest block handed to the plug-in; a longer host block is processed in pieces.
    static constexpr int kMaxBlockSize = 16384;
    // The most bytes of a host's state stream that are read; the rest is left unread.
    static constexpr int kMaxStateBytes = 16 * 1024 * 1024;

    IPlugVST3(const InstanceInfo& info, const Config& config);
    ~IPlugVST3() override;

    // ---- Host side of the stand-in ----

    // The host's name, as the host application reports it at initialisation.
    void SetHostName(const std::string& hostName) { SetHost(hostName); }
    // The host connects nIn input and nOut output channels. False (nothing changes) for a layout
    // the plug-in does not support.
    bool SetBusArrangements(int nIn, int nOut);
    // The host switches its input bus off (no input channel connected, the outputs stay) or on again.
    void SetInputBusActive(bool active);
    // The host sets up processing: stores the sample rate and maximum block size, then OnReset.
    void SetupProcessing(double sampleRate, int maxBlockSize);
    // Offline rendering (a bounce faster than real time) or real-time playback; set before
    // SetupProcessing, never during a block.
    void SetOfflineRendering(bool offline) { SetRenderingOffline(offline); }
    // A change of the bypass inside a block: from frame `offset` of the block on, it is `on`.
    using BypassSwitch = BypassFade::Switch;
    // One block on the audio thread: stores the transport state, then, with denormals flushed to
    // zero for the duration of the block, ProcessBlock, which runs bypassed or not. A bypass switch
    // fades from the plug-in's output to its input (or back) over BypassFade::kSeconds from the frame
    // it takes effect; once that fade has ended, a bypassed block's outputs are its inputs. The
    // first block after the set-up plays the bypass it finds without a fade. inputs and outputs
    // hold the connected channels, nFrames samples each, at most the maximum block size. This
    // form takes the bypass as it is at the block's start; the other takes the switches of the
    // block in order of their offsets (the first at offset 0 giving the state the block starts in).
    void Process(sample** inputs, sample** outputs, int nFrames, bool transportIsRunning);
    void Process(sample** inputs, sample** outputs, int nFrames, bool transportIsRunning, const BypassSwitch* switches,
                 int nSwitches);

    // The format's own bypass parameter (not one of the plug-in's parameters); saved with the
    // host's project state behind the plug-in's state.
    bool GetBypassed() const { return mBypassed.load(std::memory_order_relaxed); }
    void SetBypassed(bool bypassed) { mBypassed.store(bypassed, std::memory_order_relaxed); }

    // ---- VST 3 ----
    // Threads as the VST 3 interfaces define them: process on the audio thread; setupProcessing,
    // setActive, setBusArrangements, activateBus and setProcessing on the host's set-up thread,
    // never during process; state and parameter calls on the host's main thread (state also on
    // its saving thread) while process may run. None of them calls the host back (the component
    // handler): a host may hold a lock over its call that the call back would wait on.

    // FUnknown: any thread.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // IPluginBase: the host's context; its application name identifies the host.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;

    // IComponent: one audio input and one audio output bus, no event buses.
    Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
    Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
    Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
    Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
    Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                                 Steinberg::Vst::RoutingInfo& outInfo) override;
    Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                              Steinberg::int32 index, Steinberg::TBool state) override;
    // Switching on is the processing reset (OnReset) with the last accepted set-up.
    Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
    // The host's project state (component and controller alike): the plug-in's state followed by
    // the bypass word. The host that restores a state reads the parameters again itself.
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // IAudioProcessor.
    // Accepts exactly one input and one output bus with the same layout of the channel I/O text.
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs,
                                                     Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                    Steinberg::Vst::SpeakerArrangement& arr) override;
    Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    // Checks and stores the set-up (allocates the block buffers); setActive(true) applies it.
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    // Audio thread: the block's parameter changes, in order, at its start; then the audio in
    // pieces of at most the set-up block size. Never allocates and takes no lock.
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
    Steinberg::uint32 PLUGIN_API getTailSamples() override;

    // IEditController: the plug-in's parameters (ids 0..NParams()-1) and the bypass parameter.
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                                 Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    // The host's view of a value (its own controls, or after a state load): stored only; the
    // plug-in hears of changes through process.
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    // No editor view on this platform: hosts show their own controls for the parameters.
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // IProcessContextRequirements: the transport state is all the plug-in reads.
    Steinberg::uint32 PLUGIN_API getProcessContextRequirements() override;

    // ---- Telling the host (user-interface thread, outside any call the host makes) ----
    // Edits made by the plug-in go to the host's component handler as edit gestures.
    void BeginInformHostOfParamChange(int idx) override;
    void InformHostOfParamChange(int idx, double normalizedValue) override;
    void EndInformHostOfParamChange(int idx) override;
    // After a preset the plug-in loaded itself: the host reads every parameter value again.
    void InformHostOfPresetChange() override;

  protected:
    // Audio thread: a value the plug-in gave a parameter itself, for the host to show. It goes out
    // with the output parameter changes of this or the next process call that has them (the one
    // way a plug-in without an editor view has); a later report of the same parameter replaces
    // one not yet sent. Never allocates and takes no lock.
    void ReportParamChangeFromProcessor(int idx, double normalizedValue);

  private:
    // Audio thread: hands the reported values to the host's output parameter changes.
    void SendReportedParamChanges(Steinberg::Vst::IParameterChanges* changes);
    // The block of a ProcessData in the host's sample format, processed in pieces.
    template <class T> void ProcessHostBlock(Steinberg::Vst::ProcessData& data, int nChans);
    // Audio thread: every point of the block's parameter changes; the bypass's points also become
    // the block's switches (offsets within numSamples).
    void ApplyParameterChanges(Steinberg::Vst::IParameterChanges* changes, Steinberg::int32 numSamples);
    void RecordBypassSwitch(Steinberg::int32 offset, bool on, Steinberg::int32 numSamples);
    // Sets one parameter (or the bypass) from a normalised host value; false for an unknown id.
    bool SetFromHost(Steinberg::Vst::ParamID id, double normalized, bool notify);

    std::atomic<Steinberg::int32> mRefCount{1};
    int mArrangedIn = 2;
    int mArrangedOut = 2;
    bool mInputBusActive = true;
    std::atomic<bool> mBypassed{false};

    // The fade at bypass switches (audio thread, but for the set-up).
    static constexpr int kMaxBypassSwitches = 32; // of one host block; later ones replace the last
    BypassFade mBypassFade;
    BypassSwitch mBypassSwitches[kMaxBypassSwitches] = {};
    int mBypassSwitchCount = 0;
    // The inputs of a block that bypass fades or bypasses, for each channel the maximum block
    // size (made at the set-up).
    std::vector<sample> mDryBuffer;
    std::vector<sample*> mDryPtrs;

    // Set-up accepted by setupProcessing, applied by setActive(true).
    double mSetupRate = 0.;
    int mSetupBlockSize = 0; // at most kMaxBlockSize
    Steinberg::int32 mSetupSampleSize = Steinberg::Vst::kSample32;
    bool mSetupOffline = false;
    bool mActive = false;
    bool mTransportRunning = false;

    // Block buffers in the plug-in's sample format, mSetupBlockSize frames for each channel.
    std::vector<sample> mInBuffer;
    std::vector<sample> mOutBuffer;
    std::vector<sample*> mInPtrs;
    std::vector<sample*> mOutPtrs;

    // Values reported by the processor and not sent yet, one slot per parameter (audio thread only).
    std::vector<double> mReportedValues;
    std::vector<bool> mReportPending;

    Steinberg::Vst::IComponentHandler* mComponentHandler = nullptr;
};

} // namespace iplug
