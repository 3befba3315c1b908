// Band filter: when settings reach the filters, what they write there, the glide after a
// rebuild and the playback smoothing that replaces it (start at settings, high-pass frequency
// glide), measured responses against magnitudeAt and textbook values, stability over the
// sample rates, recovery from non-finite input and the features the product leaves off.

#include "eqBand.h"

#include "Dsp.h"
#include "support/measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

// Read-only view of a band's filters and drawn values.
struct eqBandProbe
{
    static const Dsp::Filter& primary(const eqBand& band, int kind, int channel = 0)
    {
        return *band.primaryFilters[kind][channel];
    }
    static const Dsp::Filter& second(const eqBand& band, int kind, int channel = 0)
    {
        return *band.secondFilters[kind][channel];
    }
    static double randomOffset(const eqBand& band, int channel) { return band.randomOffset[channel]; }
};

namespace
{
constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Value of the parameter with this id, NaN when the design has none.
double param(const Dsp::Filter& filter, int id)
{
    const int index = filter.findParamIndex(id);
    return index < 0 ? kNaN : filter.getParam(index);
}

template <class Design>
const Dsp::SmoothedFilterDesign<Design, 1, Dsp::DirectFormII>& smoothed(const Dsp::Filter& filter)
{
    return dynamic_cast<const Dsp::SmoothedFilterDesign<Design, 1, Dsp::DirectFormII>&>(filter);
}

void processMono(eqBand& band, std::vector<double>& samples)
{
    double* channels[1] = {samples.data()};
    band.process(channels, static_cast<int>(samples.size()));
}

void processStereo(eqBand& band, std::vector<double>& left, std::vector<double>& right, int start, int frames)
{
    double* channels[2] = {left.data() + start, right.data() + start};
    band.process(channels, frames);
}

// A band set up as the engine sets one up: rate, channels, kind, frequency, Q, gain, on.
void setUp(eqBand& band, int rate, int channels, int kind, int hz, double q, double gain)
{
    band.setChannels(channels);
    band.setSampleRate(rate);
    band.setType(kind);
    band.setFrequency(hz);
    band.setQ(q);
    band.setGain(gain);
    band.setEnabled(true);
}

std::vector<double> whiteNoise(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = uniform(random);
    return v;
}

// Amplitude of the steady-state response to a unit sine at hz, fitted over whole periods
// after the glide and the filter's settling are over.
double measuredMagnitude(eqBand& band, int rate, double hz)
{
    const int settle = rate / 2;
    const int periods = std::max(1, static_cast<int>(std::round(hz * 0.5)));
    const int length = static_cast<int>(std::round(periods * rate / hz));
    std::vector<double> x(settle + length);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(2.0 * kPi * hz * double(i) / rate);
    processMono(band, x);
    double s = 0.0, c = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double phase = 2.0 * kPi * hz * double(settle + i) / rate;
        s += x[settle + i] * std::sin(phase);
        c += x[settle + i] * std::cos(phase);
    }
    return 2.0 * std::hypot(s, c) / length;
}

// ------------------------------------------------------------------------------------------
// When settings reach the filters

TEST(BandContract, FreshBandIsDisabledAndLeavesAudioUntouched)
{
    eqBand band;
    EXPECT_FALSE(band.isEnabled());
    std::vector<double> x = whiteNoise(256, 1), copy = x;
    processMono(band, x);
    EXPECT_EQ(x, copy);
}

TEST(BandContract, FrequencyAndQActAtOnceGainAndKindAtTheNextBlock)
{
    eqBand band;
    setUp(band, 44100, 1, kindBandShelf, 1000, 0.707, 0.0);
    std::vector<double> none;
    processMono(band, none); // pushes everything pending; a block of 0 frames
    const Dsp::Filter& shelf = eqBandProbe::primary(band, kindBandShelf);

    band.setFrequency(2000);
    band.setQ(0.5);
    EXPECT_EQ(param(shelf, Dsp::keyFrequency), 2000.0);
    EXPECT_NEAR(param(shelf, Dsp::keyBandwidthOctaves), 2.1421564, 1e-7);

    band.setGain(3.0);
    band.setType(kindLowShelf);
    EXPECT_EQ(param(shelf, Dsp::keyGain), 0.0);
    const Dsp::Filter& lowShelf = eqBandProbe::primary(band, kindLowShelf);
    EXPECT_EQ(param(lowShelf, Dsp::keyFrequency), 8.0); // as built
    EXPECT_EQ(band.getType(), kindLowShelf);

    std::vector<double> x = whiteNoise(64, 2);
    std::vector<double> empty;
    processMono(band, empty);
    EXPECT_EQ(param(lowShelf, Dsp::keyFrequency), 2000.0);
    EXPECT_EQ(param(lowShelf, Dsp::keySlope), 0.5);
    EXPECT_EQ(param(lowShelf, Dsp::keyGain), 3.0);
    EXPECT_EQ(param(shelf, Dsp::keyGain), 0.0); // the old kind is left as it was
}

TEST(BandContract, UnchangedValuesDoNotRestartTheGlide)
{
    eqBand band;
    setUp(band, 44100, 1, kindBandShelf, 1000, 0.5, 3.0);
    std::vector<double> x(5000, 0.0);
    processMono(band, x);
    const auto& shelf = smoothed<Dsp::RBJ::Design::BandShelf>(eqBandProbe::primary(band, kindBandShelf));
    ASSERT_EQ(shelf.getRampRemaining(), 0);
    band.setFrequency(1000);
    band.setQ(0.5);
    band.setGain(3.0);
    processMono(band, x);
    EXPECT_EQ(shelf.getRampRemaining(), 0);
    band.setQ(kNaN); // a NaN always counts as a change
    EXPECT_EQ(shelf.getRampRemaining(), 4410);
}

