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

// A pass that could not be analysed starts a new listening pass (status 0) instead of reporting
// "done" with nothing learned; the high-pass of the pass before stays. That new pass, once
// memory is back, learns normally.
void expectListeningAgainThenANormalPass(eqEngine& engine, ToneSource& tone, double highPassBefore)
{
    EXPECT_FALSE(eqEngineProbe::busy(engine));
    EXPECT_TRUE(eqEngineProbe::listening(engine));
    EXPECT_EQ(engine.status(), kStatusWaitingForAudio);
    EXPECT_EQ(engine.highPassFrequency(), highPassBefore);
    EXPECT_EQ(eqEngineProbe::recordedFrames(engine), 0);

    EXPECT_GT(learnUntilAnalysisStarts(engine, tone, 512, 2000), 2 * 44100 / 512); // at least the settling time
    ASSERT_TRUE(waitUntilLearned(engine));
    EXPECT_EQ(engine.status(), kStatusDone);
    EXPECT_NE(engine.learnedGain(2), 0.0);
}

// A normal pass first, so the failing pass has a learned high-pass to keep.
double learnOnce(eqEngine& engine, ToneSource& tone)
{
    EXPECT_GT(learnUntilAnalysisStarts(engine, tone, 512, 2000), 0);
    EXPECT_TRUE(waitUntilLearned(engine));
    EXPECT_EQ(engine.status(), kStatusDone);
    engine.reset();
    return engine.highPassFrequency();
}

TEST(eqEngineFaults, workerThreadCannotBeCreated)
{
    mainThread = std::this_thread::get_id();
    eqEngine engine;
    ToneSource tone(44100, 2, {{1000.0, 0.3}});
    const double highPass = learnOnce(engine, tone);
    ASSERT_NE(highPass, 30.0);
    // Another level, so the loudness settles anew before the hand-over.
    ToneSource quieter(44100, 2, {{1000.0, 0.2}});
    bool handedOver = false;
    for (int blocks = 0; blocks < 2000 && !handedOver; ++blocks)
    {
        quieter.next(512);
        // Once the loudness settles, nothing can be allocated on the audio thread: the block
        // that would start the worker cannot create it.
        failOnThisThread = engine.status() == kStatusSettling;
        engine.learn(quieter.pointers(), 512);
        failOnThisThread = false;
        handedOver = engine.status() == kStatusWaitingForAudio;
    }
    ASSERT_TRUE(handedOver);
    expectListeningAgainThenANormalPass(engine, quieter, highPass);
}

TEST(eqEngineFaults, workerRunsOutOfMemory)
{
    mainThread = std::this_thread::get_id();
    eqEngine engine;
    ToneSource tone(44100, 2, {{1000.0, 0.3}});
    const double highPass = learnOnce(engine, tone);
    ASSERT_NE(highPass, 30.0);
    ToneSource quieter(44100, 2, {{1000.0, 0.2}});
    failOffMainThread = true;
    ASSERT_GT(learnUntilAnalysisStarts(engine, quieter, 512, 2000), 0);
    const bool ended = testkit::waitUntil([&] { return !eqEngineProbe::busy(engine); });
    failOffMainThread = false;
    ASSERT_TRUE(ended);
    expectListeningAgainThenANormalPass(engine, quieter, highPass);
}

} // namespace
