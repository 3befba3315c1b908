// Loudness meters: the gain logic against hand-computed gains, and the EBU R128 readings against
// the EBU Tech 3341 test signals, Debian's ffmpeg and a second libebur128 state read directly.

#include "support/library_meters.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
// Readings at or below the gate, such as -inf and NaN, are used to check that they never change
// the gain.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

using Signal = std::vector<std::vector<double>>; // one vector per channel

// Appends seconds of a sine at a peak level in dBFS to the given channels (others get silence).
void appendSine(Signal& signal, double seconds, double dbfs, const std::vector<int>& active, int rate = 48000,
                double hz = 1000.0)
{
    // Peak amplitude from dBFS, e.g. -23 dBFS gives about 0.0708.
    const double amplitude = std::pow(10.0, dbfs / 20.0);
    const size_t start = signal[0].size();
    // Frames are rounded from seconds, e.g. 20.1 s at 48000 Hz is 964800 frames; every channel
    // grows by that count, so inactive channels stay the same length.
    const size_t frames = static_cast<size_t>(std::llround(seconds * rate));
    for (auto& channel : signal)
        channel.resize(start + frames, 0.0);
    for (int c : active)
        for (size_t i = 0; i < frames; ++i)
            signal[c][start + i] = amplitude * std::sin(2.0 * kPi * hz * double(i) / rate);
}

Signal sine(int channels, double seconds, double dbfs, const std::vector<int>& active, int rate = 48000)
{
    Signal s(channels);
    appendSine(s, seconds, dbfs, active, rate);
    return s;
}

std::vector<int> allChannels(int n)
{
    std::vector<int> all(n);
    for (int c = 0; c < n; ++c)
        all[c] = c;
    return all;
}

std::vector<double*> pointers(Signal& s)
{
    std::vector<double*> p;
    for (auto& channel : s)
        p.push_back(channel.data());
    return p;
}

// Feeds a signal in blocks of the given sizes (cycled) and returns the meter's reading.
double measure(AutoGainLUFSIntegrated& meter, Signal& s, const std::vector<int>& blocks = {4096})
{
    // The frame count comes from channel 0, so every channel must be at least that long.
    const int frames = static_cast<int>(s[0].size());
    size_t next = 0;
    for (int start = 0; start < frames;)
    {
        // Block sizes cycle and the last block is cut short, e.g. {512, 4096, 1000} over 10000
        // frames feeds 512, 4096, 1000, 512 and 3880.
        const int n = std::min(blocks[next++ % blocks.size()], frames - start);
        std::vector<double*> p;
        for (auto& channel : s)
            p.push_back(channel.data() + start);
        meter.addFrames(p.data(), n);
        start += n;
    }
    return meter.loudness();
}

// A meter whose readings come from a script, to test the gain logic on its own.
class ScriptedMeter : public AutoGainBase
{
  public:
    explicit ScriptedMeter(std::vector<double> script, int channels = 1, int rate = 48000)
        : AutoGainBase(channels, rate), readings(std::move(script))
    {}
    // Each call returns the next scripted reading, and after the script runs out it repeats the
    // last one, so a one-reading script always answers the same value.
    double loudness() override { return readings[std::min(next++, readings.size() - 1)]; }
    // Only each block's frame count is recorded, which shows how process split the audio.
    void addFrames(double* const*, int frames) override { framesSeen.push_back(frames); }
    void init(int) override {}
    // Counts calls, so a test can check that restart resets the measurement exactly once.
    void reset() override { ++resets; }

    std::vector<double> readings;
    size_t next = 0;
    std::vector<int> framesSeen;
    int resets = 0;
};

// Decibels to linear amplitude, e.g. 6 dB is about 1.9953 and 30 dB is about 31.623.
double dbToGain(double db) { return std::pow(10.0, db / 20.0); }

// ------------------------------------------------------------------------------------------
// Gain logic

struct GainCase
{
    const char* name;
    bool hold;
    std::vector<double> readings;
    std::vector<double> gains; // expected gain after each update
};

class MeterGainLogic : public testing::TestWithParam<GainCase>
{};

// With a target of -24, the expected gain is the target minus the accepted reading, e.g. -30 gives
// +6 dB or 1.9952623; each gain is checked to a relative tolerance of 1e-7.
TEST_P(MeterGainLogic, FollowsTheAcceptedReadings)
{
    const GainCase& c = GetParam();
    ScriptedMeter meter(c.readings);
    meter.setHoldMode(c.hold);
    meter.setGate(-100.0);
    meter.setTarget(-24.0);
    for (size_t i = 0; i < c.readings.size(); ++i)
    {
        meter.updateGain();
        EXPECT_NEAR(meter.linearGain(), c.gains[i], 1e-7 * c.gains[i]) << "after reading " << i;
    }
}

