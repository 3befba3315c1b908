// The stand-in host program end to end, on files generated here.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const std::string kHost = TARVIK_BINARY_DIR "/host/tarvik-host";

struct Audio
{
    int rate = 0;
    int channels = 0;
    std::vector<double> samples; // interleaved
    sf_count_t Frames() const { return channels ? static_cast<sf_count_t>(samples.size()) / channels : 0; }
};

bool Write(const fs::path& path, const Audio& audio, int format)
{
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const bool ok = sf_writef_double(file, audio.samples.data(), audio.Frames()) == audio.Frames();
    sf_close(file);
    return ok;
}

Audio Read(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Audio audio;
    if (!file)
        return audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_double(file, audio.samples.data(), info.frames);
    sf_close(file);
    return audio;
}

// A steady mix of tones and noise; with bright set, the highs are lifted by about 12 dB.
Audio Track(int rate, int channels, double seconds, bool bright)
{
    Audio audio{rate, channels, {}};
    const auto frames = static_cast<int64_t>(seconds * rate);
    audio.samples.resize(static_cast<size_t>(frames * channels));
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0., 0.02);
    double previous = 0.;
    for (int64_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        double x = noise(random);
        for (double hz : {110., 220., 440., 880., 1760., 3520., 7040.})
            x += 0.06 * std::sin(2. * M_PI * hz * t);
        // Lift above a few kHz: add four times a first-difference high-pass of the signal.
        const double lifted = x + 4. * (x - previous);
        previous = x;
        for (int c = 0; c < channels; ++c)
            audio.samples[static_cast<size_t>(i * channels + c)] = 0.5 * (bright ? lifted : x);
    }
    return audio;
}

// Energy above a few kHz (of a first-difference high-pass of channel 0), from a frame on.
double HighEnergy(const Audio& audio, sf_count_t from)
{
    double energy = 0.;
    for (sf_count_t i = std::max<sf_count_t>(from, 1); i < audio.Frames(); ++i)
    {
        const double d = audio.samples[static_cast<size_t>(i * audio.channels)] -
                         audio.samples[static_cast<size_t>((i - 1) * audio.channels)];
        energy += d * d;
    }
    return energy;
}

struct Result
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

class HostProgram : public testing::Test
{
  protected:
    void SetUp() override
    {
        dir = fs::path(TARVIK_BINARY_DIR) / "tests" / "host_runs" /
              testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }

    Result Run(const std::string& args)
    {
        const std::string command = "cd '" + dir.string() + "' && '" + kHost + "' " + args + " > out.txt 2> err.txt";
        const int status = std::system(command.c_str());
        Result result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::ifstream out(dir / "out.txt"), err(dir / "err.txt");
        std::stringstream o, e;
        o << out.rdbuf();
        e << err.rdbuf();
        result.out = o.str();
        result.err = e.str();
        return result;
    }

    // The learned gains from a state the host saved: length, JSON text, bypass word.
    std::vector<double> LearnedGains(const fs::path& stateFile)
    {
        std::ifstream file(stateFile, std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        EXPECT_GE(bytes.size(), 8u);
        if (bytes.size() < 8)
            return {};
        const uint32_t n = static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8 |
                           static_cast<uint8_t>(bytes[2]) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[3])) << 24;
        const auto state = nlohmann::json::parse(std::string(bytes.begin() + 4, bytes.begin() + 4 + n));
        std::vector<double> gains;
        for (int band = 1; band <= 6; ++band)
            gains.push_back(state["eqdata"][band].get<double>());
        return gains;
    }

    fs::path dir;
};

