// No allocation and no deallocation on the audio thread, from a pass's first frame on: this
// executable replaces the global operator new and delete and counts the allocations and
// deallocations made by the thread that runs the blocks. (tests/vst3bundle/vst3_audio_allocations
// counts the C library's allocations too, through a built bundle.)
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "IByteChunk.h"
#include "plugin_support.h"

namespace
{

thread_local bool countAllocations = false;
thread_local long allocationCount = 0;
thread_local long deallocationCount = 0;

void deallocate(void* p) noexcept
{
    if (countAllocations && p != nullptr)
        ++deallocationCount;
    std::free(p);
}

void* allocate(std::size_t size, std::size_t alignment = 0)
{
    if (countAllocations)
        ++allocationCount;
    size = size ? size : 1;
    void* p = nullptr;
    if (alignment > alignof(std::max_align_t))
    {
        if (posix_memalign(&p, alignment, size) != 0)
            p = nullptr;
    }
    else
    {
        p = std::malloc(size);
    }
    return p;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment = 0)
{
    if (void* p = allocate(size, alignment))
        return p;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { deallocate(p); }
void operator delete[](void* p) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { deallocate(p); }
void operator delete(void* p, std::align_val_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::align_val_t) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { deallocate(p); }

namespace
{

using namespace plugtest;

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;

const ToneMix kTones(kRate, {{300.0, 0.2}, {4100.0, 0.1}}, {1.0, 0.5});

TEST(AudioThreadAllocations, TheCounterSeesThisThreadsAllocationsOnly)
{
    countAllocations = true;
    auto counted = std::make_unique<std::vector<double>>(64);
    std::thread([] { std::vector<double> elsewhere(64); }).join();
    countAllocations = false;
    EXPECT_GE(allocationCount, 2); // the vector and its array; the thread's own bookkeeping may add more
    const long seen = allocationCount;
    std::thread([] {
        countAllocations = true;
        std::vector<double> elsewhere(64);
    }).join();
    EXPECT_EQ(allocationCount, seen);
    allocationCount = 0;
}

TEST(AudioThreadAllocations, NoneFromThePassFirstFrameOn)
{
    const struct
    {
        const char* what;
        std::function<int(int)> frames;             // frames of block b
        std::function<void(Rig&, int)> beforeBlock; // host automation on the audio thread
    } cases[] = {
        {"steady blocks", [](int) { return kMaxBlock; }, [](Rig&, int) {}},
        {"varying block sizes, empty ones too", [](int b) { return (b * 37) % (kMaxBlock + 1); }, [](Rig&, int) {}},
        {"amount and tilt automation", [](int) { return 128; },
         [](Rig& rig, int b) {
             rig.host->Plug().SetParameterValueFromHost(kParamEqAmount, (b % 100) / 100.0);
             rig.host->Plug().SetParameterValueFromHost(kParamDarkBright, ((b * 7) % 100) / 100.0);
         }},
        {"high-pass automation", [](int) { return 128; },
         [](Rig& rig, int b) { rig.host->Plug().SetParameterValueFromHost(kParamHighPass, (b % 50) / 50.0); }},
        {"transport stops and starts", [](int) { return 256; },
         [](Rig& rig, int b) { rig.host->SetTransportRunning(b % 20 < 10); }},
    };
    for (const auto& c : cases)
    {
        Rig rig;
        ASSERT_TRUE(rig.setup(kRate, kMaxBlock, 2));
        std::vector<std::vector<double>> in(2, std::vector<double>(kMaxBlock)), out = in;
        std::vector<double*> ins{in[0].data(), in[1].data()}, outs{out[0].data(), out[1].data()};

        // Listening, the hand-over and the first equalised blocks count too.
        long allocations = 0;
        int64_t frame = learnUntilDone(rig.engine(), 0, 20000 * kMaxBlock, [&](int64_t at) {
            kTones.fill(in, at, kMaxBlock);
            countAllocations = true;
            rig.plug->Process(ins.data(), outs.data(), kMaxBlock, true);
            countAllocations = false;
            allocations += std::exchange(allocationCount, 0);
            return kMaxBlock;
        });
        ASSERT_FALSE(rig.engine().isLearning()) << c.what;

        for (int block = 0; block < 2000; ++block)
        {
            const int n = c.frames(block);
            kTones.fill(in, frame, n);
            frame += n;
            countAllocations = true;
            c.beforeBlock(rig, block);
            rig.plug->Process(ins.data(), outs.data(), n, true);
            countAllocations = false;
            allocations += allocationCount;
            allocationCount = 0;
        }
        EXPECT_EQ(allocations, 0) << c.what;
    }
}

// The audio thread frees and allocates nothing: not while it listens, not on the block that hands a
// pass to the analysis or the one that takes its results, not when a state is restored on another
// thread (while it plays or while it listens), not on a relearn and the pass after it.
TEST(AudioThreadAllocations, NothingFreedAcrossHandOversAndRestores)
{
    Rig rig;
    ASSERT_TRUE(rig.setup(kRate, kMaxBlock, 2));
    std::vector<std::vector<double>> in(2, std::vector<double>(kMaxBlock)), out = in;
    std::vector<double*> ins{in[0].data(), in[1].data()}, outs{out[0].data(), out[1].data()};
    int64_t frame = 0;
    long freed = 0, allocated = 0;
    // One block on the audio thread, its allocations and frees counted.
    const auto block = [&] {
        kTones.fill(in, frame, kMaxBlock);
        frame += kMaxBlock;
        countAllocations = true;
        rig.plug->Process(ins.data(), outs.data(), kMaxBlock, true);
        countAllocations = false;
        freed += std::exchange(deallocationCount, 0);
        allocated += std::exchange(allocationCount, 0);
    };
    const auto restoreOnAnotherThread = [&](const iplug::IByteChunk& chunk) {
        std::thread([&] { EXPECT_EQ(rig.plug->UnserializeState(chunk, 0), chunk.Size()); }).join();
    };

    // A pass, handed over, analysed and played.
    for (int b = 0; b < 20000 && rig.engine().isLearning(); ++b)
    {
        block();
        if (rig.engine().isAnalysisRunning())
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_FALSE(rig.engine().isLearning());
    for (int b = 0; b < 200; ++b)
        block();
    iplug::IByteChunk saved;
    ASSERT_TRUE(rig.plug->SerializeState(saved));

    const struct
    {
        const char* what;
        int listeningBlocks; // after a relearn, before the restore; -1: no relearn
    } cases[] = {
        {"a restore while playing", -1},
        {"a restore while listening", 20},
        {"a restore early in a pass", 1},
    };
    for (const auto& c : cases)
    {
        if (c.listeningBlocks >= 0)
        {
            rig.setParam(kParamReset, 1.0);
            for (int b = 0; b < c.listeningBlocks; ++b)
                block();
            ASSERT_TRUE(rig.engine().isLearning()) << c.what;
        }
        restoreOnAnotherThread(saved);
        for (int b = 0; b < 200; ++b)
            block();
        EXPECT_FALSE(rig.engine().isLearning()) << c.what;
        EXPECT_EQ(freed, 0) << c.what;
        EXPECT_EQ(allocated, 0) << c.what;
    }
}

} // namespace