// A reading of -60 asks for +36 dB but is capped at +30 (31.622777), while cuts are not capped:
// -10 gives -14 dB. Without hold, a later reading counts only when louder, so -33 after -30 is
// ignored and -28 gives +4 dB. In hold mode, the first reading less than 6 dB from the accepted
// one is skipped once (-32), the next is accepted (-33 gives +9 dB), and readings 6 dB or more
// away are accepted at once.
INSTANTIATE_TEST_SUITE_P(
    Readings, MeterGainLogic,
    testing::Values(GainCase{"boost6dB", false, {-30}, {1.9952623}},
                    GainCase{"boostCappedAt30dB", false, {-60}, {31.622777}},
                    GainCase{"cutNotCapped", false, {-10}, {0.19952623}},
                    GainCase{"quieterLaterReadingIgnored", false, {-30, -33}, {1.9952623, 1.9952623}},
                    GainCase{"louderLaterReadingAccepted", false, {-30, -28}, {1.9952623, dbToGain(4)}},
                    GainCase{"belowGateNeverAccepted", false, {-110, -kInf, kNaN, -30}, {1, 1, 1, 1.9952623}},
                    GainCase{"holdSkipsFirstInWindowOnce",
                             true,
                             {-30, -32, -33, -20},
                             {1.9952623, 1.9952623, dbToGain(9), dbToGain(-4)}},
                    GainCase{
                        "holdAcceptsOutsideWindow", true, {-30, -50, -60}, {1.9952623, dbToGain(26), dbToGain(30)}},
                    GainCase{"holdWindowIsExclusive", true, {-30, -36, -24.0}, {1.9952623, dbToGain(12), dbToGain(0)}},
                    GainCase{"holdBelowGateNeverAccepted", true, {-30, -31, -120}, {1.9952623, 1.9952623, 1.9952623}}),
    [](const auto& info) { return std::string(info.param.name); });

// restart must forget the accepted -30 as well, so the quieter -40 is accepted afterwards and
// gives +16 dB.
TEST(MeterGain, RestartReturnsToUnityAndResetsTheMeasurement)
{
    ScriptedMeter meter({-30, -40});
    meter.setGate(-100);
    meter.setTarget(-24);
    meter.updateGain();
    ASSERT_NEAR(meter.linearGain(), 1.9952623, 1e-7);
    meter.restart();
    EXPECT_EQ(meter.linearGain(), 1.0);
    EXPECT_EQ(meter.resets, 1);
    meter.updateGain(); // -40 is above the accepted -100 again
    EXPECT_NEAR(meter.linearGain(), dbToGain(16), 1e-7);
}

// The smoothed gain: y[n] = g (1 - c^n) from a cleared follower, c = exp(-1 / (0.6 rate)).
TEST(MeterGain, AppliedGainIsSmoothedOver600msAndIndependentOfBlockSplit)
{
    // At 1000 Hz the factor c is exp(-1/600), about 0.998335, so after 600 samples the output
    // reaches g(1 - e^-1), about 0.632 g.
    const int rate = 1000;
    const double c = std::exp(-1.0 / (0.6 * rate));
    const double g = 1.9952623149688795;
    // The splits cover one whole block, single samples, blocks of 7 ending in a block of 5 (2000 =
    // 285 × 7 + 5) and two equal halves.
    for (int split : {2000, 1, 7, 1000})
    {
        ScriptedMeter meter({-30}, 2, rate);
        meter.setGate(-100);
        meter.setTarget(-24);
        meter.setApplyGainToAudio(true);
        // Constant inputs of 1.0 and -0.5 make each output the gain curve itself, scaled per
        // channel.
        Signal s = {std::vector<double>(2000, 1.0), std::vector<double>(2000, -0.5)};
        for (int start = 0; start < 2000; start += split)
        {
            double* p[2] = {s[0].data() + start, s[1].data() + start};
            meter.process(p, std::min(split, 2000 - start));
        }
        for (int i : {0, 1, 599, 1999})
        {
            // Sample i is produced after i + 1 follower steps, so sample 0 already carries g(1 -
            // c).
            const double expected = g * (1.0 - std::pow(c, i + 1));
            EXPECT_NEAR(s[0][i], expected, 1e-12) << "split " << split << " sample " << i;
            EXPECT_NEAR(s[1][i], -0.5 * expected, 1e-12) << "split " << split << " sample " << i;
        }
    }
}

