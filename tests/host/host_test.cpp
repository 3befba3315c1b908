// The stand-in host program end to end, on files generated here.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HostDriver.h"
#include "IPlugInstance.h"
#include "TarvikSorvelin.h"
#include "eqEngine.h"
#include "support/file_names.h"
#include "support/waiting.h"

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
    // Read to the end: the frame count of an estimated length (Ogg, MPEG) may not be met.
    std::vector<double> block(static_cast<size_t>(4096 * info.channels));
    sf_count_t got = 0;
    while ((got = sf_readf_double(file, block.data(), 4096)) > 0)
        audio.samples.insert(audio.samples.end(), block.begin(), block.begin() + got * info.channels);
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

    // Runs the host in the test's folder; prefix goes before the command (a pipe, limits).
    Result Run(const std::string& args, const std::string& prefix = "") { return RunProgram(kHost, args, prefix); }

    Result RunProgram(const std::string& program, const std::string& args, const std::string& prefix = "")
    {
        const std::string command =
            "cd '" + dir.string() + "' && " + prefix + "'" + program + "' " + args + " > out.txt 2> err.txt";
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

    // The report of a run with --json.
    nlohmann::json Report(const Result& r)
    {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out, nullptr, false);
    }

    std::vector<std::string> Listing() { return testkit::FileNames(dir); }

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
        const Result r = Run(std::string("--json --learn-first --save-state ") + name + ".state " + name + ".wav");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Report(r)["learned_in_pass"], 1) << r.out;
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
                    BadCase{"DamagedState", "--load-state junk.state good.wav", 1, "cannot be loaded"},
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
    EXPECT_NE(r.out.find("Tonal balance"), std::string::npos) << r.out;

    // The demo is the same on every run.
    fs::rename(dir / "tarvik-demo.wav", dir / "first.wav");
    ASSERT_EQ(Run("").exitCode, 0);
    EXPECT_EQ(Read(dir / "tarvik-demo.wav").samples, demo.samples);
}

// Bytes of a file.
std::string Bytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// A state file as the plug-in writes it: the 32-bit little-endian length, the text, the bypass word.
std::string StateFile(const std::string& text, int32_t lengthDelta = 0)
{
    const uint32_t n = static_cast<uint32_t>(static_cast<int32_t>(text.size()) + lengthDelta);
    std::string bytes{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                      static_cast<char>((n >> 16) & 0xff), static_cast<char>(n >> 24)};
    return bytes + text + std::string(4, '\0');
}

const std::string kGoodStateText =
    R"({"bandslevel":[-21.0,-28.0,-31.0,-36.0,-38.0,-42.0],"eqdata":[-1,-6.0,-4.0,-2.0,2.0,4.0,6.0],)"
    R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":0.0},)"
    R"({"name":"EQ Amount","value":100.0},{"name":"High pass","value":20.0}],"version":"1.1.2"})";

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

// A state no analysis gives: every band at +48 dB with "Dark - Bright" fully bright, which would
// turn a track at full scale into one 100 dB louder.
const std::string kEveryBandAt48Text =
    Replaced(Replaced(kGoodStateText, "[-1,-6.0,-4.0,-2.0,2.0,4.0,6.0]", "[-1,48.0,48.0,48.0,48.0,48.0,48.0]"),
             R"("Dark - Bright","value":0.0)", R"("Dark - Bright","value":100.0)");

// Damaged input is an error (exit 1, how far it could be read and what the header declares,
// nothing written); what has no exact length (Ogg and MPEG estimates, the placeholder sizes of
// tools that write to a stream) is read as far as it goes, as are undamaged files of every format.
// What follows the audio the header declares is never played, whatever a decoder makes of it.
enum class Damage
{
    None,
    Cut,           // the file's last 40 % gone
    CutNearTheEnd, // the file's last 100 bytes gone (libsndfile opens a CAF file cut so little)
    Garbage,       // 64 KiB of noise over the middle of the file
    UnknownSizes,  // the container's sizes 0xFFFFFFFF, as a tool writing to a pipe leaves them
    ZeroSizes,     // the same with sizes 0 (and no frame count)
    TrailingChunk, // a well-formed chunk of noise after the data, the container's size grown to hold it
    TrailingBytes, // 8000 bytes of noise appended
    OddChunkCut,   // a WAV with an odd-sized LIST chunk (and its pad byte) before the data, cut
};

bool Trails(Damage damage) { return damage == Damage::TrailingChunk || damage == Damage::TrailingBytes; }

