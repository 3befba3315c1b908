// eqEngine speed and memory: playback per sample against a plain loop of seven direct-form-II
// sections, with a steady and a moving high-pass, and through a crossfade; the check that keeps
// non-finite samples out of the filters; the learning step's worst block after 1 and 10 minutes of
// listening; the analysis worker's wall time, CPU time and peak heap per second of recorded stereo
// 48 kHz audio, and the band measurement alone against the path it replaced; the cost of a pass's
// first, ordinary and hand-over blocks at 48, 192 and 768 kHz; the resident memory a pass holds and
// what is left once it has ended.

#include "ChainMeasurement.h"
#include "eqBand.h"
#include "eqEngine.h"
#include "support/library_meters.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kBlock = 512;
constexpr int kRate = 48000;

struct Stereo
{
    explicit Stereo(int frames) : left(frames), right(frames) {}
    double** pointers()
    {
        ptrs[0] = left.data();
        ptrs[1] = right.data();
        return ptrs;
    }
    std::vector<double> left, right;
    double* ptrs[2] = {};
};

void fillTone(Stereo& s, int64_t start, double amplitude)
{
    for (std::size_t i = 0; i < s.left.size(); ++i)
    {
        const double n = static_cast<double>(start + static_cast<int64_t>(i));
        s.left[i] = amplitude * (std::sin(2.0 * std::numbers::pi * 700.0 * n / kRate) +
                                 0.3 * std::sin(2.0 * std::numbers::pi * 3100.0 * n / kRate));
        s.right[i] = s.left[i] * 0.8;
    }
}

// Cookbook sections (normalised by a0) of the playback configuration.
struct Section
{
    double b0, b1, b2, a1, a2;
};

Section peaking(double f0, double gainDb, double octaves)
{
    const double w0 = 2.0 * std::numbers::pi * f0 / kRate, A = std::pow(10.0, gainDb / 40.0);
    const double sn = std::sin(w0), cs = std::cos(w0);
    const double al = sn * std::sinh(std::numbers::ln2 / 2.0 * octaves * w0 / sn);
    const double a0 = 1.0 + al / A;
    return {(1.0 + al * A) / a0, -2.0 * cs / a0, (1.0 - al * A) / a0, -2.0 * cs / a0, (1.0 - al / A) / a0};
}

Section highPass(double f0, double q)
{
    const double w0 = 2.0 * std::numbers::pi * f0 / kRate, sn = std::sin(w0), cs = std::cos(w0);
    const double al = sn / (2.0 * q), a0 = 1.0 + al;
    return {(1.0 + cs) / 2.0 / a0, -(1.0 + cs) / a0, (1.0 + cs) / 2.0 / a0, -2.0 * cs / a0, (1.0 - al) / a0};
}

const std::array<double, 6> kGains{2.0, -3.0, 1.5, -2.0, 4.0, -1.0};

void configure(eqEngine& engine)
{
    engine.setSampleRate(kRate);
    engine.setHighPass(40.0);
    for (int i = 0; i < 6; ++i)
        engine.setLearnedGain(i, kGains[i]);
}

// Times blocks of a steady tone through an engine set up as in a session, past the glides of the
// set-up; step(engine, block, flip) plays what one iteration plays (blocks of kBlock frames).
template <class Step> void timePlayback(benchmark::State& state, int blocksPerIteration, Step step)
{
    eqEngine engine;
    configure(engine);
    Stereo block(kBlock);
    fillTone(block, 0, 0.1);
    for (int i = 0; i < 20; ++i)
        engine.process(block.pointers(), kBlock);
    bool flip = false;
    for (auto _ : state)
    {
        flip = !flip;
        step(engine, block, flip);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blocksPerIteration * kBlock);
}

// state.range(0): 1 to change the amount (and so every band gain) at every block.
void BM_EngineProcess(benchmark::State& state)
{
    const bool changing = state.range(0) != 0;
    timePlayback(state, 1, [&](eqEngine& engine, Stereo& block, bool flip) {
        if (changing)
            engine.setAmount(flip ? 0.9 : 0.95);
        engine.process(block.pointers(), kBlock);
    });
}
BENCHMARK(BM_EngineProcess)->ArgName("gainChangeEveryBlock")->Arg(0)->Arg(1);

// The check for non-finite samples that every block of the playback chain makes, alone, on a clean
// stereo block of kBlock frames: its share of BM_EngineProcess is the cost of keeping a bad sample
// out of the filters.
void BM_EngineNonFiniteCheck(benchmark::State& state)
{
    Stereo block(kBlock);
    fillTone(block, 0, 0.1);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(eqBand::silenceNonFinite(block.pointers(), 2, kBlock));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_EngineNonFiniteCheck);

