// tarvik-host end to end on generated 60 s stereo files (16-bit WAV, 44.1 kHz): a whole run as
// the program makes it, with and without --learn-first, and the share of each stage of the run.
// Two signals: the built-in demo, whose loudness settles late (the plug-in listens to 14 s, and
// the analysis of that much dominates), and pink noise, which it learns from 3 s.

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "DemoSignal.h"
#include "HostRun.h"
#include "LevelMeter.h"

namespace fs = std::filesystem;

namespace
{

constexpr int kRate = 44100;
constexpr double kSeconds = 60.;

// The generated input and the outputs, removed when the program ends.
struct BenchFolder
{
    fs::path path;
    ~BenchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Pink noise at about -16 LUFS (Paul Kellet's refined filter on white noise, a fixed seed).
std::vector<double> PinkNoise(int rate, double seconds)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> white(-1., 1.);
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<double> audio(2 * frames);
    for (int c = 0; c < 2; ++c)
    {
        double b[7]{};
        for (size_t i = 0; i < frames; ++i)
        {
            const double w = white(random);
            b[0] = 0.99886 * b[0] + w * 0.0555179;
            b[1] = 0.99332 * b[1] + w * 0.0750759;
            b[2] = 0.96900 * b[2] + w * 0.1538520;
            b[3] = 0.86650 * b[3] + w * 0.3104856;
            b[4] = 0.55000 * b[4] + w * 0.5329522;
            b[5] = -0.7616 * b[5] - w * 0.0168980;
            const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
            b[6] = w * 0.115926;
            audio[2 * i + static_cast<size_t>(c)] = 0.05 * pink;
        }
    }
    return audio;
}

const fs::path& Folder()
{
    static const BenchFolder folder{[] {
        const fs::path path = fs::temp_directory_path() / ("tarvik-host-bench-" + std::to_string(getpid()));
        fs::create_directories(path);
        for (const auto& [name, audio] : {std::pair{"demo.wav", MakeDemoSignal(kRate, kSeconds)},
                                          std::pair{"pink.wav", PinkNoise(kRate, kSeconds)}})
        {
            SF_INFO info{};
            info.samplerate = kRate;
            info.channels = 2;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE* file = sf_open((path / name).c_str(), SFM_WRITE, &info);
            if (file)
            {
                sf_writef_double(file, audio.data(), static_cast<sf_count_t>(audio.size() / 2));
                sf_close(file);
            }
        }
        return path;
    }()};
    return folder.path;
}

void BM_HostRun(benchmark::State& state)
{
    HostOptions options;
    options.input = (Folder() / (state.range(0) == 0 ? "demo.wav" : "pink.wav")).string();
    options.output = (Folder() / "out.wav").string();
    options.learnFirst = state.range(1) != 0;
    options.quiet = true;
    StageTimes sum;
    for (auto _ : state)
    {
        const RunReport report = RunHost(options);
        const StageTimes& t = report.times;
        sum.reading += t.reading;
        sum.learning += t.learning;
        sum.analysis += t.analysis;
        sum.equalising += t.equalising;
        sum.measuring += t.measuring;
        sum.writing += t.writing;
        sum.total += t.total;
    }
    // Shares of the run's wall time on the playing thread, in %: reading and writing count only
    // the time it waits for the threads that do them; the rest is setting up and checking.
    const double total = sum.total > 0. ? sum.total : 1.;
    state.counters["read%"] = 100. * sum.reading / total;
    state.counters["learn%"] = 100. * sum.learning / total;
    state.counters["analysis%"] = 100. * sum.analysis / total;
    state.counters["equalise%"] = 100. * sum.equalising / total;
    state.counters["measure%"] = 100. * sum.measuring / total;
    state.counters["write%"] = 100. * sum.writing / total;
}

// The report's metering of one side over the generated minute of the demo, all on one thread,
// in chunks as the host hands them over: range(0) 0 all of it (loudness, sample and true peak),
// 1 the loudness, 2 the peaks, 3 the loudness on libebur128 (which the report measured with
// before). The CPU time the report costs per side and minute.
void BM_ReportMeterOneMinute(benchmark::State& state)
{
    const std::vector<double> audio = MakeDemoSignal(kRate, kSeconds);
    const auto chunks = [&](auto&& add) {
        for (size_t at = 0; at < audio.size(); at += 2 * 8192)
            add(audio.data() + at, static_cast<int64_t>(std::min<size_t>(8192, (audio.size() - at) / 2)));
    };
    for (auto _ : state)
    {
        if (state.range(0) == 3)
        {
            ebur128_state* library = ebur128_init(2, kRate, EBUR128_MODE_I);
            chunks([&](const double* x, int64_t frames) {
                ebur128_add_frames_double(library, x, static_cast<size_t>(frames));
            });
            double lufs = 0.;
            ebur128_loudness_global(library, &lufs);
            benchmark::DoNotOptimize(lufs);
            ebur128_destroy(&library);
            continue;
        }
        LevelMeter meter(2, kRate);
        chunks([&](const double* x, int64_t frames) {
            if (state.range(0) != 2)
                meter.AddLoudness(x, frames);
            if (state.range(0) != 1)
                meter.AddPeaks(x, frames);
        });
        benchmark::DoNotOptimize(meter.Result());
    }
}

} // namespace

BENCHMARK(BM_ReportMeterOneMinute)->ArgName("part")->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostRun)
    ->ArgNames({"pink", "learnFirst"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