TEST(MeterGain, HoldSkipLeavesItsBlockUntouched)
{
    ScriptedMeter meter({-30, -31, -31});
    meter.setGate(-100);
    meter.setTarget(-24);
    meter.setHoldMode(true);
    meter.setApplyGainToAudio(true);
    std::vector<double> block(16, 1.0);
    double* p[1] = {block.data()};
    meter.process(p, 16);
    // The follower starts from zero, so after 16 samples the gain is still well below 1.
    const double afterFirst = block[15];
    EXPECT_GT(afterFirst, 0.0);
    EXPECT_LT(afterFirst, 1.0);
    std::fill(block.begin(), block.end(), 1.0);
    meter.process(p, 16); // -31 lies in the hold window: skipped, no gain applied
    EXPECT_EQ(block, std::vector<double>(16, 1.0));
    meter.process(p, 16);
    // block[0] of the third block must exceed block[15] of the first, which shows the follower
    // kept its value through the skipped block.
    EXPECT_GT(block[0], afterFirst); // the follower goes on from where it stood
}

TEST(MeterGain, WholeRecordingTakesItsFrameCountFromChannelZero)
{
    ScriptedMeter meter({-30}, 2);
    // Channel 1 is longer, but only channel 0's 100 frames are fed.
    meter.process(Signal{std::vector<double>(100), std::vector<double>(250)});
    EXPECT_EQ(meter.framesSeen, std::vector<int>{100});
}

// ------------------------------------------------------------------------------------------
// EBU R128 readings

TEST(LoudnessMeter, FreshMeterReadsMinusInfinityAndFirstUpdateKeepsUnityGain)
{
    // An empty meter reads -inf, which is below the -100 gate, so the first update keeps the gain
    // at 1.
    AutoGainLUFSIntegrated meter(2, 48000);
    meter.setGate(-100);
    meter.setTarget(-24);
    EXPECT_EQ(meter.loudness(), -kInf);
    meter.updateGain();
    EXPECT_EQ(meter.linearGain(), 1.0);
}

struct ToneCase
{
    const char* name;
    int channels;
    std::vector<int> active;
    double dbfs;
    double lufs; // expected; -inf when the channel carries no weight
};

class LoudnessOfTone : public testing::TestWithParam<ToneCase>
{};

// A 1 kHz sine at -23 dBFS in one channel measures -26 LUFS with weight 1 (left, right,
// centre), -24.5 as a surround channel (weight 1.41) and nothing where the role is unused.
// Four channels keep the library's roles (left, right, left and right surround).
TEST_P(LoudnessOfTone, MatchesTheChannelRole)
{
    const ToneCase& c = GetParam();
    AutoGainLUFSIntegrated meter(c.channels, 48000);
    Signal s = sine(c.channels, 5.0, c.dbfs, c.active);
    const double reading = measure(meter, s);
    // -inf is compared exactly, since a near check against infinity cannot pass.
    if (std::isinf(c.lufs))
        EXPECT_EQ(reading, c.lufs);
    else
        EXPECT_NEAR(reading, c.lufs, 0.1);
}

// -24.51 is -26 plus 10·log10(1.41), about 1.49 dB; in the six-channel layout the fourth channel
// carries no role and reads -inf.
INSTANTIATE_TEST_SUITE_P(
    Roles, LoudnessOfTone,
    testing::Values(ToneCase{"stereo", 2, {0, 1}, -23, -23.0}, ToneCase{"monoAsCentre", 1, {0}, -23, -26.0},
                    ToneCase{"stereoLeftOnly", 2, {0}, -23, -26.0}, ToneCase{"stereoRightOnly", 2, {1}, -23, -26.0},
                    ToneCase{"threeCentre", 3, {2}, -23, -26.0},
                    ToneCase{"fourLibraryDefaultSurround", 4, {2}, -23, -24.51},
                    ToneCase{"fiveLeftSurround", 5, {3}, -23, -24.51},
                    ToneCase{"fiveRightSurround", 5, {4}, -23, -24.51}, ToneCase{"sixCentre", 6, {2}, -23, -26.0},
                    ToneCase{"sixUnused", 6, {3}, -23, -kInf}, ToneCase{"sixLeftSurround", 6, {4}, -23, -24.51},
                    ToneCase{"sixRightSurround", 6, {5}, -23, -24.51}),
    [](const auto& info) { return std::string(info.param.name); });