struct QCase
{
    int kind;
    double q;
    int primaryId;
    double primaryValue;
    int secondId;
    double secondValue;
};

class BandQConversion : public testing::TestWithParam<QCase>
{};

// Q goes to each design as Q, bandwidth in octaves (three times Q for band passes), slope or
// Butterworth order. Octaves of Q 0.5 are 2.1421564, of 1.5 are 0.7601160.
TEST_P(BandQConversion, WritesTheDesignsParameter)
{
    const QCase& c = GetParam();
    eqBand band;
    setUp(band, 44100, 2, c.kind, 1000, c.q, 0.0);
    std::vector<double> l, r;
    processStereo(band, l, r, 0, 0);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NEAR(param(eqBandProbe::primary(band, c.kind, ch), c.primaryId), c.primaryValue, 1e-7);
        EXPECT_NEAR(param(eqBandProbe::second(band, c.kind, ch), c.secondId), c.secondValue, 1e-7);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BandQConversion,
    testing::Values(QCase{kindLowPass, 0.7, Dsp::keyQ, 0.7, Dsp::keyQ, 0.7},
                    QCase{kindHighPass, 0.7, Dsp::keyQ, 0.7, Dsp::keyQ, 0.7},
                    QCase{kindAllPass, 2.0, Dsp::keyQ, 2.0, Dsp::keyQ, 2.0},
                    QCase{kindBandShelf, 0.5, Dsp::keyBandwidthOctaves, 2.1421564, Dsp::keyBandwidthOctaves, 0.7601160},
                    QCase{kindBandPass, 0.5, Dsp::keyBandwidthOctaves, 0.7601160, Dsp::keyBandwidthOctaves, 0.7601160},
                    QCase{kindBandStop, 0.5, Dsp::keyBandwidthOctaves, 2.1421564, Dsp::keyBandwidthOctaves, 0.7601160},
                    QCase{kindLowShelf, 0.7, Dsp::keySlope, 0.7, Dsp::keyQ, 0.7},
                    QCase{kindHighShelf, 0.7, Dsp::keySlope, 0.7, Dsp::keyQ, 0.7},
                    QCase{kindTilt, 3.0, Dsp::keySlope, 0.7, Dsp::keySlope, 0.7},
                    QCase{kindButterworthLowPass, 3.5, Dsp::keyOrder, 4, Dsp::keyOrder, 4},
                    QCase{kindButterworthHighPass, 2.5, Dsp::keyOrder, 3, Dsp::keyOrder, 3},
                    QCase{kindButterworthLowShelf, 0.2, Dsp::keyOrder, 1, Dsp::keyOrder, 1},
                    QCase{kindButterworthHighShelf, kNaN, Dsp::keyOrder, 1, Dsp::keyOrder, 1},
                    QCase{kindButterworthBandPass, 8.5, Dsp::keyOrder, 8, Dsp::keyOrder, 8},
                    QCase{kindButterworthBandShelf, 40.0, Dsp::keyOrder, 8, Dsp::keyOrder, 8},
                    QCase{kindButterworthBandShelf, 6.0, Dsp::keyBandwidthHz, 1000, Dsp::keyBandwidthHz, 1000}));

struct GetterCase
{
    int kind;
    bool hasQ;
    bool hasGain;
};

class BandGetters : public testing::TestWithParam<GetterCase>
{};