struct DamageCase
{
    const char* name;
    const char* file;
    int format;
    Damage damage;
    const char* declared; // for a damaged file: the header's length as the message gives it
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class HostDamagedInput : public HostProgram, public testing::WithParamInterface<DamageCase>
{};

// Overwrites bytes of a file at an offset.
void Patch(const fs::path& path, size_t at, const std::string& bytes)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Little- or big-endian bytes of a number.
std::string Number(uint64_t value, int bytes, bool bigEndian)
{
    std::string text(static_cast<size_t>(bytes), '\0');
    for (int i = 0; i < bytes; ++i)
        text[static_cast<size_t>(bigEndian ? bytes - 1 - i : i)] = static_cast<char>(value >> (8 * i));
    return text;
}

std::string Noise(size_t bytes)
{
    std::mt19937 random(11);
    std::string noise(bytes, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    return noise;
}

// A chunk of noise after a WAV's, W64's or CAF's data, the outer size (if any) grown to hold it.
void AppendChunk(const fs::path& path)
{
    std::string bytes = Bytes(path);
    const std::string body = Noise(8000);
    if (bytes.rfind("RIFF", 0) == 0)
    {
        bytes += "junk" + Number(body.size(), 4, false) + body;
        bytes.replace(4, 4, Number(bytes.size() - 8, 4, false));
    }
    else if (bytes.rfind("riff", 0) == 0) // W64: a GUID, then a size counting its 24-byte header
    {
        bytes += std::string("junk\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16) +
                 Number(24 + body.size(), 8, false) + body;
        bytes.replace(16, 8, Number(bytes.size(), 8, false));
    }
    else if (bytes.rfind("caff", 0) == 0)
        bytes += "free" + Number(body.size(), 8, true) + body;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An odd-sized LIST chunk and its pad byte put before a WAV's data chunk, the RIFF size grown.
void InsertOddChunk(const fs::path& path)
{
    std::string bytes = Bytes(path);
    const std::string list = "LIST" + Number(15, 4, false) + "INFOINAM" + Number(3, 4, false) + "abc" + '\0';
    bytes.insert(bytes.find("data", 12), list);
    bytes.replace(4, 4, Number(bytes.size() - 8, 4, false));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void Damaged(const fs::path& path, Damage damage)
{
    const std::string bytes = Bytes(path);
    const auto sizeAfter = [&](const char* id) { return bytes.find(id, 12) + 4; };
    switch (damage)
    {
    case Damage::TrailingChunk:
        AppendChunk(path);
        break;
    case Damage::TrailingBytes:
        std::ofstream(path, std::ios::binary | std::ios::app) << Noise(8000);
        break;
    case Damage::OddChunkCut:
        InsertOddChunk(path);
        fs::resize_file(path, fs::file_size(path) * 6 / 10);
        break;
    case Damage::None:
        break;
    case Damage::Cut:
        fs::resize_file(path, bytes.size() * 6 / 10);
        break;
    case Damage::CutNearTheEnd:
        fs::resize_file(path, bytes.size() - 100);
        break;
    case Damage::Garbage:
        Patch(path, bytes.size() / 2 - 65536 / 2, Noise(65536));
        break;
    case Damage::UnknownSizes:
    case Damage::ZeroSizes:
    {
        const std::string size(4, damage == Damage::UnknownSizes ? '\xff' : '\0');
        if (bytes.rfind(".snd", 0) == 0)
            Patch(path, 8, size);
        else if (bytes.rfind("FORM", 0) == 0)
        {
            Patch(path, 4, size);
            Patch(path, sizeAfter("COMM") + 6, std::string(4, '\0')); // no frame count
        }
        else
        {
            Patch(path, 4, size);
            Patch(path, sizeAfter("data"), size);
        }
        break;
    }
    }
}

TEST_P(HostDamagedInput, IsAnErrorOnlyWhenTheHeaderIsExact)
{
    const DamageCase& c = GetParam();
    ASSERT_TRUE(Write(dir / c.file, Track(48000, 2, 8., true), c.format));
    const Audio whole = Read(dir / c.file);
    Damaged(dir / c.file, c.damage);
    const Audio readable = Read(dir / c.file); // what libsndfile decodes of it

    const Result r = Run(std::string("--json ") + c.file + " out.wav");
    if (c.declared)
    {
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("is damaged: its audio can be read only up to ")), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("but its header declares ") + c.declared), std::string::npos) << r.err;
        std::vector<std::string> unchanged{"err.txt", c.file, "out.txt"};
        std::sort(unchanged.begin(), unchanged.end());
        EXPECT_EQ(Listing(), unchanged);
        return;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json report = Report(r);
    if (Trails(c.damage))
    {
        // The run reads the declared audio, whatever libsndfile decodes after it.
        double peak = 0.;
        for (double x : whole.samples)
            peak = std::max(peak, std::fabs(x));
        EXPECT_EQ(report["input"]["frames"], 8 * 48000);
        EXPECT_EQ(Read(dir / "out.wav").Frames(), 8 * 48000);
        EXPECT_EQ(report["levels"]["input"]["non_finite_samples"], 0);
        EXPECT_NEAR(report["levels"]["input"]["sample_peak_dbfs"].get<double>(), 20. * std::log10(peak), 0.006);
        return;
    }
    EXPECT_EQ(report["input"]["frames"], readable.Frames());
    EXPECT_EQ(Read(dir / "out.wav").Frames(), readable.Frames());
    if (c.damage == Damage::None)
    {
        EXPECT_GE(readable.Frames(), 8 * 48000); // ADPCM fills its last block
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostDamagedInput,
    testing::Values(
        DamageCase{"WavCut", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Damage::Cut, "0:08.0 (384000 frames)"},
        DamageCase{"FloatWavexCut", "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, Damage::Cut, "0:08.0"},
        DamageCase{"Rf64Cut", "a.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, Damage::Cut, "0:08.0"},
        DamageCase{"AiffCut", "a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, Damage::Cut, "0:08.0"},
        DamageCase{"AuCut", "a.au", SF_FORMAT_AU | SF_FORMAT_ULAW, Damage::Cut, "0:08.0"},
        DamageCase{"FlacCut", "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Damage::Cut, "0:08.0"},
        DamageCase{"FlacGarbage", "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, Damage::Garbage, "0:08.0"},
        DamageCase{"W64Cut", "a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, Damage::Cut, "0:08.0 (384000 frames)"},
        DamageCase{"CafCut", "a.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, Damage::Cut, "0:08.0 (384000 frames)"},
        DamageCase{"CafCutNearTheEnd", "a.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, Damage::CutNearTheEnd,
                   "0:08.0 (384000 frames)"},
        DamageCase{"AlacCafCutNearTheEnd", "a.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, Damage::CutNearTheEnd, "0:08.0"},
        DamageCase{"WavWithAnOddChunkCut", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Damage::OddChunkCut, "0:08.0"},
        DamageCase{"FloatW64TrailingChunk", "a.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, Damage::TrailingChunk, nullptr},
        DamageCase{"W64TrailingBytes", "a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, Damage::TrailingBytes, nullptr},
        DamageCase{"FloatCafTrailingChunk", "a.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, Damage::TrailingChunk, nullptr},
        DamageCase{"CafTrailingBytes", "a.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, Damage::TrailingBytes, nullptr},
        DamageCase{"FloatWavTrailingChunk", "a.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, Damage::TrailingChunk, nullptr},
        DamageCase{"Wav", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Damage::None, nullptr},
        DamageCase{"Rf64", "a.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, Damage::None, nullptr},
        DamageCase{"Aifc", "a.aifc", SF_FORMAT_AIFF | SF_FORMAT_ALAW, Damage::None, nullptr},
        DamageCase{"Flac", "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, Damage::None, nullptr},
        DamageCase{"ImaAdpcmWav", "a.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, Damage::None, nullptr},
        DamageCase{"MsAdpcmWav", "a.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, Damage::None, nullptr},
        DamageCase{"Caf", "a.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, Damage::None, nullptr},
        DamageCase{"AlacCaf", "a.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, Damage::None, nullptr},
        DamageCase{"W64", "a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, Damage::None, nullptr},
        DamageCase{"Ogg", "a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, Damage::None, nullptr},
        DamageCase{"Opus", "a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, Damage::None, nullptr},
        DamageCase{"Mp3", "a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, Damage::None, nullptr},
        DamageCase{"OggCutIsAnEstimate", "a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, Damage::Cut, nullptr},
        DamageCase{"Mp3CutIsAnEstimate", "a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, Damage::Cut, nullptr},
        DamageCase{"StreamedWavUnknownSizes", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, Damage::UnknownSizes, nullptr},
        DamageCase{"StreamedAiffNoFrameCount", "a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, Damage::ZeroSizes, nullptr},
        DamageCase{"StreamedAuUnknownSize", "a.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, Damage::UnknownSizes, nullptr}),
    [](const testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// Read through a pipe, a file has no length to hold it to: a cut file is read as far as it goes.
TEST_F(HostProgram, ACutFileThroughAPipeIsReadAsFarAsItGoes)
{
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 4., false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    Damaged(dir / "in.wav", Damage::Cut);
    const Result r = Run("-q /dev/stdin out.wav", "cat in.wav | ");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Read(dir / "out.wav").Frames(), Read(dir / "in.wav").Frames());
}

// Inputs written byte by byte (layouts libsndfile does not write): 132300 frames of a 441 Hz tone
// at -6.02 dBFS, mono, 44.1 kHz, and after them, where a case puts any, full-scale bytes that are
// not audio. Each is run as a file and through a pipe.
constexpr int64_t kCraftedFrames = 132300;
constexpr const char* kNotThroughAPipe = "can be read only from a regular file, not through a pipe";

double CraftedTone(int64_t i) { return 0.5 * std::sin(2. * M_PI * 441. * static_cast<double>(i) / 44100.); }

// The tone in 16-bit (bits 16) or unsigned 8-bit (bits 8) little-endian samples.
std::string ToneSamples(int bits)
{
    std::string bytes;
    for (int64_t i = 0; i < kCraftedFrames; ++i)
        bytes += bits == 8 ? Number(static_cast<uint64_t>(std::lround(128. + 127. * CraftedTone(i))), 1, false)
                           : Number(static_cast<uint64_t>(std::lround(32767. * CraftedTone(i))), 2, false);
    return bytes;
}

const std::string kFullScale(8000, '\x7f');

// A WAVEFORMATEX body (PCM 1, float 3, A-law 6, u-law 7); with extensible, the same code as the
// sub-format of a WAVEFORMATEXTENSIBLE.
std::string FormatBody(int code, int bits, bool extensible = false)
{
    const int align = bits / 8;
    std::string body = Number(extensible ? 0xFFFE : static_cast<uint64_t>(code), 2, false) + Number(1, 2, false) +
                       Number(44100, 4, false) + Number(44100 * align, 4, false) + Number(align, 2, false) +
                       Number(bits, 2, false);
    if (extensible)
        body += Number(22, 2, false) + Number(bits, 2, false) + Number(4, 4, false) + Number(code, 4, false) +
                std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
    return body;
}

// W64: chunks named by GUIDs, sizes counting the 24-byte chunk header, bodies padded to 8 bytes.
std::string W64Chunk(const char* name, const std::string& body, std::optional<uint64_t> size = std::nullopt)
{
    const std::string chunk = std::string(name, 4) +
                              std::string("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12) +
                              Number(size.value_or(24 + body.size()), 8, false) + body;
    return chunk + std::string((8 - chunk.size() % 8) % 8, '\0');
}

std::string W64File(const std::string& chunks)
{
    const std::string riff("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16);
    const std::string wave("wave\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 16);
    return riff + Number(40 + chunks.size(), 8, false) + wave + chunks;
}

// A 16-bit W64 whose data chunk declares dataSize (with its header) and is followed by noise.
std::string W64DataSize(uint64_t dataSize)
{
    return W64File(W64Chunk("fmt ", FormatBody(1, 16)) + W64Chunk("data", "", dataSize) + ToneSamples(16) + kFullScale);
}

// An 8-bit W64 (PCM, A-law or u-law) whose data chunk declares 2^63 bytes more than it holds.
std::string W64Huge(int code)
{
    const uint64_t size = (uint64_t{1} << 63) + 24 + kCraftedFrames;
    return W64File(W64Chunk("fmt ", FormatBody(code, 8)) + W64Chunk("data", ToneSamples(8), size) +
                   W64Chunk("junk", kFullScale));
}

// A W64 with an odd-sized chunk (and its padding) between the format and the data, the last 40 %
// of the file gone.
std::string W64OddChunkCut()
{
    const std::string whole = W64File(W64Chunk("fmt ", FormatBody(1, 16)) + W64Chunk("junk", "thirteen char") +
                                      W64Chunk("data", ToneSamples(16)));
    return whole.substr(0, whole.size() * 6 / 10);
}

// RF64, 8-bit: its ds64 chunk declares 2^63 bytes more data than the file holds.
std::string Rf64Huge()
{
    const std::string ds64 = "ds64" + Number(28, 4, false) + Number(0, 8, false) +
                             Number((uint64_t{1} << 63) + kCraftedFrames, 8, false) + Number(kCraftedFrames, 8, false) +
                             Number(0, 4, false);
    const std::string fmt = "fmt " + Number(16, 4, false) + FormatBody(1, 8);
    return "RF64" + Number(0xFFFFFFFF, 4, false) + "WAVE" + ds64 + fmt + "data" + Number(0xFFFFFFFF, 4, false) +
           ToneSamples(8) + "junk" + Number(kFullScale.size(), 4, false) + kFullScale;
}

// CAF: big-endian, 16-bit little-endian samples; chunk sizes signed, no padding. The data chunk
// declares dataSize (with its edit count); an odd-sized chunk goes before it when given.
std::string CafFile(uint64_t dataSize, const std::string& oddChunk = {})
{
    std::string desc = Number(0x40E5888000000000, 8, true) + "lpcm" + Number(2, 4, true) + Number(2, 4, true) +
                       Number(1, 4, true) + Number(1, 4, true) + Number(16, 4, true);
    return "caff" + Number(0x00010000, 4, true) + "desc" + Number(desc.size(), 8, true) + desc +
           (oddChunk.empty() ? "" : "free" + Number(oddChunk.size(), 8, true) + oddChunk) + "data" +
           Number(dataSize, 8, true) + Number(0, 4, true) + ToneSamples(16);
}

std::string CafOddChunkCut()
{
    const std::string whole = CafFile(4 + 2 * kCraftedFrames, "odd");
    return whole.substr(0, whole.size() * 6 / 10);
}

std::string WavTrailingChunk()
{
    const std::string body = "WAVE" + ("fmt " + Number(16, 4, false) + FormatBody(1, 16)) + "data" +
                             Number(2 * kCraftedFrames, 4, false) + ToneSamples(16) + "junk" +
                             Number(kFullScale.size(), 4, false) + kFullScale;
    return "RIFF" + Number(body.size(), 4, false) + body;
}

// How a run ends: exit 0 with the frames played, or exit 1 saying so.
struct Outcome
{
    int exitCode;
    const char* says; // a part of the error, for exit 1
};
constexpr Outcome kPlaysTheTone{0, nullptr};

struct CraftedCase
{
    const char* name;
    const char* file;
    std::string (*bytes)();
    Outcome asFile;
    Outcome piped;
};

void PrintTo(const CraftedCase& c, std::ostream* os) { *os << c.name; }

class HostCraftedInput : public HostProgram, public testing::WithParamInterface<CraftedCase>
{};

// Nothing past the audio a header declares is played, as a file or through a pipe: an input is
// refused whole (nothing written) or plays exactly the tone.
TEST_P(HostCraftedInput, PlaysOnlyTheDeclaredAudioOrIsRefused)
{
    const CraftedCase& c = GetParam();
    std::ofstream(dir / c.file, std::ios::binary) << c.bytes();
    for (const bool piped : {false, true})
    {
        SCOPED_TRACE(piped ? "through a pipe" : "as a file");
        const Outcome& expected = piped ? c.piped : c.asFile;
        const Result r = piped ? Run("--json /dev/stdin out.wav", std::string("cat ") + c.file + " | ")
                               : Run(std::string("--json ") + c.file + " out.wav");
        if (expected.exitCode != 0)
        {
            EXPECT_EQ(r.exitCode, expected.exitCode) << r.err;
            EXPECT_NE(r.err.find(expected.says), std::string::npos) << r.err;
            std::vector<std::string> unchanged{"err.txt", c.file, "out.txt"};
            std::sort(unchanged.begin(), unchanged.end());
            EXPECT_EQ(Listing(), unchanged);
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const nlohmann::json report = Report(r);
        EXPECT_EQ(report["input"]["frames"], kCraftedFrames);
        EXPECT_EQ(Read(dir / "out.wav").Frames(), kCraftedFrames);
        EXPECT_NEAR(report["levels"]["input"]["sample_peak_dbfs"].get<double>(), -6.02, 0.01);
        fs::remove(dir / "out.wav");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostCraftedInput,
    testing::Values(
        CraftedCase{"WavTrailingChunk", "a.wav", WavTrailingChunk, kPlaysTheTone, kPlaysTheTone},
        CraftedCase{"W64TrailingChunk",
                    "a.w64",
                    [] {
                        return W64File(W64Chunk("fmt ", FormatBody(1, 16)) + W64Chunk("data", ToneSamples(16)) +
                                       W64Chunk("junk", kFullScale));
                    },
                    kPlaysTheTone,
                    {1, kNotThroughAPipe}},
        CraftedCase{
            "W64DataSize0",
            "a.w64",
            [] { return W64DataSize(0); },
            {1, "is damaged: its data chunk declares a size of 0 bytes, less than the chunk's own 24-byte header"},
            {1, kNotThroughAPipe}},
        CraftedCase{"W64DataSize8",
                    "a.w64",
                    [] { return W64DataSize(8); },
                    {1, "is damaged: its data chunk declares a size of 8 bytes"},
                    {1, kNotThroughAPipe}},
        CraftedCase{
            "W64DataSize24", "a.w64", [] { return W64DataSize(24); }, {1, "holds no audio"}, {1, kNotThroughAPipe}},
        CraftedCase{
            "W64U8Huge",
            "a.w64",
            [] { return W64Huge(1); },
            {1, "is damaged: its header declares 9223372036854908108 bytes of audio, a length no file can hold"},
            {1, kNotThroughAPipe}},
        CraftedCase{"W64AlawHuge",
                    "a.w64",
                    [] { return W64Huge(6); },
                    {1, "9223372036854908108 bytes of audio"},
                    {1, kNotThroughAPipe}},
        CraftedCase{"W64UlawHuge",
                    "a.w64",
                    [] { return W64Huge(7); },
                    {1, "9223372036854908108 bytes of audio"},
                    {1, kNotThroughAPipe}},
        CraftedCase{"Rf64U8Huge", "a.rf64", Rf64Huge, {1, "9223372036854908108 bytes of audio"}, {1, kNotThroughAPipe}},
        CraftedCase{"CafNegativeDataSize",
                    "a.caf",
                    [] { return CafFile(~uint64_t{0} - 1); },
                    {1, "is damaged: its data chunk declares a size of -2 bytes"},
                    {1, kNotThroughAPipe}},
        CraftedCase{"CafHugeDataSize",
                    "a.caf",
                    [] { return CafFile(uint64_t{1} << 62); },
                    {1, "but its header declares 871444825855:30.9 (2305843009213693950 frames)"},
                    {1, kNotThroughAPipe}},
        CraftedCase{"ExtensibleFloatW64",
                    "a.w64",
                    [] {
                        std::string samples;
                        for (int64_t i = 0; i < kCraftedFrames; ++i)
                        {
                            const float x = static_cast<float>(CraftedTone(i));
                            uint32_t bits = 0;
                            std::memcpy(&bits, &x, 4);
                            samples += Number(bits, 4, false);
                        }
                        return W64File(W64Chunk("fmt ", FormatBody(3, 32, true)) + W64Chunk("data", samples));
                    },
                    {1, "its format chunk declares floating-point samples (in the extensible layout), which "
                        "libsndfile reads as integers"},
                    {1, kNotThroughAPipe}},
        CraftedCase{"ExtensibleUlawW64",
                    "a.w64",
                    [] { return W64File(W64Chunk("fmt ", FormatBody(7, 8, true)) + W64Chunk("data", ToneSamples(8))); },
                    {1, "its format chunk declares u-law samples"},
                    {1, kNotThroughAPipe}},
        CraftedCase{"W64WithAnOddChunkCut",
                    "a.w64",
                    W64OddChunkCut,
                    {1, "is damaged: its audio can be read only up to 0:01.8 (79351 frames), but its header declares "
                        "0:03.0 (132300 frames)"},
                    {1, kNotThroughAPipe}},
        CraftedCase{"CafWithAnOddChunkCut",
                    "a.caf",
                    CafOddChunkCut,
                    {1, "but its header declares 0:03.0 (132300 frames)"},
                    {1, kNotThroughAPipe}}),
    [](const testing::TestParamInfo<CraftedCase>& info) { return info.param.name; });

// Twenty runs of one file give the same bytes; the equalisation begins on the block after the
// one that handed the pass to the analysis, found here by driving the plug-in directly.
TEST_F(HostProgram, SameOutputEveryRunEqualisedFromTheBlockAfterTheHandOver)
{
    const Audio in = Track(44100, 2, 6., true);
    ASSERT_TRUE(Write(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    constexpr int kBlock = 300;

    auto plug = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
    iplug::HostDriver host(*plug);
    ASSERT_TRUE(host.Setup(44100, kBlock, 2));
    std::vector<std::vector<double>> planar(2, std::vector<double>(static_cast<size_t>(in.Frames())));
    for (sf_count_t i = 0; i < in.Frames(); ++i)
        for (size_t c = 0; c < 2; ++c)
            planar[c][static_cast<size_t>(i)] = in.samples[static_cast<size_t>(i * 2) + c];
    std::vector<double> left(kBlock), right(kBlock);
    double* outs[] = {left.data(), right.data()};
    int64_t handOverEnd = -1;
    for (int64_t at = 0; at < in.Frames() && handOverEnd < 0; at += kBlock)
    {
        const int n = static_cast<int>(std::min<int64_t>(kBlock, in.Frames() - at));
        const double* ins[] = {planar[0].data() + at, planar[1].data() + at};
        ASSERT_TRUE(plug->GetEngine().isLearning());
        host.PlayBlock(ins, outs, n);
        // The block that hands over: the analysis runs, or has already ended.
        if (plug->GetEngine().isAnalysisRunning() || !plug->GetEngine().isLearning())
            handOverEnd = at + n;
    }
    ASSERT_GT(handOverEnd, 0) << "the track is long enough to learn";
    ASSERT_TRUE(testkit::waitUntil([&] { return !plug->GetEngine().isAnalysisRunning(); }));

    std::string first;
    for (int run = 0; run < 20; ++run)
    {
        const Result r = Run("--json -b 300 in.wav out.wav");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string bytes = Bytes(dir / "out.wav");
        if (run == 0)
        {
            first = bytes;
            EXPECT_EQ(Report(r)["equalised_from_frame"], handOverEnd) << r.out;
        }
        else
            ASSERT_EQ(bytes, first) << "run " << run;
    }

    // Unchanged up to the end of the hand-over block, equalised from the next sample on.
    const Audio stored = Read(dir / "in.wav"), out = Read(dir / "out.wav");
    ASSERT_EQ(out.Frames(), stored.Frames());
    const auto firstChange = std::mismatch(stored.samples.begin(), stored.samples.end(), out.samples.begin()).first;
    EXPECT_EQ((firstChange - stored.samples.begin()) / 2, handOverEnd);
}

TEST_F(HostProgram, LearnFirstEqualisesTheWholeOutputTheSameEveryRun)
{
    const Audio in = Track(44100, 2, 5., true);
    ASSERT_TRUE(Write(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    std::string first;
    for (int run = 0; run < 5; ++run)
    {
        const Result r = Run("--json -l in.wav out.wav");
        const nlohmann::json report = Report(r);
        EXPECT_EQ(report["equalised_from_frame"], 0) << r.out;
        if (run == 0)
            first = Bytes(dir / "out.wav");
        else
            ASSERT_EQ(Bytes(dir / "out.wav"), first) << "run " << run;
    }
    const Audio out = Read(dir / "out.wav");
    EXPECT_LT(HighEnergy(out, 0), 0.5 * HighEnergy(in, 0));
}

// A file that starts quietly (-57 dBFS) and ends loud: with --learn-first the written pass plays as
// --load-state with what the first pass learned plays the file, from its first sample. Nothing of
// the loud end the first pass heard leaks into the quiet start, and no fade from the input starts it.
TEST_F(HostProgram, LearnFirstWritesWhatTheLearnedStateWrites)
{
    constexpr int kRate = 44100;
    Audio in = Track(kRate, 2, 8., false);
    const size_t quiet = 2 * kRate * 2;
    double peak = 0.0;
    for (size_t i = 0; i < quiet; ++i)
        peak = std::max(peak, std::fabs(in.samples[i]));
    for (size_t i = 0; i < quiet; ++i)
        in.samples[i] *= std::pow(10.0, -57.0 / 20.0) / peak;
    ASSERT_TRUE(Write(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_DOUBLE));
    for (const std::string blocks : {"", "-b 300 "})
    {
        SCOPED_TRACE(blocks);
        const nlohmann::json report = Report(Run("--json " + blocks + "-l --save-state learned.state in.wav l.wav"));
        ASSERT_EQ(report["learned_in_pass"], 1);
        ASSERT_EQ(Run("-q " + blocks + "--load-state learned.state in.wav s.wav").exitCode, 0);
        const Audio learnFirst = Read(dir / "l.wav"), loaded = Read(dir / "s.wav");
        ASSERT_EQ(learnFirst.samples.size(), in.samples.size());
        ASSERT_EQ(loaded.samples.size(), in.samples.size());
        double largest = 0.0;
        for (size_t i = 0; i < in.samples.size(); ++i)
            largest = std::max(largest, std::fabs(learnFirst.samples[i] - loaded.samples[i]));
        std::printf("blocks '%s': first output sample %.3g with --learn-first, %.3g with --load-state (input %.3g); "
                    "largest difference %.3g\n",
                    blocks.c_str(), learnFirst.samples[0], loaded.samples[0], in.samples[0], largest);
        EXPECT_LT(largest, 1e-6);
    }
}

// A float WAV in the extensible layout, with no PEAK chunk (which carries the time of writing).
TEST_F(HostProgram, FloatWavHeaderIsExtensibleWithoutAPeakChunk)
{
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 0.5, false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_EQ(Run("in.wav out.wav").exitCode, 0);
    const std::string bytes = Bytes(dir / "out.wav");
    ASSERT_GT(bytes.size(), 44u);
    EXPECT_EQ(bytes.substr(12, 4), "fmt ");
    EXPECT_EQ(static_cast<uint8_t>(bytes[16]), 40) << "fmt size with the extension";
    EXPECT_EQ(static_cast<uint8_t>(bytes[20]), 0xfe) << "WAVE_FORMAT_EXTENSIBLE";
    EXPECT_EQ(static_cast<uint8_t>(bytes[21]), 0xff);
    EXPECT_EQ(bytes.find("PEAK"), std::string::npos);
}

// Output names: the extension chooses among the formats libsndfile writes; anything else is
// refused before any work, with the list, and leaves nothing behind.
struct ExtensionCase
{
    const char* name;
    const char* output;
    int exitCode;
    const char* message; // in stderr (refusals)
    int expectedMajor;   // of the written file (successes)
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class HostExtensions : public HostProgram, public testing::WithParamInterface<ExtensionCase>
{};

TEST_P(HostExtensions, ChoosesOrRefuses)
{
    const ExtensionCase& c = GetParam();
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 1., false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const Result r = Run(std::string("in.wav ") + c.output);
    ASSERT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode != 0)
    {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Listing(), (std::vector<std::string>{"err.txt", "in.wav", "out.txt"}));
        return;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open((dir / c.output).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.expectedMajor);
}

INSTANTIATE_TEST_SUITE_P(Table, HostExtensions,
                         testing::Values(ExtensionCase{"Unknown", "out.xyz", 1, ".flac, ", 0},
                                         ExtensionCase{"UnknownListsWav", "out.xyz", 1, ".wav", 0},
                                         ExtensionCase{"OpusAtARateItRefuses", "out.opus", 1, "Opus only supports", 0},
                                         ExtensionCase{"Flac", "out.flac", 0, "", SF_FORMAT_FLAC},
                                         ExtensionCase{"UpperCaseAiff", "out.AIF", 0, "", SF_FORMAT_AIFF},
                                         ExtensionCase{"FloatWavIsExtensible", "out.wav", 0, "", SF_FORMAT_WAVEX},
                                         ExtensionCase{"NoExtensionIsTheInputsContainer", "out", 0, "",
                                                       SF_FORMAT_WAVEX}),
                         [](const testing::TestParamInfo<ExtensionCase>& info) { return info.param.name; });

// State files the plug-in cannot take whole are errors: exit 1, what was wrong, nothing written
// (not even the demo).
struct StateCase
{
    const char* name;
    std::string bytes;
    const char* message;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

// --load-state plays at the state's settings from the first sample: the output equals that of the
// same state on a second of silence followed by the input, with the silence cut off; in the
// default blocks and in short ones. (Before, the bands glided from their designs' defaults.)
TEST_F(HostProgram, LoadedStatePlaysFromTheFirstSampleAsAfterASilentWarmUp)
{
    const std::string text =
        Replaced(Replaced(Replaced(kGoodStateText, "[-1,-6.0", "[120.0,-9.0"), "[-21.0,", "[-18.0,"), "\"value\":20.0",
                 "\"value\":120.0");
    std::ofstream(dir / "s.state", std::ios::binary) << StateFile(text);
    const Audio in = Track(44100, 2, 1.0, false);
    Audio warmUp{44100, 2, std::vector<double>(2 * 44100, 0.0)};
    warmUp.samples.insert(warmUp.samples.end(), in.samples.begin(), in.samples.end());
    ASSERT_TRUE(Write(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_DOUBLE));
    ASSERT_TRUE(Write(dir / "warm.wav", warmUp, SF_FORMAT_WAV | SF_FORMAT_DOUBLE));
    for (const std::string blocks : {"", "-b 64 "})
    {
        SCOPED_TRACE(blocks);
        ASSERT_EQ(Run("-q " + blocks + "--load-state s.state in.wav out.wav").exitCode, 0);
        ASSERT_EQ(Run("-q " + blocks + "--load-state s.state warm.wav warm-out.wav").exitCode, 0);
        const Audio direct = Read(dir / "out.wav"), warmed = Read(dir / "warm-out.wav");
        ASSERT_EQ(direct.samples.size() + 2 * 44100, warmed.samples.size());
        double largest = 0.0;
        for (size_t i = 0; i < direct.samples.size(); ++i)
            largest = std::max(largest, std::fabs(direct.samples[i] - warmed.samples[2 * 44100 + i]));
        EXPECT_LT(largest, 1e-6);
    }
}

class HostStateFiles : public HostProgram, public testing::WithParamInterface<StateCase>
{};

TEST_P(HostStateFiles, RefusedBeforeAnythingIsWritten)
{
    const StateCase& c = GetParam();
    std::ofstream(dir / "bad.state", std::ios::binary) << c.bytes;
    for (const std::string args : {"--load-state bad.state", "--load-state bad.state -l --save-state s.state"})
    {
        const Result r = Run(args);
        EXPECT_EQ(r.exitCode, 1) << args;
        EXPECT_NE(r.err.find("cannot be loaded: " + std::string(c.message)), std::string::npos) << r.err;
        EXPECT_EQ(Listing(), (std::vector<std::string>{"bad.state", "err.txt", "out.txt"})) << args;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostStateFiles,
    testing::Values(
        StateCase{"NaNLiteral", StateFile(Replaced(kGoodStateText, "-6.0", "NaN")),
                  "its text is not a state the plug-in can use"},
        StateCase{"HugeExponent", StateFile(Replaced(kGoodStateText, "-6.0", "1e400")),
                  "its text is not a state the plug-in can use"},
        StateCase{"InvalidUtf8", StateFile(Replaced(kGoodStateText, "Reset", "Re\xff\xfeset")),
                  "its text is not a state the plug-in can use"},
        StateCase{"TopLevelArray", StateFile("[" + kGoodStateText + "]"),
                  "its text is not a state the plug-in can use"},
        StateCase{"GainsNotNumbers", StateFile(Replaced(kGoodStateText, "-6.0", "\"-6\"")),
                  "its text is not a state the plug-in can use"},
        StateCase{"EveryBandAt48dB", StateFile(kEveryBandAt48Text), "its text is not a state the plug-in can use"},
        StateCase{"ALevelAboveZeroLufs", StateFile(Replaced(kGoodStateText, "-21.0", "6.0")),
                  "its text is not a state the plug-in can use"},
        StateCase{"LengthOneByteShort", StateFile(kGoodStateText, -1), "its text is not a state the plug-in can use"},
        StateCase{"LengthOneByteLong", StateFile(kGoodStateText, 5), "it is shorter than its length field"},
        StateCase{"BypassWordMissing", StateFile(kGoodStateText).substr(0, 4 + kGoodStateText.size()),
                  "the bypass setting after the state is missing"},
        StateCase{"EightZeroBytes", std::string(8, '\0'), "it does not begin as a state"},
        StateCase{"TwoBytes", std::string("{}"), "it is too short"}),
    [](const testing::TestParamInfo<StateCase>& info) { return info.param.name; });

// State and preset files are read only when they are regular files within the bound; anything
// else is refused at once: a FIFO that no one writes to, an endless device, a file one byte over.
// The time-out only guards the test: a read that blocks fails it rather than hanging it.
TEST_F(HostProgram, StateAndPresetFilesAreRegularFilesReadWithABound)
{
    ASSERT_EQ(mkfifo((dir / "fifo.state").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.fxp").c_str(), 0600), 0);
    for (const char* big : {"big.state", "big.fxp"})
    {
        std::ofstream(dir / big).put('x');
        fs::resize_file(dir / big, 1024 * 1024 + 1);
    }
    const auto before = Listing();
    const struct
    {
        const char* args;
        const char* message;
    } cases[] = {
        {"--load-state fifo.state", "cannot read the state file 'fifo.state': it is not a regular file"},
        {"--load-preset fifo.fxp", "cannot read the preset file 'fifo.fxp': it is not a regular file"},
        {"--load-state /dev/zero", "cannot read the state file '/dev/zero': it is not a regular file"},
        {"--load-preset /dev/zero", "cannot read the preset file '/dev/zero': it is not a regular file"},
        {"--load-state big.state", "the state file 'big.state' is larger than 1024 KiB"},
        {"--load-preset big.fxp", "the preset file 'big.fxp' is larger than 1024 KiB"},
    };
    for (const auto& c : cases)
    {
        const Result r = Run(c.args, "timeout 60 ");
        EXPECT_EQ(r.exitCode, 1) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        auto after = before;
        after.insert(after.begin(), {"err.txt", "out.txt"});
        std::sort(after.begin(), after.end());
        EXPECT_EQ(Listing(), after) << c.args;
    }
}

// A state round trip: what one run learned, the next plays from its first sample.
TEST_F(HostProgram, ALoadedStateEqualisesFromTheStart)
{
    std::ofstream(dir / "good.state", std::ios::binary) << StateFile(kGoodStateText);
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 1, 1., false), SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const Result r = Run("--json --load-state good.state --save-state again.state in.wav out.wav");
    const nlohmann::json report = Report(r);
    EXPECT_EQ(report["equalised_from_frame"], 0) << r.out;
    EXPECT_EQ(report["bands"][5]["learned_db"], 6.0);
    EXPECT_EQ(LearnedGains(dir / "again.state"), (std::vector<double>{-6, -4, -2, 2, 4, 6}));
    const Audio in = Read(dir / "in.wav"), out = Read(dir / "out.wav");
    ASSERT_EQ(out.Frames(), in.Frames());
    EXPECT_NE(out.samples[0], in.samples[0]);
}

// Everything is checked before anything is written: each of these fails with its message and
// leaves the folder as it was.
struct UpFrontCase
{
    const char* name;
    const char* args;
    const char* message;
};

void PrintTo(const UpFrontCase& c, std::ostream* os) { *os << c.name; }

class HostChecksFirst : public HostProgram, public testing::WithParamInterface<UpFrontCase>
{};

TEST_P(HostChecksFirst, NothingWritten)
{
    const UpFrontCase& c = GetParam();
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 1., false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::ofstream(dir / "good.state", std::ios::binary) << StateFile(kGoodStateText);
    const std::string stateBefore = Bytes(dir / "good.state");
    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Listing(), (std::vector<std::string>{"err.txt", "good.state", "in.wav", "out.txt"}));
    EXPECT_EQ(Bytes(dir / "good.state"), stateBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostChecksFirst,
    testing::Values(
        UpFrontCase{"SaveStateIntoAMissingFolder", "--save-state no/such/s.state in.wav out.wav",
                    "cannot write the state file 'no/such/s.state': No such file or directory"},
        UpFrontCase{"SaveStateIntoAMissingFolderLearnFirst", "-l --save-state no/such/s.state in.wav out.wav",
                    "cannot write"},
        UpFrontCase{"OutputOverTheLoadedState", "--load-state good.state in.wav good.state",
                    "would overwrite the state file to load"},
        UpFrontCase{"OutputOverTheLoadedStateByAnotherName", "--load-state good.state in.wav ./x/../good.state",
                    "would overwrite the state file to load"},
        UpFrontCase{"StateOverTheOutput", "--save-state out.wav in.wav out.wav", "would overwrite the output"},
        UpFrontCase{"OutputIntoAMissingFolderLearnFirst", "-l in.wav no/such/out.wav", "cannot write"},
        UpFrontCase{"SaveStateIsAFolder", "--save-state . in.wav out.wav", "it is a folder"}),
    [](const testing::TestParamInfo<UpFrontCase>& info) { return info.param.name; });

// A name to write that is a symbolic link leading to no file is refused before any work, naming
// the link and where it leads; nothing is written, not even the demo, and the link stays. (Such a
// link failed only after the whole run, as "cannot write the output ''", and with --save-state
// left the audio written.)
struct DanglingLinkCase
{
    const char* name;
    const char* link;
    const char* target;
    const char* args;
    const char* message;
};

void PrintTo(const DanglingLinkCase& c, std::ostream* os) { *os << c.name; }

class HostDanglingLinks : public HostProgram, public testing::WithParamInterface<DanglingLinkCase>
{};

TEST_P(HostDanglingLinks, RefusedBeforeAnythingIsWritten)
{
    const DanglingLinkCase& c = GetParam();
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 1., false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    fs::create_symlink(c.target, dir / c.link);
    std::vector<std::string> expected = Listing();
    expected.insert(expected.end(), {"err.txt", "out.txt"});
    std::sort(expected.begin(), expected.end());

    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Listing(), expected);
    EXPECT_EQ(fs::read_symlink(dir / c.link), fs::path(c.target));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostDanglingLinks,
    testing::Values(
        DanglingLinkCase{"OutputIntoAMissingFolder", "out.wav", "nowhere/out.wav", "in.wav out.wav",
                         "cannot write the output 'out.wav': it is a symbolic link to 'nowhere/out.wav', which "
                         "leads to no file"},
        DanglingLinkCase{"OutputToAMissingFile", "out.wav", "gone.wav", "in.wav out.wav",
                         "cannot write the output 'out.wav': it is a symbolic link to 'gone.wav'"},
        DanglingLinkCase{"OutputLinkedToItself", "self.wav", "self.wav", "in.wav self.wav",
                         "cannot write the output 'self.wav': it is a symbolic link to 'self.wav'"},
        DanglingLinkCase{"StateFile", "s.state", "gone.state", "--save-state s.state in.wav out.wav",
                         "cannot write the state file 's.state': it is a symbolic link to 'gone.state'"},
        DanglingLinkCase{"PresetFileLearnFirst", "p.fxp", "no/p.fxp", "-l --save-preset p.fxp in.wav out.wav",
                         "cannot write the preset file 'p.fxp': it is a symbolic link to 'no/p.fxp'"},
        DanglingLinkCase{"DemoOutput", "tarvik-demo-equalised.wav", "gone.wav", "",
                         "cannot write the output 'tarvik-demo-equalised.wav': it is a symbolic link"},
        DanglingLinkCase{"DemoInput", "tarvik-demo.wav", "gone.wav", "",
                         "cannot write the demo 'tarvik-demo.wav': it is a symbolic link"}),
    [](const testing::TestParamInfo<DanglingLinkCase>& info) { return info.param.name; });

// An output name that is a link to a file keeps the link and replaces the file it leads to.
TEST_F(HostProgram, AnOutputLinkToAFileIsKeptAndItsFileReplaced)
{
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 1., false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::ofstream(dir / "old.wav") << "old";
    fs::create_symlink("old.wav", dir / "out.wav");
    const Result r = Run("-q in.wav out.wav");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fs::read_symlink(dir / "out.wav"), fs::path("old.wav"));
    EXPECT_EQ(Read(dir / "old.wav").Frames(), 44100);
}

// A write that fails half way (here a file size limit) leaves no file at the output name, no
// temporary file, and an earlier output at that name untouched.
TEST_F(HostProgram, AFailedWriteLeavesNoPartialFile)
{
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 4., false), SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    for (const bool earlier : {false, true})
    {
        if (earlier)
            std::ofstream(dir / "out.wav") << "an earlier result";
        // 400 KiB: the output (1.4 MB) cannot be completed.
        const Result r = Run("in.wav out.wav", "trap '' XFSZ; ulimit -f 400; ");
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << r.err;
        if (earlier)
        {
            EXPECT_EQ(Listing(), (std::vector<std::string>{"err.txt", "in.wav", "out.txt", "out.wav"}));
            EXPECT_EQ(Bytes(dir / "out.wav"), "an earlier result");
        }
        else
            EXPECT_EQ(Listing(), (std::vector<std::string>{"err.txt", "in.wav", "out.txt"}));
    }
}

// Levels: the report's loudness against ffmpeg's EBU R128 meter, the true peak against the
// known peak of a sine between its samples, and a count of clipped samples that matches the
// float output of the same run.
TEST_F(HostProgram, ReportsLoudnessPeaksAndClipping)
{
    // A quarter-rate sine sampled 45 degrees off its peaks: samples at 0.7071 x, true peak x.
    Audio in{44100, 2, {}};
    const double amplitude = std::pow(10., -0.2 / 20.);
    for (int i = 0; i < 44100 * 4; ++i)
    {
        const double t = static_cast<double>(i) / 44100.;
        const double x =
            amplitude * (0.5 * std::sin(2. * M_PI * 11025. * t + M_PI / 4.) + 0.5 * std::sin(2. * M_PI * 150. * t));
        in.samples.push_back(x);
        in.samples.push_back(x);
    }
    ASSERT_TRUE(Write(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    // A state that boosts every band by 9 dB, each band read 9 dB below its target.
    std::string boost =
        Replaced(kGoodStateText, "[-21.0,-28.0,-31.0,-36.0,-38.0,-42.0]", "[-36.0,-41.0,-42.0,-43.0,-43.0,-45.0]");
    for (const char* gain : {"-6.0", "-4.0", "-2.0", "2.0", "4.0", "6.0"})
        boost = Replaced(boost, std::string(",") + gain, ",9.0");
    std::ofstream(dir / "boost.state", std::ios::binary) << StateFile(boost);
    const nlohmann::json flac = Report(Run("--json --load-state boost.state in.wav out.flac"));
    const Result floatRun = Run("--json --load-state boost.state in.wav out.wav");
    const nlohmann::json wav = Report(floatRun);

    const Audio out = Read(dir / "out.wav");
    int64_t over = 0;
    for (double x : out.samples)
        over += std::fabs(x) > 1.;
    ASSERT_GT(over, 0) << "the fixture boosts the track past full scale";
    EXPECT_EQ(flac["levels"]["output"]["samples_over_full_scale"], over);
    EXPECT_EQ(flac["output"]["clips_at_full_scale"], true);
    EXPECT_EQ(wav["output"]["clips_at_full_scale"], false);
    const Result flacRun = Run("--load-state boost.state in.wav out.flac");
    EXPECT_NE(flacRun.err.find("warning: " + std::to_string(over) +
                               " output samples were beyond full scale and "
                               "clipped"),
              std::string::npos)
        << flacRun.err;
    EXPECT_NE(floatRun.err.find(std::to_string(over) + " output samples are beyond full scale"), std::string::npos)
        << floatRun.err;

    // The input's true peak: the sum of the two sines peaks near amplitude; its samples lower.
    const double sampleDb = wav["levels"]["input"]["sample_peak_dbfs"].get<double>();
    const double trueDb = wav["levels"]["input"]["true_peak_dbtp"].get<double>();
    EXPECT_GT(trueDb, sampleDb + 0.5);
    EXPECT_NEAR(trueDb, -0.2, 0.3);

    // Integrated loudness of input and output against ffmpeg.
    for (const char* side : {"input", "output"})
    {
        const std::string file = std::string(side) == "input" ? "in.wav" : "out.wav";
        const std::string command = "cd '" + dir.string() + "' && ffmpeg -nostats -hide_banner -i " + file +
                                    " -af ebur128 -f null - 2>&1 | grep -A1 'Integrated loudness' | tail -1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[256] = {};
        const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        pclose(pipe);
        ASSERT_TRUE(got) << "ffmpeg measured nothing";
        double lufs = 0.;
        ASSERT_EQ(std::sscanf(line, " I: %lf LUFS", &lufs), 1) << line;
        EXPECT_NEAR(wav["levels"][side]["integrated_lufs"].get<double>(), lufs, 0.15) << side;
    }
}

// The text report's peak rows, on a quarter-rate sine sampled 45 degrees off its peaks: its
// samples reach 0.7071 of its amplitude (-9.0 dBFS), its true peak the amplitude (-6.0 dBTP).
// The output's rows are those of the JSON report, whose true peak is checked above.
TEST_F(HostProgram, TextReportPrintsTheTruePeak)
{
    Audio in{44100, 2, {}};
    for (int i = 0; i < 44100 * 4; ++i)
    {
        const double x = 0.5 * std::sin(M_PI / 2. * i + M_PI / 4.);
        in.samples.insert(in.samples.end(), {x, x});
    }
    ASSERT_TRUE(Write(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const Result text = Run("in.wav out.wav");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const nlohmann::json json = Report(Run("--json in.wav out.wav"));

    // The two columns (input, output) of the text report's row that starts with `label`.
    const auto row = [&](const std::string& label) {
        std::pair<double, double> values{NAN, NAN};
        const size_t at = text.out.find(label);
        if (at != std::string::npos)
            std::sscanf(text.out.c_str() + at + label.size(), "%lf %lf", &values.first, &values.second);
        return values;
    };
    const auto [trueIn, trueOut] = row("true peak (dBTP)");
    const auto [sampleIn, sampleOut] = row("sample peak (dBFS)");
    // The meter's 4x interpolation reads within 0.1 dB; the report prints one decimal.
    EXPECT_NEAR(trueIn, -6.0, 0.2) << text.out;
    EXPECT_NEAR(sampleIn, -9.0, 0.1) << text.out;
    const auto& levels = json["levels"];
    EXPECT_NEAR(trueOut, levels["output"]["true_peak_dbtp"].get<double>(), 0.051) << text.out;
    EXPECT_NEAR(sampleOut, levels["output"]["sample_peak_dbfs"].get<double>(), 0.051) << text.out;
}

// Pipes: read in one pass; audio to standard output with every word on standard error.
TEST_F(HostProgram, ReadsAndWritesPipes)
{
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 4., true), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_EQ(Run("-q in.wav file.wav").exitCode, 0);
    const std::string reference = Bytes(dir / "file.wav");

    const Result fromPipe = Run("/dev/stdin piped.wav", "cat in.wav | ");
    ASSERT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
    EXPECT_EQ(Read(dir / "piped.wav").samples, Read(dir / "file.wav").samples);

    // The default name beside the input is for regular files: a pipe or a device needs one given.
    for (const std::string prefix : {"cat in.wav | ", "cat in.wav | true | ", "< /dev/null ", "< in.wav "})
    {
        const Result unnamed = Run("/dev/stdin", prefix);
        EXPECT_EQ(unnamed.exitCode, 2) << prefix;
        EXPECT_NE(unnamed.err.find("'/dev/stdin' is not a regular file in a folder (a pipe, a device or a descriptor): "
                                   "name the output file"),
                  std::string::npos)
            << unnamed.err;
        EXPECT_FALSE(fs::exists("/dev/stdin-equalised"));
    }
    EXPECT_EQ(Run("/dev/zero").exitCode, 2);
    EXPECT_FALSE(fs::exists("/dev/zero-equalised"));

    const Result learnFromPipe = Run("-l /dev/stdin piped2.wav", "cat in.wav | ");
    EXPECT_EQ(learnFromPipe.exitCode, 1);
    EXPECT_NE(learnFromPipe.err.find("can be read only once"), std::string::npos) << learnFromPipe.err;
    EXPECT_FALSE(fs::exists(dir / "piped2.wav"));

    // Standard output a pipe: the audio alone goes through it, the report to standard error.
    const std::string command =
        "cd '" + dir.string() + "' && '" + kHost + "' in.wav /dev/stdout 2> text.txt | cat > piped-out.wav";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Bytes(dir / "piped-out.wav"), reference);
    EXPECT_NE(Bytes(dir / "text.txt").find("Wrote /dev/stdout"), std::string::npos) << Bytes(dir / "text.txt");
}

// Through a pipe each format libsndfile reads without seeking plays as it does from the file; the
// others are refused at once, saying so, with nothing written. (MP3 is not in the table: opening
// one through a pipe, libsndfile 1.2.0 reads from just before a buffer of its own, which
// AddressSanitizer stops.)
struct PipeCase
{
    const char* name;
    const char* file;
    int format;
    bool reads;
};

void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class HostPipedFormats : public HostProgram, public testing::WithParamInterface<PipeCase>
{};

TEST_P(HostPipedFormats, PlayOrAreRefusedAtOnce)
{
    const PipeCase& c = GetParam();
    ASSERT_TRUE(Write(dir / c.file, Track(44100, 2, 2., true), c.format));
    const Result piped = Run(std::string("-q /dev/stdin piped.wav"), std::string("cat ") + c.file + " | ");
    if (c.reads)
    {
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        ASSERT_EQ(Run(std::string("-q ") + c.file + " file.wav").exitCode, 0);
        EXPECT_EQ(Read(dir / "piped.wav").samples, Read(dir / "file.wav").samples);
        return;
    }
    EXPECT_EQ(piped.exitCode, 1);
    EXPECT_NE(piped.err.find("can be read only from"), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find("not through a pipe: save the input to a file first"), std::string::npos) << piped.err;
    std::vector<std::string> unchanged{"err.txt", c.file, "out.txt"};
    std::sort(unchanged.begin(), unchanged.end());
    EXPECT_EQ(Listing(), unchanged);
}

INSTANTIATE_TEST_SUITE_P(Table, HostPipedFormats,
                         testing::Values(PipeCase{"Wav", "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
                                         PipeCase{"FloatWavex", "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, true},
                                         PipeCase{"W64", "a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, false},
                                         PipeCase{"Aiff", "a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true},
                                         PipeCase{"Au", "a.au", SF_FORMAT_AU | SF_FORMAT_FLOAT, true},
                                         PipeCase{"Ogg", "a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
                                         PipeCase{"Flac", "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
                                         PipeCase{"Caf", "a.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, false},
                                         PipeCase{"AlacCaf", "a.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, false},
                                         PipeCase{"Rf64", "a.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, false}),
                         [](const testing::TestParamInfo<PipeCase>& info) { return info.param.name; });

// --json: standard output holds exactly one JSON document, whatever the mode and however the
// run ends: the report, or for a failed run the error and the exit status.
struct JsonCase
{
    const char* name;
    const char* args;
    int exitCode;
    const char* key;     // a member the document has
    const char* message; // part of the error (failures)
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class HostJson : public HostProgram, public testing::WithParamInterface<JsonCase>
{};

TEST_P(HostJson, StandardOutputHoldsOneDocument)
{
    const JsonCase& c = GetParam();
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 4., false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    Audio nan = Track(44100, 1, 1., false);
    nan.samples[100] = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(Write(dir / "nan.wav", nan, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    std::ofstream(dir / "good.state", std::ios::binary) << StateFile(kGoodStateText);

    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // Strict: one document and nothing after it.
    const nlohmann::json document = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << r.out;
    ASSERT_TRUE(document.is_object()) << r.out;
    EXPECT_TRUE(document.contains(c.key)) << r.out;
    if (c.exitCode != 0)
    {
        EXPECT_EQ(document["exit_status"], c.exitCode);
        EXPECT_NE(document["error"].get<std::string>().find(c.message), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostJson,
    testing::Values(
        JsonCase{"Plain", "--json in.wav out.wav", 0, "bands", ""},
        JsonCase{"Quiet", "--json -q in.wav out.wav", 0, "bands", ""}, JsonCase{"Demo", "--json", 0, "bands", ""},
        JsonCase{"LearnFirstSavingStateAndPreset", "--json -l --save-state s.state --save-preset p.fxp in.wav out.wav",
                 0, "saved_preset", ""},
        JsonCase{"LoadedState", "--json --load-state good.state in.wav out.flac", 0, "loaded_state", ""},
        JsonCase{"Warnings", "--json nan.wav out.wav", 0, "levels", ""},
        JsonCase{"MissingInput", "--json missing.wav", 1, "error", "no such file"},
        JsonCase{"DamagedState", "--json --load-state in.wav in.wav out.wav", 1, "error", "cannot be loaded"},
        JsonCase{"BadNumber", "--json --amount 150 in.wav", 2, "error", "--amount takes a number"},
        JsonCase{"BadOptionBeforeJson", "--fast --json in.wav", 2, "error", "unknown option --fast"},
        JsonCase{"PipeWithoutOutputName", "--json /dev/stdin < in.wav", 2, "error", "name the output file"}),
    [](const testing::TestParamInfo<JsonCase>& info) { return info.param.name; });

// Every non-finite input sample is counted and warned about, a single one included.
TEST_F(HostProgram, CountsInputSamplesThatAreNotFinite)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct
    {
        std::vector<std::pair<std::size_t, double>> bad; // sample index, value
        const char* warning;
    } cases[] = {
        {{{1000, kNaN}, {2001, kInf}, {3000, -kInf}}, "warning: 3 input samples are not a finite number"},
        {{{2001, kNaN}}, "warning: 1 input sample is not a finite number"},
        {{{88199, -kInf}}, "warning: 1 input sample is not a finite number"}, // the last sample
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.warning);
        Audio in = Track(44100, 2, 1., false);
        for (const auto& [index, value] : c.bad)
            in.samples.at(index) = value;
        ASSERT_TRUE(Write(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        const Result r = Run("--json in.wav out.wav");
        EXPECT_EQ(Report(r)["levels"]["input"]["non_finite_samples"], c.bad.size());
        EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
}

// The plug-in equalises from 8 kHz to 768 kHz; other rates are refused with the range.
struct RateCase
{
    const char* name;
    int rate;
    double seconds;
    int exitCode;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class HostRates : public HostProgram, public testing::WithParamInterface<RateCase>
{};

TEST_P(HostRates, AcceptsOnlyTheEqualisersRange)
{
    const RateCase& c = GetParam();
    Audio in{c.rate, 1, std::vector<double>(static_cast<size_t>(c.rate * c.seconds), 0.25)};
    for (size_t i = 0; i < in.samples.size(); i += 2)
        in.samples[i] = -0.25;
    ASSERT_TRUE(Write(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const Result r = Run("--json in.wav out.wav");
    ASSERT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode != 0)
    {
        EXPECT_NE(r.err.find("has a sample rate of " + std::to_string(c.rate) +
                             " Hz; the equaliser works from 8000 to 768000 Hz"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        return;
    }
    const nlohmann::json report = Report(r);
    EXPECT_EQ(Read(dir / "out.wav").Frames(), in.Frames());
    // At 8 kHz the 6.4 kHz band lies above the highest frequency; it acts at 0.45 x the rate, and
    // the report gives what it learned and applied.
    EXPECT_EQ(report["bands"][5]["above_nyquist"], c.rate == 8000);
    EXPECT_EQ(report["bands"][5]["acts_at_hz"], c.rate == 8000 ? 3600. : 6400.);
    EXPECT_TRUE(report["bands"][5]["applied_db"].is_number());
    EXPECT_EQ(report["bands"][4]["above_nyquist"], false);
}

INSTANTIATE_TEST_SUITE_P(Table, HostRates,
                         testing::Values(RateCase{"SixteenHertz", 16, 4., 1}, RateCase{"BelowTheRange", 7999, 0.5, 1},
                                         RateCase{"Lowest", 8000, 3., 0}, RateCase{"Highest", 768000, 0.5, 0},
                                         RateCase{"AboveTheRange", 768001, 0.1, 1}),
                         [](const testing::TestParamInfo<RateCase>& info) { return info.param.name; });

// A band centred above half the sample rate still acts, at 0.45 x the rate, with its gain: at
// 8 kHz a 6.4 kHz band of +9 dB lifts a tone at 3.9 kHz, as the report says.
TEST_F(HostProgram, ABandAboveHalfTheRateActsAtItsLimit)
{
    Audio in{8000, 1, {}};
    for (int i = 0; i < 8000 * 3; ++i)
        in.samples.push_back(0.1 * std::sin(2. * M_PI * 500. * i / 8000.) +
                             0.1 * std::sin(2. * M_PI * 3900. * i / 8000.));
    ASSERT_TRUE(Write(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    // Band 5 alone read (9 dB below its target), or no band.
    const std::string gains = "[-1,-6.0,-4.0,-2.0,2.0,4.0,6.0]", levels = "[-21.0,-28.0,-31.0,-36.0,-38.0,-42.0]";
    std::ofstream(dir / "top.state", std::ios::binary) << StateFile(Replaced(
        Replaced(kGoodStateText, gains, "[-1,0.0,0.0,0.0,0.0,0.0,9.0]"), levels, "[null,null,null,null,null,-45.0]"));
    std::ofstream(dir / "flat.state", std::ios::binary) << StateFile(Replaced(
        Replaced(kGoodStateText, gains, "[-1,0.0,0.0,0.0,0.0,0.0,0.0]"), levels, "[null,null,null,null,null,null]"));

    const Result top = Run("--json --load-state top.state in.wav top.wav");
    const nlohmann::json band = Report(top)["bands"][5];
    EXPECT_EQ(band["above_nyquist"], true);
    EXPECT_EQ(band["acts_at_hz"], 3600.);
    EXPECT_EQ(band["learned_db"], 9.);
    EXPECT_EQ(band["applied_db"], 9.);
    ASSERT_EQ(Run("-q --load-state flat.state in.wav flat.wav").exitCode, 0);
    // The highs of the output (a first difference weighs 3.9 kHz 28 times more than 500 Hz).
    const double lift = 10. * std::log10(HighEnergy(Read(dir / "top.wav"), 0) / HighEnergy(Read(dir / "flat.wav"), 0));
    EXPECT_GT(lift, 6.);

    const Result text = Run("--load-state top.state in.wav text.wav");
    EXPECT_NE(text.out.find("(6.4 kHz lies above this file's highest frequency, 4 kHz: that band is measured and acts "
                            "at 3.6 kHz)"),
              std::string::npos)
        << text.out;
}

// A run whose output was never equalised (the equaliser still learning at the end) says so on
// standard error besides the report's line, in text and JSON runs; runs that learned, or loaded
// what to apply, do not.
struct NeverLearnedCase
{
    const char* name;
    double seconds;
    const char* args;
    bool warned;
};

void PrintTo(const NeverLearnedCase& c, std::ostream* os) { *os << c.name; }

class HostNeverLearned : public HostProgram, public testing::WithParamInterface<NeverLearnedCase>
{};

TEST_P(HostNeverLearned, WarnsOnStandardError)
{
    const NeverLearnedCase& c = GetParam();
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, c.seconds, true), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    std::ofstream(dir / "good.state", std::ios::binary) << StateFile(kGoodStateText);
    const Result r = Run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t warning = r.err.find("tarvik-host: warning: the equaliser was still learning at the end (");
    EXPECT_EQ(warning != std::string::npos, c.warned) << r.err;
    if (c.warned)
    {
        EXPECT_NE(r.err.find("): the output is the input unchanged\n", warning), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HostNeverLearned,
                         testing::Values(NeverLearnedCase{"Text", 1., "in.wav out.wav", true},
                                         NeverLearnedCase{"Json", 1., "--json in.wav out.wav", true},
                                         NeverLearnedCase{"LearnFirst", 0.5, "-l in.wav out.wav", true},
                                         NeverLearnedCase{"Learned", 5., "-l in.wav out.wav", false},
                                         NeverLearnedCase{"LoadedState", 1., "--load-state good.state in.wav out.wav",
                                                          false}),
                         [](const testing::TestParamInfo<NeverLearnedCase>& info) { return info.param.name; });

// scripts/run.sh hands a command line it cannot complete to tarvik-host as it is: an option
// without its value, or with an empty one, exits 2 with the host's own message (before, some
// printed an error of realpath and exited 1). Run from a copy of the script whose set-up and build
// do nothing, with this build's tarvik-host.
struct RunScriptCase
{
    const char* name;
    const char* args;
    int exitCode;
    const char* message;
};

void PrintTo(const RunScriptCase& c, std::ostream* os) { *os << c.name; }

class RunScript : public HostProgram, public testing::WithParamInterface<RunScriptCase>
{};

TEST_P(RunScript, PassesWhatItCannotCompleteToTheHost)
{
    const RunScriptCase& c = GetParam();
    const fs::path root = dir / "root";
    fs::create_directories(root / "scripts");
    fs::create_directories(root / "build" / "release" / "host");
    fs::create_directories(dir / "bin");
    fs::copy_file(fs::path(TARVIK_SOURCE_DIR) / "scripts" / "run.sh", root / "scripts" / "run.sh");
    for (const fs::path& stub : {root / "scripts" / "setup.sh", dir / "bin" / "cmake"})
    {
        std::ofstream(stub) << "#!/bin/sh\nexit 0\n";
        fs::permissions(stub, fs::perms::owner_all);
    }
    fs::create_symlink(kHost, root / "build" / "release" / "host" / "tarvik-host");
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 0.5, false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));

    const Result r = RunProgram((root / "scripts" / "run.sh").string(), c.args, "PATH=\"$PWD/bin:$PATH\" ");
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("realpath"), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(dir / "out.wav"), c.exitCode == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunScript,
    testing::Values(
        RunScriptCase{"FileNames", "-q in.wav out.wav", 0, ""},
        RunScriptCase{"SaveStateWithoutValue", "--save-state", 2, "tarvik-host: --save-state needs a value"},
        RunScriptCase{"LoadPresetWithoutValue", "in.wav out.wav --load-preset", 2,
                      "tarvik-host: --load-preset needs a value"},
        RunScriptCase{"EmptyStateName", "--save-state= in.wav out.wav", 2,
                      "tarvik-host: --save-state needs a file name"},
        RunScriptCase{"EmptyStateNameAsTheNextArgument", "--load-state '' in.wav out.wav", 2,
                      "tarvik-host: --load-state needs a file name"},
        RunScriptCase{"BlockSizeWithoutValue", "in.wav out.wav -b", 2, "tarvik-host: -b needs a value"},
        RunScriptCase{"AmountWithoutValue", "in.wav out.wav --amount", 2, "tarvik-host: --amount needs a value"}),
    [](const testing::TestParamInfo<RunScriptCase>& info) { return info.param.name; });

TEST_F(HostProgram, QuietPrintsNothing)
{
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 1., false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const Result quiet = Run("-q in.wav out.wav");
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_TRUE(fs::exists(dir / "out.wav"));
}

// What one run learned, the next plays from its first sample, through a state file and through a
// preset file: the learned high-pass (which the idle refresh writes back into "High pass") too.
TEST_F(HostProgram, StateAndPresetCarryWhatWasLearned)
{
    // A 920 Hz tone over soft noise: the learned high-pass switches on.
    Audio in{44100, 2, {}};
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0., 0.003);
    for (int i = 0; i < 44100 * 5; ++i)
    {
        const double x = 0.3 * std::sin(2. * M_PI * 920. * i / 44100.) + noise(random);
        in.samples.push_back(x);
        in.samples.push_back(x);
    }
    ASSERT_TRUE(Write(dir / "in.wav", in, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    const nlohmann::json learned = Report(Run("--json -l --save-state s.state --save-preset p.fxp in.wav learned.wav"));
    ASSERT_TRUE(learned["high_pass_hz"].is_number()) << learned.dump();
    for (const std::string option : {"--load-state s.state", "--load-preset p.fxp"})
    {
        const Result r = Run("--json " + option + " in.wav out.wav");
        const nlohmann::json report = Report(r);
        EXPECT_EQ(report["equalised_from_frame"], 0) << option;
        EXPECT_EQ(report["high_pass_hz"], learned["high_pass_hz"]) << option;
        for (int band = 0; band < 6; ++band)
            EXPECT_EQ(report["bands"][band]["learned_db"], learned["bands"][band]["learned_db"]) << option;
    }
}

// A preset file with the header of the given one around a state text.
std::string PresetAround(const std::string& preset, const std::string& text)
{
    const auto bigEndian = [](uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    const std::string state = std::string("tffp\0\0\1\0", 8) + StateFile(text).substr(0, 4) + text;
    std::string file = preset.substr(0, 60) + state;
    file.replace(4, 4, bigEndian(static_cast<uint32_t>(file.size())));
    file.replace(56, 4, bigEndian(static_cast<uint32_t>(state.size())));
    return file;
}

// The header PresetAround keeps makes a preset the program loads, given a state it takes.
TEST_F(HostProgram, APresetAroundAGoodStateLoads)
{
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 1., false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_EQ(Run("-q --save-preset good.fxp in.wav first.wav").exitCode, 0);
    std::ofstream(dir / "rebuilt.fxp", std::ios::binary) << PresetAround(Bytes(dir / "good.fxp"), kGoodStateText);
    const Result r = Run("--json --load-preset rebuilt.fxp in.wav out.wav");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Report(r)["bands"][5]["learned_db"], 6.0);
}

// Preset files the plug-in does not take are errors, found before anything is written.
struct PresetCase
{
    const char* name;
    const char* args;
    const char* message;
};

void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.name; }

class HostPresetFiles : public HostProgram, public testing::WithParamInterface<PresetCase>
{};

TEST_P(HostPresetFiles, RefusedBeforeAnythingIsWritten)
{
    const PresetCase& c = GetParam();
    ASSERT_TRUE(Write(dir / "in.wav", Track(44100, 2, 1., false), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_EQ(Run("-q --save-preset good.fxp in.wav first.wav").exitCode, 0);
    fs::remove(dir / "first.wav");
    const std::string good = Bytes(dir / "good.fxp");
    ASSERT_GT(good.size(), 60u);
    std::ofstream(dir / "short.fxp", std::ios::binary) << good.substr(0, good.size() - 1);
    std::string longer = good + "x";
    std::ofstream(dir / "long.fxp", std::ios::binary) << longer;
    std::ofstream(dir / "text.fxp", std::ios::binary) << "not a preset";
    std::ofstream(dir / "hostile.fxp", std::ios::binary) << PresetAround(good, kEveryBandAt48Text);
    const auto before = Listing();

    const Result r = Run(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    auto after = before;
    EXPECT_EQ(Listing(), after);
    EXPECT_EQ(Bytes(dir / "good.fxp"), good);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostPresetFiles,
    testing::Values(PresetCase{"Missing", "--load-preset none.fxp in.wav", "cannot read the preset file 'none.fxp'"},
                    PresetCase{"Truncated", "--load-preset short.fxp in.wav", "'short.fxp' cannot be loaded"},
                    PresetCase{"SizeFieldDisagrees", "--load-preset long.fxp in.wav", "'long.fxp' cannot be loaded"},
                    PresetCase{"NotAPreset", "--load-preset text.fxp in.wav", "'text.fxp' cannot be loaded"},
                    PresetCase{"GainsNoAnalysisGives", "--load-preset hostile.fxp in.wav",
                               "'hostile.fxp' cannot be loaded"},
                    PresetCase{"Endless", "--load-preset /dev/zero in.wav",
                               "cannot read the preset file '/dev/zero': it is not a regular file"},
                    PresetCase{"OutputOverThePreset", "--load-preset good.fxp in.wav good.fxp",
                               "would overwrite the preset file to load"},
                    PresetCase{"PresetOverTheInput", "--save-preset in.wav in.wav out.wav",
                               "the preset file 'in.wav' would overwrite the input audio"},
                    PresetCase{"PresetOverTheState", "--save-state s.state --save-preset ./s.state in.wav out.wav",
                               "would overwrite the state file"},
                    PresetCase{"PresetIntoAMissingFolder", "-l --save-preset no/p.fxp in.wav out.wav",
                               "cannot write the preset file 'no/p.fxp'"}),
    [](const testing::TestParamInfo<PresetCase>& info) { return info.param.name; });

} // namespace
