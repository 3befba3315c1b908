/*
 * Wraps the framework's plug-in in one object that serves the host as VST3 component, audio
 * processor and edit controller at once. Plain C++ entry points (SetBusArrangements, Process) sit
 * beside these interfaces. setupProcessing only stores the host's set-up; setActive applies it,
 * sizes the dry buffers and restarts processing. process then applies parameter and bypass points,
 * splits the host block into pieces no longer than the set-up size, converts samples to the
 * framework's doubles and back, and reports parameter changes the processor made. The bypass is
 * one extra parameter after the plug-in's own, and mBypassFade mixes it against a kept copy of the
 * dry input.
 */
#include "IPlugVST3.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include "DenormalGuard.h"
#include "IPlugVST3State.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace iplug
{

namespace
{

// UTF-8 to the host's UTF-16 text, cut to fit with its terminating zero. A malformed byte becomes
// U+FFFD.
void CopyToString128(const std::string& utf8, String128 out)
{
    // 127 units leave room for the terminating zero. A code point that needs a surrogate pair ends
    // the text when only one unit is left, so half a pair is never stored.
    constexpr size_t kCapacity = 128 - 1;
    size_t n = 0;
    for (size_t i = 0; i < utf8.size() && n < kCapacity;)
    {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte's high bits give the sequence length. A stray continuation byte or a lead
        // above 0xF7 gives 0, and each such byte becomes one U+FFFD.
        const int length = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
        char32_t code = 0xFFFD;
        // A sequence cut short by the end of the text also takes the one-byte U+FFFD path.
        if (length > 0 && i + static_cast<size_t>(length) <= utf8.size())
        {
            // The mask keeps the lead's payload bits: 0x7F >> 2 = 0x1F for a two-byte lead, so
            // 0xC3 gives 3, and with a next byte 0xA9 the code is 3 << 6 | 0x29 = 0xE9.
            code = length == 1 ? lead : lead & (0x7F >> length);
            for (int k = 1; k < length; ++k)
            {
                const auto next = static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]);
                if ((next & 0xC0) != 0x80)
                {
                    // A bad continuation byte turns the whole sequence into one U+FFFD, and all of
                    // its bytes are still skipped below.
                    code = 0xFFFD;
                    break;
                }
                code = (code << 6) | (next & 0x3F);
            }
            i += static_cast<size_t>(length);
        }
        else
            ++i;
        if (code >= 0x10000 && code <= 0x10FFFF)
        {
            if (n + 2 > kCapacity)
                break;
            code -= 0x10000;
            // Splits the code point into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
            // gives 0xD83D and 0xDE00.
            out[n++] = static_cast<TChar>(0xD800 + (code >> 10));
            out[n++] = static_cast<TChar>(0xDC00 + (code & 0x3FF));
        }
        else
            out[n++] = static_cast<TChar>(code > 0x10FFFF ? 0xFFFD : code);
    }
    // The text is always terminated, including when it was cut at the capacity.
    out[n] = 0;
}