// state.range(0): 1 to move "High pass" at every block (40 and 44 Hz in turn), so that its
// frequency glides all the time; 0 for a high-pass that stays where it is.
void BM_EngineHighPassMoving(benchmark::State& state)
{
    const bool moving = state.range(0) != 0;
    timePlayback(state, 1, [&](eqEngine& engine, Stereo& block, bool flip) {
        if (moving)
            engine.setHighPassWhilePlaying(flip ? 44.0 : 40.0);
        engine.process(block.pointers(), kBlock);
    });
}
BENCHMARK(BM_EngineHighPassMoving)->ArgName("highPassChangeEveryBlock")->Arg(0)->Arg(1);

// A block fading from the equaliser to dry (as after a Reset), then one fading back (as when a
// pass ends): 480 of each block's 512 frames are in the 10 ms crossfade at 48000 Hz.
void BM_EngineCrossfade(benchmark::State& state)
{
    timePlayback(state, 2, [](eqEngine& engine, Stereo& block, bool) {
        engine.passDry(block.pointers(), kBlock);
        engine.process(block.pointers(), kBlock);
    });
}
BENCHMARK(BM_EngineCrossfade);

// The same work as a plain loop: seven direct-form-II sections per channel.
void BM_PlainSevenSections(benchmark::State& state)
{
    std::array<Section, 7> sections{highPass(40.0, 0.7)};
    for (int i = 0; i < 6; ++i)
        sections[i + 1] = peaking(200.0 * (1 << i), kGains[i], 2.14);
    double w[2][7][2] = {};
    Stereo block(kBlock);
    fillTone(block, 0, 0.1);
    for (auto _ : state)
    {
        double* ch[2] = {block.left.data(), block.right.data()};
        for (int c = 0; c < 2; ++c)
        {
            for (int s = 0; s < 7; ++s)
            {
                const Section k = sections[s];
                double w1 = w[c][s][0], w2 = w[c][s][1];
                double* x = ch[c];
                for (int i = 0; i < kBlock; ++i)
                {
                    const double v = x[i] - k.a1 * w1 - k.a2 * w2;
                    x[i] = k.b0 * v + k.b1 * w1 + k.b2 * w2;
                    w2 = w1;
                    w1 = v;
                }
                w[c][s][0] = w1;
                w[c][s][1] = w2;
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_PlainSevenSections);

// CPU time of the calling thread (user and kernel, page faults included), not disturbed by
// the other processes of a busy machine.
double threadCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// CPU time of the other threads of the process (all threads but the calling one), microseconds.
double otherThreadsCpuMicroseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3 - threadCpuMicroseconds();
}

// A listening pass whose loudness keeps rising (so it never settles): after `seconds` of it,
// the worst, 99th-percentile and median thread CPU time of the next 2000 blocks.
void BM_LearnWorstBlock(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        eqEngine engine;
        engine.setSampleRate(kRate);
        Stereo block(kBlock);
        int64_t position = 0;
        const int64_t total = int64_t{seconds + 30} * kRate;
        // 0.15 dB per second from -75 dBFS: the rounded loudness changes well within 2 seconds.
        const auto levelAt = [&](int64_t n) { return std::pow(10.0, (-75.0 + 0.15 * n / kRate) / 20.0); };
        for (; position < int64_t{seconds} * kRate; position += kBlock)
        {
            fillTone(block, position, levelAt(position));
            engine.learn(block.pointers(), kBlock);
        }
        std::vector<double> times;
        for (; position < total && times.size() < 2000; position += kBlock)
        {
            fillTone(block, position, levelAt(position));
            const double t0 = threadCpuMicroseconds();
            engine.learn(block.pointers(), kBlock);
            times.push_back(threadCpuMicroseconds() - t0);
        }
        if (!engine.isLearning() || engine.status() >= kStatusSettingHighPass)
            state.SkipWithError("the pass settled during the benchmark");
        std::sort(times.begin(), times.end());
        state.counters["worst_us"] = times.back();
        state.counters["p99_us"] = times[times.size() * 99 / 100];
        state.counters["median_us"] = times[times.size() / 2];
    }
}
BENCHMARK(BM_LearnWorstBlock)->ArgName("seconds")->Arg(60)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond);

