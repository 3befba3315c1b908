// The project's own gated loudness meter against libebur128, read after every block: the EBU
// Tech 3341 signals at several rates, an hour-like long input, mono and five channels; and what
// its bounded block store does when it fills.

#include "AutoGain.h"
#include "LoudnessMeter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.141592653589793;
using Signal = std::vector<std::vector<double>>; // one vector per channel

// A segment of a 1 kHz sine at a peak level in dBFS on every channel, or per-channel levels.
struct Segment
{
    double seconds;
    std::vector<double> dbfs; // one value: every channel
};

Signal render(int channels, int rate, const std::vector<Segment>& segments)
{
    Signal s(channels);
    for (const Segment& seg : segments)
    {
        const std::size_t start = s[0].size();
        const auto frames = static_cast<std::size_t>(std::llround(seg.seconds * rate));
        for (int c = 0; c < channels; ++c)
        {
            const double a = std::pow(10.0, (seg.dbfs.size() == 1 ? seg.dbfs[0] : seg.dbfs[c]) / 20.0);
            s[c].resize(start + frames);
            for (std::size_t i = 0; i < frames; ++i)
                s[c][start + i] = a * std::sin(2.0 * kPi * 1000.0 * double(i) / rate);
        }
    }
    return s;
}

// libebur128 with the roles the engine's meters give 1, 2 and 5 channels.
struct Reference
{
    Reference(int channels, int rate) : state(ebur128_init(channels, rate, EBUR128_MODE_I)), channelCount(channels)
    {
        static constexpr int kRoles[][5] = {
            {EBUR128_CENTER},
            {EBUR128_LEFT, EBUR128_RIGHT},
            {},
            {},
            {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND}};
        for (int c = 0; c < channels; ++c)
            ebur128_set_channel(state, c, kRoles[channels - 1][c]);
    }
    ~Reference() { ebur128_destroy(&state); }
    void add(const Signal& s, std::size_t start, int n)
    {
        interleaved.resize(static_cast<std::size_t>(n) * channelCount);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channelCount; ++c)
                interleaved[i * channelCount + c] = s[c][start + i];
        ASSERT_EQ(ebur128_add_frames_double(state, interleaved.data(), n), EBUR128_SUCCESS);
    }
    double read()
    {
        double v = 0.0;
        EXPECT_EQ(ebur128_loudness_global(state, &v), EBUR128_SUCCESS);
        return v;
    }
    ebur128_state* state;
    int channelCount;
    std::vector<double> interleaved;
};

// Feeds both meters the same blocks (sizes cycled) and compares the readings after every block:
// equal where the library reads minus infinity, else within 1e-9 relative. Returns the last reading.
double compareAlong(const Signal& s, int rate, const std::vector<int>& blocks, const std::string& what)
{
    const int channels = static_cast<int>(s.size());
    LoudnessMeter meter(channels, rate, LoudnessMeter::blocksFor(static_cast<int64_t>(s[0].size()), rate));
    Reference reference(channels, rate);
    std::vector<const double*> p(channels);
    std::size_t next = 0;
    int failures = 0;
    double last = 0.0;
    for (std::size_t start = 0; start < s[0].size();)
    {
        const int n = static_cast<int>(std::min<std::size_t>(blocks[next++ % blocks.size()], s[0].size() - start));
        for (int c = 0; c < channels; ++c)
            p[c] = s[c].data() + start;
        meter.addFrames(p.data(), n);
        reference.add(s, start, n);
        start += static_cast<std::size_t>(n);
        const double expected = reference.read();
        last = meter.integrated();
        const bool close =
            std::isinf(expected) ? last == expected : std::fabs(last - expected) <= 1e-9 * std::fabs(expected);
        if (!close && ++failures <= 3)
            ADD_FAILURE() << what << " after " << start << " frames: " << last << " against " << expected;
    }
    EXPECT_TRUE(meter.isIntact()) << what;
    return last;
}

