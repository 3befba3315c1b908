// Failures injected into a learning pass: the worker thread cannot be created, the worker runs
// out of memory at any one of its allocations, or a band's loudness reading is not a number.
// Whatever fails, the pass must end listening again with nothing learned, never "done".
//
// This program replaces the global operator new and wraps the loudness meters' construction and
// reading (linked with --wrap), so that each can fail on demand.
#include "LoudnessMeter.h"
#include "PassMemory.h"
#include "engine_probe_support.h"
#include "eqEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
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
// While counting, the allocations of threads other than the test's own (the worker and its
// helpers) are numbered from 0; the one numbered failAt fails.
std::atomic<bool> counting{false};
std::atomic<long> offMainAllocations{0};
std::atomic<long> failAt{-1};
// While set, no loudness meter can be made off the test's thread.
std::atomic<bool> noMetersOffMainThread{false};
// While set, every loudness reading off the test's thread gives this value instead.
std::atomic<bool> overrideReadings{false};
std::atomic<double> overriddenReading{0.0};
// While set (not 0), learning meters are made with a store of this many gating blocks.
std::atomic<std::size_t> learningStoreBlocks{0};

bool offMainThread() { return std::this_thread::get_id() != mainThread; }

bool allocationFails()
{
    if (failOnThisThread || (failOffMainThread.load() && offMainThread()))
        return true;
    return counting.load() && offMainThread() && offMainAllocations.fetch_add(1) == failAt.load();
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

extern "C" {
// LoudnessMeter::LoudnessMeter(int, int, std::size_t) and LoudnessMeter::integrated() const.
void __real__ZN13LoudnessMeterC1Eiim(LoudnessMeter* self, int channels, int rate, std::size_t maxBlocks);
double __real__ZNK13LoudnessMeter10integratedEv(const LoudnessMeter* self);

void __wrap__ZN13LoudnessMeterC1Eiim(LoudnessMeter* self, int channels, int rate, std::size_t maxBlocks)
{
    if (noMetersOffMainThread.load() && offMainThread())
        throw std::bad_alloc();
    if (learningStoreBlocks.load() != 0 && maxBlocks == PassMemory::kLearningMeterBlocks)
        maxBlocks = learningStoreBlocks.load();
    __real__ZN13LoudnessMeterC1Eiim(self, channels, rate, maxBlocks);
}
double __wrap__ZNK13LoudnessMeter10integratedEv(const LoudnessMeter* self)
{
    const double reading = __real__ZNK13LoudnessMeter10integratedEv(self);
    return overrideReadings.load() && offMainThread() ? overriddenReading.load() : reading;
}
}

namespace
{

using namespace std::chrono_literals;

// Sets a hook above for the scope and puts its value back on leaving it, a failed assertion's
// return included, so that no hook outlives the test that set it.
template <typename Hook, typename Value> class ScopedHook
{
  public:
    ScopedHook(Hook& hook, Value value) : hook(hook), before(hook) { hook = value; }
    ~ScopedHook() { hook = before; }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

  private:
    Hook& hook;
    Value before;
};
template <typename T, typename Value> ScopedHook(std::atomic<T>&, Value) -> ScopedHook<std::atomic<T>, T>;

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
    // As if the thread could not be started with the engine: the hand-over starts it.
    eqEngineProbe::stopWorker(engine);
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
    {
        const ScopedHook failing(failOffMainThread, true);
        ASSERT_GT(learnUntilAnalysisStarts(engine, quieter, 512, 2000), 0);
        ASSERT_TRUE(testkit::waitUntil([&] { return !eqEngineProbe::busy(engine); }));
    }
    expectListeningAgainThenANormalPass(engine, quieter, highPass);
}

// One pass of a fresh engine at 8 kHz with counting on, failing the allocation numbered
// failIndex (-1: none), with `arm` run just before; returns the number of allocations the worker
// made. The engine is left with the pass ended (or failed), its worker idle.
long countedPass(
    eqEngine& engine, long failIndex, const std::function<void()>& arm = [] {})
{
    engine.setSampleRate(8000);
    ToneSource tone(8000, 2, {{300.0, 0.2}, {1900.0, 0.05}});
    // The worker first makes the next pass's memory ready; that is not the pass's.
    EXPECT_TRUE(testkit::waitUntil([&] { return eqEngineProbe::spareReady(engine); }));
    arm();
    failAt = failIndex;
    offMainAllocations = 0;
    const ScopedHook counted(counting, true);
    // A worker that fails at once may be listening again before the block's caller looks: an
    // allocation it made shows the hand-over as well.
    int blocks = 0;
    for (bool handedOver = false; !handedOver && blocks < 400; ++blocks)
    {
        tone.next(512);
        engine.learn(tone.pointers(), 512);
        handedOver = !eqEngineProbe::listening(engine) || offMainAllocations.load() > 0;
    }
    EXPECT_LT(blocks, 400);
    EXPECT_TRUE(testkit::waitUntil([&] { return !eqEngineProbe::busy(engine); }));
    return offMainAllocations.load();
}

// Every allocation the worker makes in a pass (its chains, buffers, threads, the band meters'
// states and the gating blocks they add), failing alone, ends the pass listening again with
// nothing learned: gains 0 dB, levels and high-pass as before. A band meter that could not be
// made used to read -100 LUFS and give +64 dB and more.
TEST(eqEngineFaults, aFailedAllocationAnywhereInThePassLearnsNothing)
{
    mainThread = std::this_thread::get_id();
    long total = 0;
    {
        eqEngine engine;
        total = countedPass(engine, -1);
        ASSERT_EQ(engine.status(), kStatusDone);
        ASSERT_NE(engine.highPassFrequency(), 30.0); // so that keeping 30 Hz below means something
        for (int band = 0; band < eqEngine::kBandCount; ++band)
            EXPECT_LT(std::fabs(engine.learnedGain(band)), 20.0) << band;
    }
    ASSERT_GT(total, 0);
    for (long failing = 0; failing < total; ++failing)
    {
        eqEngine engine;
        const long made = countedPass(engine, failing);
        ASSERT_GT(made, failing) << "allocation " << failing << " was never made";
        EXPECT_EQ(engine.status(), kStatusWaitingForAudio) << "allocation " << failing << " of " << total;
        EXPECT_TRUE(eqEngineProbe::listening(engine)) << failing;
        EXPECT_EQ(engine.highPassFrequency(), 30.0) << failing;
        for (int band = 0; band < eqEngine::kBandCount; ++band)
        {
            EXPECT_EQ(engine.learnedGain(band), 0.0) << "allocation " << failing << ", band " << band;
            EXPECT_EQ(engine.level(band), -48.0) << "allocation " << failing << ", band " << band;
        }
        if (HasFailure())
            break; // one failing index tells the story
    }
}

// The learning meter fails while the audio thread feeds it (its store of gating blocks fills after
// half a second of the tone): its reading stops, the pass settles on it and is handed over, and
// the analysis, finding the meter failed, learns nothing and listens again. A meter that failed
// used to read -100 LUFS, and the pass learned from a recording raised by 30 dB.
TEST(eqEngineFaults, aLearningMeterThatFailsWhileFedLearnsNothing)
{
    mainThread = std::this_thread::get_id();
    const ScopedHook smallStore(learningStoreBlocks, std::size_t{2});
    {
        eqEngine engine;
        ToneSource tone(44100, 2, {{300.0, 0.2}, {1900.0, 0.05}});
        ASSERT_GT(learnUntilAnalysisStarts(engine, tone, 512, 2000), 0);
        ASSERT_TRUE(testkit::waitUntil([&] { return !eqEngineProbe::busy(engine); }));
        EXPECT_EQ(engine.status(), kStatusWaitingForAudio);
        EXPECT_TRUE(eqEngineProbe::listening(engine));
        EXPECT_EQ(engine.highPassFrequency(), 30.0);
        for (int band = 0; band < eqEngine::kBandCount; ++band)
        {
            EXPECT_EQ(engine.learnedGain(band), 0.0) << band;
            EXPECT_EQ(engine.level(band), -48.0) << band;
        }
    }
}

// A band meter the library cannot make (it used to read -100 LUFS and give +64 dB and more), or a
// band reading that is NaN or +infinity, is no measurement and fails the pass; -infinity (no block
// above the gates: a quiet band) is one, and leaves the band at 0 dB.
TEST(eqEngineFaults, aBandWithoutAMeasurementFailsThePassUnlessItIsQuiet)
{
    mainThread = std::this_thread::get_id();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* what;
        bool noMeters;
        double reading; // every band's, when not 0
        int status;
        double level;
    } cases[] = {
        {"no band meter can be made", true, 0.0, kStatusWaitingForAudio, -48.0},
        {"NaN", false, std::numeric_limits<double>::quiet_NaN(), kStatusWaitingForAudio, -48.0},
        {"+infinity", false, kInf, kStatusWaitingForAudio, -48.0},
        {"-infinity, every band quiet", false, -kInf, kStatusDone, -kInf},
    };
    for (const auto& c : cases)
    {
        eqEngine engine;
        {
            const ScopedHook reading(overriddenReading, c.reading);
            const ScopedHook overridden(overrideReadings, false);
            const ScopedHook noMeters(noMetersOffMainThread, false);
            countedPass(engine, -1, [&] {
                overrideReadings = c.reading != 0.0;
                noMetersOffMainThread = c.noMeters;
            });
        }
        EXPECT_EQ(engine.status(), c.status) << c.what;
        for (int band = 0; band < eqEngine::kBandCount; ++band)
        {
            EXPECT_EQ(engine.learnedGain(band), 0.0) << c.what << ", band " << band;
            EXPECT_EQ(engine.level(band), c.level) << c.what << ", band " << band;
        }
    }
}

} // namespace
