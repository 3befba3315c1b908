// Filter library speed: steady-state filtering per sample of one RBJ section and of
// Butterworth cascades of 4 and 8 sections, in blocks of 32 and 512, the cost per sample during a
// transition, and a plain hand-written direct-form-II loop with the same coefficients to compare
// with. Items per second = samples per second; the library's steady-state filterBlock should stay
// within 1.2 times the hand-written loop at 512-sample blocks.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "Dsp.h"

namespace
{

using RbjShelf = Dsp::SmoothedFilterDesign<Dsp::RBJ::Design::LowShelf, 1, Dsp::DirectFormII>;
using BwLowPass8 = Dsp::SmoothedFilterDesign<Dsp::Butterworth::Design::LowPass<8>, 1, Dsp::DirectFormII>; // 4 sections
using BwBandPass8 =
    Dsp::SmoothedFilterDesign<Dsp::Butterworth::Design::BandPass<8>, 1, Dsp::DirectFormII>; // 8 sections
using BwBandShelf8 = Dsp::SmoothedFilterDesign<Dsp::Butterworth::Design::BandShelf<8>, 1, Dsp::DirectFormII>;

std::vector<double> noise(size_t n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    std::vector<double> x(n);
    for (double& v : x)
        v = d(rng);
    return x;
}

Dsp::ParamSet params(std::initializer_list<double> v)
{
    Dsp::ParamSet p{};
    int i = 0;
    for (double x : v)
        p[i++] = x;
    return p;
}

// sections: 1 RBJ low shelf, 4 Butterworth low pass order 8, 8 Butterworth band pass order 8.
std::unique_ptr<Dsp::Filter> makeFilter(int sections, int rampLength)
{
    std::unique_ptr<Dsp::Filter> f;
    if (sections == 1)
    {
        f.reset(new RbjShelf(rampLength));
        f->assignParams(params({44100, 200, 6, 0.7}));
    }
    else if (sections == 4)
    {
        f.reset(new BwLowPass8(rampLength));
        f->assignParams(params({44100, 8, 3000}));
    }
    else
    {
        f.reset(new BwBandPass8(rampLength));
        f->assignParams(params({44100, 8, 2000, 800}));
    }
    return f;
}

// The sections of a configured filter, read back for the hand-written loop.
std::vector<Dsp::Biquad> sectionsOf(int sections)
{
    std::vector<Dsp::Biquad> s;
    if (sections == 1)
    {
        RbjShelf f(0);
        f.assignParams(params({44100, 200, 6, 0.7}));
        s.push_back(f.activeDesign);
    }
    else if (sections == 4)
    {
        BwLowPass8 f(0);
        f.assignParams(params({44100, 8, 3000}));
        for (int i = 0; i < f.activeDesign.cascade.getNumStages(); ++i)
            s.push_back(f.activeDesign.cascade[i]);
    }
    else
    {
        BwBandPass8 f(0);
        f.assignParams(params({44100, 8, 2000, 800}));
        for (int i = 0; i < f.activeDesign.cascade.getNumStages(); ++i)
            s.push_back(f.activeDesign.cascade[i]);
    }
    return s;
}

// Steady state: filterBlock of the library. Arguments: sections, block size.
void BM_LibrarySteady(benchmark::State& state)
{
    const int sections = int(state.range(0)), block = int(state.range(1));
    auto f = makeFilter(sections, 4410);
    std::vector<double> x = noise(size_t(block));
    double* ch[1] = {x.data()};
    for (auto _ : state)
    {
        f->filterBlock(block, ch);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// The same coefficients through a plain hand-written direct-form-II loop, sample by sample.
void BM_HandWrittenDF2(benchmark::State& state)
{
    const int sections = int(state.range(0)), block = int(state.range(1));
    const std::vector<Dsp::Biquad> s = sectionsOf(sections);
    const int n = int(s.size());
    std::vector<double> w1(size_t(n), 0.0), w2(size_t(n), 0.0);
    std::vector<double> x = noise(size_t(block));
    for (auto _ : state)
    {
        for (int i = 0; i < block; ++i)
        {
            double v = x[size_t(i)];
            for (int k = 0; k < n; ++k)
            {
                const Dsp::Biquad& q = s[size_t(k)];
                const double w = v - q.a1 * w1[size_t(k)] - q.a2 * w2[size_t(k)];
                v = q.b0 * w + q.b1 * w1[size_t(k)] + q.b2 * w2[size_t(k)];
                w2[size_t(k)] = w1[size_t(k)];
                w1[size_t(k)] = w;
            }
            x[size_t(i)] = v;
        }
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// Cost per sample during a transition: every sample reconfigures the ramp design.
// Argument 0: 1 RBJ shelf, 4 Butterworth low pass (order 8), 8 Butterworth band pass (order 8),
// 9 Butterworth band shelf (order 8, the gain gliding, so its prototype is rebuilt every sample).
void BM_LibraryTransition(benchmark::State& state)
{
    const int kind = int(state.range(0)), block = int(state.range(1));
    const int ramp = 1 << 30; // the transition never ends within the run
    std::unique_ptr<Dsp::Filter> f;
    if (kind == 9)
    {
        f.reset(new BwBandShelf8(ramp));
        f->assignParams(params({44100, 8, 2000, 800, -6}));
    }
    else
    {
        f = makeFilter(kind, ramp);
    }
    // Start a transition towards a different set.
    Dsp::ParamSet target = f->paramValues;
    if (kind == 1)
        target[2] = -6; // shelf gain
    if (kind == 4)
        target[2] = 6000; // cutoff
    if (kind == 8)
        target[3] = 1600; // width
    if (kind == 9)
        target[4] = 6; // gain
    f->paramValues = target;
    f->applyParams(f->paramValues);
    std::vector<double> x = noise(size_t(block));
    double* ch[1] = {x.data()};
    for (auto _ : state)
    {
        f->filterBlock(block, ch);
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}

} // namespace

BENCHMARK(BM_LibrarySteady)->ArgsProduct({{1, 4, 8}, {32, 512}});
BENCHMARK(BM_HandWrittenDF2)->ArgsProduct({{1, 4, 8}, {32, 512}});
BENCHMARK(BM_LibraryTransition)->ArgsProduct({{1, 4, 8, 9}, {32, 512}});

BENCHMARK_MAIN();
