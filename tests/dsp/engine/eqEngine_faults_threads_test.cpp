// Failures injected into a learning pass: the worker thread cannot be created, or the worker
// runs out of memory. Either way the pass must end and the engine equalise, never stay busy.
#include "engine_probe_support.h"
#include "eqEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// The replacements below are this program's global allocator: new takes from malloc and delete
// gives back to free, which the compiler cannot see when it inlines a new-expression.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
// Allocations fail on this thread while set.
thread_local bool failOnThisThread = false;
// Allocations fail on every thread but the test's own while set.
std::atomic<bool> failOffMainThread{false};
std::thread::id mainThread;

bool allocationFails()
{
    return failOnThisThread || (failOffMainThread.load() && std::this_thread::get_id() != mainThread);
}

void* allocate(std::size_t n) { return allocationFails() ? nullptr : std::malloc(n == 0 ? 1 : n); }
} // namespace

void* operator new(std::size_t n)
{
    if (void* p = allocate(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    if (void* p = allocate(n))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace
{

// A finished pass can be started again and then learns normally.
void expectANormalPassAfterwards(eqEngine& engine)
{
    engine.reset();
    ASSERT_TRUE(engine.isLearning());
    ToneSource tone(44100, 2, {{1000.0, 0.3}});
    ASSERT_GT(learnUntilAnalysisStarts(engine, tone, 512, 2000), 0);
    waitUntilLearned(engine);
    EXPECT_EQ(engine.status(), kStatusDone);
    EXPECT_NE(engine.learnedGain(2), 0.0);
}

TEST(eqEngineFaults, workerThreadCannotBeCreated)
{
    mainThread = std::this_thread::get_id();
    eqEngine engine;
    ToneSource tone(44100, 2, {{1000.0, 0.3}});
    int blocks = 0;
    bool started = false;
    for (; blocks < 2000 && !started; ++blocks)
    {
        tone.next(512);
        // Once the loudness settles, nothing can be allocated on the audio thread: the block
        // that would start the worker cannot create it.
        failOnThisThread = engine.status() == kStatusSettling;
        engine.learn(tone.pointers(), 512);
        failOnThisThread = false;
        started = !eqEngineProbe::listening(engine);
    }
    ASSERT_TRUE(started);
    EXPECT_FALSE(eqEngineProbe::busy(engine));
    EXPECT_FALSE(engine.isLearning());
    EXPECT_EQ(engine.status(), kStatusDone);
    for (int i = 0; i < eqEngine::kBandCount; ++i)
        EXPECT_EQ(engine.learnedGain(i), 0.0);
    EXPECT_EQ(engine.highPassFrequency(), 30.0);

    expectANormalPassAfterwards(engine);
}

TEST(eqEngineFaults, workerRunsOutOfMemory)
{
    mainThread = std::this_thread::get_id();
    eqEngine engine;
    ToneSource tone(44100, 2, {{1000.0, 0.3}});
    failOffMainThread = true;
    ASSERT_GT(learnUntilAnalysisStarts(engine, tone, 512, 2000), 0);
    waitUntilLearned(engine);
    failOffMainThread = false;
    EXPECT_EQ(engine.status(), kStatusDone);
    for (int i = 0; i < eqEngine::kBandCount; ++i)
        EXPECT_EQ(engine.learnedGain(i), 0.0);
    EXPECT_EQ(engine.highPassFrequency(), 30.0);
    EXPECT_EQ(eqEngineProbe::recordedFrames(engine), 0);

    expectANormalPassAfterwards(engine);
}

} // namespace
