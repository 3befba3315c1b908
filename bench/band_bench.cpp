// eqBand::process per sample: mono and stereo, in the steady state and during a glide.

#include "eqBand.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int kBlock = 512;

// state.range(0): channels; state.range(1): 1 to restart the glide before every block.
void BM_BandProcess(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const bool glide = state.range(1) != 0;
    eqBand band;
    band.setChannels(channels);
    band.setSampleRate(48000);
    band.setType(kindBandShelf);
    band.setFrequency(800);
    band.setQ(0.5);
    band.setGain(4.0);
    band.setEnabled(true);
    std::vector<std::vector<double>> buffers(channels, std::vector<double>(kBlock));
    for (auto& b : buffers)
        for (int i = 0; i < kBlock; ++i)
            b[i] = 0.1 * std::sin(0.07 * i);
    std::vector<double*> pointers;
    for (auto& b : buffers)
        pointers.push_back(b.data());
    // Past the build's glide.
    for (int i = 0; i < 20; ++i)
        band.process(pointers.data(), kBlock);
    double q = 0.5;
    for (auto _ : state)
    {
        if (glide)
        {
            q = q == 0.5 ? 0.51 : 0.5;
            band.setQ(q); // restarts the glide of every channel's filter
        }
        band.process(pointers.data(), kBlock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_BandProcess)->ArgNames({"channels", "glide"})->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1});
} // namespace

BENCHMARK_MAIN();