struct SequenceCase
{
    const char* name;
    int channels;
    std::vector<std::pair<double, double>> segments; // seconds, dBFS on every channel
    std::vector<double> channelDbfs;                 // per-channel level instead (one segment)
};

class Tech3341 : public testing::TestWithParam<SequenceCase>
{};

// The minimum-requirement test signals 1 to 6 of EBU Tech 3341 all read -23.0 LUFS (+-0.1),
// except signal 2 (-33.0): stationary, gated by the absolute and by the relative threshold.
TEST_P(Tech3341, ReadsTheNominalLoudness)
{
    const SequenceCase& c = GetParam();
    Signal s(c.channels);
    // A case gives either segments at one level on every channel or one level per channel for a
    // single 20 s segment.
    if (c.channelDbfs.empty())
        for (auto [seconds, dbfs] : c.segments)
            appendSine(s, seconds, dbfs, allChannels(c.channels));
    else
    {
        // Twenty seconds of silence first sizes every channel, and each channel is then replaced
        // by its own 20 s sine.
        appendSine(s, 20.0, 0.0, {});
        for (int ch = 0; ch < c.channels; ++ch)
        {
            Signal one(1);
            appendSine(one, 20.0, c.channelDbfs[ch], {0});
            s[ch] = one[0];
        }
    }
    AutoGainLUFSIntegrated meter(c.channels, 48000);
    const double expected = std::string(c.name) == "signal2" ? -33.0 : -23.0;
    // Cycling 512, 4096 and 1000 makes the feeding blocks straddle the meter's gating blocks.
    EXPECT_NEAR(measure(meter, s, {512, 4096, 1000}), expected, 0.1);
}

