// Loudness meter costs: feeding the library one frame per call with a lock per frame against
// one call per block, and the cost of an integrated reading after short and long passes.

#include "support/library_meters.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace
{
constexpr int kRate = 48000;
constexpr int kBlock = 512;

struct StereoBlock
{
    std::vector<double> left, right;
    double* channels[2];
    StereoBlock() : left(kBlock), right(kBlock)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            left[i] = 0.1 * std::sin(0.13 * i);
            right[i] = 0.1 * std::sin(0.17 * i);
        }
        channels[0] = left.data();
        channels[1] = right.data();
    }
};

// The feeding the meter replaced: one library call and one lock per frame.
void BM_FeedPerFrameWithLock(benchmark::State& state)
{
    StereoBlock block;
    ebur128_state* meter = ebur128_init(2, kRate, EBUR128_MODE_I);
    std::mutex mutex;
    for (auto _ : state)
    {
        double frame[2];
        for (int i = 0; i < kBlock; ++i)
        {
            frame[0] = block.left[i];
            frame[1] = block.right[i];
            std::lock_guard lock(mutex);
            ebur128_add_frames_double(meter, frame, 1);
        }
    }
    ebur128_destroy(&meter);
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_FeedPerFrameWithLock);

// The meter's feeding: whole blocks, one lock per call.
void BM_FeedPerBlock(benchmark::State& state)
{
    StereoBlock block;
    AutoGainLUFSIntegrated meter(2, kRate);
    for (auto _ : state)
        meter.addFrames(block.channels, kBlock);
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_FeedPerBlock);

// One block fed and one integrated reading, as the learning step does on the audio thread,
// after a pass of the given number of minutes.
void BM_ReadingAfterPass(benchmark::State& state)
{
    StereoBlock block;
    AutoGainLUFSIntegrated meter(2, kRate);
    const long blocks = state.range(0) * 60L * kRate / kBlock;
    for (long b = 0; b < blocks; ++b)
        meter.addFrames(block.channels, kBlock);
    for (auto _ : state)
    {
        meter.addFrames(block.channels, kBlock);
        benchmark::DoNotOptimize(meter.loudness());
    }
}
BENCHMARK(BM_ReadingAfterPass)->Arg(1)->Arg(60)->Unit(benchmark::kMicrosecond);

// The library's own reading, rescanning the whole history at each call, for comparison.
void BM_LibraryReadingAfterPass(benchmark::State& state)
{
    StereoBlock block;
    std::vector<double> interleaved(2 * kBlock);
    for (int i = 0; i < kBlock; ++i)
    {
        interleaved[2 * i] = block.left[i];
        interleaved[2 * i + 1] = block.right[i];
    }
    ebur128_state* meter = ebur128_init(2, kRate, EBUR128_MODE_I);
    const long blocks = state.range(0) * 60L * kRate / kBlock;
    for (long b = 0; b < blocks; ++b)
        ebur128_add_frames_double(meter, interleaved.data(), kBlock);
    for (auto _ : state)
    {
        ebur128_add_frames_double(meter, interleaved.data(), kBlock);
        double out = 0.0;
        ebur128_loudness_global(meter, &out);
        benchmark::DoNotOptimize(out);
    }
    ebur128_destroy(&meter);
}
BENCHMARK(BM_LibraryReadingAfterPass)->Arg(1)->Arg(60)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
