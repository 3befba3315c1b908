// tarvik-host: plays an audio file through the TarvikSorvelin equaliser as a host does (one
// instance, processing set up for the file's rate, blocks with the transport running, the idle
// timer every 50 ms of audio) and writes what comes out.

#include <sndfile.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DemoSignal.h"
#include "HostDriver.h"
#include "IPlugInstance.h"
#include "IPlugVST3State.h"
#include "SoundFile.h"
#include "TarvikSorvelin.h"
#include "eqEngine.h"

namespace fs = std::filesystem;

namespace
{

constexpr const char* kUsage = R"(Usage: tarvik-host [options] [INPUT [OUTPUT]]

Plays an audio file (mono or stereo, any format and rate libsndfile reads) through the
TarvikSorvelin equaliser as a host does, and writes the result. The equaliser first listens
(the audio passes unchanged) until it has learned the track's tonal balance, then evens it out.

With no INPUT it plays a built-in demo of about 30 s, written as tarvik-demo.wav in the current
folder, and writes tarvik-demo-equalised.wav next to it. OUTPUT defaults to INPUT with
"-equalised" before the extension; its extension chooses the file format.

Options:
  -b, --block-size N      frames per block, 1 to 65536 (default 512)
  -l, --learn-first       play the file once to learn, then again to write the fully
                          equalised output (as when looping a passage in a host)
      --dark-bright V     "Dark - Bright" in %, -100 (dark) to 100 (bright) (default 0)
      --amount V          "EQ Amount" in %, 0 to 100 (default 100)
      --load-state FILE   restore a state saved with --save-state before playing
      --save-state FILE   save the plug-in's state (what it learned) after playing
  -h, --help              show this text
)";

constexpr int kMaxBlockSize = 65536;

// Bad command lines (exit 2) and bad files (exit 1).
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
struct RunError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Options
{
    std::string input;
    std::string output;
    int blockSize = 512;
    bool learnFirst = false;
    std::optional<double> darkBright;
    std::optional<double> amount;
    std::string loadState;
    std::string saveState;
    bool help = false;
};

double ParseNumber(const std::string& option, const std::string& text, double lo, double hi)
{
    double value = 0.;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < lo || value > hi)
        throw UsageError(option + " takes a number from " + std::to_string(static_cast<int>(lo)) + " to " +
                         std::to_string(static_cast<int>(hi)) + ", not '" + text + "'");
    return value;
}

Options ParseOptions(int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos)
        {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            hasValue = true;
        }
        const auto takeValue = [&]() -> std::string {
            if (hasValue)
                return value;
            if (i + 1 >= argc)
                throw UsageError(arg + " needs a value");
            return argv[++i];
        };

        if (arg == "-h" || arg == "--help")
            options.help = true;
        else if (arg == "-l" || arg == "--learn-first")
            options.learnFirst = true;
        else if (arg == "-b" || arg == "--block-size")
        {
            const double size = ParseNumber(arg, takeValue(), 1, kMaxBlockSize);
            if (size != std::floor(size))
                throw UsageError(arg + " takes a whole number of frames");
            options.blockSize = static_cast<int>(size);
        }
        else if (arg == "--dark-bright")
            options.darkBright = ParseNumber(arg, takeValue(), -100, 100);
        else if (arg == "--amount")
            options.amount = ParseNumber(arg, takeValue(), 0, 100);
        else if (arg == "--load-state")
            options.loadState = takeValue();
        else if (arg == "--save-state")
            options.saveState = takeValue();
        else if (arg.size() > 1 && arg[0] == '-')
            throw UsageError("unknown option " + arg);
        else
            positional.push_back(arg);

        if (hasValue && (arg == "-h" || arg == "--help" || arg == "-l" || arg == "--learn-first"))
            throw UsageError(arg + " takes no value");
    }
    if (positional.size() > 2)
        throw UsageError("too many file names");
    if (!positional.empty())
        options.input = positional[0];
    if (positional.size() == 2)
        options.output = positional[1];
    return options;
}

std::string DefaultOutputPath(const std::string& input)
{
    const fs::path path(input);
    return (path.parent_path() / (path.stem().string() + "-equalised" + path.extension().string())).string();
}

