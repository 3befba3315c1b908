/*
 * Host-side VST 3 objects for the tests: byte and synthetic streams, parameter change queues, a
 * host application, an Instance that builds one plug-in through a factory and tears it down, and
 * Block buffers for IAudioProcessor::process. A test builds an Instance, calls Prepare, then fills
 * a Block's inputs and passes Block::Data to process, attaching a ParamChanges when it needs one.
 * Project state moves through MemoryStream with getState and setState, and HostState builds the
 * bytes a host would hand back.
 */
#include "vst3_support.h"

#include "IPlugVST3.h"
#include "TarvikSorvelin.h"

#include <algorithm>
#include <cstring>

namespace vst3test
{

tresult PLUGIN_API MemoryStream::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, IBStream_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    // left goes negative once seek has moved past the end. With 10 bytes at pos 12, left is -2 and
    // n clamps to 0, so such a read returns kResultOk with nothing copied.
    const int64 left = static_cast<int64>(data.size()) - pos;
    // readLimit caps a single read. A negative numBytes also ends at 0 through the outer max.
    const int32 n = static_cast<int32>(std::max<int64>(0, std::min<int64>({numBytes, left, readLimit})));
    if (n > 0)
        std::memcpy(buffer, data.data() + pos, static_cast<size_t>(n));
    pos += n;
    // bytesRead accumulates across reads and is never reset here.
    bytesRead += n;
    if (numBytesRead)
        *numBytesRead = n;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    if (numBytes < 0)
        return kInvalidArgument;
    // Writing at or past the end grows the vector. A gap left by an earlier seek past the end is
    // zero-filled by resize.
    if (static_cast<size_t>(pos) + static_cast<size_t>(numBytes) > data.size())
        data.resize(static_cast<size_t>(pos) + static_cast<size_t>(numBytes));
    std::memcpy(data.data() + pos, buffer, static_cast<size_t>(numBytes));
    pos += numBytes;
    if (numBytesWritten)
        *numBytesWritten = numBytes;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::seek(int64 to, int32 mode, int64* result)
{
    // Any mode other than kIBSeekSet or kIBSeekCur is measured from the end. Positions past the
    // end are accepted.
    const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? pos : static_cast<int64>(data.size());
    if (base + to < 0)
        return kInvalidArgument;
    pos = base + to;
    if (result)
        *result = pos;
    return kResultOk;
}

tresult PLUGIN_API MemoryStream::tell(int64* p)
{
    if (p)
        *p = pos;
    return kResultOk;
}

tresult PLUGIN_API EndlessStream::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, IBStream_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API EndlessStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    // Bounded by the declared size. With size 100, pos 90 and 64 requested, 10 bytes of fill are
    // produced.
    const int32 n = static_cast<int32>(std::max<int64>(0, std::min<int64>(numBytes, size - pos)));
    std::memset(buffer, fill, static_cast<size_t>(n));
    pos += n;
    if (numBytesRead)
        *numBytesRead = n;
    return kResultOk;
}

tresult PLUGIN_API EndlessStream::tell(int64* p)
{
    if (p)
        *p = pos;
    return kResultOk;
}

tresult PLUGIN_API ParamQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    // Out-of-range indices are refused without touching the output references.
    if (index < 0 || index >= getPointCount())
        return kInvalidArgument;
    sampleOffset = points[static_cast<size_t>(index)].first;
    value = points[static_cast<size_t>(index)].second;
    return kResultOk;
}

tresult PLUGIN_API ParamQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    // The new point's index is the count before the append. Points are kept in arrival order and
    // are not sorted by offset.
    index = getPointCount();
    points.emplace_back(sampleOffset, value);
    return kResultOk;
}

IParamValueQueue* PLUGIN_API ParamChanges::addParameterData(const ParamID& id, int32& index)
{
    // A repeated id reuses its existing queue, so a plug-in reporting the same parameter twice
    // gets one queue.
    for (size_t i = 0; i < queues.size(); ++i)
        if (queues[i].id == id)
        {
            index = static_cast<int32>(i);
            return &queues[i];
        }
    index = getParameterCount();
    // The deque keeps earlier queues at stable addresses, so pointers already handed out stay
    // valid after this emplace_back.
    return &queues.emplace_back(id, std::vector<std::pair<int32, ParamValue>>{});
}

IParamValueQueue* PLUGIN_API ParamChanges::getParameterData(int32 index)
{
    return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t>(index)] : nullptr;
}

