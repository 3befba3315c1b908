// A prepared recording takes its chunks from the address space it reserved: appending up to its
// bound, and past it, calls no allocator. This executable replaces the global operator new and
// counts what the appending calls make.

#include "Recording.h"

#include "support/counting_new.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{
// Appends `frames` frames in blocks of 512, every appended sample its position; returns the
// allocations the appending made.
long appendCounted(Recording& r, int channels, int64_t frames)
{
    std::vector<std::vector<double>> block(channels, std::vector<double>(512));
    std::vector<const double*> p;
    for (auto& c : block)
        p.push_back(c.data());
    long made = 0;
    for (int64_t done = 0; done < frames; done += 512)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 512; ++i)
                block[c][i] = static_cast<double>(done + i) + 0.5 * c;
        made += allocationsOf([&] { EXPECT_TRUE(r.append(p.data(), 512)); });
    }
    return made;
}

TEST(PreparedRecording, AppendsToItsBoundAndPastItWithoutAllocating)
{
    const struct
    {
        int channels;
        int chunks; // the bound
    } cases[] = {{2, 40}, {1, 7}, {2, 1}};
    for (const auto& c : cases)
    {
        Recording r;
        r.prepare(c.channels, static_cast<std::size_t>(c.chunks) * Recording::kChunkBytes, 8192);
        const int64_t bound = static_cast<int64_t>(c.chunks) * r.chunkFrames();
        EXPECT_EQ(appendCounted(r, c.channels, bound + 3 * 4096), 0) << c.channels << " channels";
        // The most recent audio, in order.
        const int64_t total = (bound + 3 * 4096 + 511) / 512 * 512;
        const int64_t first = total - r.frames();
        for (std::size_t chunk = 0; chunk < r.chunkCount(); ++chunk)
            for (int i = 0; i < r.framesIn(chunk); i += 997)
                ASSERT_EQ(r.channelData(chunk, c.channels - 1)[i],
                          static_cast<double>(first + static_cast<int64_t>(chunk) * r.chunkFrames() + i) +
                              0.5 * (c.channels - 1));
    }
}

// Whether every page of [p, p + bytes) is resident.
bool resident(const double* p, std::size_t bytes)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* start = reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(p) / page * page);
    const std::size_t length = bytes + static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(p) - start);
    std::vector<unsigned char> in((length + page - 1) / page);
    if (mincore(start, length, in.data()) != 0)
        return false;
    for (unsigned char v : in)
        if ((v & 1) == 0)
            return false;
    return true;
}

// Appending asks for the pages of the chunks ahead before it reaches them, once half of those
// asked for last are used; the helper's run commits them. With the helper run whenever asked (as
// the worker is woken), every chunk is resident before its first write, the ones prepare touched
// included, so that the writes fault no page.
TEST(PreparedRecording, EveryChunkIsResidentBeforeItsFirstWrite)
{
    PagePopulator populator;
    Recording r;
    r.setPopulator(&populator);
    r.prepare(2, 1000 * Recording::kChunkBytes, 8192); // two chunks touched
    EXPECT_FALSE(populator.run());                     // nothing asked for yet
    const double* space = r.reservedSpace();
    ASSERT_NE(space, nullptr);

    // 4096 stereo frames fill one chunk: each round writes the next chunk first.
    int requests = 0;
    for (int chunk = 0; chunk < 3 * static_cast<int>(Recording::kChunksAhead); ++chunk)
    {
        ASSERT_TRUE(
            resident(space + static_cast<std::size_t>(chunk) * Recording::kChunkSamples, Recording::kChunkBytes))
            << "chunk " << chunk << " before its first write";
        appendCounted(r, 2, 4096);
        if (r.takePopulateRequest())
        {
            ++requests;
            EXPECT_TRUE(populator.run());
        }
    }
    EXPECT_GE(requests, 5);
    EXPECT_LE(requests, 7); // one per kChunksAhead / 2 chunks
}

// The counter works: a recording never prepared allocates its chunks as it grows.
TEST(PreparedRecording, AnUnpreparedOneAllocatesAsItGrows)
{
    Recording r;
    r.start(2, 40 * Recording::kChunkBytes);
    EXPECT_GT(appendCounted(r, 2, 10 * 4096), 0);
}

} // namespace