std::size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A pass of `seconds` of recorded stereo 48 kHz audio: the worker's wall time, its CPU time and its
// peak heap (sampled while it runs) beyond what was in use when it started, per second of audio.
void BM_Worker(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        eqEngine engine;
        engine.setSampleRate(kRate);
        Stereo block(kBlock);
        int64_t position = 0;
        // Rising for `seconds` - 3 seconds, then steady until the worker starts. The worker is
        // seen at the latest one block after the one that started it; heap and time are taken
        // before that earlier block.
        const double rise = seconds - 3.0;
        std::size_t before = heapInUse(), heapThen = before;
        auto started = std::chrono::steady_clock::now(), timeThen = started;
        double cpuThen = otherThreadsCpuMicroseconds(), cpuStarted = cpuThen;
        while (true)
        {
            const std::size_t heap = heapInUse();
            const auto now = std::chrono::steady_clock::now();
            const double t = static_cast<double>(position) / kRate;
            fillTone(block, position, std::pow(10.0, (-40.0 + 20.0 * std::min(t, rise) / rise) / 20.0));
            engine.learn(block.pointers(), kBlock);
            position += kBlock;
            if (engine.status() >= kStatusSettingHighPass || !engine.isLearning())
                break;
            heapThen = heap;
            timeThen = now;
            cpuThen = otherThreadsCpuMicroseconds();
        }
        before = heapThen;
        started = timeThen;
        cpuStarted = cpuThen;
        std::size_t peak = before;
        while (engine.isLearning())
        {
            peak = std::max(peak, heapInUse());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        const double cpuMs = (otherThreadsCpuMicroseconds() - cpuStarted) / 1e3;
        const double recorded = static_cast<double>(position) / kRate;
        const double recordingBytes = static_cast<double>(position) * 2 * sizeof(double);
        state.counters["recorded_s"] = recorded;
        state.counters["ms_per_audio_s"] = ms / recorded;
        // The worker's CPU time (and any helper threads'), whatever the machine's load.
        state.counters["cpu_ms_per_audio_s"] = cpuMs / recorded;
        state.counters["peak_extra_MB"] = static_cast<double>(peak - std::min(peak, before)) / 1e6;
        state.counters["recording_MB"] = recordingBytes / 1e6;
    }
}
BENCHMARK(BM_Worker)->ArgName("seconds")->Arg(30)->Arg(120)->Iterations(1)->Unit(benchmark::kMillisecond);