// Both names lead to the same file (or would, once the output exists).
bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error))
        return fs::equivalent(a, b, error);
    return fs::weakly_canonical(fs::absolute(a, error), error) == fs::weakly_canonical(fs::absolute(b, error), error);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The container format for a file name's extension, or the fallback when libsndfile knows none.
int MajorFormatFor(const std::string& path, int fallback)
{
    std::string extension = Lower(fs::path(path).extension().string());
    if (extension.empty())
        return fallback;
    extension.erase(0, 1);
    if (extension == "aif")
        extension = "aiff";
    if (extension == "ogg")
        extension = "oga";
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i)
    {
        SF_FORMAT_INFO info{};
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        if (info.extension && extension == info.extension)
            return info.format;
    }
    return fallback;
}

// Floating point where the container holds it (the equaliser may lift peaks above full scale),
// else the input's own sample format, else 24 or 16 bits, else Vorbis.
SF_INFO OutputInfo(const std::string& path, const SF_INFO& in)
{
    const int major = MajorFormatFor(path, in.format & SF_FORMAT_TYPEMASK);
    const int subtypes[] = {SF_FORMAT_FLOAT, in.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16,
                            SF_FORMAT_VORBIS};
    for (int subtype : subtypes)
    {
        SF_INFO out{};
        out.samplerate = in.samplerate;
        out.channels = in.channels;
        out.format = major | subtype;
        if (sf_format_check(&out))
            return out;
    }
    throw RunError("libsndfile cannot write '" + path + "' in a format for " + std::to_string(in.channels) +
                   " channels at " + std::to_string(in.samplerate) + " Hz");
}

void WriteDemo(const std::string& path)
{
    constexpr int kRate = 44100;
    const std::vector<double> audio = MakeDemoSignal(kRate, 30.);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SoundFile file(path, SFM_WRITE, info);
    if (!file)
        throw RunError("cannot write the demo '" + path + "': " + sf_strerror(nullptr));
    const sf_count_t frames = static_cast<sf_count_t>(audio.size() / 2);
    if (sf_writef_double(file.get(), audio.data(), frames) != frames)
        throw RunError("cannot write the demo '" + path + "': " + file.Error());
}

iplug::IByteChunk ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw RunError("cannot read the state file '" + path + "'");
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad() || bytes.size() > static_cast<size_t>(INT32_MAX))
        throw RunError("cannot read the state file '" + path + "'");
    iplug::IByteChunk chunk;
    chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
    return chunk;
}

void WriteBytes(const std::string& path, const iplug::IByteChunk& chunk)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(chunk.GetData()), chunk.Size());
    file.close();
    if (!file)
        throw RunError("cannot write the state file '" + path + "'");
}

const char* StatusText(int status)
{
    static const char* const kTexts[] = {
        "Waiting for audio ...",    "Measuring LUFS level ...", "Waiting for LUFS level to settle...",
        "Setting high pass filter", "Setting EQ filters",       "All done! Processing audio."};
    return status >= 0 && status < 6 ? kTexts[status] : "";
}

std::string Clock(int64_t frames, int sampleRate)
{
    const double seconds = static_cast<double>(frames) / sampleRate;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%04.1f", static_cast<int>(seconds / 60.), std::fmod(seconds, 60.));
    return text;
}

// Plays the whole input once through the plug-in, writing to output when one is given.
class Player
{
  public:
    Player(TarvikSorvelin& plug, iplug::HostDriver& host, int sampleRate)
        : mPlug(plug), mHost(host), mSampleRate(sampleRate)
    {}

