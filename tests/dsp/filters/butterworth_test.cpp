// Butterworth shelves and band shelf
// against the analytic prewarped magnitude, the structure of the designs, the transforms and their
// clamps, the prototype caches, and the order limit.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <limits>

#include "filter_test_support.h"

using namespace filter_test;
using Dsp::complex_t;

namespace
{

const double kPi = 3.141592653589793;

// |H|^2 of the order-n Butterworth low-shelf prototype at analog frequency x (cut-off 1):
// (V + x^2n) / (1/V + x^2n) with V = 10^(gainDb/20): gainDb at 0, 0 dB at infinity, gainDb/2 at 1.
double shelfDb(int n, double gainDb, double x)
{
    const double v = std::pow(10.0, gainDb / 20);
    const double x2n = std::pow(x, 2.0 * n);
    if (std::isinf(x2n))
        return 0.0;
    return 10 * std::log10((v + x2n) / (1 / v + x2n));
}

double prewarp(double hz, double fs) { return std::tan(kPi * hz / fs); }

struct BandEdges
{
    double lo, hi; // radians per sample, after the clamps
};

BandEdges edges(double fs, double centre, double width)
{
    const double ww = (width / fs) * 6.283185307179586;
    double wc2 = (centre / fs) * 6.283185307179586 - ww * 0.5;
    double wc = wc2 + ww;
    if (wc2 < 1e-8)
        wc2 = 1e-8;
    if (wc > 3.141592643589793)
        wc = 3.141592643589793;
    return {wc2, wc};
}

std::vector<double> testFrequencies(double fs)
{
    std::vector<double> f;
    for (double x = 5; x < fs / 2; x *= 1.25)
        f.push_back(x);
    for (int i = 1; i < 20; ++i)
        f.push_back(fs / 2 * i / 20);
    return f;
}

const double kGains[] = {-24, -12, -3, 0.5, 6, 15, 24};

} // namespace

TEST(ButterworthShelves, LowAndHighShelfMatchTheAnalyticMagnitude)
{
    struct C
    {
        double fs, fc;
    };
    for (const C c : {C{44100, 100}, C{44100, 2000}, C{48000, 9000}, C{96000, 500}, C{96000, 30000}})
        for (int order = 1; order <= 8; ++order)
            for (double g : kGains)
            {
                auto low = makeFilter<BwLowShelf>(paramSet({c.fs, double(order), c.fc, g}));
                auto high = makeFilter<BwHighShelf>(paramSet({c.fs, double(order), c.fc, g}));
                double worstLow = 0, worstHigh = 0;
                for (double hz : testFrequencies(c.fs))
                {
                    const double x = prewarp(hz, c.fs) / prewarp(c.fc, c.fs);
                    worstLow = std::max(
                        worstLow, std::abs(magnitudeDb(low->frequencyResponse(hz / c.fs)) - shelfDb(order, g, x)));
                    worstHigh = std::max(worstHigh, std::abs(magnitudeDb(high->frequencyResponse(hz / c.fs)) -
                                                             shelfDb(order, g, 1 / x)));
                }
                EXPECT_LE(worstLow, 1e-7) << c.fs << " " << c.fc << " order " << order << " gain " << g;
                EXPECT_LE(worstHigh, 1e-7) << c.fs << " " << c.fc << " order " << order << " gain " << g;
                // Half the gain at the cut-off, the full gain at 0 Hz (low) or Nyquist (high), unity at the other end.
                EXPECT_NEAR(magnitudeDb(low->frequencyResponse(c.fc / c.fs)), g / 2, 1e-7);
                EXPECT_NEAR(magnitudeDb(high->frequencyResponse(c.fc / c.fs)), g / 2, 1e-7);
                EXPECT_NEAR(magnitudeDb(low->frequencyResponse(0)), g, 1e-7);
                EXPECT_NEAR(magnitudeDb(low->frequencyResponse(0.5)), 0, 1e-9);
                EXPECT_NEAR(magnitudeDb(high->frequencyResponse(0)), 0, 1e-9);
                EXPECT_NEAR(magnitudeDb(high->frequencyResponse(0.5)), g, 1e-7);
            }
}