tresult PLUGIN_API HostApplication::queryInterface(const TUID iid, void** obj)
{
    if (FUnknownPrivate::iidEqual(iid, IHostApplication_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid))
    {
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API HostApplication::getName(String128 out)
{
    const std::vector<TChar> wide = ToUtf16(name);
    // ToUtf16 already appends a terminator. Names of 128 or more characters lose it in the copy,
    // and the next line restores it, keeping 127 characters.
    std::copy_n(wide.begin(), std::min<size_t>(wide.size(), 128), out);
    out[127] = 0;
    return kResultOk;
}

Instance::Instance(IPluginFactory* factory, const char* hostName) : host(hostName)
{
    PClassInfo info;
    // Only the factory's first class is built. On any failure the pointers stay null and the
    // destructor has nothing to undo.
    if (!factory || factory->getClassInfo(0, &info) != kResultOk)
        return;
    void* obj = nullptr;
    if (factory->createInstance(info.cid, IComponent_iid, &obj) != kResultOk)
        return;
    component = static_cast<IComponent*>(obj);
    component->initialize(&host);
    // processor and controller are queried from the component object itself. controller stays null
    // unless that object also implements IEditController.
    if (component->queryInterface(IAudioProcessor_iid, &obj) == kResultOk)
        processor = static_cast<IAudioProcessor*>(obj);
    if (component->queryInterface(IEditController_iid, &obj) == kResultOk)
        controller = static_cast<IEditController*>(obj);
}

// Teardown runs in reverse: controller, then processor after processing stops, then component
// after it is deactivated and terminated. Each release balances the reference from createInstance
// or queryInterface.
Instance::~Instance()
{
    if (controller)
        controller->release();
    if (processor)
    {
        processor->setProcessing(false);
        processor->release();
    }
    if (component)
    {
        component->setActive(false);
        component->terminate();
        component->release();
    }
}

bool Instance::Prepare(double rate, int32 maxBlock, int32 nChans, int32 sampleSize, int32 mode)
{
    // One channel means mono. Any other count is set up as stereo, on one input and one output
    // bus.
    SpeakerArrangement arr = nChans == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    ProcessSetup setup{mode, sampleSize, maxBlock, rate};
    // The && chain stops at the first refusal, so later steps are skipped. setBusArrangements must
    // answer kResultTrue, the others kResultOk.
    return processor->setBusArrangements(&arr, 1, &arr, 1) == kResultTrue &&
           processor->setupProcessing(setup) == kResultOk && component->setActive(true) == kResultOk &&
           processor->setProcessing(true) == kResultOk;
}

template <class T>
Block<T>::Block(int nChans, int frames)
    : in(static_cast<size_t>(nChans), std::vector<T>(static_cast<size_t>(frames))),
      out(static_cast<size_t>(nChans), std::vector<T>(static_cast<size_t>(frames)))
{
    for (int c = 0; c < nChans; ++c)
    {
        // The pointer tables point into the inner vectors. Resizing in or out afterwards would
        // leave them dangling.
        inPtrs.push_back(in[static_cast<size_t>(c)].data());
        outPtrs.push_back(out[static_cast<size_t>(c)].data());
    }
}

template <class T> ProcessData& Block<T>::Data(int32 numSamples)
{
    // Every field is reset on each call, so parameter changes attached for the previous block
    // never carry over.
    inBus = AudioBusBuffers{};
    outBus = AudioBusBuffers{};
    inBus.numChannels = outBus.numChannels = static_cast<int32>(in.size());
    // The buffer field is chosen by T and must agree with symbolicSampleSize below and with the
    // sample size given to Prepare.
    if constexpr (std::is_same_v<T, float>)
    {
        inBus.channelBuffers32 = inPtrs.data();
        outBus.channelBuffers32 = outPtrs.data();
    }
    else
    {
        inBus.channelBuffers64 = inPtrs.data();
        outBus.channelBuffers64 = outPtrs.data();
    }
    context = ProcessContext{};
    context.state = ProcessContext::kPlaying;
    data = ProcessData{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = std::is_same_v<T, float> ? kSample32 : kSample64;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.processContext = &context;
    // Returns the member by reference, so the caller can attach parameter changes or change
    // processMode before process.
    return data;
}

template struct Block<float>;
template struct Block<double>;

std::string ToUtf8(const TChar* text)
{
    std::string s;
    // Reads at most 128 units, the size of String128. Anything outside ASCII becomes '?'.
    for (size_t i = 0; i < 128 && text[i]; ++i)
        s += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return s;
}

std::vector<TChar> ToUtf16(const std::string& ascii)
{
    std::vector<TChar> wide(ascii.begin(), ascii.end());
    wide.push_back(0);
    return wide;
}

std::vector<uint8_t> HostState(const std::string& text, int32_t bypass)
{
    std::vector<uint8_t> bytes;
    // Writes each word little-endian. A length of 5 becomes 05 00 00 00. A negative bypass keeps
    // its two's-complement bytes.
    const auto put = [&](int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF));
    };
    put(static_cast<int32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    put(bypass);
    return bytes;
}

TarvikSorvelin& Plug(Instance& instance)
{
    // Valid only when the processor interface belongs to an IPlugVST3 object that is a
    // TarvikSorvelin.
    return static_cast<TarvikSorvelin&>(*static_cast<iplug::IPlugVST3*>(instance.processor));
}

} // namespace vst3test
