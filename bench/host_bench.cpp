// tarvik-host end to end on a generated 60 s stereo file (16-bit WAV, 44.1 kHz): a whole run as
// the program makes it, with and without --learn-first, and the share of each stage of the run.

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DemoSignal.h"
#include "HostRun.h"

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

const fs::path& Folder()
{
    static const BenchFolder folder{[] {
        const fs::path path = fs::temp_directory_path() / ("tarvik-host-bench-" + std::to_string(getpid()));
        fs::create_directories(path);
        const std::vector<double> audio = MakeDemoSignal(kRate, kSeconds);
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open((path / "in.wav").c_str(), SFM_WRITE, &info);
        if (file)
        {
            sf_writef_double(file, audio.data(), static_cast<sf_count_t>(audio.size() / 2));
            sf_close(file);
        }
        return path;
    }()};
    return folder.path;
}

void BM_HostRun(benchmark::State& state)
{
    HostOptions options;
    options.input = (Folder() / "in.wav").string();
    options.output = (Folder() / "out.wav").string();
    options.learnFirst = state.range(0) != 0;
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

} // namespace

BENCHMARK(BM_HostRun)->ArgName("learnFirst")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