TEST(ButterworthShelves, BandShelfMatchesTheAnalyticMagnitude)
{
    struct C
    {
        double fs, centre, width;
    };
    // The last two have clamped edges: below 1e-8 rad, and above pi - 1e-8.
    for (const C c : {C{44100, 1000, 400}, C{48000, 8000, 3000}, C{44100, 12000, 4000}, C{96000, 200, 100},
                      C{44100, 100, 1000}, C{48000, 22000, 6000}})
        for (int order = 1; order <= 8; ++order)
            for (double g : kGains)
            {
                auto f = makeFilter<BwBandShelf>(paramSet({c.fs, double(order), c.centre, c.width, g}));
                const BandEdges e = edges(c.fs, c.centre, c.width);
                const double tl = std::tan(e.lo / 2), th = std::tan(e.hi / 2);
                double worst = 0;
                for (double hz : testFrequencies(c.fs))
                {
                    const double t = std::tan(kPi * hz / c.fs);
                    const double x = std::abs(t * t - tl * th) / (t * (th - tl)); // the low-pass prototype's frequency
                    worst =
                        std::max(worst, std::abs(magnitudeDb(f->frequencyResponse(hz / c.fs)) - shelfDb(order, g, x)));
                }
                EXPECT_LE(worst, 1e-7) << c.fs << " " << c.centre << " " << c.width << " order " << order << " gain "
                                       << g;
                // Half the gain at both band edges, the full gain at the centre of the band.
                // A band with a clamped edge (1e-8 rad, or pi - 1e-8 rad) is too ill-conditioned at that edge
                // for point checks at 1e-7 dB; its grid is checked above.
                if (e.lo == 1e-8 || e.hi == 3.141592643589793)
                    continue;
                EXPECT_NEAR(magnitudeDb(f->frequencyResponse(e.lo / (2 * kPi))), g / 2, 1e-7);
                EXPECT_NEAR(magnitudeDb(f->frequencyResponse(e.hi / (2 * kPi))), g / 2, 1e-7);
                const double centre = 2 * std::atan(std::sqrt(tl * th)) / (2 * kPi);
                EXPECT_NEAR(magnitudeDb(f->frequencyResponse(centre)), g, 1e-7);
            }
}

TEST(ButterworthShelves, BandShelfNormalisationAngle)
{
    // Centre below a quarter of the sample rate: unity at Nyquist (exactly, by the scale); above: at 0 Hz.
    auto low = makeFilter<BwBandShelf>(paramSet({44100, 4, 1000, 500, 12}));
    EXPECT_NEAR(std::abs(low->frequencyResponse(0.5)), 1, 1e-14);
    auto high = makeFilter<BwBandShelf>(paramSet({44100, 4, 10000, 500, 12}));
    EXPECT_NEAR(std::abs(high->frequencyResponse(0)), 1, 1e-14);
}

TEST(ButterworthShelves, PrototypeCache)
{
    Dsp::Butterworth::LowShelfPrototype p;
    EXPECT_EQ(p.cachedOrder, -1);
    EXPECT_EQ(p.getNormalW(), kPi);
    p.build(4, 6);
    EXPECT_EQ(p.getNumPoles(), 4);
    const complex_t first = p.getPair(0).poles.first;
    p.pairs[0].poles.first = {123, 0}; // a rebuild would overwrite it
    p.build(4, 6);
    EXPECT_EQ(p.getPair(0).poles.first, complex_t(123, 0));
    p.build(4, 6.5);
    EXPECT_NE(p.getPair(0).poles.first, complex_t(123, 0));
    EXPECT_NE(p.getPair(0).poles.first, first);
#ifdef NDEBUG // a debug build reports the NaN poles of a NaN gain (Layout invariant)
    p.build(4, std::numeric_limits<double>::quiet_NaN());
    p.pairs[0].poles.first = {123, 0};
    p.build(4, std::numeric_limits<double>::quiet_NaN()); // a NaN gain never equals: rebuilt
    EXPECT_NE(p.getPair(0).poles.first, complex_t(123, 0));
#endif

    Dsp::Butterworth::LowPassPrototype lp;
    EXPECT_EQ(lp.cachedOrder, -1);
    lp.build(4);
    lp.pairs[0].poles.first = {123, 0};
    lp.build(4);
    EXPECT_EQ(lp.getPair(0).poles.first, complex_t(123, 0));
    lp.build(5);
    EXPECT_EQ(lp.getNumPoles(), 5);
    EXPECT_EQ(lp.getPair(2).poles.first, complex_t(-1, 0));
    EXPECT_TRUE(Dsp::isInfinity(lp.getPair(2).zeros.first));
}

