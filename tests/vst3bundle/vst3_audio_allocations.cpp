// Counts the allocations and frees made on the thread that calls process(), through the VST 3
// interface of a built bundle in real-time mode:
//   vst3_audio_allocations BUNDLE
// This executable defines the C library's allocation functions (malloc, calloc, realloc, free,
// posix_memalign, aligned_alloc, memalign, valloc, pvalloc) and passes them on to the C library's
// own; every shared object the bundle brings in, the C++ runtime's operator new included, reaches
// them, and a thread-local flag counts only what happens inside process(). Every process() call is
// counted from an instance's first frame: listening, the hand-over to the analysis, equalising, a
// Reset and the pass after it, a state restored on another thread (while playing and while
// listening), and the blocks after a re-setup at another rate, which listen anew.
// Exit status 0: nothing allocated or freed inside any process(); 1: something was (each stage's
// counts on stderr), or a check failed; 2: a bad command line.
//
// Built without sanitisers (their allocators replace these functions): it loads release bundles.

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BareHost.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"

extern "C" {
// The C library's own allocators under their internal names; each wrapper below passes its call on
// to one of these, so the call does not come back into the counting wrappers.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace
{
// Initial-exec TLS of the executable: reading it never allocates.
thread_local bool counting = false;
// Each thread has its own counters, so allocations made on the restorer thread or any other thread
// never reach the main thread's counts; stage() zeroes both.
thread_local long allocations = 0;
thread_local long frees = 0;

// Every allocating wrapper calls this first, so a call is counted even when it then fails or
// refuses its arguments.
inline void countAllocation()
{
    if (counting)
        ++allocations;
}
} // namespace

extern "C" {
// Defined in the executable, this malloc is the one the dynamic linker binds for every object
// loaded later, the bundle and the C++ runtime included.
void* malloc(size_t size)
{
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
    countAllocation();
    // realloc counts as one allocation whether it grows, shrinks or frees with size 0; its release
    // of the old block is not counted as a free.
    return __libc_realloc(p, size);
}
void free(void* p)
{
    // free(nullptr) does nothing, so it is not counted.
    if (counting && p != nullptr)
        ++frees;
    __libc_free(p);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    countAllocation();
    // The alignment must be a power of two and a multiple of sizeof(void*). On a 64-bit build 16
    // passes, while 24 fails: 24 % 8 is 0, but 24 & 23 is 16. A refused call has already been
    // counted and leaves *out untouched.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
void* aligned_alloc(size_t alignment, size_t size)
{
    countAllocation();
    // aligned_alloc, memalign, valloc and pvalloc go straight to the C library's aligned
    // allocators, with no check of their arguments here.
    return __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign(alignment, size);
}
void* valloc(size_t size)
{
    countAllocation();
    return __libc_valloc(size);
}
void* pvalloc(size_t size)
{
    countAllocation();
    return __libc_pvalloc(size);
}
}

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
namespace fs = std::filesystem;

// Frames per block: both the maximum given to setupProcessing and the size of every process()
// call.
constexpr int32 kFrames = 512;
// The parameter that block(true) raises to 1 to ask for a Reset.
constexpr ParamID kResetParameter = 0;

// An in-memory IBStream for getState and setState: bytes holds the content and pos the cursor.
// Reference counting does nothing, so the object that declares the stream alone decides how long
// it lives.
class Stream : public IBStream
{
  public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IBStream_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API read(void* buffer, int32 n, int32* done) override
    {
        // A read stops at the end. With 10 bytes and pos 8, a read of 4 copies 2 and reports 2. At
        // or past the end the count clamps to 0, so nothing is copied and pos stays where it is.
        const int32 count = static_cast<int32>(std::min<int64>(n, static_cast<int64>(bytes.size()) - pos));
        std::memcpy(buffer, bytes.data() + pos, static_cast<size_t>(std::max(count, 0)));
        pos += std::max(count, 0);
        if (done)
            *done = std::max(count, 0);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 n, int32* done) override
    {
        const auto* p = static_cast<const uint8_t*>(buffer);
        // A write inserts at the cursor, so a stream written from the start grows by exactly n
        // bytes each time.
        bytes.insert(bytes.begin() + pos, p, p + n);
        pos += n;
        if (done)
            *done = n;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 to, int32 mode, int64* result) override
    {
        // Any mode other than set or current is taken as relative to the end.
        pos = mode == kIBSeekSet ? to : mode == kIBSeekCur ? pos + to : static_cast<int64>(bytes.size()) + to;
        if (result)
            *result = pos;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* p) override
    {
        *p = pos;
        return kResultOk;
    }
    std::vector<uint8_t> bytes;
    int64 pos = 0;
};

// One parameter point at offset 0, or none.
class Changes : public IParameterChanges, public IParamValueQueue
{
  public:
    // queryInterface offers nothing; the plug-in reaches the queue only through getParameterData.
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return active ? 1 : 0; }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        // The object is its own single queue: it is found at index 0 while active and not at all
        // otherwise.
        return active && index == 0 ? static_cast<IParamValueQueue*>(this) : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override { return nullptr; }
    ParamID PLUGIN_API getParameterId() override { return id; }
    // Always one point, at offset 0, carrying value; only active decides whether the plug-in sees
    // the queue.
    int32 PLUGIN_API getPointCount() override { return 1; }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& v) override
    {
        if (index != 0)
            return kResultFalse;
        offset = 0;
        v = value;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
    bool active = false;
    ParamID id = 0;
    ParamValue value = 0.0;
};

// Output changes are taken and dropped, as a host that reads them does, without allocating.
class OutputChanges : public IParameterChanges, public IParamValueQueue
{
  public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return 0; }
    IParamValueQueue* PLUGIN_API getParameterData(int32) override { return nullptr; }
    // Every output parameter gets this same queue. Its addPoint accepts the point and drops it, so
    // nothing is stored and nothing is allocated, and getParameterCount stays 0.
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& pid, int32& index) override
    {
        id = pid;
        index = 0;
        return this;
    }
    ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return 0; }
    tresult PLUGIN_API getPoint(int32, int32&, ParamValue&) override { return kResultFalse; }
    tresult PLUGIN_API addPoint(int32, ParamValue, int32& index) override
    {
        index = 0;
        return kResultOk;
    }
    ParamID id = 0;
};