TEST_P(BandGetters, AnswerMinus999WithoutTheParameter)
{
    const GetterCase& c = GetParam();
    eqBand band;
    band.setType(c.kind);
    band.setQ(1.5);
    band.setGain(4.0);
    EXPECT_EQ(band.getQ(), c.hasQ ? 1.5 : -999.0);
    EXPECT_EQ(band.getGain(), c.hasGain ? 4.0 : -999.0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BandGetters,
    testing::Values(GetterCase{0, true, false}, GetterCase{1, false, false}, GetterCase{2, true, false},
                    GetterCase{3, false, false}, GetterCase{4, true, true}, GetterCase{5, true, true},
                    GetterCase{6, true, true}, GetterCase{7, false, true}, GetterCase{8, true, true},
                    GetterCase{9, false, true}, GetterCase{10, true, false}, GetterCase{11, true, false},
                    GetterCase{12, true, false}, GetterCase{13, true, false}, GetterCase{14, true, true}));

// Ringing after a burst of noise, fed with silence: large while the history is kept,
// at the level of the filters' 1e-8 offset once it has been cleared.
double tailAfterSilence(eqBand& band)
{
    std::vector<double> silence(64, 0.0);
    processMono(band, silence);
    double peak = 0.0;
    for (double v : silence)
        peak = std::max(peak, std::abs(v));
    return peak;
}

TEST(BandContract, ResetStateClearsOnlyTheCurrentKindsPrimaryFilters)
{
    eqBand band;
    setUp(band, 44100, 1, kindBandShelf, 200, 4.0, 12.0);
    std::vector<double> burst = whiteNoise(8000, 3);
    processMono(band, burst);
    band.setType(kindLowShelf);
    burst = whiteNoise(8000, 4);
    processMono(band, burst);

    band.resetState(); // the low shelf's history goes
    EXPECT_LT(tailAfterSilence(band), 1e-6);
    band.setType(kindBandShelf); // the band shelf still rings
    EXPECT_GT(tailAfterSilence(band), 1e-3);
}

// After a rebuild, gain and bandwidth glide from the designs' defaults (-6 dB, 1 octave) to the
// band's values over 0.1 s in equal steps, while the centre frequency is right at once.
TEST(BandContract, GlidesFromTheDesignDefaultsForATenthOfASecondAfterARebuild)
{
    for (int rate : {44100, 48000})
    {
        eqBand band;
        setUp(band, rate, 1, kindBandShelf, 800, 0.5, 3.0);
        const int ramp = rate / 10;
        const auto& shelf = smoothed<Dsp::RBJ::Design::BandShelf>(eqBandProbe::primary(band, kindBandShelf));
        std::vector<double> x(1, 0.0);
        processMono(band, x);
        const Dsp::ParamSet& p = shelf.getRampParams();
        EXPECT_EQ(p[1], 800.0) << rate;
        EXPECT_NEAR(p[2], -6.0 + 9.0 / ramp, 1e-12) << rate;
        EXPECT_NEAR(p[3], 1.0 + (2.1421564 - 1.0) / ramp, 1e-7) << rate;
        x.assign(ramp - 2, 0.0);
        processMono(band, x);
        EXPECT_EQ(shelf.getRampRemaining(), 1) << rate;
        EXPECT_NEAR(p[2], 3.0 - 9.0 / ramp, 1e-9) << rate;
        x.assign(1, 0.0);
        processMono(band, x);
        EXPECT_EQ(shelf.getRampRemaining(), 0) << rate;
        EXPECT_EQ(p[2], 3.0) << rate;
        EXPECT_NEAR(p[3], 2.1421564, 1e-7) << rate;
    }
}

struct ResponseCase
{
    const char* name;
    int kind;
    int hz;
    double q;
    double gain;
    double probeHz;
    double textbook; // expected magnitude at probeHz from the textbook response, 0 if none
};

class BandResponse : public testing::TestWithParam<ResponseCase>
{};

// Once the glide is over, a sine through the band comes out scaled by magnitudeAt.
TEST_P(BandResponse, MeasuredMagnitudeMatchesMagnitudeAt)
{
    const ResponseCase& c = GetParam();
    const int rate = 48000;
    eqBand band;
    setUp(band, rate, 1, c.kind, c.hz, c.q, c.gain);
    const double expected = band.magnitudeAt(c.probeHz);
    EXPECT_NEAR(measuredMagnitude(band, rate, c.probeHz), expected, 1e-4 * std::max(expected, 1.0));
    if (c.textbook > 0.0)
    {
        EXPECT_NEAR(expected, c.textbook, 0.01 * c.textbook);
    }
}

const double kMinus3dB = std::sqrt(0.5);

INSTANTIATE_TEST_SUITE_P(
    ProductKinds, BandResponse,
    testing::Values(ResponseCase{"lowPassAtCutoff", kindLowPass, 1000, 0.70710678, 0, 1000, kMinus3dB},
                    ResponseCase{"lowPassAbove", kindLowPass, 1000, 0.707, 0, 4000, 0},
                    ResponseCase{"highPassAtCutoff", kindHighPass, 200, 0.70710678, 0, 200, kMinus3dB},
                    ResponseCase{"highPassBelow", kindHighPass, 200, 0.7, 0, 50, 0},
                    ResponseCase{"bandShelfAtCentre", kindBandShelf, 800, 0.5, 6, 800, std::pow(10.0, 6.0 / 20)},
                    ResponseCase{"bandShelfCutOffCentre", kindBandShelf, 1600, 0.5, -9, 5000, 0},
                    ResponseCase{"lowShelfLowEnd", kindLowShelf, 200, 0.7, 6, 20, std::pow(10.0, 6.0 / 20)},
                    ResponseCase{"lowShelfAtCorner", kindLowShelf, 200, 0.7, -4, 200, 0},
                    ResponseCase{"highShelfHighEnd", kindHighShelf, 6400, 0.7, -6, 20000, std::pow(10.0, -6.0 / 20)},
                    ResponseCase{"highShelfLowEnd", kindHighShelf, 6400, 0.7, 8, 100, 1.0},
                    ResponseCase{"bandPassAtCentre", kindBandPass, 1600, 0.5, 0, 1600, 1.0},
                    ResponseCase{"bandPassOffCentre", kindBandPass, 1600, 0.5, 0, 400, 0},
                    ResponseCase{"tiltLowEnd", kindTilt, 1000, 0.7, 6, 30, 0.5011872},
                    ResponseCase{"tiltHighEnd", kindTilt, 1000, 0.7, 6, 15000, 1.9952623}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole-block and split-block processing agree, also during a glide.
TEST(BandContract, SplitBlocksGiveTheSameOutput)
{
    const std::vector<double> input = whiteNoise(6000, 5);
    std::vector<double> whole = input;
    eqBand a;
    setUp(a, 44100, 1, kindHighShelf, 6400, 0.7, 5.0);
    processMono(a, whole);

    std::vector<double> split = input;
    eqBand b;
    setUp(b, 44100, 1, kindHighShelf, 6400, 0.7, 5.0);
    std::mt19937 random(6);
    for (size_t start = 0; start < split.size();)
    {
        const size_t n = std::min<size_t>(std::uniform_int_distribution<int>(1, 700)(random), split.size() - start);
        double* channels[1] = {split.data() + start};
        b.process(channels, static_cast<int>(n));
        start += n;
    }
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR(split[i], whole[i], 1e-9) << "sample " << i;
}

// ------------------------------------------------------------------------------------------
// Stability and recovery

struct SweepCase
{
    int kind;
    int hz;
    double q;
    double gain;
};

std::vector<SweepCase> sweepCases()
{
    std::vector<SweepCase> cases;
    const int centres[] = {200, 400, 800, 1600, 3200, 6400};
    for (int kind : {kindLowPass, kindHighPass, kindBandShelf, kindLowShelf, kindHighShelf, kindBandPass})
        for (int hz : centres)
            for (double gain : {-12.0, 12.0})
                cases.push_back({kind, hz, kind == kindBandShelf || kind == kindBandPass ? 0.5 : 0.7, gain});
    for (int hz : {20, 30, 100, 1000, 5000, 10000, 15000, 19000, 20000})
        cases.push_back({kindHighPass, hz, 0.7, 0.0});
    return cases;
}

class BandStability : public testing::TestWithParam<int>
{};

// At every rate from 8 kHz to 384 kHz the product kinds at the product frequencies, and a
// high-pass anywhere from 20 Hz to 20 kHz, keep white noise finite and bounded.
TEST_P(BandStability, OutputStaysFiniteAndBounded)
{
    const int rate = GetParam();
    const std::vector<double> noise = whiteNoise(static_cast<size_t>(rate) / 4, 7);
    for (const SweepCase& c : sweepCases())
    {
        eqBand band;
        setUp(band, rate, 1, c.kind, c.hz, c.q, c.gain);
        std::vector<double> x = noise;
        processMono(band, x);
        double peak = 0.0;
        for (double v : x)
            peak = std::isfinite(v) ? std::max(peak, std::abs(v)) : kInf;
        ASSERT_LT(peak, 20.0) << "kind " << c.kind << " at " << c.hz << " Hz, gain " << c.gain << ", rate " << rate;
        EXPECT_LT(band.magnitudeAt(0.25 * rate), 5.0) << "kind " << c.kind << " at " << c.hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, BandStability,
                         testing::Values(8000, 11025, 22050, 44100, 48000, 96000, 192000, 384000));

TEST(BandStability, FrequenciesAboveTheLimitReachTheDesignAt90PercentOfNyquist)
{
    eqBand band;
    setUp(band, 8000, 1, kindHighShelf, 6400, 0.7, 6.0);
    std::vector<double> none;
    processMono(band, none);
    EXPECT_EQ(param(eqBandProbe::primary(band, kindHighShelf), Dsp::keyFrequency), 3600.0);
    EXPECT_EQ(band.frequency(), 6400); // the band keeps the asked frequency
    band.setSampleRate(48000);
    processMono(band, none);
    EXPECT_EQ(param(eqBandProbe::primary(band, kindHighShelf), Dsp::keyFrequency), 6400.0);
}

struct BadSampleCase
{
    int kind;
    double bad;
};

class BandRecovery : public testing::TestWithParam<BadSampleCase>
{};

// One NaN or infinite sample spoils its own block only: the next block is filtered normally.
TEST_P(BandRecovery, NonFiniteSampleSpoilsOnlyItsBlock)
{
    const BadSampleCase& c = GetParam();
    eqBand band;
    setUp(band, 44100, 2, c.kind, 1000, 0.7, 6.0);
    std::vector<double> left = whiteNoise(512, 8), right = whiteNoise(512, 9);
    left[100] = c.bad;
    processStereo(band, left, right, 0, 512);
    EXPECT_FALSE(std::isfinite(left[511]));
    for (int block = 0; block < 3; ++block)
    {
        left = whiteNoise(512, 10 + block);
        right = whiteNoise(512, 20 + block);
        processStereo(band, left, right, 0, 512);
        for (int i = 0; i < 512; ++i)
        {
            ASSERT_TRUE(std::isfinite(left[i])) << "block " << block << " sample " << i;
            ASSERT_TRUE(std::isfinite(right[i])) << "block " << block << " sample " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, BandRecovery,
                         testing::Values(BadSampleCase{kindBandShelf, kNaN}, BadSampleCase{kindHighPass, kInf},
                                         BadSampleCase{kindLowShelf, -kInf},
                                         BadSampleCase{kindButterworthBandShelf, kNaN}, BadSampleCase{kindTilt, kInf}));

// What reaches the filters of a chain: every non-finite sample becomes 0 and is counted; finite
// samples, the extremes of the format among them, are left as they are, bit for bit.
TEST(BandRecovery, SilenceNonFiniteReplacesExactlyTheBadSamples)
{
    constexpr double kMax = std::numeric_limits<double>::max();
    constexpr double kTiny = std::numeric_limits<double>::denorm_min();
    const struct
    {
        const char* what;
        std::vector<double> left, right;
    } cases[] = {
        {"finite extremes", {kMax, -kMax, kTiny, -0.0, 1e-300, 0.5}, {-kTiny, 1e300, 0.0, -1.0, 3.0, kMax}},
        {"NaN first, infinity last", {kNaN, 0.25, 0.5, 0.75, 1.0, kInf}, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}},
        {"both channels, a run", {0.1, -kInf, -kInf, kNaN, 0.5, 0.6}, {kNaN, 0.2, 0.3, 0.4, 0.5, -kNaN}},
    };
    for (const auto& c : cases)
    {
        std::vector<double> left = c.left, right = c.right;
        double* channels[2] = {left.data(), right.data()};
        int expected = 0;
        for (const std::vector<double>* x : {&c.left, &c.right})
            expected +=
                static_cast<int>(std::count_if(x->begin(), x->end(), [](double v) { return !std::isfinite(v); }));
        EXPECT_EQ(eqBand::silenceNonFinite(channels, 2, 6), expected) << c.what;
        for (int i = 0; i < 6; ++i)
        {
            const double wantLeft = std::isfinite(c.left[i]) ? c.left[i] : 0.0;
            const double wantRight = std::isfinite(c.right[i]) ? c.right[i] : 0.0;
            EXPECT_EQ(std::memcmp(&left[i], &wantLeft, sizeof(double)), 0) << c.what << " left " << i;
            EXPECT_EQ(std::memcmp(&right[i], &wantRight, sizeof(double)), 0) << c.what << " right " << i;
        }
    }
    // Only the channels and frames given are read and changed.
    std::vector<double> x{kNaN, kNaN, kNaN};
    double* one[1] = {x.data()};
    EXPECT_EQ(eqBand::silenceNonFinite(one, 1, 2), 2);
    EXPECT_TRUE(std::isnan(x[2]));
    EXPECT_EQ(eqBand::silenceNonFinite(one, 1, 0), 0);
}

TEST(BandOrder, StaysWithinOneToEight)
{
    eqBand band;
    setUp(band, 44100, 1, kindButterworthLowPass, 1000, 0.7, 0.0);
    for (auto [asked, expected] : {std::pair{12, 8}, {0, 1}, {-3, 1}, {5, 5}})
    {
        band.setOrder(asked);
        EXPECT_EQ(param(eqBandProbe::primary(band, kindButterworthLowPass), Dsp::keyOrder), expected) << asked;
        EXPECT_EQ(param(eqBandProbe::primary(band, kindButterworthHighShelf), Dsp::keyOrder), expected) << asked;
    }
    band.setQ(100.0);
    std::vector<double> x = whiteNoise(4000, 11);
    processMono(band, x);
    EXPECT_EQ(param(eqBandProbe::primary(band, kindButterworthLowPass), Dsp::keyOrder), 8.0);
    for (double v : x)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(BandContract, KindAndChannelCountStayWithinTheTables)
{
    eqBand band;
    setUp(band, 44100, 3, kindHighShelf, 1000, 0.7, 3.0); // three channels: two are filtered
    band.setType(15);
    band.setType(-1);
    EXPECT_EQ(band.getType(), kindHighShelf);
    std::vector<double> a = whiteNoise(64, 13), b = a, c = a;
    double* channels[3] = {a.data(), b.data(), c.data()};
    band.process(channels, 64);
    EXPECT_EQ(a, b);
    EXPECT_EQ(c, whiteNoise(64, 13));
}

// ------------------------------------------------------------------------------------------
// Features the product leaves off

TEST(BandFeatures, RandomOffsetsAreDrawnAtEveryBuildWithin0To5)
{
    eqBand band;
    std::vector<double> drawn;
    for (int i = 0; i < 50; ++i)
    {
        band.setSampleRate(44100);
        for (int c = 0; c < 2; ++c)
        {
            const double v = eqBandProbe::randomOffset(band, c);
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 5.0);
            drawn.push_back(v);
        }
    }
    std::sort(drawn.begin(), drawn.end());
    EXPECT_LT(drawn.front(), 1.0);
    EXPECT_GT(drawn.back(), 4.0);
}

// Dynamic mode: frequency f + offset f/100 + 3 (f/100) x the block's envelope peak.
TEST(BandFeatures, DynamicModeModulatesTheFrequencyByTheEnvelope)
{
    eqBand band;
    setUp(band, 48000, 1, kindBandPass, 1000, 0.5, 0.0);
    band.setDynamic(true);
    const double offset = eqBandProbe::randomOffset(band, 0);
    std::vector<double> silence(256, 0.0);
    processMono(band, silence);
    const Dsp::Filter& filter = eqBandProbe::primary(band, kindBandPass);
    EXPECT_NEAR(param(filter, Dsp::keyFrequency), 1000.0 + offset * 10.0, 1e-9);
    // A constant 0.5 for many time constants (1 ms) brings the follower to 0.5.
    std::vector<double> level(4800, 0.5);
    processMono(band, level);
    EXPECT_NEAR(param(filter, Dsp::keyFrequency), 1000.0 + offset * 10.0 + 30.0 * 0.5, 1e-6);
}

struct RoutingCase
{
    const char* name;
    int routing;
    bool mid; // input is pure mid (L = R) rather than pure side (L = -R)
    bool filtered;
};

class BandRouting : public testing::TestWithParam<RoutingCase>
{};

// Mid/side routing filters only the mid or only the side; the other part passes unchanged.
TEST_P(BandRouting, FiltersOnlyTheRoutedPart)
{
    const RoutingCase& c = GetParam();
    const std::vector<double> x = whiteNoise(3000, 12);
    eqBand mono;
    setUp(mono, 44100, 1, kindHighPass, 2000, 0.7, 0.0);
    std::vector<double> reference = x;
    processMono(mono, reference);

    eqBand band;
    setUp(band, 44100, 2, kindHighPass, 2000, 0.7, 0.0);
    band.setRouting(c.routing);
    std::vector<double> left = x, right = x;
    if (!c.mid)
        for (double& v : right)
            v = -v;
    processStereo(band, left, right, 0, 3000);
    const std::vector<double>& expected = c.filtered ? reference : x;
    for (size_t i = 0; i < x.size(); ++i)
    {
        ASSERT_NEAR(left[i], expected[i], 1e-6) << c.name << " " << i;
        ASSERT_NEAR(right[i], c.mid ? expected[i] : -expected[i], 1e-6) << c.name << " " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routings, BandRouting,
    testing::Values(RoutingCase{"midOnlyOnMid", 1, true, true}, RoutingCase{"midOnlyOnSide", 1, false, false},
                    RoutingCase{"sideOnlyOnMid", 2, true, false}, RoutingCase{"sideOnlyOnSide", 2, false, true},
                    RoutingCase{"bothOnSide", 0, false, true}, RoutingCase{"otherValueActsAsBoth", 7, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BandFeatures, SecondSetFiltersWithTheComplementaryDesign)
{
    eqBand band;
    setUp(band, 48000, 1, kindLowShelf, 1000, 0.70710678, 6.0);
    band.setSecondSet(true);
    EXPECT_TRUE(band.usesSecondSet());
    // The low shelf's second set is a low pass at the same corner.
    EXPECT_NEAR(band.magnitudeAt(1000.0), std::sqrt(0.5), 1e-3);
    EXPECT_NEAR(measuredMagnitude(band, 48000, 8000.0), band.magnitudeAt(8000.0), 1e-4);
    EXPECT_LT(band.magnitudeAt(8000.0), 0.05);
}

TEST(BandFeatures, TiltSecondSetUsesTheExtraHighPassForBoostsAndLowPassForCuts)
{
    for (double gain : {6.0, -6.0})
    {
        eqBand band;
        setUp(band, 48000, 1, kindTilt, 1000, 0.7, gain);
        band.setSecondSet(true);
        const double low = measuredMagnitude(band, 48000, 50.0);
        const double high = measuredMagnitude(band, 48000, 15000.0);
        if (gain > 0)
        {
            EXPECT_LT(low, 0.02);
            EXPECT_GT(high, 0.95);
        }
        else
        {
            EXPECT_GT(low, 0.95);
            EXPECT_LT(high, 0.02);
        }
    }
}

TEST(BandFeatures, SaturationBypassAndZeroFrames)
{
    eqBand band;
    setUp(band, 48000, 1, kindBandShelf, 1000, 0.5, 0.0); // flat once the glide is over
    std::vector<double> glide(4800, 0.0);
    processMono(band, glide);
    band.setSaturation(true);
    band.setDrive(4.0);
    std::vector<double> x = {0.0, 0.5, -1.0, 4.0, -8.0};
    const std::vector<double> input = x;
    processMono(band, x);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(x[i], std::tanh(4.0 * input[i] * 0.125893) / 4.0 * 7.94325339772664, 1e-7) << i;

    band.setBypass(true);
    EXPECT_TRUE(band.isBypassed());
    x = input;
    processMono(band, x);
    EXPECT_EQ(x, input);
    EXPECT_EQ(band.magnitudeAt(1000.0), 1.0);

    band.setBypass(false);
    band.setSaturation(false);
    band.setGain(6.0);
    std::vector<double> none;
    processMono(band, none); // a block of 0 frames still pushes the gain
    EXPECT_EQ(param(eqBandProbe::primary(band, kindBandShelf), Dsp::keyGain), 6.0);
}
} // namespace

namespace
{

// The engine runs its bands as one series of sections where each is a steady stereo section:
// which bands join, and a band that joins filters exactly as process() does, a non-finite
// output (which clears the state) included.
TEST(BandSeries, OnlySteadyStereoFilteringJoinsAndItFiltersAsProcessDoes)
{
    using Role = eqBand::SeriesRole;
    struct Case
    {
        const char* name;
        std::function<void(eqBand&)> change;
        Role role; // for the next block
    };
    const Case cases[] = {
        {"steady shelf", [](eqBand&) {}, Role::Join},
        {"disabled", [](eqBand& b) { b.setEnabled(false); }, Role::Skip},
        {"gain changed for this block (a glide)", [](eqBand& b) { b.setGain(-2.0); }, Role::Refuse},
        {"dynamic", [](eqBand& b) { b.setDynamic(true); }, Role::Refuse},
        {"mid/side", [](eqBand& b) { b.setRouting(1); }, Role::Refuse},
        {"tilt", [](eqBand& b) { b.setType(kindTilt); }, Role::Refuse},
        {"Butterworth shelf (several sections)", [](eqBand& b) { b.setType(kindButterworthBandShelf); }, Role::Refuse},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        eqBand series, plain;
        for (eqBand* band : {&series, &plain})
        {
            setUp(*band, 44100, 2, kindBandShelf, 800, 0.5, 3.0);
            std::vector<double> left(8820, 0.1), right(8820, -0.1); // past the glide after the build
            processStereo(*band, left, right, 0, 8820);
            c.change(*band);
        }
        for (int block = 0; block < 4; ++block)
        {
            std::vector<double> left = whiteNoise(256, 10 + block), right = whiteNoise(256, 20 + block);
            if (block == 1)
                left.back() = std::numeric_limits<double>::infinity();
            std::vector<double> expectLeft = left, expectRight = right;
            processStereo(plain, expectLeft, expectRight, 0, 256);

            Dsp::Filter::SteadySection l, r;
            const Role role = series.joinSeries(l, r);
            if (block == 0)
            {
                EXPECT_EQ(role, c.role);
            }
            if (c.role != Role::Join)
                break; // process() filters such a band (a dynamic band's twin differs: offsets are drawn)
            if (role == Role::Join)
            {
                double last[1][2];
                Dsp::filterSeriesPair(&l, &r, 1, left.data(), right.data(), 256, last);
                series.endSeriesBlock(last[0], 256);
            }
            else if (role == Role::Refuse)
                processStereo(series, left, right, 0, 256);
            ASSERT_EQ(std::memcmp(left.data(), expectLeft.data(), sizeof(double) * 256), 0) << "block " << block;
            ASSERT_EQ(std::memcmp(right.data(), expectRight.data(), sizeof(double) * 256), 0) << "block " << block;
        }
    }
}

// ------------------------------------------------------------------------------------------
// Playback smoothing

// Blocks of 512 frames (the last one shorter) through a mono band.
void processInBlocks(eqBand& band, std::vector<double>& x, size_t from, size_t to)
{
    for (size_t start = from; start < to; start += 512)
    {
        double* channels[1] = {x.data() + start};
        band.process(channels, static_cast<int>(std::min<size_t>(512, to - start)));
    }
}

struct StartCase
{
    const char* name;
    std::function<void(eqBand&)> setUp; // leaves the band enabled, before its first audio
    bool startAtSettings;
    bool playsSettingsAtOnce;
};

class BandStartAtSettings : public testing::TestWithParam<StartCase>
{};

// With start at settings, a band's first samples equal what the same band plays once a warm-up of
// silence has carried it through its glide: the silence warm-up is then cut off and changes nothing.
// Without it the band glides from the designs' defaults (the measuring chain's behaviour).
TEST_P(BandStartAtSettings, FirstSamplesEqualAWarmedUpBand)
{
    const StartCase& c = GetParam();
    const int rate = 44100, warmUp = rate / 5; // twice the glide, an even count
    std::vector<double> music = testkit::pinkNoise(rate / 2, 7, 0.5);

    eqBand fresh, warmed;
    c.setUp(fresh);
    c.setUp(warmed);
    fresh.setStartAtSettings(c.startAtSettings);
    std::vector<double> played = music;
    processInBlocks(fresh, played, 0, played.size());

    std::vector<double> reference(warmUp, 0.0);
    reference.insert(reference.end(), music.begin(), music.end());
    processInBlocks(warmed, reference, 0, reference.size());

    double largest = 0.0;
    for (size_t i = 0; i < music.size(); ++i)
        largest = std::max(largest, std::fabs(played[i] - reference[warmUp + i]));
    if (c.playsSettingsAtOnce)
        EXPECT_LT(largest, 1e-6);
    else
        EXPECT_GT(largest, 1e-2); // the glide from the defaults is audible
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandStartAtSettings,
    testing::Values(StartCase{"Built", [](eqBand& b) { setUp(b, 44100, 1, kindBandShelf, 800, 0.5, 6.0); }, true, true},
                    StartCase{"RebuiltForANewRate",
                              [](eqBand& b) {
                                  setUp(b, 48000, 1, kindLowShelf, 200, 0.7, -9.0);
                                  b.setSampleRate(44100);
                              },
                              true, true},
                    StartCase{"KindChangedBeforeTheFirstAudio",
                              [](eqBand& b) {
                                  setUp(b, 44100, 1, kindBandShelf, 6400, 0.7, 9.7);
                                  b.setType(kindHighShelf);
                              },
                              true, true},
                    StartCase{"HighPassWithItsGlide",
                              [](eqBand& b) {
                                  setUp(b, 44100, 1, kindHighPass, 300, 0.7, 0.0);
                                  b.setFrequencyGlide(true);
                              },
                              true, true},
                    StartCase{"WithoutStartAtSettings",
                              [](eqBand& b) { setUp(b, 44100, 1, kindBandShelf, 800, 0.5, 6.0); }, false, false}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// Start at settings ends with the first audio: later changes glide, until a rebuild.
TEST(BandStartAtSettings, ChangesGlideOnceAudioHasBeenFiltered)
{
    eqBand band;
    setUp(band, 44100, 1, kindBandShelf, 800, 0.5, 6.0);
    band.setStartAtSettings(true);
    const auto& shelf = smoothed<Dsp::RBJ::Design::BandShelf>(eqBandProbe::primary(band, kindBandShelf));
    std::vector<double> none;
    processMono(band, none); // a block of 0 frames is no audio
    EXPECT_EQ(shelf.getRampRemaining(), 0);
    band.setGain(-3.0);
    std::vector<double> x(64, 0.1);
    processMono(band, x);
    EXPECT_EQ(shelf.getRampRemaining(), 0); // still before the first audio: at once

    band.setGain(3.0);
    processMono(band, x);
    EXPECT_EQ(shelf.getRampRemaining(), 4410 - 64);

    band.setSampleRate(44100); // a rebuild starts at settings again
    EXPECT_TRUE(band.startsAtSettings());
    processMono(band, x);
    EXPECT_EQ(smoothed<Dsp::RBJ::Design::BandShelf>(eqBandProbe::primary(band, kindBandShelf)).getRampRemaining(), 0);
}

// A frequency glide covers at most four octaves per tenth of a second: a wider jump glides longer, in
// equal steps of the logarithm, and ends exactly on the new frequency; four octaves or less take a tenth.
TEST(BandFrequencyGlide, WideJumpsGlideLongerAtTheSameSpeed)
{
    const struct
    {
        int rate, from, to;
        int length; // frames of the glide: ceil(rate / 10 x octaves / 4) above four octaves
    } cases[] = {
        {44100, 300, 2400, 4410},  // 3 octaves
        {44100, 100, 1600, 4410},  // exactly 4
        {44100, 20, 2500, 7680},   // 6.97
        {48000, 2000, 20, 7973},   // 6.64, downward
        {96000, 20, 20000, 23918}, // 9.97
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz: " << c.from << " -> " << c.to << " Hz");
        eqBand band;
        setUp(band, c.rate, 1, kindHighPass, c.from, 0.7, 0.0);
        band.setStartAtSettings(true);
        band.setFrequencyGlide(true);
        const auto& filter = smoothed<Dsp::RBJ::Design::HighPass>(eqBandProbe::primary(band, kindHighPass));
        std::vector<double> x(64, 0.1);
        processMono(band, x);
        band.setFrequency(c.to);
        processMono(band, x);
        EXPECT_EQ(filter.getRampRemaining(), c.length - 64);
        const size_t half = static_cast<size_t>(c.length / 2);
        std::vector<double> y(half - 64, 0.1);
        processMono(band, y);
        const double expected = c.from * std::pow(double(c.to) / c.from, double(half) / c.length);
        EXPECT_NEAR(filter.getRampParams()[1], expected, 1e-9 * expected);
        std::vector<double> rest(static_cast<size_t>(c.length) - half, 0.1);
        processMono(band, rest);
        EXPECT_EQ(filter.getRampRemaining(), 0);
        EXPECT_EQ(filter.getRampParams()[1], c.to);
    }
}

struct JumpCase
{
    int rate;
    int from, to; // Hz
    bool glide;
};

class HighPassJump : public testing::TestWithParam<JumpCase>
{};

// A jump of the high-pass on pink noise: the peak over the 300 ms after it stays within 1 dB of the
// larger of the peak before it and the peak the new setting gives when it has always been set.
// Without the glide, the history of the old setting through the new coefficients pops.
TEST_P(HighPassJump, PeakAfterStaysWithinOneDecibelOfEitherSetting)
{
    const JumpCase& c = GetParam();
    const size_t before = static_cast<size_t>(c.rate), after = static_cast<size_t>(0.3 * c.rate);
    const std::vector<double> noise = testkit::pinkNoise(before + after, 11, 0.5);

    const auto highPass = [&](int hz) {
        auto band = std::make_unique<eqBand>();
        setUp(*band, c.rate, 1, kindHighPass, hz, 0.7, 0.0);
        band->setStartAtSettings(true);
        band->setFrequencyGlide(c.glide);
        return band;
    };
    auto moving = highPass(c.from);
    std::vector<double> y = noise;
    processInBlocks(*moving, y, 0, before);
    moving->setFrequency(c.to);
    processInBlocks(*moving, y, before, y.size());

    auto steady = highPass(c.to);
    std::vector<double> settled = noise;
    processInBlocks(*steady, settled, 0, settled.size());

    const double peakBefore = testkit::peakOf(y, before / 2, before);
    const double peakAfter = testkit::peakOf(y, before, y.size());
    const double bound = std::max(peakBefore, testkit::peakOf(settled, before, settled.size()));
    const double excessDb = 20.0 * std::log10(peakAfter / bound);
    if (c.glide)
        EXPECT_LE(excessDb, 1.0) << c.from << " -> " << c.to << " Hz";
    else
        EXPECT_GT(excessDb, 6.0) << c.from << " -> " << c.to << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Jumps, HighPassJump,
                         testing::Values(JumpCase{44100, 30, 300, true}, JumpCase{44100, 300, 30, true},
                                         JumpCase{44100, 20, 20000, true}, JumpCase{44100, 20000, 20, true},
                                         JumpCase{44100, 20, 200, true}, JumpCase{44100, 1000, 20, true},
                                         JumpCase{44100, 100, 10000, true}, JumpCase{96000, 20, 20000, true},
                                         JumpCase{96000, 20000, 20, true}, JumpCase{48000, 20, 2000, true},
                                         JumpCase{44100, 30, 300, false}, JumpCase{44100, 20, 20000, false}));

// A high-pass enabled while audio goes past it (as "High pass" turning on from off): its output
// starts on its input and fades to the filtered signal, gliding up from 20 Hz, and ends where a
// band that always filtered is. Enabled before any audio went past, it plays its settings at once.
TEST(BandSwitchIn, EnabledWhileAudioPlaysFadesInAndEndsOnTheSteadyBand)
{
    for (int rate : {44100, 96000})
    {
        const size_t before = static_cast<size_t>(rate / 5 + 37), total = static_cast<size_t>(rate);
        std::vector<double> x(total);
        for (size_t i = 0; i < total; ++i)
            x[i] = 0.45 * std::sin(2.0 * kPi * 60.0 * double(i) / rate) +
                   0.45 * std::sin(2.0 * kPi * 120.0 * double(i) / rate);
        const auto highPass = [&] {
            auto band = std::make_unique<eqBand>();
            setUp(*band, rate, 1, kindHighPass, 5000, 0.7, 0.0);
            band->setStartAtSettings(true);
            band->setFrequencyGlide(true);
            return band;
        };
        auto switched = highPass();
        switched->setEnabled(false);
        std::vector<double> y = x;
        processInBlocks(*switched, y, 0, before);
        EXPECT_EQ(y, x); // off: untouched
        switched->setEnabled(true);
        processInBlocks(*switched, y, before, total);

        auto always = highPass();
        std::vector<double> steady = x;
        processInBlocks(*always, steady, 0, total);

        EXPECT_NEAR(y[before], x[before], 1e-4 * 0.9) << rate;
        // The fade (10 ms), the glide (200 ms for these 8 octaves) and the filter's settling are over by 0.3 s.
        const size_t settled = before + static_cast<size_t>(0.3 * rate);
        double largest = 0.0;
        for (size_t i = settled; i < total; ++i)
            largest = std::max(largest, std::fabs(y[i] - steady[i]));
        EXPECT_LT(largest, 1e-7) << rate; // the filters' alternating offset is out of step
        std::vector<double> after(y.begin() + static_cast<long>(before), y.end());
        EXPECT_LT(testkit::rmsAboveDbfs(after, rate, 4000.0), -80.0) << rate;

        // No audio went past it while it was off: enabled, it plays its settings from the first sample.
        auto fresh = highPass();
        fresh->setEnabled(false);
        fresh->setEnabled(true);
        std::vector<double> z = x;
        processInBlocks(*fresh, z, 0, total);
        EXPECT_EQ(z, steady) << rate;
    }
}

// Automating the high-pass from 20 to 200 Hz over 2 s, one new whole-hertz value per 512-frame
// block, on 60 Hz + 120 Hz: what the moving coefficients add above 4 kHz stays below -80 dBFS.
TEST(HighPassAutomation, LeavesNoZipperNoiseAbove4kHz)
{
    for (bool glide : {true, false})
    {
        const int rate = 44100, block = 512, blocks = 2 * rate / block;
        eqBand band;
        setUp(band, rate, 1, kindHighPass, 20, 0.7, 0.0);
        band.setStartAtSettings(true);
        band.setFrequencyGlide(glide);
        std::vector<double> y(static_cast<size_t>(blocks * block));
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = 0.5 * std::sin(2.0 * kPi * 60.0 * double(i) / rate) +
                   0.5 * std::sin(2.0 * kPi * 120.0 * double(i) / rate);
        for (int b = 0; b < blocks; ++b)
        {
            band.setFrequency(static_cast<int>(20.0 * std::pow(10.0, double(b) / (blocks - 1))));
            double* channels[1] = {y.data() + size_t(b) * block};
            band.process(channels, block);
        }
        const double above = testkit::rmsAboveDbfs(y, rate, 4000.0);
        if (glide)
            EXPECT_LT(above, -80.0);
        else
            EXPECT_GT(above, -75.0); // the stepped coefficients' zipper noise
    }
}

} // namespace