TEST(ButterworthStructure, SectionsPerOrder)
{
    for (int order = 1; order <= 8; ++order)
    {
        auto lp = makeFilter<BwLowPass>(paramSet({44100, double(order), 1000}));
        auto bp = makeFilter<BwBandPass>(paramSet({44100, double(order), 1000, 300}));
        auto bs = makeFilter<BwBandShelf>(paramSet({44100, double(order), 1000, 300, 6}));
        EXPECT_EQ(lp->activeDesign.cascade.getNumStages(), (order + 1) / 2);
        EXPECT_EQ(lp->activeDesign.digitalLayout.getNumPoles(), order);
        EXPECT_EQ(lp->poleZeroPairs().size(), size_t((order + 1) / 2));
        EXPECT_EQ(bp->activeDesign.cascade.getNumStages(), order);
        EXPECT_EQ(bp->activeDesign.digitalLayout.getNumPoles(), 2 * order);
        EXPECT_EQ(bp->poleZeroPairs().size(), size_t(order));
        EXPECT_EQ(bs->activeDesign.cascade.getNumStages(), order);
        // Only the first section carries the normalisation scale.
        for (int i = 1; i < lp->activeDesign.cascade.getNumStages(); ++i)
            EXPECT_EQ(lp->activeDesign.cascade[i].b0, 1);
        for (int i = 1; i < bp->activeDesign.cascade.getNumStages(); ++i)
            EXPECT_EQ(bp->activeDesign.cascade[i].b0, 1);
        // A one-pole section is the last one of an odd order.
        const auto& last = lp->activeDesign.cascade[(order + 1) / 2 - 1];
        EXPECT_EQ(last.a2 == 0 && last.b2 == 0, order % 2 == 1) << order;
    }
    EXPECT_EQ(makeFilter<BwLowPass>(paramSet({44100, 1, 1000}))->activeDesign.cascade.getMaxStages(), 4);
    EXPECT_EQ(makeFilter<BwBandPass>(paramSet({44100, 1, 1000, 100}))->activeDesign.cascade.getMaxStages(), 8);
    EXPECT_EQ(makeFilter<BwBandPass>(paramSet({44100, 1, 1000, 100}))->activeDesign.digitalLayout.getPoleCapacity(),
              16);
}

TEST(ButterworthStructure, OrderOneLowPass)
{
    const double fs = 48000, fc = 3000;
    auto f = makeFilter<BwLowPass>(paramSet({fs, 1, fc}));
    const double t = std::tan(fc / fs * kPi);
    const auto& s = f->activeDesign.cascade[0];
    EXPECT_NEAR(-s.a1, (1 - t) / (1 + t), 1e-15); // the analog pole -1 mapped
    EXPECT_EQ(s.a2, 0);
    EXPECT_EQ(s.b2, 0);
    EXPECT_EQ(s.b0, s.b1); // zero at -1, scaled
    EXPECT_NEAR(std::abs(f->frequencyResponse(0)), 1, 1e-15);
}

TEST(ButterworthStructure, ZerosOfTheMappings)
{
    auto lp = makeFilter<BwLowPass>(paramSet({44100, 4, 1000}));
    auto hp = makeFilter<BwHighPass>(paramSet({44100, 4, 1000}));
    auto bp = makeFilter<BwBandPass>(paramSet({44100, 3, 1000, 300}));
    for (const auto& e : lp->poleZeroPairs())
        EXPECT_EQ(e.zeros.first, complex_t(-1, 0));
    for (const auto& e : hp->poleZeroPairs())
        EXPECT_EQ(e.zeros.first, complex_t(1, 0));
    const auto pairs = bp->poleZeroPairs();
    ASSERT_EQ(pairs.size(), 3u);
    // Each analog pair gives two entries, one with zeros at -1 and one at +1; the single analog pole
    // gives one entry with two matched poles and zeros -1 and +1.
    EXPECT_EQ(pairs[0].zeros.first, complex_t(-1, 0));
    EXPECT_EQ(pairs[1].zeros.first, complex_t(1, 0));
    EXPECT_EQ(pairs[2].zeros.first, complex_t(-1, 0));
    EXPECT_EQ(pairs[2].zeros.second, complex_t(1, 0));
    EXPECT_FALSE(pairs[2].isSinglePole());
    for (const auto& e : pairs)
    {
        EXPECT_LT(std::abs(e.poles.first), 1);
        EXPECT_LT(std::abs(e.poles.second), 1);
    }
}

TEST(ButterworthStructure, BandEdgeClamps)
{
    Dsp::LayoutStorage<16> digital;
    Dsp::Butterworth::LowPassPrototype analog;
    analog.build(2);
    {
        const Dsp::BandPassTransform t(100.0 / 44100, 1000.0 / 44100, digital, analog);
        EXPECT_EQ(t.wc2, 1e-8);
        // The upper edge is computed from the unclamped lower edge.
        const double ww = (1000.0 / 44100) * 6.283185307179586;
        EXPECT_EQ(t.wc, ((100.0 / 44100) * 6.283185307179586 - ww * 0.5) + ww);
    }
    {
        const Dsp::BandPassTransform t(20000.0 / 44100, 8000.0 / 44100, digital, analog);
        EXPECT_EQ(t.wc, 3.141592643589793);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(t.wc), 0x400921FB52EC942Aull);
    }
}