// Counts every fail(); main exits with 1 when any has been recorded.
int failures = 0;

void fail(const std::string& what)
{
    std::fprintf(stderr, "vst3_audio_allocations: %s\n", what.c_str());
    ++failures;
}

// One instance playing a two-tone stereo signal in blocks of kFrames, every process() counted.
class Player
{
  public:
    // Both channels' buffers are sized once here, so block() only overwrites them and allocates
    // nothing while counting.
    Player(IComponent* component, IAudioProcessor* processor) : component(component), processor(processor)
    {
        for (int c = 0; c < 2; ++c)
        {
            in[c].assign(kFrames, 0.f);
            out[c].assign(kFrames, 0.f);
            inPtrs[c] = in[c].data();
            outPtrs[c] = out[c].data();
        }
    }

    bool setUp(double rate)
    {
        sampleRate = rate;
        SpeakerArrangement stereo = SpeakerArr::kStereo;
        ProcessSetup setup{kRealtime, kSample32, kFrames, rate};
        // The && chain stops at the first refusal. The order is the one VST 3 asks for: bus
        // arrangements and processing setup while inactive, then activation, then processing.
        return processor->setBusArrangements(&stereo, 1, &stereo, 1) == kResultTrue &&
               processor->setupProcessing(setup) == kResultOk && component->setActive(true) == kResultOk &&
               processor->setProcessing(true) == kResultOk;
    }
    void tearDown()
    {
        // The reverse of setUp. It must run before another setupProcessing, which needs the
        // instance inactive.
        processor->setProcessing(false);
        component->setActive(false);
    }