    void Play(SoundFile& input, SoundFile* output, const std::string& inputPath)
    {
        if (sf_seek(input.get(), 0, SEEK_SET) != 0)
            throw RunError("cannot rewind '" + inputPath + "': " + input.Error());
        const int channels = mHost.NChannels();
        const int block = mHost.BlockSize();
        std::vector<double> interleaved(static_cast<size_t>(block * channels));
        std::vector<std::vector<double>> in(static_cast<size_t>(channels),
                                            std::vector<double>(static_cast<size_t>(block)));
        std::vector<std::vector<double>> out = in;
        std::vector<const double*> inPtrs;
        std::vector<double*> outPtrs;
        for (int c = 0; c < channels; ++c)
        {
            inPtrs.push_back(in[static_cast<size_t>(c)].data());
            outPtrs.push_back(out[static_cast<size_t>(c)].data());
        }

        int64_t played = 0;
        for (;;)
        {
            const sf_count_t got = sf_readf_double(input.get(), interleaved.data(), block);
            if (got <= 0)
                break;
            const int frames = static_cast<int>(got);
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    in[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                        interleaved[static_cast<size_t>(i * channels + c)];
            mHost.PlayBlock(inPtrs.data(), outPtrs.data(), frames);
            played += frames;
            if (output)
            {
                for (int i = 0; i < frames; ++i)
                    for (int c = 0; c < channels; ++c)
                        interleaved[static_cast<size_t>(i * channels + c)] =
                            out[static_cast<size_t>(c)][static_cast<size_t>(i)];
                if (sf_writef_double(output->get(), interleaved.data(), got) != got)
                    throw RunError("cannot write the output: " + output->Error());
            }
            ReportStatus(played);
            WaitForAnalysis(played);
        }
        if (sf_error(input.get()) != SF_ERR_NO_ERROR)
            throw RunError("cannot read '" + inputPath + "': " + input.Error());
        mPassFrames = played;
    }

    // An offline render: while the plug-in analyses what it heard, the host waits for it, so the
    // result does not depend on the speed of the machine.
    void WaitForAnalysis(int64_t played)
    {
        const eqEngine& engine = mPlug.GetEngine();
        while (engine.isLearning() && engine.status() >= kStatusSettingHighPass)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ReportStatus(played);
        }
        ReportStatus(played);
    }

    int64_t PassFrames() const { return mPassFrames; }

  private:
    // Each step once as learning advances (measuring and settling alternate while the loudness
    // moves), and the start of a new pass.
    void ReportStatus(int64_t played)
    {
        const int status = mPlug.GetEngine().status();
        if (status <= mLastStatus && !(status == kStatusWaitingForAudio && mLastStatus != status))
            return;
        mLastStatus = status;
        std::printf("  %8s  %s\n", Clock(played, mSampleRate).c_str(), StatusText(status));
        std::fflush(stdout);
    }

    TarvikSorvelin& mPlug;
    iplug::HostDriver& mHost;
    int mSampleRate;
    int mLastStatus = -1;
    int64_t mPassFrames = 0;
};

void PrintSummary(const TarvikSorvelin& plug)
{
    const eqEngine& engine = plug.GetEngine();
    if (engine.isLearning())
    {
        std::printf("Still learning at the end (%s): the audio passed through unchanged.\n",
                    StatusText(engine.status()));
        return;
    }
    const auto row = [&](const char* name, auto value) {
        std::printf("  %-14s", name);
        for (int band = 0; band < 6; ++band)
        {
            const double v = value(band);
            if (std::isfinite(v))
                std::printf(" %+8.1f", v);
            else
                std::printf(" %8s", v < 0 ? "-inf" : "n/a");
        }
        std::printf("\n");
    };
    std::printf("Learned tonal balance:\n  %-14s", "band (Hz)");
    for (double hz : eqEngine::kBandCentreHz)
        std::printf(" %8.0f", hz);
    std::printf("\n");
    row("level (LUFS)", [&](int b) { return engine.level(b); });
    row("learned (dB)", [&](int b) { return engine.learnedGain(b); });
    row("applied (dB)", [&](int b) { return engine.appliedGain(b); });
    const double highPass = engine.highPassFrequency();
    if (highPass < 0)
        std::printf("  high-pass      off\n");
    else
        std::printf("  high-pass      %.0f Hz\n", highPass);
    std::printf("  Dark - Bright  %.0f %%, EQ Amount %.0f %%\n", plug.GetParam(kParamDarkBright)->Value(),
                plug.GetParam(kParamEqAmount)->Value());
}