TEST(ButterworthStructure, CascadeOfIdentitiesAddsTheOffsetOnce)
{
    Dsp::CascadeStages<4> c;
    Dsp::LayoutStorage<8> layout;
    // Five poles: two conjugate pairs and one single pole give three sections, the last one-pole.
    layout.addPoleZeroConjugatePairs({0.5, 0.5}, {-1, 0});
    layout.addPoleZeroConjugatePairs({0.3, -0.2}, {-1, 0});
    layout.add(complex_t(0.2, 0), complex_t(-1, 0));
    layout.setNormal(0, 1);
    c.setLayout(layout);
    EXPECT_EQ(c.getNumStages(), 3);
    EXPECT_EQ(c[2].a2, 0);
    EXPECT_NEAR(std::abs(c.frequencyResponse(0)), 1, 1e-15);
    Dsp::LayoutStorage<8> highLayout; // zeros at +1, normalised at pi
    highLayout.addPoleZeroConjugatePairs({-0.5, 0.5}, {1, 0});
    highLayout.add(complex_t(-0.2, 0), complex_t(1, 0));
    highLayout.setNormal(kPi, 0.25);
    c.setLayout(highLayout);
    EXPECT_EQ(c.getNumStages(), 2);
    EXPECT_NEAR(std::abs(c.frequencyResponse(0.5)), 0.25, 1e-15);
    EXPECT_EQ(c[1].b0, -1); // only the first section is scaled: the one-pole section keeps -zero, 1
    EXPECT_EQ(c[1].b1, 1);
    c.setLayout(layout);

    Dsp::Biquad* stages = c.stages;
    for (int i = 0; i < 3; ++i)
        stages[i].setIdentity();
    Dsp::DirectFormII states[4];
    EXPECT_EQ(c.processSample(0.5, states, 1e-8), 0.5 + 1e-8);
}

// Fault mended: an order outside 1..8 (from a parameter set, NaN and huge values included) never
// writes outside the stage storage: it is limited to 1..8 where the design is configured.
TEST(ButterworthOrderLimit, OrdersOutsideTheRangeAreLimited)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct C
    {
        double value;
        int order;
    };
    for (const C c : {C{0, 1}, C{-3, 1}, C{0.5, 1}, C{nan, 1}, C{-inf, 1}, C{-1e300, 1}, C{2.9, 2}, C{8.9, 8}, C{9, 8},
                      C{1e300, 8}, C{inf, 8}, C{4294967297.0, 8}, C{-2147483649.0, 1}})
    {
        SCOPED_TRACE(c.value);
        auto lp = makeFilter<BwLowPass>(paramSet({44100, c.value, 1000}), 16);
        auto bs = makeFilter<BwBandShelf>(paramSet({44100, c.value, 1000, 200, 6}), 16);
        EXPECT_EQ(lp->poleZeroPairs().size(), size_t((c.order + 1) / 2));
        EXPECT_EQ(bs->poleZeroPairs().size(), size_t(c.order));
        // Glide into the bad order and filter through it.
        lp->setParamById(Dsp::keyOrder, c.value);
        bs->setParamById(Dsp::keyGain, -6);
        std::vector<double> x(64, 0.5);
        filterDouble(*lp, x);
        filterDouble(*bs, x);
        for (double v : x)
            EXPECT_TRUE(std::isfinite(v));
    }
    // configure with an int order directly.
    for (int order : {INT_MIN, -1, 0, 9, 16, 1000, INT_MAX})
    {
        BwBandPass d;
        d.configure(order, 44100, 1000, 100);
        EXPECT_EQ(d.cascade.getNumStages(), order < 1 ? 1 : 8) << order;
        BwHighShelf h;
        h.configure(order, 44100, 1000, 6);
        EXPECT_EQ(h.cascade.getNumStages(), order < 1 ? 1 : 4) << order;
    }
}

TEST(ButterworthStructure, OrderTruncatesTowardZero)
{
    auto f = makeFilter<BwLowPass>(paramSet({44100, 2.9, 1000}));
    EXPECT_EQ(f->activeDesign.digitalLayout.getNumPoles(), 2);
}

TEST(ButterworthStructure, BandStopSetUp)
{
    Dsp::Butterworth::BandStop<8> d;
    d.configure(4, 48000, 3000, 1000);
    EXPECT_EQ(d.cascade.getNumStages(), 4);
    EXPECT_NEAR(std::abs(d.response(0)), 1, 1e-9);
    EXPECT_NEAR(std::abs(d.response(0.5)), 1, 1e-6);
    const BandEdges e = edges(48000, 3000, 1000);
    const double notch = 2 * std::atan(std::sqrt(std::tan(e.lo / 2) * std::tan(e.hi / 2))) / (2 * kPi);
    EXPECT_LT(std::abs(d.response(notch)), 1e-9);
    EXPECT_NEAR(magnitudeDb(d.response(e.lo / (2 * kPi))), -3.0103, 1e-4);
}
