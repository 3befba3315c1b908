// No allocation on the audio thread once learning has ended: this executable replaces the global
// operator new and delete and counts the allocations made by the thread that runs the blocks.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "plugin_support.h"

namespace
{

thread_local bool countAllocations = false;
thread_local long allocationCount = 0;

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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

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

TEST(AudioThreadAllocations, NoneOnceLearningHasEnded)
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

        int64_t frame = learnUntilDone(rig.engine(), 0, 20000 * kMaxBlock, [&](int64_t at) {
            kTones.fill(in, at, kMaxBlock);
            rig.plug->Process(ins.data(), outs.data(), kMaxBlock, true);
            return kMaxBlock;
        });
        ASSERT_FALSE(rig.engine().isLearning()) << c.what;

        long allocations = 0;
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

} // namespace