int Run(const Options& options)
{
    std::string inputPath = options.input;
    std::string outputPath = options.output;
    if (inputPath.empty())
    {
        inputPath = "tarvik-demo.wav";
        std::printf("Writing the built-in demo to %s\n", inputPath.c_str());
        WriteDemo(inputPath);
    }
    if (outputPath.empty())
        outputPath = DefaultOutputPath(inputPath);

    std::error_code error;
    if (!fs::exists(inputPath, error))
        throw RunError("'" + inputPath + "': no such file");
    if (SameFile(inputPath, outputPath))
        throw RunError("the output '" + outputPath + "' is the input file; choose another output name");
    if (!options.saveState.empty() &&
        (SameFile(options.saveState, inputPath) || SameFile(options.saveState, outputPath)))
        throw RunError("the state file '" + options.saveState + "' would overwrite the " +
                       (SameFile(options.saveState, inputPath) ? "input" : "output") + " audio; choose another name");

    SF_INFO inInfo{};
    SoundFile input(inputPath, SFM_READ, inInfo);
    if (!input)
        throw RunError("cannot read '" + inputPath + "': " + sf_strerror(nullptr));
    if (inInfo.channels < 1 || inInfo.channels > 2)
        throw RunError("'" + inputPath + "' has " + std::to_string(inInfo.channels) +
                       " channels; the equaliser takes mono or stereo");
    if (inInfo.frames <= 0)
        throw RunError("'" + inputPath + "' holds no audio");
    if (!inInfo.seekable && options.learnFirst)
        throw RunError("'" + inputPath + "' cannot be played twice (not seekable); leave out --learn-first");

    auto plug = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
    iplug::HostDriver host(*plug, "tarvik-host");
    if (!options.loadState.empty() && !iplug::LoadHostState(*plug, ReadBytes(options.loadState)))
        throw RunError("'" + options.loadState + "' holds no state this plug-in saved");
    if (options.darkBright)
        plug->SetParameterValueFromHost(kParamDarkBright,
                                        plug->GetParam(kParamDarkBright)->ToNormalized(*options.darkBright));
    if (options.amount)
        plug->SetParameterValueFromHost(kParamEqAmount, plug->GetParam(kParamEqAmount)->ToNormalized(*options.amount));
    if (!host.Setup(inInfo.samplerate, options.blockSize, inInfo.channels))
        throw RunError("cannot set up processing at " + std::to_string(inInfo.samplerate) + " Hz");
    host.SetTransportRunning(true);

    std::printf("%s: %d channel%s, %d Hz, %s, blocks of %d frames\n", inputPath.c_str(), inInfo.channels,
                inInfo.channels == 1 ? "" : "s", inInfo.samplerate, Clock(inInfo.frames, inInfo.samplerate).c_str(),
                options.blockSize);

    Player player(*plug, host, inInfo.samplerate);
    if (options.learnFirst)
    {
        std::printf("Learning pass:\n");
        player.Play(input, nullptr, inputPath);
        if (plug->GetEngine().isLearning())
            std::printf("  (not learned after one pass; learning goes on in the next)\n");
        std::printf("Equalising pass:\n");
    }

    SF_INFO outInfo = OutputInfo(outputPath, inInfo);
    SoundFile output(outputPath, SFM_WRITE, outInfo);
    if (!output)
        throw RunError("cannot write '" + outputPath + "': " + sf_strerror(nullptr));
    sf_command(output.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    player.Play(input, &output, inputPath);

    PrintSummary(*plug);
    std::printf("Wrote %s\n", outputPath.c_str());

    if (!options.saveState.empty())
    {
        iplug::IByteChunk state;
        iplug::SaveHostState(*plug, state);
        WriteBytes(options.saveState, state);
        std::printf("Saved the state to %s\n", options.saveState.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        const Options options = ParseOptions(argc, argv);
        if (options.help)
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
        return Run(options);
    }
    catch (const UsageError& e)
    {
        std::fprintf(stderr, "tarvik-host: %s\n(tarvik-host --help shows the options)\n", e.what());
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "tarvik-host: %s\n", e.what());
        return 1;
    }
}
