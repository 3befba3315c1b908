#pragma once

// The host side of the VST 3 interfaces for the tests: a memory stream, parameter change lists,
// component handlers (one that records restarts, one that holds a lock over the host's calls), a
// host application, and an instance made through the module's factory with its three interfaces.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

class TarvikSorvelin;

namespace vst3test
{

using namespace Steinberg;
using namespace Steinberg::Vst;

// Test objects live on the stack: reference counting is a no-op.
#define VST3TEST_NO_REFCOUNT                                                                                           \
    uint32 PLUGIN_API addRef() override { return 1; }                                                                  \
    uint32 PLUGIN_API release() override { return 1; }

// A stream over a byte vector. readLimit caps the bytes one read hands out (a stream that
// delivers in small pieces); failAfter makes reads fail once that many bytes have been read.
class MemoryStream : public IBStream
{
  public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    VST3TEST_NO_REFCOUNT
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell(int64* pos) override;

    std::vector<uint8_t> data;
    int64 pos = 0;
    int32 readLimit = 1 << 30;
    int64 bytesRead = 0;
};

// A stream that claims to hold size bytes of one repeated value and makes them up as it is read.
class EndlessStream : public IBStream
{
  public:
    EndlessStream(int64 size, uint8_t fill) : size(size), fill(fill) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    VST3TEST_NO_REFCOUNT
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write(void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell(int64* p) override;

    int64 size;
    uint8_t fill;
    int64 pos = 0;
};

class ParamQueue : public IParamValueQueue
{
  public:
    ParamQueue(ParamID id, std::vector<std::pair<int32, ParamValue>> points) : id(id), points(std::move(points)) {}
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    VST3TEST_NO_REFCOUNT
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    // Appends a point, as a host's output queue takes what the plug-in reports.
    tresult PLUGIN_API addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

    ParamID id;
    std::vector<std::pair<int32, ParamValue>> points;
};

class ParamChanges : public IParameterChanges
{
  public:
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    VST3TEST_NO_REFCOUNT
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
    // The queue of the parameter, a new one when it has none yet (a host's output changes).
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override;

    // One queue with one point at offset 0.
    void Set(ParamID id, ParamValue value)
    {
        queues.emplace_back(id, std::vector<std::pair<int32, ParamValue>>{{0, value}});
    }

    std::deque<ParamQueue> queues; // a deque: queues handed out stay where they are
};

class RecordingHandler : public IComponentHandler
{
  public:
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++refs); }
    uint32 PLUGIN_API release() override { return static_cast<uint32>(--refs); }
    tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32 flags) override
    {
        restarts.push_back(flags);
        return kResultOk;
    }

    int refs = 0;
    std::vector<int32> restarts;
};

// A host that holds a lock of its own (not recursive) while it calls into the plug-in through
// Call, and takes the same lock whenever the plug-in calls it back, as a workstation's preset load
// does. A call back from inside one of its own calls, on the thread that holds the lock, is
// recorded in `reentrant` and refused where a real host would wait on itself for ever.
class LockingHandler : public IComponentHandler
{
  public:
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return static_cast<uint32>(++refs); }
    uint32 PLUGIN_API release() override { return static_cast<uint32>(--refs); }
    tresult PLUGIN_API beginEdit(ParamID) override { return Enter("beginEdit"); }
    tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return Enter("performEdit"); }
    tresult PLUGIN_API endEdit(ParamID) override { return Enter("endEdit"); }
    tresult PLUGIN_API restartComponent(int32) override { return Enter("restartComponent"); }

    // The host's call into the plug-in, made with the lock held; returns what it returns.
    template <class F> auto Call(F&& call)
    {
        std::lock_guard lock(mutex);
        holder.store(std::this_thread::get_id());
        struct Release
        {
            std::atomic<std::thread::id>& holder;
            ~Release() { holder.store(std::thread::id()); }
        } release{holder};
        return call();
    }

    int refs = 0;
    std::vector<std::string> reentrant; // calls back made from inside Call
    std::vector<std::string> calls;     // calls back made outside it, in order

  private:
    tresult Enter(const char* what)
    {
        if (holder.load() == std::this_thread::get_id())
        {
            reentrant.emplace_back(what);
            return kResultFalse;
        }
        std::lock_guard lock(mutex);
        calls.emplace_back(what);
        return kResultOk;
    }

    std::mutex mutex;
    std::atomic<std::thread::id> holder{};
};

class HostApplication : public IHostApplication
{
  public:
    explicit HostApplication(std::string name) : name(std::move(name)) {}
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    VST3TEST_NO_REFCOUNT
    tresult PLUGIN_API getName(String128 out) override;
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
    std::string name;
};

// One instance made by the module's factory, initialised, with its interfaces; releases them all.
struct Instance
{
    explicit Instance(IPluginFactory* factory, const char* hostName = "Test Host");
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // setBusArrangements, setupProcessing, setActive(true) and setProcessing(true); false on any refusal.
    bool Prepare(double rate, int32 maxBlock, int32 nChans, int32 sampleSize = kSample32, int32 mode = kRealtime);

    HostApplication host;
    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
    IEditController* controller = nullptr;
};

// Audio buffers and a ProcessData over them, for nChans channels of T (float or double).
template <class T> struct Block
{
    Block(int nChans, int frames);
    // The block's process data: the host's buffers, transport playing, no parameter changes.
    ProcessData& Data(int32 numSamples);

    std::vector<std::vector<T>> in, out;
    std::vector<T*> inPtrs, outPtrs;
    AudioBusBuffers inBus{}, outBus{};
    ProcessContext context{};
    ProcessData data{};
};

// Strings from the host's UTF-16 text.
std::string ToUtf8(const TChar* text);
std::vector<TChar> ToUtf16(const std::string& ascii);

// The host's project state: the chunk (little-endian length, text) and the bypass word.
std::vector<uint8_t> HostState(const std::string& text, int32_t bypass = 0);
// The plug-in object behind an instance made by the factory.
TarvikSorvelin& Plug(Instance& instance);

} // namespace vst3test