// In signals 3 and 4, the -36 parts lie more than 10 LU below the -23 body and fall to the
// relative gate, while the -72 parts fall below the absolute -70 gate. Signal 5 averages its -26
// and -20 parts to -23, and signal 6 spreads its level over five channel roles.
INSTANTIATE_TEST_SUITE_P(
    Signals, Tech3341,
    testing::Values(SequenceCase{"signal1", 2, {{20, -23}}, {}}, SequenceCase{"signal2", 2, {{20, -33}}, {}},
                    SequenceCase{"signal3", 2, {{10, -36}, {60, -23}, {10, -36}}, {}},
                    SequenceCase{"signal4", 2, {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, {}},
                    SequenceCase{"signal5", 2, {{20, -26}, {20.1, -20}, {20, -26}}, {}},
                    SequenceCase{"signal6", 5, {}, {-28, -28, -24, -30, -30}}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes a float WAV file with libsndfile; returns the samples as written (float precision).
Signal writeWav(const std::string& path, const Signal& s, int rate)
{
    // The returned copy holds the float-rounded samples, so the meter reads exactly the audio that
    // ffmpeg reads.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(s.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A non-fatal check; the caller stops on the empty result instead.
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (!file)
        return {};
    const size_t frames = s[0].size();
    std::vector<float> interleaved(frames * s.size());
    Signal written(s.size(), std::vector<double>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < s.size(); ++c)
        {
            interleaved[i * s.size() + c] = static_cast<float>(s[c][i]);
            written[c][i] = interleaved[i * s.size() + c];
        }
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
    return written;
}

std::string run(const std::string& command)
{
    std::string out;
    // popen captures standard output only, which is why the ffmpeg command redirects its log with
    // 2>&1.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Noise in sections of different levels (so both gates act), measured by Debian's ffmpeg.
TEST(LoudnessMeter, AgreesWithFfmpegOnNoise)
{
    const int rate = 44100;
    // A fixed seed makes the noise, and so the expected readings, repeat on every run.
    std::mt19937 random(20260);
    std::normal_distribution<double> noise;
    Signal s(2);
    for (double dbfs : {-18.0, -30.0, -45.0, -75.0, -25.0})
        for (int i = 0; i < 4 * rate; ++i)
        {
            const double level = std::pow(10.0, dbfs / 20.0);
            const double common = noise(random);
            // A shared 0.7 component makes the two channels partly correlated, with per-sample
            // variance 0.49 + 0.09 = 0.58 before scaling.
            s[0].push_back(level * (0.7 * common + 0.3 * noise(random)));
            s[1].push_back(level * (0.7 * common + 0.3 * noise(random)));
        }
    // The process id in the name keeps concurrent runs from writing the same file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("meter_noise_" + std::to_string(::getpid()) + ".wav")).string();
    Signal written = writeWav(path, s, rate);
    ASSERT_FALSE(written.empty());

    const std::string log = run("ffmpeg -nostats -hide_banner -i '" + path +
                                "' -af ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I -f null - 2>&1");
    std::filesystem::remove(path);
    // The last integrated value that ffmpeg attaches to the audio, to three decimals.
    const size_t attached = log.rfind("lavfi.r128.I=");
    ASSERT_NE(attached, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    // 13 is the length of "lavfi.r128.I=", so parsing starts at the number.
    const double precise = std::stod(log.substr(attached + 13));
    // The summary line, to one decimal.
    const size_t summaryAt = log.find("I:", log.rfind("Summary:"));
    ASSERT_NE(summaryAt, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    // Skips the two characters of "I:" in the last summary block.
    const double summary = std::stod(log.substr(summaryAt + 2));

    AutoGainLUFSIntegrated meter(2, rate);
    // The float-rounded copy is measured, and block sizes 441 and 2048 alternate.
    const double reading = measure(meter, written, {441, 2048});
    EXPECT_NEAR(reading, precise, 0.05);
    EXPECT_NEAR(reading, summary, 0.05 + 0.05) << "the summary is rounded to 0.1";
}

// Per-frame and per-block feeding, and any split in between, give bit-identical readings.
TEST(LoudnessMeter, ReadingDoesNotDependOnHowFramesAreSplit)
{
    Signal s(2);
    appendSine(s, 1.5, -20, {0, 1});
    appendSine(s, 1.5, -30, {0});
    AutoGainLUFSIntegrated whole(2, 48000);
    const double reference = measure(whole, s, {int(s[0].size())});
    ASSERT_TRUE(std::isfinite(reference));
    for (const std::vector<int>& blocks : {std::vector<int>{1}, {3, 1021, 64}, {4800}, {1024}})
    {
        AutoGainLUFSIntegrated meter(2, 48000);
        // Compared exactly: every split must give the bit-identical reading of the whole-signal
        // feed.
        EXPECT_EQ(measure(meter, s, blocks), reference) << "first block size " << blocks[0];
    }
}

// The meter rereads the library only after a completed gating step; at every point of a
// pass its reading equals a direct library reading of the same audio.
TEST(LoudnessMeter, CachedReadingMatchesTheLibraryAfterEveryBlock)
{
    for (int rate : {8000, 11025, 22050, 44100, 48000, 96000})
    {
        std::mt19937 random(rate);
        // Blocks range from one frame up to 20 ms, e.g. 1 to 960 frames at 48000 Hz.
        std::uniform_int_distribution<int> blockSize(1, rate / 50);
        std::normal_distribution<double> noise;
        ebur128_state* direct = ebur128_init(2, rate, EBUR128_MODE_I);
        // The direct state is given left and right roles, matching the meter's stereo layout.
        ebur128_set_channel(direct, 0, EBUR128_LEFT);
        ebur128_set_channel(direct, 1, EBUR128_RIGHT);
        AutoGainLUFSIntegrated meter(2, rate);
        int fed = 0;
        while (fed < 3 * rate)
        {
            const int n = blockSize(random);
            // The level steps through 0, -6, … -36 dB every tenth of a second, so the gates keep
            // changing what they admit.
            const double level = std::pow(10.0, -(fed / (rate / 10) % 7) * 6.0 / 20.0);
            Signal block(2, std::vector<double>(n));
            std::vector<double> interleaved;
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c)
                {
                    block[c][i] = level * noise(random);
                    interleaved.push_back(block[c][i]);
                }
            auto p = pointers(block);
            meter.addFrames(p.data(), n);
            ebur128_add_frames_double(direct, interleaved.data(), n);
            fed += n;
            double expected = -100.0;
            ebur128_loudness_global(direct, &expected);
            // Checked after every block, and exactly, against the direct library reading.
            ASSERT_EQ(meter.loudness(), expected) << "rate " << rate << " after " << fed << " frames";
        }
        ebur128_destroy(&direct);
    }
}

TEST(LoudnessMeter, ResetAndRestartDiscardTheMeasurement)
{
    AutoGainLUFSIntegrated meter(2, 48000);
    meter.setGate(-100);
    meter.setTarget(-24);
    Signal loud = sine(2, 2.0, -10, {0, 1});
    measure(meter, loud);
    meter.updateGain();
    ASSERT_LT(meter.linearGain(), 1.0);
    meter.restart();
    EXPECT_EQ(meter.linearGain(), 1.0);
    // restart returns both the gain and the reading to their fresh values, so the later -33
    // measurement is unaffected by the earlier -10 audio.
    EXPECT_EQ(meter.loudness(), -kInf);
    Signal quiet = sine(2, 2.0, -33, {0, 1});
    EXPECT_NEAR(measure(meter, quiet), -33.0, 0.1);
    meter.reset();
    // reset alone also clears the reading.
    EXPECT_EQ(meter.loudness(), -kInf);
}

// Per-channel mode: each channel is a mono state (role centre); the reading is the loudest
// channel plus 3, and never below -100.
TEST(LoudnessMeter, PerChannelModeReadsLoudestChannelPlusThree)
{
    AutoGainLUFSIntegrated meter(2, 48000);
    meter.setOneStatePerChannel(true);
    // A fresh per-channel meter reads its floor of -100, not the -inf of the shared state.
    EXPECT_EQ(meter.loudness(), -100.0);
    Signal s = sine(2, 5.0, -20, {0}); // left alone measures -23 LUFS, right is silent
    // The left channel alone measures -23, plus 3 gives -20.
    EXPECT_NEAR(measure(meter, s), -20.0, 0.1);
    meter.setOneStatePerChannel(false);
    // Switching modes starts a new, empty measurement.
    EXPECT_EQ(meter.loudness(), -kInf);
    EXPECT_NEAR(measure(meter, s), -23.0, 0.1); // the shared state sees it as a left channel
}

// Per-channel mode measures the first seven channels, the number of state slots.
TEST(LoudnessMeter, PerChannelModeMeasuresAtMostSevenChannels)
{
    // Channel 6 is the seventh and is measured (-23 + 3 = -20), while channel 8 has no state slot,
    // so the reading stays at the -100 floor.
    for (auto [channel, expected] : {std::pair{6, -20.0}, {8, -100.0}})
    {
        AutoGainLUFSIntegrated meter(9, 48000);
        meter.setOneStatePerChannel(true);
        Signal s = sine(9, 3.0, -20, {channel});
        EXPECT_NEAR(measure(meter, s), expected, 0.1) << "tone on channel " << channel;
    }
}

struct BadStateCase
{
    const char* name;
    int channels;
    int rate;
    bool perChannel;
};

class LoudnessMeterWithoutState : public testing::TestWithParam<BadStateCase>
{};

// A state the library cannot create: feeding does nothing, the reading is -100, the gain stays 1.
TEST_P(LoudnessMeterWithoutState, FeedsNothingAndReadsMinus100)
{
    const BadStateCase& c = GetParam();
    AutoGainLUFSIntegrated meter(c.channels, c.rate);
    if (c.perChannel)
        meter.setOneStatePerChannel(true);
    meter.setGate(-100);
    meter.setTarget(-24);
    // The no-channel case still feeds one channel, so the signal has a channel 0 to take frame
    // counts from.
    const int fedChannels = std::max(c.channels, 1);
    Signal s = sine(fedChannels, 1.0, -20, allChannels(fedChannels), 48000);
    for (int i = 0; i < 3; ++i)
    {
        auto p = pointers(s);
        meter.process(p.data(), static_cast<int>(s[0].size()));
    }
    EXPECT_EQ(meter.loudness(), -100.0);
    EXPECT_EQ(meter.linearGain(), 1.0);
    meter.restart();
    // restart cannot create the state either, so the reading stays at -100.
    EXPECT_EQ(meter.loudness(), -100.0);
}

// The cases cover rates that are too low, zero or negative, no channels, too many channels, and a
// per-channel meter at 8 Hz.
INSTANTIATE_TEST_SUITE_P(States, LoudnessMeterWithoutState,
                         testing::Values(BadStateCase{"rateBelow16Hz", 2, 15, false},
                                         BadStateCase{"zeroRate", 2, 0, false},
                                         BadStateCase{"negativeRate", 1, -48000, false},
                                         BadStateCase{"noChannels", 0, 48000, false},
                                         BadStateCase{"moreChannelsThanTheLibraryTakes", 100, 48000, false},
                                         BadStateCase{"perChannelRateBelow16Hz", 2, 8, true}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
