// The engine's chunked recording: order across chunk boundaries, the bound, memory reuse.
#include "Recording.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Sample i of channel c: unique and easy to check.
double sampleValue(int c, int64_t i) { return static_cast<double>(i) + 0.25 * c; }

// Appends frames [start, start + n) of every channel.
void appendRange(Recording& r, int channels, int64_t start, int n)
{
    std::vector<std::vector<double>> block(channels, std::vector<double>(n));
    std::vector<const double*> ptrs;
    for (int c = 0; c < channels; ++c)
    {
        for (int i = 0; i < n; ++i)
            block[c][i] = sampleValue(c, start + i);
        ptrs.push_back(block[c].data());
    }
    ASSERT_TRUE(r.append(ptrs.data(), n));
}

// The recording read chunk by chunk, one vector per channel.
std::vector<std::vector<double>> contents(const Recording& r)
{
    std::vector<std::vector<double>> out(r.channels());
    for (std::size_t chunk = 0; chunk < r.chunkCount(); ++chunk)
        for (int c = 0; c < r.channels(); ++c)
            out[c].insert(out[c].end(), r.channelData(chunk, c), r.channelData(chunk, c) + r.framesIn(chunk));
    return out;
}

TEST(Recording, keepsOrderAcrossChunksForAnyBlockSizes)
{
    for (const int channels : {1, 2, 3})
    {
        SCOPED_TRACE(channels);
        Recording r;
        r.start(channels, std::size_t{1} << 40);
        int64_t total = 0;
        for (int n : {1, 511, 4096, 70000, 0, 32767, 32769, 5})
        {
            appendRange(r, channels, total, n);
            total += n;
        }
        ASSERT_EQ(r.frames(), total);
        ASSERT_GT(r.chunkCount(), 2u);
        const auto got = contents(r);
        for (int c = 0; c < channels; ++c)
        {
            ASSERT_EQ(static_cast<int64_t>(got[c].size()), total);
            for (int64_t i = 0; i < total; ++i)
                ASSERT_EQ(got[c][i], sampleValue(c, i)) << "channel " << c << " frame " << i;
        }
    }
}

// At its bound the recording holds the most recent audio, in order, and allocates no more.
TEST(Recording, boundKeepsTheMostRecentAudio)
{
    Recording r;
    const int channels = 2;
    r.start(channels, 3 * Recording::kChunkBytes); // three chunks
    int64_t total = 0;
    while (total < 10 * Recording::kChunkSamples)
    {
        appendRange(r, channels, total, 1000);
        total += 1000;
    }
    EXPECT_LE(r.frames(), 3 * r.chunkFrames());
    EXPECT_EQ(r.chunkCount(), 3u);
    EXPECT_EQ(r.allocatedBytes(), 3 * Recording::kChunkSamples * sizeof(double));
    const auto got = contents(r);
    const int64_t first = total - r.frames();
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < got[c].size(); ++i)
            ASSERT_EQ(got[c][i], sampleValue(c, first + static_cast<int64_t>(i))) << "channel " << c << " frame " << i;
}

// A new pass reuses the chunks of the last one, also with another channel count; release frees them.
TEST(Recording, newPassReusesChunkMemory)
{
    Recording r;
    r.start(2, std::size_t{1} << 40);
    appendRange(r, 2, 0, 200000);
    const std::size_t bytes = r.allocatedBytes();
    r.start(1, std::size_t{1} << 40);
    EXPECT_EQ(r.frames(), 0);
    appendRange(r, 1, 0, 400000);
    EXPECT_EQ(r.allocatedBytes(), bytes);
    EXPECT_EQ(contents(r)[0][399999], sampleValue(0, 399999));
    r.release();
    EXPECT_EQ(r.allocatedBytes(), 0u);
    EXPECT_EQ(r.frames(), 0);
}

} // namespace
