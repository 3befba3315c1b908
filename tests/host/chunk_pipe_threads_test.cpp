// The rings that read ahead, write and meter beside the host's playing thread: every frame
// arrives once and in order whatever the block and chunk sizes, a failure on the far side reaches
// the playing thread, and neither side can be left waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ChunkPipe.h"

namespace
{

// Interleaved frames whose every sample is distinct: frame f, channel c holds f * channels + c.
std::vector<double> Ramp(int frames, int channels)
{
    std::vector<double> v(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    std::iota(v.begin(), v.end(), 0.);
    return v;
}

// Runs body on a thread of its own and fails (ending the program, as a stuck thread cannot be
// joined) when it has not returned within the bound: a side left waiting shows as a failure.
void ReturnsWithin(std::chrono::seconds bound, std::function<void()> body)
{
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread([&returned, body = std::move(body)] {
        body();
        returned.set_value();
    }).detach();
    if (done.wait_for(bound) != std::future_status::ready)
    {
        ADD_FAILURE() << "a side of the pipe was left waiting";
        std::_Exit(1);
    }
}

struct PipeCase
{
    const char* name;
    int frames; // in all
    int channels;
    int chunkFrames; // of the ring
    int chunks;      // in the ring
    int readSize;    // the largest read the file gives the source at once
    int block;       // the playing thread's block
};

const PipeCase kCases[] = {
    {"blocks divide the chunks", 4096, 2, 1024, 4, 1024, 512}, {"blocks straddle chunks", 5000, 2, 1000, 3, 1000, 333},
    {"short reads from a pipe", 3001, 1, 512, 2, 100, 64},     {"one frame per block", 257, 2, 64, 2, 64, 1},
    {"block larger than the ring", 3000, 2, 128, 2, 128, 700}, {"less than one chunk", 10, 2, 4096, 8, 4096, 512},
};

class Pipes : public ::testing::TestWithParam<PipeCase>
{};

TEST_P(Pipes, SourceGivesEveryFrameInFullBlocksUntilTheEnd)
{
    const PipeCase& c = GetParam();
    const std::vector<double> file = Ramp(c.frames, c.channels);
    size_t position = 0; // in frames; the reading thread's
    ChunkSource source(
        c.channels,
        [&](double* to, int frames) -> int64_t {
            const int n = std::min({frames, c.readSize, c.frames - static_cast<int>(position)});
            std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(position * c.channels), n * c.channels, to);
            position += static_cast<size_t>(n);
            return n;
        },
        c.chunkFrames, c.chunks);

    std::vector<double> got, block(static_cast<size_t>(c.block * c.channels));
    std::vector<int> sizes;
    for (int n; (n = source.Read(block.data(), c.block)) > 0;)
    {
        sizes.push_back(n);
        got.insert(got.end(), block.begin(), block.begin() + n * c.channels);
    }
    EXPECT_EQ(got, file);
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        ASSERT_EQ(sizes[i], c.block) << "block " << i << " of " << sizes.size();
    EXPECT_EQ(source.Read(block.data(), c.block), 0) << "the end stays the end";
}

TEST_P(Pipes, SinkConsumesEveryFrameInOrderBeforeFinishReturns)
{
    const PipeCase& c = GetParam();
    const std::vector<double> audio = Ramp(c.frames, c.channels);
    std::vector<double> consumed; // the consuming thread's until Finish returns
    ChunkSink sink(
        c.channels,
        [&](const double* in, int frames) { consumed.insert(consumed.end(), in, in + frames * c.channels); },
        c.chunkFrames, c.chunks);
    for (int at = 0; at < c.frames; at += c.block)
        sink.Add(audio.data() + static_cast<size_t>(at * c.channels), std::min(c.block, c.frames - at));
    sink.Finish();
    EXPECT_EQ(consumed, audio);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Pipes, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// A write that fails part way (a full disk) ends the run with its own message, on the playing
// thread, however far ahead of the writer that thread is; nothing after it is consumed.
TEST(ChunkSink, AFailureOnTheConsumingSideReachesThePlayingThread)
{
    int chunksConsumed = 0;
    std::string message;
    ReturnsWithin(std::chrono::minutes(2), [&] {
        ChunkSink sink(
            2,
            [&](const double*, int) {
                if (++chunksConsumed == 3)
                    throw std::runtime_error("disk full");
            },
            64, 2);
        const std::vector<double> block(2 * 64, 0.5);
        try
        {
            for (int i = 0; i < 100; ++i)
                sink.Add(block.data(), 64);
            sink.Finish();
        }
        catch (const std::runtime_error& e)
        {
            message = e.what();
        }
    });
    EXPECT_EQ(message, "disk full");
    EXPECT_EQ(chunksConsumed, 3);
}

// A read that fails part way (a damaged file): the playing thread gets every frame read before
// it, then the failure, not a short input that looks whole.
TEST(ChunkSource, AFailureOnTheReadingSideFollowsTheFramesBeforeIt)
{
    int calls = 0;
    std::atomic<int> delivered{0};
    ChunkSource source(
        1,
        [&](double* to, int frames) -> int64_t {
            if (++calls == 4)
                throw std::runtime_error("read error");
            const int n = std::min(frames, 10);
            std::fill_n(to, n, 0.25);
            delivered += n;
            return n;
        },
        16, 2);
    std::vector<double> block(7);
    int frames = 0;
    std::string message;
    try
    {
        for (int n; (n = source.Read(block.data(), 7)) > 0;)
            frames += n;
    }
    catch (const std::runtime_error& e)
    {
        message = e.what();
    }
    EXPECT_EQ(frames, delivered.load());
    EXPECT_EQ(frames, 26); // 10 + 6 to fill the first chunk, then 10
    EXPECT_EQ(message, "read error");
}

// A run that fails elsewhere drops the pipes unfinished: neither side may be left waiting.
TEST(ChunkPipes, DroppingThemUnfinishedReturns)
{
    ReturnsWithin(std::chrono::minutes(2), [] {
        // The reading thread has filled the ring and waits for room.
        ChunkSource source(
            1,
            [](double* to, int frames) -> int64_t {
                std::fill_n(to, frames, 1.);
                return frames;
            },
            16, 2);
        double one;
        EXPECT_EQ(source.Read(&one, 1), 1);
    });
    ReturnsWithin(std::chrono::minutes(2), [] {
        // The consuming thread still has chunks to take, and a part chunk is not handed over.
        ChunkSink sink(
            1, [](const double*, int) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }, 16, 2);
        const std::vector<double> block(40, 0.);
        sink.Add(block.data(), 40);
    });
}

} // namespace