// The host's UTF-16 text (read up to its terminating zero, at most 128 units) as UTF-8.
std::string FromHostString(const TChar* text)
{
    std::string utf8;
    // Stops at 128 units even when no terminator comes, so a String128 without a zero is never
    // read past its end.
    for (size_t i = 0; i < 128 && text[i] != 0; ++i)
    {
        char32_t code = static_cast<char16_t>(text[i]);
        // A high surrogate is joined with the next unit only when that unit is a low surrogate
        // inside the 128 units; an unpaired surrogate becomes U+FFFD.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < 128 && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char16_t>(text[++i]) - 0xDC00);
        else if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        // Writes one to four UTF-8 bytes, chosen by the code point's range.
        if (code < 0x80)
            utf8 += static_cast<char>(code);
        else if (code < 0x800)
        {
            utf8 += static_cast<char>(0xC0 | (code >> 6));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
        else if (code < 0x10000)
        {
            utf8 += static_cast<char>(0xE0 | (code >> 12));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
        else
        {
            utf8 += static_cast<char>(0xF0 | (code >> 18));
            utf8 += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // Trims spaces and tabs only; other whitespace is kept.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A number, optionally followed by the unit label ("440", "440.5 Hz"); false for anything else.
bool ParseNumber(const std::string& text, const char* label, double& value)
{
    const std::string trimmed = Trim(text);
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    // from_chars does not accept a leading '+', so one is skipped here and "+440 Hz" reads as 440.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [next, error] = std::from_chars(begin, end, value);
    // Infinity and NaN are refused even though from_chars can parse them.
    if (error != std::errc() || !std::isfinite(value))
        return false;
    const std::string rest = Trim(std::string(next, end));
    // The label must match exactly after trimming: with label "Hz", "440 Hz" passes and "440 kHz"
    // does not; with an empty label only a bare number passes.
    return rest.empty() || rest == label;
}

int ChannelsOf(SpeakerArrangement arrangement)
{
    // Only mono and stereo are recognised; any other arrangement gives 0, which setBusArrangements
    // refuses.
    return arrangement == SpeakerArr::kMono ? 1 : arrangement == SpeakerArr::kStereo ? 2 : 0;
}

// Any count other than one, 0 included, is reported as stereo.
SpeakerArrangement ArrangementOf(int nChans) { return nChans == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo; }

template <class T> T** ChannelsOf(AudioBusBuffers& bus)
{
    // Chooses the 32-bit or the 64-bit channel array at compile time from T.
    if constexpr (std::is_same_v<T, float>)
        return bus.channelBuffers32;
    else
        return bus.channelBuffers64;
}

// The bus holds nChans channels of the given sample size, each with a buffer.
bool BusIsWhole(const AudioBusBuffers* bus, int nChans, int32 sampleSize)
{
    if (!bus || bus->numChannels != nChans)
        return false;
    void** channels = sampleSize == kSample32 ? reinterpret_cast<void**>(bus->channelBuffers32)
                                              : reinterpret_cast<void**>(bus->channelBuffers64);
    // Every channel pointer up to nChans must be present, and a null channel array fails too.
    return channels && std::all_of(channels, channels + nChans, [](void* channel) { return channel != nullptr; });
}

// Writes silence to every channel of the output buses that has a buffer, and marks it silent.
void SilenceOutputs(ProcessData& data)
{
    // Writes nothing when there are no outputs, when the block is empty or when the sample size is
    // unknown.
    if (!data.outputs || data.numSamples <= 0 ||
        (data.symbolicSampleSize != kSample32 && data.symbolicSampleSize != kSample64))
        return;
    for (int32 b = 0; b < data.numOutputs; ++b)
    {
        AudioBusBuffers& bus = data.outputs[b];
        // The flags are rebuilt from zero, so a channel with no buffer is never marked silent.
        bus.silenceFlags = 0;
        for (int32 c = 0; c < bus.numChannels; ++c)
        {
            if (data.symbolicSampleSize == kSample32 && bus.channelBuffers32 && bus.channelBuffers32[c])
                std::fill_n(bus.channelBuffers32[c], data.numSamples, 0.f);
            else if (data.symbolicSampleSize == kSample64 && bus.channelBuffers64 && bus.channelBuffers64[c])
                std::fill_n(bus.channelBuffers64[c], data.numSamples, 0.);
            else
                continue;
            // silenceFlags has 64 bits: channels from 64 on are filled with zeros but not flagged.
            if (c < 64)
                bus.silenceFlags |= uint64(1) << c;
        }
    }
}

} // namespace

// One reported value and one pending flag per plug-in parameter; a negative parameter count gives
// none.
IPlugVST3::IPlugVST3(const InstanceInfo&, const Config& config)
    : IPlugAPIBase(config), IPlugProcessor(config), mReportedValues(static_cast<size_t>(std::max(config.nParams, 0))),
      mReportPending(mReportedValues.size(), false)
{}

IPlugVST3::~IPlugVST3()
{
    // Drops the reference that setComponentHandler took.
    if (mComponentHandler)
        mComponentHandler->release();
}

// ---- Host side of the stand-in ----

bool IPlugVST3::SetBusArrangements(int nIn, int nOut)
{
    // Only a layout listed in the channel I/O text is accepted. The input side stays disconnected
    // while its bus is inactive.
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
    // An inactive input bus means zero connected inputs, and process then drops the block as
    // silence.
    SetChannelConnections(active ? mArrangedIn : 0, mArrangedOut);
}

void IPlugVST3::SetupProcessing(double sampleRate, int maxBlockSize)
{
    SetSampleRate(sampleRate);
    SetBlockSize(maxBlockSize);
    // The dry buffers hold the widest layout at the maximum block size, so every legal piece fits.
    const size_t nChans = static_cast<size_t>(std::max({MaxNInChannels(), MaxNOutChannels(), 0}));
    const size_t frames = static_cast<size_t>(std::max(maxBlockSize, 0));
    mDryBuffer.assign(nChans * frames, 0.);
    mDryPtrs.resize(nChans);
    for (size_t c = 0; c < nChans; ++c)
        mDryPtrs[c] = mDryBuffer.data() + c * frames;
    mBypassFade.SetSampleRate(sampleRate);
    // OnReset runs last, after the sample rate, block size and buffers are in place.
    OnReset();
}

void IPlugVST3::Process(sample** inputs, sample** outputs, int nFrames, bool transportIsRunning)
{
    // The current bypass state is passed as a single switch at frame 0.
    const BypassSwitch atStart{0, GetBypassed()};
    Process(inputs, outputs, nFrames, transportIsRunning, &atStart, 1);
}

void IPlugVST3::Process(sample** inputs, sample** outputs, int nFrames, bool transportIsRunning,
                        const BypassSwitch* switches, int nSwitches)
{
    SetTransportIsRunning(transportIsRunning);
    ScopedFlushDenormals flushDenormals;
    const bool inputHeard = mBypassFade.BeginBlock(switches, nSwitches);
    const int nDry = std::min(NInChansConnected(), NOutChansConnected());
    // When BeginBlock returns false, the block is processed plainly, with no dry copy and no mix.
    if (!inputHeard)
        return ProcessBlock(inputs, outputs, nFrames);
    // A block longer than the set-up size, or more dry channels than there are buffers, cannot be
    // copied.
    if (nFrames > GetBlockSize() || nDry > static_cast<int>(mDryPtrs.size()))
    {
        // No room to keep the inputs (a block the set-up did not announce): a hard switch.
        return mBypassFade.SettleAtTarget() ? IPlugProcessor::ProcessBlock(inputs, outputs, nFrames)
                                            : ProcessBlock(inputs, outputs, nFrames);
    }
    // The dry copy is taken before ProcessBlock, because the plug-in may overwrite the inputs in
    // place.
    for (int c = 0; c < nDry; ++c)
        std::copy_n(inputs[c], nFrames, mDryPtrs[static_cast<size_t>(c)]);
    ProcessBlock(inputs, outputs, nFrames); // the equaliser plays on while bypassed
    // Mix receives the same switch list that BeginBlock saw, together with the dry copy and the
    // processed outputs.
    mBypassFade.Mix(switches, nSwitches, mDryPtrs.data(), outputs, nDry, nFrames);
}

// ---- FUnknown ----

tresult PLUGIN_API IPlugVST3::queryInterface(const TUID iid, void** obj)
{
    // The out-pointer is cleared first, so a refused interface leaves it null.
    if (!obj)
        return kInvalidArgument;
    *obj = nullptr;
    // Requests for FUnknown and IPluginBase are answered with the IComponent base pointer, one
    // fixed path through the several interfaces that derive from them.
    if (FUnknownPrivate::iidEqual(iid, FUnknown_iid) || FUnknownPrivate::iidEqual(iid, IComponent_iid) ||
        FUnknownPrivate::iidEqual(iid, Steinberg::IPluginBase_iid))
        *obj = static_cast<IComponent*>(this);
    else if (FUnknownPrivate::iidEqual(iid, IAudioProcessor_iid))
        *obj = static_cast<IAudioProcessor*>(this);
    else if (FUnknownPrivate::iidEqual(iid, IEditController_iid))
        *obj = static_cast<IEditController*>(this);
    else if (FUnknownPrivate::iidEqual(iid, IProcessContextRequirements_iid))
        *obj = static_cast<IProcessContextRequirements*>(this);
    else
        return kNoInterface;
    // Each interface handed out carries a reference that the caller must release.
    addRef();
    return kResultOk;
}

uint32 PLUGIN_API IPlugVST3::addRef() { return static_cast<uint32>(++mRefCount); }

uint32 PLUGIN_API IPlugVST3::release()
{
    // The object deletes itself when the last reference goes, and no member may be touched after
    // that.
    const int32 left = --mRefCount;
    if (left == 0)
        delete this;
    return static_cast<uint32>(left);
}

// ---- IPluginBase ----

tresult PLUGIN_API IPlugVST3::initialize(FUnknown* context)
{
    // A null context is accepted; the host name then stays unset.
    if (!context)
        return kResultOk;
    void* found = nullptr;
    if (context->queryInterface(IHostApplication_iid, &found) == kResultOk && found)
    {
        auto* application = static_cast<IHostApplication*>(found);
        String128 name{};
        if (application->getName(name) == kResultOk)
        {
            // Forces a terminator in case the host filled all 128 units.
            name[127] = 0;
            SetHostName(FromHostString(name));
        }
        // Releases the reference that queryInterface added.
        application->release();
    }
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::terminate()
{
    // Releases the handler, so no call to the host follows termination.
    setComponentHandler(nullptr);
    return kResultOk;
}

// ---- IComponent ----

tresult PLUGIN_API IPlugVST3::getControllerClassId(TUID) { return kNotImplemented; }

tresult PLUGIN_API IPlugVST3::setIoMode(IoMode) { return kNotImplemented; }

int32 PLUGIN_API IPlugVST3::getBusCount(MediaType type, BusDirection dir)
{
    // One main audio input bus and one main audio output bus; any other media type gets no buses.
    return type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0;
}

tresult PLUGIN_API IPlugVST3::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus)
{
    if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput))
        return kInvalidArgument;
    bus = BusInfo{};
    bus.mediaType = kAudio;
    bus.direction = dir;
    // Reports the channel count of the layout last accepted by SetBusArrangements.
    bus.channelCount = dir == kInput ? mArrangedIn : mArrangedOut;
    CopyToString128(dir == kInput ? "Input" : "Output", bus.name);
    bus.busType = kMain;
    // Each bus is reported as active by default; activateBus can switch the input off.
    bus.flags = BusInfo::kDefaultActive;
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

tresult PLUGIN_API IPlugVST3::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    if (type != kAudio || index != 0 || (dir != kInput && dir != kOutput))
        return kInvalidArgument;
    if (mActive)
        return kResultFalse; // the layout changes only while processing is off
    // An output bus call is accepted, but its state is not kept; only the input's state changes
    // the connections.
    if (dir == kInput)
        SetInputBusActive(state != 0);
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setActive(TBool state)
{
    // Deactivation only clears the flag, and the buffers stay allocated.
    if (!state)
    {
        mActive = false;
        return kResultOk;
    }
    // setupProcessing must have succeeded first; a failed set-up leaves the stored size at 0,
    // which blocks activation here.
    if (mSetupBlockSize <= 0)
        return kResultFalse; // no set-up accepted yet
    // Connections are recomputed from the layout and the bus state, since either may have changed
    // while processing was off.
    SetChannelConnections(mInputBusActive ? mArrangedIn : 0, mArrangedOut);
    SetRenderingOffline(mSetupOffline);
    try
    {
        SetupProcessing(mSetupRate, mSetupBlockSize);
    }
    catch (...)
    {
        // A failed allocation in SetupProcessing leaves the instance inactive.
        return kOutOfMemory;
    }
    // Activation counts as a restart, and mActive is set only after every step above has
    // succeeded.
    OnProcessingRestart();
    mActive = true;
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setState(IBStream* state)
{
    if (!state)
        return kInvalidArgument;
    try
    {
        // Read in pieces, so that a short stream costs little and a huge one no more than the bound.
        constexpr int kPiece = 4096;
        IByteChunk chunk;
        // Reads at most kMaxStateBytes; anything past that is left in the stream.
        while (chunk.Size() < kMaxStateBytes)
        {
            const int had = chunk.Size();
            // Asks for at most 4096 bytes per round: 5000 bytes under the bound arrive as 4096,
            // then 904, and the next read, which gets nothing, ends the loop.
            const int want = std::min(kPiece, kMaxStateBytes - had);
            chunk.Resize(had + want);
            int32 got = 0;
            if (state->read(chunk.GetData() + had, want, &got) != kResultOk || got <= 0)
            {
                // A failed or empty read ends the loop and trims the unused room.
                chunk.Resize(had);
                break;
            }
            // The room is trimmed to what arrived; a stream that claims more than was asked is
            // held to want.
            chunk.Resize(had + std::min(got, want));
        }
        // A refused state changes nothing; a taken one may have changed every value, and is
        // reported as taken even when no bypass word follows it (the bypass then stays as it was).
        // The host reads the values again itself: a call back from here (restartComponent) waits
        // on a lock a host may hold over its own call, for ever.
        if (!CanUnserializeState(chunk, 0))
            return kResultFalse;
        // Runs only after the check above has passed on the same chunk.
        LoadHostState(*this, chunk);
        return kResultOk;
    }
    catch (...)
    {
        // Any exception, such as a failed allocation, is reported as a refused state.
        return kResultFalse;
    }
}

tresult PLUGIN_API IPlugVST3::getState(IBStream* state)
{
    if (!state)
        return kInvalidArgument;
    try
    {
        // A Linux host gives a plug-in with no editor view no run loop, so the idle timer never
        // ticks; its work (such as writing what the plug-in learned into its parameters) is
        // brought up to date here, on the user-interface thread, before the state is taken.
        OnTimerTick();
        IByteChunk chunk;
        // The whole state is built in a chunk first, then written to the stream in one call.
        if (!SaveHostState(*this, chunk))
            return kResultFalse;
        int32 written = 0;
        // A short write counts as failure, so the host is never told that a truncated state was
        // saved.
        if (state->write(chunk.GetData(), chunk.Size(), &written) != kResultOk || written != chunk.Size())
            return kResultFalse;
        return kResultOk;
    }
    catch (...)
    {
        return kResultFalse;
    }
}

// ---- IAudioProcessor ----

tresult PLUGIN_API IPlugVST3::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                 int32 numOuts)
{
    // Requires one bus each way with the same arrangement on both, and only while processing is
    // off.
    if (mActive || numIns != 1 || numOuts != 1 || !inputs || !outputs || inputs[0] != outputs[0])
        return kResultFalse;
    const int nChans = ChannelsOf(inputs[0]);
    // kResultTrue only when the mono or stereo layout is listed in the plug-in's channel I/O text.
    return nChans > 0 && SetBusArrangements(nChans, nChans) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API IPlugVST3::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    if (index != 0 || (dir != kInput && dir != kOutput))
        return kInvalidArgument;
    arr = ArrangementOf(dir == kInput ? mArrangedIn : mArrangedOut);
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::canProcessSampleSize(int32 symbolicSampleSize)
{
    // Both float and double host samples are converted to the framework's doubles in process.
    return symbolicSampleSize == kSample32 || symbolicSampleSize == kSample64 ? kResultTrue : kResultFalse;
}

// A negative latency is reported as 0.
uint32 PLUGIN_API IPlugVST3::getLatencySamples() { return static_cast<uint32>(std::max(GetLatency(), 0)); }

tresult PLUGIN_API IPlugVST3::setupProcessing(ProcessSetup& setup)
{
    if (mActive)
        return kResultFalse; // buffers change only while processing is off
    // Refuses an unknown sample size, a sample rate that is not a positive finite number, and an
    // empty block size.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue || !std::isfinite(setup.sampleRate) ||
        setup.sampleRate <= 0. || setup.maxSamplesPerBlock <= 0)
        return kResultFalse;
    // Capped at kMaxBlockSize; process splits longer host blocks into pieces of this size.
    const int blockSize = std::min<int32>(setup.maxSamplesPerBlock, kMaxBlockSize);
    const int nChans = std::max(MaxNInChannels(), MaxNOutChannels());
    try
    {
        // The conversion buffers: one contiguous run of blockSize samples per channel of the
        // widest layout.
        mInBuffer.assign(static_cast<size_t>(nChans) * static_cast<size_t>(blockSize), 0.);
        mOutBuffer.assign(mInBuffer.size(), 0.);
        mInPtrs.resize(static_cast<size_t>(nChans));
        mOutPtrs.resize(static_cast<size_t>(nChans));
    }
    catch (...)
    {
        // A failed allocation clears the stored size, so setActive refuses until a set-up
        // succeeds.
        mSetupBlockSize = 0;
        return kOutOfMemory;
    }
    for (int c = 0; c < nChans; ++c)
    {
        mInPtrs[static_cast<size_t>(c)] = mInBuffer.data() + static_cast<size_t>(c) * static_cast<size_t>(blockSize);
        mOutPtrs[static_cast<size_t>(c)] = mOutBuffer.data() + static_cast<size_t>(c) * static_cast<size_t>(blockSize);
    }
    // These values are only stored here; setActive applies them through SetupProcessing.
    mSetupRate = setup.sampleRate;
    mSetupBlockSize = blockSize;
    mSetupSampleSize = setup.symbolicSampleSize;
    // The offline mode reaches the plug-in through GetRenderingOffline at the next activation.
    mSetupOffline = setup.processMode == kOffline;
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::setProcessing(TBool state)
{
    // A host stops and restarts processing where the transport stops and starts.
    if (state)
        OnProcessingRestart();
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::process(ProcessData& data)
{
    ScopedFlushDenormals flushDenormals; // also over the sample-format conversions
    // Each block starts with the current bypass as its first switch, and the host's bypass points
    // add more.
    mBypassSwitches[0] = {0, GetBypassed()};
    mBypassSwitchCount = 1;
    // Parameter points are applied before the sample count is checked, so a block with no audio
    // still carries its changes.
    ApplyParameterChanges(data.inputParameterChanges, data.numSamples);
    if (data.processContext)
        mTransportRunning = (data.processContext->state & ProcessContext::kPlaying) != 0;

    if (data.numSamples < 0)
        return kInvalidArgument;
    if (data.numSamples == 0)
    {
        // Pending processor reports are sent even when there is no audio.
        SendReportedParamChanges(data.outputParameterChanges);
        return kResultOk; // parameter changes only
    }
    if (data.symbolicSampleSize != kSample32 && data.symbolicSampleSize != kSample64)
        return kInvalidArgument;

    const int nChans = mArrangedOut;
    AudioBusBuffers* out = data.numOutputs >= 1 ? data.outputs : nullptr;
    AudioBusBuffers* in = data.numInputs >= 1 ? data.inputs : nullptr;
    // Without activation, a set-up or a complete output bus, nothing is processed and the outputs
    // are silenced.
    if (!mActive || mSetupBlockSize <= 0 || !BusIsWhole(out, nChans, data.symbolicSampleSize))
    {
        SilenceOutputs(data);
        return kResultFalse;
    }
    // A disconnected or incomplete input bus gives silence but still counts as success; pending
    // reports stay queued for a later block.
    if (NInChansConnected() == 0 || !BusIsWhole(in, nChans, data.symbolicSampleSize))
    {
        SilenceOutputs(data); // no input to process: the block is dropped
        return kResultOk;
    }
    // The sample size chooses the conversion type.
    if (data.symbolicSampleSize == kSample32)
        ProcessHostBlock<float>(data, nChans);
    else
        ProcessHostBlock<double>(data, nChans);
    SendReportedParamChanges(data.outputParameterChanges);
    return kResultOk;
}

void IPlugVST3::ReportParamChangeFromProcessor(int idx, double normalizedValue)
{
    // Out-of-range indices and non-finite values are ignored. A value is clamped to 0..1 and kept
    // until a block sends it, so a later report for the same index replaces an earlier one.
    if (idx < 0 || static_cast<size_t>(idx) >= mReportedValues.size() || !std::isfinite(normalizedValue))
        return;
    mReportedValues[static_cast<size_t>(idx)] = std::clamp(normalizedValue, 0., 1.);
    mReportPending[static_cast<size_t>(idx)] = true;
}

void IPlugVST3::SendReportedParamChanges(IParameterChanges* changes)
{
    if (!changes)
        return; // kept for a call that has them
    // Each pending parameter is sent as one point at offset 0. It stays pending if the host gives
    // no queue or refuses the point.
    for (size_t idx = 0; idx < mReportedValues.size(); ++idx)
    {
        if (!mReportPending[idx])
            continue;
        int32 queueIndex = 0;
        IParamValueQueue* queue = changes->addParameterData(static_cast<ParamID>(idx), queueIndex);
        int32 pointIndex = 0;
        if (queue && queue->addPoint(0, mReportedValues[idx], pointIndex) == kResultOk)
            mReportPending[idx] = false;
    }
}

template <class T> void IPlugVST3::ProcessHostBlock(ProcessData& data, int nChans)
{
    T** in = ChannelsOf<T>(data.inputs[0]);
    T** out = ChannelsOf<T>(data.outputs[0]);
    // bypassed tracks the bypass state in force at the start of the current piece.
    bool bypassed = mBypassSwitches[0].on;
    for (int32 done = 0, next = 1; done < data.numSamples;)
    {
        // Pieces are at most the set-up block size: a 1000-frame host block with a set-up size of
        // 512 runs as 512, then 488.
        const int n = std::min(mSetupBlockSize, data.numSamples - done);
        for (int c = 0; c < nChans; ++c)
            std::copy_n(in[c] + done, n, mInPtrs[static_cast<size_t>(c)]);
        // The piece's bypass switches, from its own first frame.
        BypassSwitch switches[kMaxBypassSwitches + 1];
        int nSwitches = 0;
        switches[nSwitches++] = {0, bypassed};
        // Moves in the switches whose offset falls inside this piece, with offsets made relative
        // to the piece. Entry 0 is skipped because it is the block-start state. In the example
        // above, a switch at 600 lands in the second piece at 88.
        for (; next < mBypassSwitchCount && mBypassSwitches[next].offset < done + n; ++next)
        {
            bypassed = mBypassSwitches[next].on;
            switches[nSwitches++] = {mBypassSwitches[next].offset - done, bypassed};
        }
        Process(mInPtrs.data(), mOutPtrs.data(), n, mTransportRunning, switches, nSwitches);
        for (int c = 0; c < nChans; ++c)
        {
            const sample* from = mOutPtrs[static_cast<size_t>(c)];
            T* to = out[c] + done;
            // Narrows the framework's doubles to float when T is float.
            for (int i = 0; i < n; ++i)
                to[i] = static_cast<T>(from[i]);
        }
        done += n;
    }
    // A channel whose whole block is zero is marked silent.
    uint64 silent = 0;
    for (int c = 0; c < nChans; ++c)
    {
        const T* channel = out[c];
        if (std::all_of(channel, channel + data.numSamples, [](T s) { return s == T(0); }))
            silent |= uint64(1) << c;
    }
    // Replaces the host's silence flags for the main output bus.
    data.outputs[0].silenceFlags = silent;
}

uint32 PLUGIN_API IPlugVST3::getTailSamples() { return static_cast<uint32>(std::max(GetTailSize(), 0)); }

void IPlugVST3::ApplyParameterChanges(IParameterChanges* changes, int32 numSamples)
{
    if (!changes)
        return;
    const int32 nQueues = changes->getParameterCount();
    for (int32 q = 0; q < nQueues; ++q)
    {
        IParamValueQueue* queue = changes->getParameterData(q);
        if (!queue)
            continue;
        const ParamID id = queue->getParameterId();
        const int32 nPoints = queue->getPointCount();
        for (int32 p = 0; p < nPoints; ++p)
        {
            int32 offset = 0;
            ParamValue value = 0.;
            // A point the queue cannot deliver is skipped.
            if (queue->getPoint(p, offset, value) != kResultOk)
                continue;
            // Bypass points are recorded with their offsets for the mix, and SetFromHost below
            // also sets the bypass state itself.
            if (id == kBypassParamID && std::isfinite(value))
                RecordBypassSwitch(offset, value >= 0.5, numSamples);
            // Each point sets its value at once, so after the loop every parameter holds the last
            // point of its queue.
            SetFromHost(id, value, true);
        }
    }
}

void IPlugVST3::RecordBypassSwitch(int32 offset, bool on, int32 numSamples)
{
    // Within the block and never before the switch recorded last (a host's points come in order).
    const int previous = mBypassSwitches[mBypassSwitchCount - 1].offset;
    const int at = std::max(previous, std::clamp<int32>(offset, 0, std::max<int32>(numSamples - 1, 0)));
    // When the list is full, the last entry is overwritten, so the newest state stays at the end.
    if (mBypassSwitchCount < kMaxBypassSwitches)
        ++mBypassSwitchCount;
    mBypassSwitches[mBypassSwitchCount - 1] = {at, on};
}

bool IPlugVST3::SetFromHost(ParamID id, double normalized, bool notify)
{
    // The known ids are the bypass id and the plug-in's parameter indices.
    const bool known = id == kBypassParamID || id < static_cast<ParamID>(NParams());
    if (!known || !std::isfinite(normalized))
        return known; // an unknown id or a value that is no number changes nothing
    if (id == kBypassParamID)
        SetBypassed(normalized >= 0.5);
    else if (notify)
        SetParameterValueFromHost(static_cast<int>(id), normalized, 0); // applied at the block start
    else
        GetParam(static_cast<int>(id))->SetNormalized(normalized);
    return true;
}

// ---- IEditController ----

tresult PLUGIN_API IPlugVST3::setComponentState(IBStream* state)
{
    // Component and controller are one object: setState has already restored everything.
    return state ? kResultOk : kInvalidArgument;
}

// The plug-in's parameters, plus the bypass at the end.
int32 PLUGIN_API IPlugVST3::getParameterCount() { return NParams() + 1; }

tresult PLUGIN_API IPlugVST3::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    // Index NParams() is the bypass; any index above it is invalid.
    if (paramIndex < 0 || paramIndex > NParams())
        return kInvalidArgument;
    info = ParameterInfo{};
    info.unitId = kRootUnitId;
    if (paramIndex == NParams())
    {
        info.id = kBypassParamID;
        CopyToString128("Bypass", info.title);
        CopyToString128("Bypass", info.shortTitle);
        info.stepCount = 1;
        info.defaultNormalizedValue = 0.;
        info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass;
        return kResultOk;
    }
    const IParam& param = *GetParam(paramIndex);
    info.id = static_cast<ParamID>(paramIndex);
    CopyToString128(param.GetName(), info.title);
    CopyToString128(param.GetName(), info.shortTitle);
    CopyToString128(param.GetLabel(), info.units);
    // stepCount = range / step for a stepped parameter, 0 (continuous) otherwise
    info.stepCount = param.GetStepped() ? static_cast<int32>(std::lround(param.GetRange() / param.GetStep())) : 0;
    // The default is reported in normalised form.
    info.defaultNormalizedValue = param.ToNormalized(param.GetDefault());
    info.flags = ParameterInfo::kCanAutomate;
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    if (!string)
        return kInvalidArgument;
    if (id == kBypassParamID)
    {
        // Any value from 0.5 up reads as on.
        CopyToString128(valueNormalized >= 0.5 ? "on" : "off", string);
        return kResultOk;
    }
    const IParam* param = id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
    if (!param)
        return kInvalidArgument;
    try
    {
        // Converts the normalised value to a plain value, then uses the parameter's display text
        // for it.
        CopyToString128(param->GetDisplay(param->FromNormalized(valueNormalized)), string);
    }
    catch (...)
    {
        return kOutOfMemory;
    }
    return kResultOk;
}

tresult PLUGIN_API IPlugVST3::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    if (!string)
        return kInvalidArgument;
    try
    {
        const std::string text = Trim(FromHostString(string));
        if (id == kBypassParamID)
        {
            double number = 0.;
            // Accepts "on" or "off", or a number rounded at 0.5 in the same way as the value
            // itself.
            if (text == "on" || text == "off")
                valueNormalized = text == "on" ? 1. : 0.;
            else if (ParseNumber(text, "", number))
                valueNormalized = number >= 0.5 ? 1. : 0.;
            else
                return kResultFalse;
            return kResultOk;
        }
        const IParam* param = id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
        if (!param)
            return kInvalidArgument;
        // A stepped parameter's display texts ("off", "on") first, then a number.
        if (param->GetStepped() && param->GetRange() / param->GetStep() <= 1000.)
        {
            // Walks min, min + step and so on up to max, comparing each display text exactly with
            // the trimmed input.
            for (double value = param->GetMin(); value <= param->GetMax(); value += param->GetStep())
                if (param->GetDisplay(value) == text)
                {
                    valueNormalized = param->ToNormalized(value);
                    return kResultOk;
                }
        }
        double number = 0.;
        // The number may carry the parameter's own unit label and is read as a plain value, not a
        // normalised one.
        if (!ParseNumber(text, param->GetLabel(), number))
            return kResultFalse;
        valueNormalized = param->ToNormalized(number);
        return kResultOk;
    }
    catch (...)
    {
        return kOutOfMemory;
    }
}

ParamValue PLUGIN_API IPlugVST3::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
    if (id == kBypassParamID)
        return valueNormalized >= 0.5 ? 1. : 0.;
    const IParam* param = id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
    // An unknown id gives 0.
    return param ? param->FromNormalized(valueNormalized) : 0.;
}

ParamValue PLUGIN_API IPlugVST3::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
    if (id == kBypassParamID)
        return plainValue >= 0.5 ? 1. : 0.;
    const IParam* param = id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
    return param ? param->ToNormalized(plainValue) : 0.;
}

ParamValue PLUGIN_API IPlugVST3::getParamNormalized(ParamID id)
{
    if (id == kBypassParamID)
        return GetBypassed() ? 1. : 0.;
    const IParam* param = id < static_cast<ParamID>(NParams()) ? GetParam(static_cast<int>(id)) : nullptr;
    return param ? param->GetNormalized() : 0.;
}

tresult PLUGIN_API IPlugVST3::setParamNormalized(ParamID id, ParamValue value)
{
    // False from SetFromHost means an unknown id. A known id with a non-finite value stores
    // nothing and is refused on the next line.
    if (!SetFromHost(id, value, false))
        return kInvalidArgument;
    return std::isfinite(value) ? kResultOk : kInvalidArgument;
}

tresult PLUGIN_API IPlugVST3::setComponentHandler(IComponentHandler* handler)
{
    // Setting the same handler again keeps its single reference.
    if (handler == mComponentHandler)
        return kResultOk;
    // The new reference is taken before the old one is dropped.
    if (handler)
        handler->addRef();
    if (mComponentHandler)
        mComponentHandler->release();
    mComponentHandler = handler;
    return kResultOk;
}

// No editor view is offered to the host.
IPlugView* PLUGIN_API IPlugVST3::createView(FIDString) { return nullptr; }

uint32 PLUGIN_API IPlugVST3::getProcessContextRequirements()
{
    // Only the transport state is requested, and process reads kPlaying from it.
    return IProcessContextRequirements::kNeedTransportState;
}

void IPlugVST3::BeginInformHostOfParamChange(int idx)
{
    IPlugAPIBase::BeginInformHostOfParamChange(idx);
    // The edit also goes to the VST3 host, after the installed callbacks, but only for an index
    // that has a parameter.
    if (mComponentHandler && GetParam(idx))
        mComponentHandler->beginEdit(static_cast<ParamID>(idx));
}

void IPlugVST3::InformHostOfParamChange(int idx, double normalizedValue)
{
    IPlugAPIBase::InformHostOfParamChange(idx, normalizedValue);
    if (mComponentHandler && GetParam(idx))
        mComponentHandler->performEdit(static_cast<ParamID>(idx), normalizedValue);
}

void IPlugVST3::EndInformHostOfParamChange(int idx)
{
    IPlugAPIBase::EndInformHostOfParamChange(idx);
    if (mComponentHandler && GetParam(idx))
        mComponentHandler->endEdit(static_cast<ParamID>(idx));
}

void IPlugVST3::InformHostOfPresetChange()
{
    IPlugAPIBase::InformHostOfPresetChange();
    // Tells the host that every parameter value may have changed, so it reads them all again.
    if (mComponentHandler)
        mComponentHandler->restartComponent(kParamValuesChanged);
}

} // namespace iplug