// The band measurement alone: six passes of a seven-band measuring chain and its meter over
// 30 s of recorded stereo 48 kHz noise, as the analysis makes them; thread CPU time per recorded
// second. range(0) 1: the one-loop ChainMeasurement; 0: each band's process() on a copy of every
// chunk, then libebur128 (the path it replaced, on one thread).
void BM_BandMeasurement(benchmark::State& state)
{
    const bool oneLoop = state.range(0) != 0;
    constexpr int kSeconds = 30;
    Recording recording;
    recording.start(2, std::size_t{64} << 20);
    Stereo block(kBlock);
    uint64_t seed = 1;
    for (int64_t position = 0; position < int64_t{kSeconds} * kRate; position += kBlock)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            block.left[i] = 0.1 * (static_cast<double>(seed >> 11) * 0x1.0p-53 - 0.5);
            block.right[i] = 0.7 * block.left[i];
        }
        recording.append(block.pointers(), kBlock);
    }
    std::array<eqBand, 7> chain;
    for (int i = 0; i < 6; ++i)
    {
        chain[i].setSampleRate(kRate);
        chain[i].setFrequency(200 << i);
        chain[i].setType(i == 0 ? kindLowShelf : i == 5 ? kindHighShelf : kindBandShelf);
        chain[i].setQ(i == 0 || i == 5 ? 0.7 : 0.5);
        chain[i].setEnabled(true);
    }
    chain[6].setType(kindHighPass);
    chain[6].setSampleRate(kRate);
    chain[6].setQ(0.7);
    chain[6].setFrequency(40);
    chain[6].setEnabled(true);
    const std::array<eqBand*, 7> order{&chain[6], &chain[0], &chain[1], &chain[2], &chain[3], &chain[4], &chain[5]};
    const std::atomic<bool> stop{false};
    double cpu = 0.0;
    for (auto _ : state)
    {
        const double t0 = threadCpuMicroseconds();
        for (int band = 0; band < 6; ++band)
        {
            for (int i = 0; i < 6; ++i)
                chain[i].setGain(kGains[i] * (band + 1) / 6.0);
            double reading = 0.0;
            if (oneLoop)
            {
                ChainMeasurement measurement(2, recording.chunkFrames());
                reading = measurement.measure(recording, kRate, order, stop);
            }
            else
            {
                AutoGainLUFSIntegrated meter(2, kRate);
                std::vector<double> copy(2 * static_cast<std::size_t>(recording.chunkFrames()));
                double* io[2] = {copy.data(), copy.data() + recording.chunkFrames()};
                for (std::size_t chunk = 0; chunk < recording.chunkCount(); ++chunk)
                {
                    const int n = recording.framesIn(chunk);
                    for (int c = 0; c < 2; ++c)
                        std::copy_n(recording.channelData(chunk, c), n, io[c]);
                    for (eqBand* b : order)
                        b->process(io, n);
                    meter.process(io, n);
                }
                reading = meter.loudness();
            }
            benchmark::DoNotOptimize(reading);
        }
        cpu += threadCpuMicroseconds() - t0;
    }
    state.counters["cpu_ms_per_audio_s"] = cpu / 1e3 / static_cast<double>(state.iterations()) / kSeconds;
}
BENCHMARK(BM_BandMeasurement)->ArgName("oneLoop")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Thread CPU time of the blocks of whole learning passes at a rate, 512 frames each, over
// `passes` passes started by reset on the audio thread: a pass's first block, its ordinary
// listening blocks, the block that hands it to the analysis, and the first equalised block.
// The budget of a block is 512 / rate; counters are in microseconds and the budget's share.
void BM_PassBlocks(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    constexpr int kPasses = 5;
    const double budgetUs = 1e6 * kBlock / rate;
    std::vector<double> first, ordinary, handOver, equalised;
    for (auto _ : state)
    {
        eqEngine engine;
        engine.setSampleRate(rate);
        Stereo block(kBlock);
        int64_t position = 0;
        const auto timed = [&](auto&& call) {
            const double t0 = threadCpuMicroseconds();
            call();
            return threadCpuMicroseconds() - t0;
        };
        for (int pass = 0; pass < kPasses; ++pass)
        {
            engine.reset();
            // A level of its own per pass, so the loudness settles anew.
            const double amplitude = 0.1 * (1.0 + 0.2 * pass);
            bool firstBlock = true;
            while (engine.isLearning() && !engine.isAnalysisRunning())
            {
                for (std::size_t i = 0; i < block.left.size(); ++i)
                {
                    const double n = static_cast<double>(position + static_cast<int64_t>(i));
                    block.left[i] = amplitude * std::sin(2.0 * std::numbers::pi * 700.0 * n / rate);
                    block.right[i] = 0.8 * block.left[i];
                }
                position += kBlock;
                const double us = timed([&] { engine.learn(block.pointers(), kBlock); });
                if (firstBlock)
                    first.push_back(us);
                else if (engine.isAnalysisRunning())
                    handOver.push_back(us);
                else
                    ordinary.push_back(us);
                firstBlock = false;
            }
            while (engine.isLearning())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            equalised.push_back(timed([&] { engine.process(block.pointers(), kBlock); }));
        }
    }
    const auto report = [&](const char* name, const std::vector<double>& v) {
        state.counters[std::string(name) + "_median_us"] = median(v);
        state.counters[std::string(name) + "_worst_us"] = v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    report("first", first);
    report("ordinary", ordinary);
    report("handover", handOver);
    report("equalised", equalised);
    state.counters["budget_us"] = budgetUs;
    double worst = 0.0;
    for (const auto* v : {&first, &ordinary, &handOver, &equalised})
        for (double us : *v)
            worst = std::max(worst, us);
    // The worst block of any kind as a share of its budget (at most 0.25 wanted).
    state.counters["worst_budget_share"] = worst / budgetUs;
}
BENCHMARK(BM_PassBlocks)
    ->ArgName("rate")
    ->Arg(48000)
    ->Arg(192000)
    ->Arg(768000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Resident memory of the process in bytes (/proc/self/statm).
double residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// A listening pass of `seconds` of stereo 48 kHz audio ended by a reset (range(1) 0) or by a
// state restored on another thread and the next block (1): resident memory with the pass's
// recording held, and once the worker has freed it (after 0.5 s), in MB.
void BM_PassMemoryReleased(benchmark::State& state)
{
    const int seconds = static_cast<int>(state.range(0));
    const bool restore = state.range(1) != 0;
    for (auto _ : state)
    {
        eqEngine engine;
        engine.setSampleRate(kRate);
        Stereo block(kBlock);
        const double before = residentBytes();
        for (int64_t position = 0; position < int64_t{seconds} * kRate; position += kBlock)
        {
            fillTone(block, position, std::pow(10.0, (-75.0 + 0.15 * position / kRate) / 20.0));
            engine.learn(block.pointers(), kBlock);
        }
        const double held = residentBytes();
        if (restore)
        {
            std::thread([&] { engine.restoreState(100.0, kGains, kGains); }).join();
            engine.process(block.pointers(), kBlock);
        }
        else
            engine.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double after = residentBytes();
        state.counters["rss_pass_MB"] = (held - before) / 1e6;
        state.counters["rss_after_MB"] = (after - before) / 1e6;
        state.counters["recording_MB"] = seconds * kRate * 2.0 * sizeof(double) / 1e6;
    }
}
BENCHMARK(BM_PassMemoryReleased)
    ->ArgNames({"seconds", "restore"})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