// The minimum-requirement signals 1 to 6 of EBU Tech 3341 (level steps through both gates, five
// channels with surround weights), at the rates whose 100 ms is not a whole number of blocks too.
TEST(LoudnessMeter, FollowsTheLibraryOnTheTech3341Signals)
{
    const struct
    {
        const char* name;
        int channels;
        std::vector<Segment> segments;
        double nominal;
    } cases[] = {
        {"signal1", 2, {{20, {-23}}}, -23.0},
        {"signal2", 2, {{20, {-33}}}, -33.0},
        {"signal3", 2, {{10, {-36}}, {60, {-23}}, {10, {-36}}}, -23.0},
        {"signal4", 2, {{10, {-72}}, {10, {-36}}, {60, {-23}}, {10, {-36}}, {10, {-72}}}, -23.0},
        {"signal5", 2, {{20, {-26}}, {20.1, {-20}}, {20, {-26}}}, -23.0},
        {"signal6", 5, {{20, {-28, -28, -24, -30, -30}}}, -23.0},
        {"mono at -20 dBFS", 1, {{10, {-20}}}, -23.0},
    };
    for (const auto& c : cases)
        for (int rate : {44100, 48000, 96000})
        {
            const std::string what = std::string(c.name) + " at " + std::to_string(rate);
            const double reading = compareAlong(render(c.channels, rate, c.segments), rate, {512, 4096, 1000}, what);
            EXPECT_NEAR(reading, c.nominal, 0.1) << what;
        }
}

// Ten minutes of stereo noise whose level moves in steps, pauses below the absolute gate and
// quiet stretches under the relative one: the reading after every block stays with the library.
TEST(LoudnessMeter, FollowsTheLibraryOverTenMinutes)
{
    constexpr int kRate = 48000;
    std::mt19937 random(7);
    std::normal_distribution<double> noise;
    std::uniform_int_distribution<int> levelDb(-80, -6);
    Signal s(2, std::vector<double>(std::size_t{600} * kRate));
    double level = 0.1;
    for (std::size_t i = 0; i < s[0].size(); ++i)
    {
        if (i % 33331 == 0)
            level = std::pow(10.0, levelDb(random) / 20.0);
        s[0][i] = level * noise(random);
        s[1][i] = 0.5 * s[0][i] + 0.5 * level * noise(random);
    }
    compareAlong(s, kRate, {512, 333, 4096}, "ten minutes");
}

// A store that fills stops the measurement where it stood: not intact, the reading kept. A restart
// empties the store and measures anew.
TEST(LoudnessMeter, AFullStoreStopsTheMeasurementUntilARestart)
{
    constexpr int kRate = 48000;
    const Signal loud = render(2, kRate, {{2.0, {-20}}});
    const Signal louder = render(2, kRate, {{2.0, {-10}}});
    const auto feed = [](AutoGainLoudness& m, const Signal& s) {
        double* p[2] = {const_cast<double*>(s[0].data()), const_cast<double*>(s[1].data())};
        m.addFrames(p, static_cast<int>(s[0].size()));
    };
    // 2 s hold 17 gating blocks: a store of 17 takes the first signal whole, not one more block.
    AutoGainLoudness meter(2, kRate, 17);
    feed(meter, loud);
    ASSERT_TRUE(meter.isIntact());
    const double first = meter.loudness();
    EXPECT_NEAR(first, -20.0, 0.05); // two channels at -23 LUFS each
    feed(meter, louder);
    EXPECT_FALSE(meter.isIntact());
    EXPECT_EQ(meter.loudness(), first);

    meter.restart();
    EXPECT_TRUE(meter.isIntact());
    EXPECT_EQ(meter.loudness(), -std::numeric_limits<double>::infinity());
    feed(meter, louder);
    EXPECT_TRUE(meter.isIntact());
    EXPECT_NEAR(meter.loudness(), -10.0, 0.05);
}

// Silence, a signal shorter than one gating block and a rate the library refuses read minus
// infinity, as the library's state does (or would) before any block passes the gates.
TEST(LoudnessMeter, NothingAboveTheGatesReadsMinusInfinity)
{
    const struct
    {
        const char* what;
        int rate;
        Signal signal;
    } cases[] = {
        {"silence", 48000, Signal(2, std::vector<double>(48000))},
        {"under 400 ms", 48000, render(2, 48000, {{0.39, {-20}}})},
        {"below -70 LUFS", 48000, render(2, 48000, {{2.0, {-75}}})},
        {"rate below 16 Hz", 10, render(2, 10, {{100.0, {-20}}})},
    };
    for (const auto& c : cases)
    {
        LoudnessMeter meter(2, c.rate, 100);
        const double* p[2] = {c.signal[0].data(), c.signal[1].data()};
        meter.addFrames(p, static_cast<int>(c.signal[0].size()));
        EXPECT_EQ(meter.integrated(), -std::numeric_limits<double>::infinity()) << c.what;
        EXPECT_TRUE(meter.isIntact()) << c.what;
    }
}

} // namespace
