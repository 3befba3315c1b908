// The plug-in's audio-block callback against the engine alone, and the stand-in host's speed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "HostDriver.h"
#include "IPlugInstance.h"
#include "TarvikSorvelin.h"
#include "eqEngine.h"

namespace
{

constexpr double kRate = 48000.;
constexpr int kBlock = 512;

// Stereo music-like test audio: tones across the bands and a little noise.
std::vector<std::vector<double>> Source(int64_t frames)
{
    std::vector<std::vector<double>> audio(2, std::vector<double>(static_cast<size_t>(frames)));
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0., 0.02);
    for (int64_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / kRate;
        double s = noise(random);
        for (double hz : {110., 330., 700., 1500., 3100., 6600.})
            s += 0.07 * std::sin(2. * M_PI * hz * t);
        audio[0][static_cast<size_t>(i)] = s;
        audio[1][static_cast<size_t>(i)] = 0.9 * s;
    }
    return audio;
}

// A plug-in in the stand-in host that has learned the source, as a user lets it: played until
// its analysis has finished.
struct LearnedPlug
{
    explicit LearnedPlug(const std::vector<std::vector<double>>& source)
        : plug(iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{})), host(*plug)
    {
        host.Setup(kRate, kBlock, 2);
        std::vector<double> left(kBlock), right(kBlock);
        double* out[] = {left.data(), right.data()};
        const auto frames = static_cast<int64_t>(source[0].size());
        for (int64_t at = 0; plug->GetEngine().isLearning() && at + kBlock <= frames; at += kBlock)
        {
            const double* in[] = {source[0].data() + at, source[1].data() + at};
            host.PlayBlock(in, out, kBlock);
            while (plug->GetEngine().isLearning() && plug->GetEngine().status() >= kStatusSettingHighPass)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool Learned() const { return !plug->GetEngine().isLearning(); }

    std::unique_ptr<TarvikSorvelin> plug;
    iplug::HostDriver host;
};

// The engine's process alone, on blocks refilled from the source each time.
void BM_EngineProcess(benchmark::State& state)
{
    // Configured as the learned plug-in's engine is.
    const LearnedPlug learned(Source(static_cast<int64_t>(60. * kRate)));
    eqEngine engine;
    engine.setChannels(2);
    engine.setSampleRate(static_cast<int>(kRate));
    for (int band = 0; band < 6; ++band)
        engine.setLearnedGain(band, learned.plug->GetEngine().learnedGain(band));
    engine.setHighPass(learned.plug->GetEngine().highPassFrequency());
    const auto source = Source(kBlock * 64);
    std::vector<std::vector<double>> block(2, std::vector<double>(kBlock));
    double* channels[] = {block[0].data(), block[1].data()};
    int64_t at = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n(source[static_cast<size_t>(c)].begin() + at, kBlock, block[static_cast<size_t>(c)].begin());
        engine.process(channels, kBlock);
        benchmark::DoNotOptimize(block[0][0]);
        at = (at + kBlock) % (kBlock * 64);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_EngineProcess);

// The plug-in's audio-block callback after learning, on the same blocks: its own work on top of
// the engine's process is the checks, the flags and the copy to the outputs.
void BM_PluginProcessBlock(benchmark::State& state)
{
    LearnedPlug learned(Source(static_cast<int64_t>(60. * kRate)));
    if (!learned.Learned())
        state.SkipWithError("the plug-in did not learn");
    TarvikSorvelin* plug = learned.plug.get();
    const auto source = Source(kBlock * 64);
    std::vector<std::vector<double>> block(2, std::vector<double>(kBlock)), out = block;
    double* inputs[] = {block[0].data(), block[1].data()};
    double* outputs[] = {out[0].data(), out[1].data()};
    int64_t at = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            std::copy_n(source[static_cast<size_t>(c)].begin() + at, kBlock, block[static_cast<size_t>(c)].begin());
        plug->ProcessBlock(inputs, outputs, kBlock);
        benchmark::DoNotOptimize(out[0][0]);
        at = (at + kBlock) % (kBlock * 64);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_PluginProcessBlock);

// The stand-in host equalising 60 s of stereo 48 kHz audio in 512-frame blocks (from memory, idle
// timer included) with a plug-in that has learned. Real time is 60 s per iteration.
void BM_HostEqualises60s(benchmark::State& state)
{
    const int64_t frames = static_cast<int64_t>(60. * kRate);
    const auto source = Source(frames);
    std::vector<std::vector<double>> out(2, std::vector<double>(static_cast<size_t>(frames)));
    const double* ins[] = {source[0].data(), source[1].data()};
    double* outs[] = {out[0].data(), out[1].data()};

    LearnedPlug learned(source);
    if (!learned.Learned())
        state.SkipWithError("the plug-in did not learn");

    for (auto _ : state)
    {
        learned.host.Play(ins, outs, frames);
        benchmark::DoNotOptimize(out[0][static_cast<size_t>(frames - 1)]);
    }
    state.SetItemsProcessed(state.iterations() * frames);
    state.counters["x_realtime"] =
        benchmark::Counter(60. * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostEqualises60s)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