TEST_F(HostProgram, CutsTheHighsOfABrightTrack)
{
    ASSERT_TRUE(Write(dir / "plain.wav", Track(44100, 2, 12., false), SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_TRUE(Write(dir / "bright.wav", Track(44100, 2, 12., true), SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    for (const char* name : {"plain", "bright"})
    {
        const Result r = Run(std::string("--learn-first --save-state ") + name + ".state " + name + ".wav");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("All done! Processing audio."), std::string::npos) << r.out;
    }
    const std::vector<double> plain = LearnedGains(dir / "plain.state");
    const std::vector<double> bright = LearnedGains(dir / "bright.state");
    ASSERT_EQ(bright.size(), 6u);
    EXPECT_LT(bright[5], plain[5] - 3.) << "6400 Hz";
    EXPECT_LT(bright[5], -6.);
    for (int band = 0; band < 6; ++band)
        EXPECT_LT(bright[5], bright[static_cast<size_t>(band)] + 1e-9) << "the top band gets the deepest cut";

    const Audio in = Read(dir / "bright.wav");
    const Audio out = Read(dir / "bright-equalised.wav");
    ASSERT_EQ(out.Frames(), in.Frames());
    EXPECT_LT(HighEnergy(out, 0), 0.5 * HighEnergy(in, 0)); // learned in the first pass, all cut
}

struct FormatCase
{
    const char* name;
    const char* file;
    int format;
    int rate;
    int channels;
    const char* args;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class HostFormats : public HostProgram, public testing::WithParamInterface<FormatCase>
{};

TEST_P(HostFormats, OutputKeepsLengthRateAndChannels)
{
    const FormatCase& c = GetParam();
    const Audio in = Track(c.rate, c.channels, 2.5, true);
    ASSERT_TRUE(Write(dir / c.file, in, c.format));
    const Result r = Run(std::string(c.args) + " " + c.file + " out" + fs::path(c.file).extension().string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio out = Read(dir / ("out" + fs::path(c.file).extension().string()));
    EXPECT_EQ(out.rate, c.rate);
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(out.Frames(), in.Frames());
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostFormats,
    testing::Values(
        FormatCase{"MonoWav16", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, ""},
        FormatCase{"StereoFlac", "b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 44100, 2, "-b 64"},
        FormatCase{"StereoFloat96k", "c.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 2, "--block-size=4096"},
        FormatCase{"MonoAiff22k", "d.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1, "-l -b 1000"},
        FormatCase{"OddRateOddBlock", "e.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 11025, 2, "-b 77 --amount 50"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Bad input: a clear message and a non-zero exit, never a crash, never a touched input.
struct BadCase
{
    const char* name;
    const char* args;
    int exitCode;
    const char* message; // part of what stderr says
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class HostBadInput : public HostProgram, public testing::WithParamInterface<BadCase>
{
  protected:
    void SetUp() override
    {
        HostProgram::SetUp();
        ASSERT_TRUE(Write(dir / "good.wav", Track(44100, 2, 0.5, false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        Audio three = Track(44100, 1, 0.5, false);
        three.channels = 3;
        three.samples.resize(three.samples.size() / 3 * 3);
        ASSERT_TRUE(Write(dir / "three.wav", three, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        ASSERT_TRUE(Write(dir / "empty.wav", Audio{44100, 2, {}}, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        std::ofstream(dir / "text.wav") << "this is not audio\n";
        std::ofstream(dir / "junk.state") << "junk";
    }
};

TEST_P(HostBadInput, FailsCleanly)
{
    const BadCase& c = GetParam();
    const auto before = fs::file_size(dir / "good.wav");
    const auto written = fs::last_write_time(dir / "good.wav");
    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(dir / "good.wav"), before);
    EXPECT_EQ(fs::last_write_time(dir / "good.wav"), written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostBadInput,
    testing::Values(BadCase{"MissingFile", "missing.wav", 1, "no such file"},
                    BadCase{"NotAudio", "text.wav", 1, "cannot read 'text.wav'"},
                    BadCase{"ADirectory", ".", 1, "cannot read '.'"},
                    BadCase{"ThreeChannels", "three.wav", 1, "has 3 channels"},
                    BadCase{"Empty", "empty.wav", 1, "holds no audio"},
                    BadCase{"OutputIsInput", "good.wav good.wav", 1, "is the input file"},
                    BadCase{"OutputIsInputByAnotherName", "good.wav ./sub/../good.wav", 1, "is the input file"},
                    BadCase{"StateOverInput", "--save-state good.wav good.wav", 1, "would overwrite the input"},
                    BadCase{"StateOverOutput", "--save-state ./o.wav good.wav o.wav", 1, "overwrite the output"},
                    BadCase{"UnwritableOutput", "good.wav no/such/folder/out.wav", 1, "cannot write"},
                    BadCase{"UnreadableState", "--load-state missing.state good.wav", 1, "cannot read the state file"},
                    BadCase{"DamagedState", "--load-state junk.state good.wav", 1, "no state this plug-in saved"},
                    BadCase{"BlockSizeZero", "-b 0 good.wav", 2, "-b takes a number from 1 to 65536"},
                    BadCase{"BlockSizeNotANumber", "--block-size 12x good.wav", 2, "takes a number"},
                    BadCase{"BlockSizeFraction", "-b 2.5 good.wav", 2, "whole number"},
                    BadCase{"AmountTooHigh", "--amount 150 good.wav", 2, "--amount takes a number from 0 to 100"},
                    BadCase{"TiltNaN", "--dark-bright nan good.wav", 2, "--dark-bright"},
                    BadCase{"MissingValue", "good.wav --amount", 2, "--amount needs a value"},
                    BadCase{"UnknownOption", "--fast good.wav", 2, "unknown option --fast"},
                    BadCase{"TooManyFiles", "a.wav b.wav c.wav", 2, "too many file names"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST_F(HostProgram, RunsTheDemoWithNoArguments)
{
    const Result r = Run("");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Audio demo = Read(dir / "tarvik-demo.wav");
    const Audio out = Read(dir / "tarvik-demo-equalised.wav");
    EXPECT_EQ(demo.channels, 2);
    EXPECT_NEAR(static_cast<double>(demo.Frames()) / demo.rate, 30., 0.01);
    EXPECT_EQ(out.Frames(), demo.Frames());
    EXPECT_NE(out.samples, demo.samples);
    EXPECT_NE(r.out.find("Learned tonal balance"), std::string::npos) << r.out;

    // The demo is the same on every run.
    fs::rename(dir / "tarvik-demo.wav", dir / "first.wav");
    ASSERT_EQ(Run("").exitCode, 0);
    EXPECT_EQ(Read(dir / "tarvik-demo.wav").samples, demo.samples);
}

} // namespace