    // One block; true when its output differs from its input (the equaliser plays).
    bool block(bool reset = false)
    {
        // frame runs on across blocks and set-ups, so the tones stay continuous; the right channel
        // is the left at half level.
        for (int i = 0; i < kFrames; ++i, ++frame)
        {
            const double t = static_cast<double>(frame) / sampleRate;
            const double x = 0.2 * std::sin(2.0 * M_PI * 300.0 * t) + 0.1 * std::sin(2.0 * M_PI * 4100.0 * t);
            in[0][static_cast<size_t>(i)] = static_cast<float>(x);
            in[1][static_cast<size_t>(i)] = static_cast<float>(0.5 * x);
        }
        AudioBusBuffers inBus{}, outBus{};
        inBus.numChannels = outBus.numChannels = 2;
        inBus.channelBuffers32 = inPtrs;
        outBus.channelBuffers32 = outPtrs;
        ProcessContext context{};
        context.state = ProcessContext::kPlaying;
        context.sampleRate = sampleRate;
        // The loop has already advanced frame by kFrames, so the first block reports 0 and the
        // second 512.
        context.projectTimeSamples = frame - kFrames;
        // A Reset spans two blocks. block(true) sends the parameter at 1 and sets resetPending.
        // The next block sends it again at 0 and clears resetPending. The block after that sends
        // no change.
        changes.active = reset || resetPending;
        changes.id = kResetParameter;
        changes.value = reset ? 1.0 : 0.0;
        resetPending = reset;
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kFrames;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        data.processContext = &context;
        data.inputParameterChanges = &changes;
        data.outputParameterChanges = &output;

        // Only the process() call is counted, not the filling of the buffers or the building of
        // the ProcessData above.
        counting = true;
        const tresult result = processor->process(data);
        counting = false;
        if (result != kResultOk)
            fail("process() failed");
        // Samples are compared exactly, so any difference at all counts as equalising.
        return out[0] != in[0] || out[1] != in[1];
    }

