// The memory of a listening pass on its own, the test playing both the audio side and the worker
// (refill, populate) on one thread. This executable replaces the global operator new and counts
// what the audio side's calls make.

#include "PassMemory.h"
#include "eqEngine.h"

#include "support/counting_new.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <numbers>
#include <semaphore>
#include <unistd.h>
#include <vector>

namespace
{

constexpr std::size_t kBound = eqEngine::kMaxRecordingBytes;
constexpr int kBlock = 512;

// A sine of the given peak, block after block, on every channel.
class Tone
{
  public:
    Tone(int channels, int rate, double peak) : rate(rate), peak(peak), samples(channels, std::vector<double>(kBlock))
    {
        for (auto& c : samples)
            pointers.push_back(c.data());
    }
    const double* const* next()
    {
        for (int i = 0; i < kBlock; ++i, ++position)
            for (auto& c : samples)
                c[i] = peak * std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(position) / rate);
        return pointers.data();
    }

  private:
    int rate;
    double peak;
    int64_t position = 0;
    std::vector<std::vector<double>> samples;
    std::vector<double*> pointers;
};

// The audio side's learning step on one block: recorded, and measured when a meter can be had.
void listen(PassMemory& memory, Tone& tone)
{
    const double* const* block = tone.next();
    memory.append(block, kBlock);
    if (LearningMeter* meter = memory.meterForFormat())
        meter->process(const_cast<double* const*>(block), kBlock);
}

// The process's mapped address space in bytes.
double mappedBytes()
{
    std::ifstream statm("/proc/self/statm");
    double pages = 0.0;
    statm >> pages;
    return pages * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// With the spare made ready by the worker, the audio side starts passes and listens (records and
// measures a second of audio) without allocating, whatever the format; each pass starts empty and
// the worker is woken to make the next spare.
TEST(PassMemory, StartsPassesAndListensWithoutAllocating)
{
    const struct
    {
        int channels;
        int rate;
    } formats[] = {{1, 8000}, {2, 48000}, {2, 192000}};
    for (const auto& f : formats)
    {
        SCOPED_TRACE(testing::Message() << f.channels << " channels at " << f.rate << " Hz");
        std::counting_semaphore<> wake{0};
        PassMemory memory(kBound, wake);
        memory.setFormat(f.channels, f.rate);
        Tone tone(f.channels, f.rate, 0.3);
        for (int pass = 0; pass < 3; ++pass)
        {
            memory.refill(); // the worker
            ASSERT_TRUE(memory.spareReady());
            const long made = allocationsOf([&] {
                memory.startPass(f.channels);
                for (int b = 0; b < f.rate / kBlock; ++b)
                    listen(memory, tone);
            });
            EXPECT_EQ(made, 0) << "pass " << pass;
            EXPECT_FALSE(memory.spareReady());
            EXPECT_TRUE(wake.try_acquire()) << "pass " << pass;
            EXPECT_EQ(memory.recordedFrames(), f.rate / kBlock * kBlock);
            EXPECT_TRUE(std::isfinite(memory.meterForFormat()->loudness()));
            memory.populate(); // the worker, woken for the pages ahead or the spare
        }
    }
}

// With no spare ready, a new pass starts on the memory of the last one: the recording keeps its
// chunks for reuse, and the meter starts over, so that the new pass measures only its own audio
// (as a fresh meter does), without allocating.
TEST(PassMemory, ANewPassWithoutASpareStartsTheUsedMeterOver)
{
    std::counting_semaphore<> wake{0};
    PassMemory memory(kBound, wake);
    memory.setFormat(2, 48000);
    memory.refill();
    memory.startPass(2); // takes the spare; the worker does not make another here
    Tone loud(2, 48000, 0.9);
    for (int b = 0; b < 200; ++b)
        listen(memory, loud);
    const std::size_t chunks = memory.recordingBytes();

    EXPECT_EQ(allocationsOf([&] { memory.startPass(2); }), 0);
    EXPECT_EQ(memory.recordedFrames(), 0);
    EXPECT_EQ(memory.recordingBytes(), chunks);
    EXPECT_EQ(memory.meterForFormat()->loudness(), -std::numeric_limits<double>::infinity());

    std::counting_semaphore<> otherWake{0};
    PassMemory fresh(kBound, otherWake);
    fresh.setFormat(2, 48000);
    Tone quiet(2, 48000, 0.05), same(2, 48000, 0.05);
    for (int b = 0; b < 200; ++b)
    {
        listen(memory, quiet);
        listen(fresh, same);
    }
    EXPECT_EQ(memory.meterForFormat()->loudness(), fresh.meterForFormat()->loudness());
    EXPECT_EQ(memory.meterForFormat()->linearGain(), fresh.meterForFormat()->linearGain());
}

// The audio side's meter follows the format: one made for another format is replaced (the only
// allocation), one that fits is kept.
TEST(PassMemory, MakesSureOfAMeterForTheFormat)
{
    std::counting_semaphore<> wake{0};
    PassMemory memory(kBound, wake);
    memory.setFormat(2, 48000);
    memory.refill();
    memory.startPass(2);
    const LearningMeter* before = memory.meterForFormat();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(allocationsOf([&] { memory.meterForFormat(); }), 0);
    EXPECT_EQ(memory.meterForFormat(), before);

    memory.setFormat(1, 96000);
    const LearningMeter* after = nullptr;
    EXPECT_GT(allocationsOf([&] { after = memory.meterForFormat(); }), 0);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->channels(), 1);
    EXPECT_EQ(after->rate(), 96000);
}

// Whichever way a pass's memory goes back (a new pass takes the spare and the worker frees what it
// replaced; the worker gives the recording back after an analysis, or gives the whole memory up
// after a failure), its reserved address space is unmapped whole: a pass that left any of it
// would hold hundreds of MB of address space each time, which no leak checker sees.
TEST(PassMemory, PassesThatEndGiveTheirAddressSpaceBack)
{
    const struct
    {
        const char* how;
        void (*end)(PassMemory&);
    } routes[] = {
        {"a new pass takes the spare", [](PassMemory&) {}},
        {"the recording given back", [](PassMemory& m) { m.giveRecordingBack(); }},
        {"the memory given up", [](PassMemory& m) { m.giveUp(); }},
    };
    for (const auto& route : routes)
    {
        SCOPED_TRACE(route.how);
        std::counting_semaphore<> wake{0};
        PassMemory memory(kBound, wake);
        memory.setFormat(2, 48000);
        Tone tone(2, 48000, 0.3);
        const auto onePass = [&] {
            memory.refill();
            memory.startPass(2);
            for (int b = 0; b < 40; ++b)
                listen(memory, tone);
            route.end(memory);
        };
        // From the second pass on, each pass ends holding what the one before held.
        onePass();
        onePass();
        const double settled = mappedBytes();
        for (int pass = 0; pass < 6; ++pass)
            onePass();
        // Each pass reserves kBound (460 MB); what passes leave must not add up.
        EXPECT_LT(mappedBytes() - settled, 64e6);
    }
}

} // namespace