    // Plays until a listening pass (its output the input) has handed over and the equaliser plays,
    // at most `seconds` of audio; a little pause per block gives the analysis time, as real time
    // would.
    bool playUntilEqualising(double seconds)
    {
        bool listened = false;
        // The bound is counted in blocks of audio, not wall time: 120 s at 48 kHz is 5,760,000
        // frames, or 11,250 blocks; at 96 kHz it is 22,500 blocks.
        for (int64_t n = 0; n * kFrames < static_cast<int64_t>(seconds * sampleRate); ++n)
        {
            const bool equalised = block();
            // Equalising blocks end the wait only after a block equal to its input has been seen,
            // so an equaliser already playing when the wait starts does not count as a hand-over.
            if (listened && equalised)
                return true;
            listened = listened || !equalised;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }
    void play(int blocks)
    {
        for (int b = 0; b < blocks; ++b)
            block();
    }

    IComponent* component;
    IAudioProcessor* processor;
    double sampleRate = 48000.0;
    int64_t frame = 0;
    std::vector<float> in[2], out[2];
    float* inPtrs[2];
    float* outPtrs[2];
    Changes changes;
    OutputChanges output;
    bool resetPending = false;
};

// Runs a stage and reports what process() allocated and freed during it.
template <class Stage> void stage(const char* what, Stage run)
{
    // Zeroes the main thread's counters, which only the process() calls made in run() add to.
    allocations = frees = 0;
    run();
    std::printf("%-52s allocations %ld, frees %ld\n", what, allocations, frees);
    if (allocations != 0 || frees != 0)
        fail(std::string(what) + ": the audio thread allocated or freed");
}

int run(IPluginFactory& factory)
{
    PClassInfo info;
    void* obj = nullptr;
    if (factory.getClassInfo(0, &info) != kResultOk ||
        factory.createInstance(info.cid, IComponent_iid, &obj) != kResultOk)
        return 1;
    auto* component = static_cast<IComponent*>(obj);
    BareHost host("Allocation Counter");
    if (component->initialize(&host) != kResultOk || component->queryInterface(IAudioProcessor_iid, &obj) != kResultOk)
        return 1;
    auto* processor = static_cast<IAudioProcessor*>(obj);
    Player player(component, processor);

    // The counter sees the bundle's own allocations: a set-up allocates its filters.
    counting = true;
    allocations = 0;
    const bool ready = player.setUp(48000.0);
    counting = false;
    if (!ready)
        fail("the instance refused stereo at 48 kHz");
    else if (allocations == 0)
        fail("the counter saw no allocation in the set-up: it does not reach the bundle");

    if (ready)
    {
        // The instance is fresh, so process() is counted from frame 0 of its first listening pass.
        // The 400 blocks after the hand-over keep the equaliser playing for about 4.3 s at 48 kHz.
        stage("listening from the first frame, hand-over, equalising", [&] {
            if (!player.playUntilEqualising(120.0))
                fail("the first pass never equalised");
            player.play(400);
        });
        // The state saved after equalising is the one both restore stages load.
        Stream saved;
        if (component->getState(&saved) != kResultOk)
            fail("getState failed");
        stage("Reset, a new pass, its hand-over", [&] {
            // block(true) and the next block carry the Reset. The 20 further blocks are played
            // before the wait, which then needs a fresh listening block.
            player.block(true);
            player.play(20);
            if (!player.playUntilEqualising(120.0))
                fail("the pass after a Reset never equalised");
            player.play(400);
        });
        // With listeningBlocks at -1 there is no Reset, and the state lands on a playing
        // equaliser. At 0 or more a Reset is sent first and that many blocks are played, so the
        // restore lands while listening: 30 blocks are 15,360 frames, 0.32 s at 48 kHz.
        const auto restoreWhilePlaying = [&](int listeningBlocks) {
            if (listeningBlocks >= 0)
            {
                player.block(true);
                player.play(listeningBlocks);
            }
            std::atomic<bool> restored{false};
            std::thread restorer([&] {
                // The stream and its copy of the bytes are made on the restorer thread, whose own
                // counting flag stays false, so only what process() does on the main thread is
                // counted.
                Stream copy;
                copy.bytes = saved.bytes;
                if (component->setState(&copy) != kResultOk)
                    fail("setState failed");
                restored.store(true);
            });
            // process() keeps running on the main thread until setState returns, so the two
            // overlap. If setState finishes first, no block runs here.
            while (!restored.load())
                player.block();
            restorer.join();
            player.play(400);
        };
        stage("a state restored on another thread while playing", [&] { restoreWhilePlaying(-1); });
        stage("a state restored on another thread while listening", [&] { restoreWhilePlaying(30); });
        // The rate changes only through tearDown and a new setUp, since setupProcessing needs an
        // inactive instance.
        player.tearDown();
        if (!player.setUp(96000.0))
            fail("the instance refused 96 kHz");
        stage("after a re-setup at 96 kHz: a pass from its first frame", [&] {
            // The Reset makes this pass listen anew at the new rate, while frame keeps counting
            // from before.
            player.block(true);
            if (!player.playUntilEqualising(120.0))
                fail("the pass at 96 kHz never equalised");
            player.play(400);
        });
        player.tearDown();
    }
    // processor came from queryInterface, so it is released before the component is terminated and
    // released.
    processor->release();
    component->terminate();
    component->release();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: vst3_audio_allocations BUNDLE\n");
        return 2;
    }
    // absolute only joins the path and does not resolve it. For a bundle X.vst3 the stem is X, so
    // the library is X.vst3/Contents/<binary folder>/X.so.
    const fs::path bundle = fs::absolute(argv[1]);
    const fs::path binary = bundle / "Contents" / TARVIK_VST3_BINARY_FOLDER / (bundle.stem().string() + ".so");
    // RTLD_NOW binds every symbol at load, so an unresolved symbol makes dlopen fail here instead
    // of during a stage.
    void* module = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
    {
        std::fprintf(stderr, "vst3_audio_allocations: dlopen: %s\n", dlerror());
        return 1;
    }
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module, "GetPluginFactory"));
    auto moduleEntry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<bool (*)()>(dlsym(module, "ModuleExit"));
    // Short-circuit evaluation means ModuleEntry, given the module handle, is called only when all
    // three symbols exist.
    if (!getFactory || !moduleEntry || !moduleExit || !moduleEntry(module))
    {
        std::fprintf(stderr, "vst3_audio_allocations: the module's entry points failed\n");
        return 1;
    }
    IPluginFactory* factory = getFactory();
    // run() returns 1 only when no instance could be made or set up; failures inside its stages
    // have already been counted by fail().
    if (!factory || run(*factory) != 0)
        fail("no instance could be made");
    if (factory)
        factory->release();
    // ModuleExit comes after the factory's release and before dlclose, pairing the ModuleEntry
    // above.
    moduleExit();
    dlclose(module);
    if (failures == 0)
        std::printf("%s: nothing allocated or freed inside process()\n", bundle.c_str());
    return failures == 0 ? 0 : 1;
}
