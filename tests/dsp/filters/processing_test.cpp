// Processing: the impulse response equals the design's frequency response; a block
// filtered whole equals the same block filtered in pieces; float and double overloads agree; the
// alternating offset; filtering before the first applyParams; filter objects are not copyable.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <type_traits>

#include "filter_test_support.h"

using namespace filter_test;
using Dsp::complex_t;
namespace R = Dsp::RBJ::Design;

namespace
{

const double kPi = 3.141592653589793;

struct DesignCase
{
    const char* name;
    // The argument is the ramp length passed to the Smoothed constructor.
    std::function<std::unique_ptr<Dsp::Filter>(int rampLength)> make; // unconfigured
    Dsp::ParamSet params;
    Dsp::ParamSet other; // a second set, for transitions
};

template <class D> std::function<std::unique_ptr<Dsp::Filter>(int)> make()
{
    return [](int ramp) { return std::unique_ptr<Dsp::Filter>(new Smoothed<D>(ramp)); };
}

// Fourteen designs, each with two parameter sets that share a sample rate. The second set changes
// frequency, Q, order, gain or bandwidth, so a transition always has something to move.
std::vector<DesignCase> designs()
{
    return {
        {"RBJ LowPass", make<R::LowPass>(), paramSet({44100, 2000, 0.7}), paramSet({44100, 500, 2})},
        {"RBJ HighPass", make<R::HighPass>(), paramSet({48000, 300, 1.5}), paramSet({48000, 3000, 0.5})},
        {"RBJ BandPass2", make<R::BandPass2>(), paramSet({44100, 1000, 1}), paramSet({44100, 4000, 0.3})},
        {"RBJ BandStop", make<R::BandStop>(), paramSet({44100, 1000, 2}), paramSet({44100, 7000, 0.5})},
        {"RBJ LowShelf", make<R::LowShelf>(), paramSet({44100, 200, 6, 0.7}), paramSet({44100, 800, -12, 1})},
        {"RBJ HighShelf", make<R::HighShelf>(), paramSet({96000, 5000, -9, 1}), paramSet({96000, 2000, 12, 0.5})},
        {"RBJ BandShelf", make<R::BandShelf>(), paramSet({44100, 800, 3, 1}), paramSet({44100, 3200, -8, 2})},
        {"RBJ AllPass", make<R::AllPass>(), paramSet({44100, 3000, 0.9}), paramSet({44100, 300, 3})},
        {"BW LowPass", make<BwLowPass>(), paramSet({44100, 8, 3000}), paramSet({44100, 3, 800})},
        {"BW HighPass", make<BwHighPass>(), paramSet({48000, 5, 1000}), paramSet({48000, 8, 6000})},
        {"BW BandPass", make<BwBandPass>(), paramSet({44100, 4, 2000, 800}), paramSet({44100, 7, 5000, 2000})},
        {"BW LowShelf", make<BwLowShelf>(), paramSet({44100, 6, 500, 9}), paramSet({44100, 2, 3000, -9})},
        {"BW HighShelf", make<BwHighShelf>(), paramSet({48000, 3, 4000, -6}), paramSet({48000, 8, 1000, 6})},
        {"BW BandShelf", make<BwBandShelf>(), paramSet({44100, 8, 1500, 700, 10}),
         paramSet({44100, 1, 6000, 3000, -5})},
    };
}

// Deterministic for a given seed: n samples uniformly drawn from [-1, 1).
std::vector<double> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1, 1);
    std::vector<double> x(n);
    for (double& v : x)
        v = d(rng);
    return x;
}

} // namespace

TEST(Processing, ImpulseResponseEqualsFrequencyResponse)
{
    // 32768 samples, long enough for every case's tail to fall below the 1e-14 checked below.
    const size_t n = 1 << 15;
    for (const DesignCase& c : designs())
    {
        SCOPED_TRACE(c.name);
        // The first assignParams takes effect without a transition, so the ramp length of 100 does
        // not blur the measured response.
        auto withImpulse = c.make(100);
        auto withZeros = c.make(100);
        withImpulse->assignParams(c.params);
        withZeros->assignParams(c.params);
        // h carries a unit impulse and z silence. Both filters add the same alternating offset,
        // which the subtraction below removes.
        std::vector<double> h(n, 0.0), z(n, 0.0);
        h[0] = 1;
        filterDouble(*withImpulse, h);
        filterDouble(*withZeros, z);
        // The response to the alternating offset alone is the same in both: subtract it.
        for (size_t i = 0; i < n; ++i)
            h[i] -= z[i];
        // The tail is negligible, so the truncated sum below stands in for the full transform.
        EXPECT_LT(std::abs(h[n - 1]), 1e-14); // decayed
        // Frequencies are fractions of the sample rate, from DC up to 0.5 (Nyquist).
        for (double f : {0.0, 0.001, 0.01, 0.02, 0.05, 0.1, 0.2, 0.3, 0.45, 0.5})
        {
            complex_t sum = 0;
            for (size_t i = 0; i < n; ++i)
                sum += h[i] * std::polar(1.0, -2 * kPi * f * double(i));
            const complex_t expected = withImpulse->frequencyResponse(f);
            // Relative tolerance where the response exceeds 1, absolute 1e-9 below that.
            EXPECT_LT(std::abs(sum - expected), 1e-9 * std::max(1.0, std::abs(expected))) << f;
        }
    }
}

TEST(Processing, AlternatingOffsetOnTheFirstSectionOnly)
{
    // Zero input into a cleared RBJ low pass: the section sees -1e-8, +1e-8, ... added to its input.
    auto f = makeFilter<R::LowPass>(paramSet({44100, 2000, 0.7}));
    std::vector<double> y(4, 0.0);
    filterDouble(*f, y);
    // The coefficients the filter is actually using, so the reference below needs no design
    // formula of its own.
    const Dsp::Biquad& s = f->activeDesign;
    // The offset is negated before each use, so starting from +1e-8 the first sample sees -1e-8.
    double w1 = 0, w2 = 0, offset = 1e-8;
    for (int i = 0; i < 4; ++i)
    {
        offset = -offset;
        // Direct Form II: w = x - a1*w1 - a2*w2 + offset, output b0*w + b1*w1 + b2*w2. EXPECT_EQ
        // demands that the filter computes these in the same order.
        const double w = 0.0 - s.a1 * w1 - s.a2 * w2 + offset;
        EXPECT_EQ(y[i], s.b0 * w + s.b1 * w1 + s.b2 * w2) << i;
        w2 = w1;
        w1 = w;
    }
    EXPECT_EQ(f->channelStates[0].alternatingOffset, 1e-8); // flipped four times

    // A Butterworth cascade: stage 0 gets the offset, the others 0.
    auto bw = makeFilter<BwLowPass>(paramSet({44100, 6, 3000}));
    // Noise input so that all stages carry non-zero signal.
    std::vector<double> x = noise(300, 3);
    std::vector<double> y2 = x;
    filterDouble(*bw, y2);
    // A second filter with the same settings, used only for its cascade coefficients.
    auto ref = makeFilter<BwLowPass>(paramSet({44100, 6, 3000}));
    // Order 6 gives three second-order stages; only st[0] to st[2] are used.
    Dsp::DirectFormII st[4];
    double off = 1e-8;
    for (size_t i = 0; i < x.size(); ++i)
    {
        off = -off;
        // Only stage 0 receives the offset; the later stages get 0.0.
        double v = st[0].processSample(x[i], ref->activeDesign.cascade[0], off);
        for (int k = 1; k < 3; ++k)
            v = st[k].processSample(v, ref->activeDesign.cascade[k], 0.0);
        EXPECT_EQ(y2[i], v) << i;
    }
}

TEST(Processing, WholeBlockEqualsPiecesOfAnySize)
{
    const std::vector<double> x = noise(6000, 7);
    // One generator for all designs and trials, so piece sizes differ from design to design but
    // are reproducible.
    std::mt19937 rng(11);
    for (const DesignCase& c : designs())
    {
        SCOPED_TRACE(c.name);
        // Ramp length 0, so only history and offset continuity across pieces are tested.
        auto whole = c.make(0);
        whole->assignParams(c.params);
        std::vector<double> a = x;
        filterDouble(*whole, a);
        for (int trial = 0; trial < 4; ++trial)
        {
            auto pieces = c.make(0);
            pieces->assignParams(c.params);
            std::vector<double> b = x;
            size_t pos = 0;
            // Trial size ranges are 0..1, 0..8, 0..300 and 0..2000; zero-length pieces in the
            // middle of the stream are included.
            std::uniform_int_distribution<int> size(0, trial == 0 ? 1 : trial == 1 ? 8 : trial == 2 ? 300 : 2000);
            while (pos < b.size())
            {
                // The last piece is shortened to what remains.
                const size_t k = std::min<size_t>(b.size() - pos, size_t(size(rng)));
                // A one-channel array of channel pointers, pointing at the current position in b.
                double* ch[1] = {b.data() + pos};
                pieces->filterBlock(int(k), ch);
                pos += k;
            }
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(a[i], b[i]) << "trial " << trial << " sample " << i;
        }
    }
}

TEST(Processing, PiecesDuringATransitionStayOnTheSameGlide)
{
    const std::vector<double> x = noise(3000, 5);
    for (const DesignCase& c : designs())
    {
        SCOPED_TRACE(c.name);
        // Ramp of 1000 samples inside a 3000-sample run, so the glide starts, runs and ends within
        // the test.
        auto whole = c.make(1000);
        auto pieces = c.make(1000);
        for (auto* f : {whole.get(), pieces.get()})
        {
            // The first call applies at once; the second starts a 1000-sample transition toward
            // the other set.
            f->assignParams(c.params);
            f->assignParams(c.other);
        }
        std::vector<double> a = x, b = x;
        filterDouble(*whole, a);
        // 37 does not divide 1000, so pieces straddle the end of the glide as well as its course.
        for (size_t pos = 0; pos < b.size(); pos += 37)
        {
            double* ch[1] = {b.data() + pos};
            pieces->filterBlock(int(std::min<size_t>(37, b.size() - pos)), ch);
        }
        // The movement is recomputed per block from the remaining count: equal up to rounding.
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(a[i], b[i], 1e-9 * std::max(1.0, std::abs(a[i]))) << i;
    }
}

TEST(Processing, FloatAndDoubleOverloadsAgree)
{
    // Float input built from double noise, so the double runs can start from exactly the same
    // values.
    std::vector<float> xf(4000);
    {
        const std::vector<double> x = noise(xf.size(), 9);
        for (size_t i = 0; i < xf.size(); ++i)
            xf[i] = float(x[i]);
    }
    for (const DesignCase& c : designs())
    {
        SCOPED_TRACE(c.name);
        // 0 tests plain processing, 700 a transition that ends within the 4000 samples.
        for (int ramp : {0, 700})
        {
            auto fd = c.make(ramp);
            auto ff = c.make(ramp);
            auto mixed = c.make(ramp);
            // All three start the same transition from params to other.
            for (auto* f : {fd.get(), ff.get(), mixed.get()})
            {
                f->assignParams(c.params);
                f->assignParams(c.other);
            }
            // Widening float to double is exact, so both overloads see identical input.
            std::vector<double> yd(xf.begin(), xf.end());
            std::vector<float> yf = xf;
            filterDouble(*fd, yd);
            filterFloat(*ff, yf);
            for (size_t i = 0; i < xf.size(); ++i)
                ASSERT_EQ(yf[i], float(yd[i])) << i;

            // Alternating float and double blocks continue one history and one transition. The
            // transition part is recomputed per block, so compare with a double run of the same blocks.
            auto ref = c.make(ramp);
            ref->assignParams(c.params);
            ref->assignParams(c.other);
            std::vector<double> refOut(xf.begin(), xf.end());
            std::vector<double> mixedD(xf.begin(), xf.end());
            std::vector<float> mixedF = xf;
            for (size_t pos = 0, block = 0; pos < xf.size(); pos += 250, ++block)
            {
                const int k = int(std::min<size_t>(250, xf.size() - pos));
                double* r[1] = {refOut.data() + pos};
                ref->filterBlock(k, r);
                // Odd blocks go through the float overload, even blocks through the double one.
                if (block % 2)
                {
                    float* p[1] = {mixedF.data() + pos};
                    mixed->filterBlock(k, p);
                    for (int i = 0; i < k; ++i)
                        ASSERT_EQ(mixedF[pos + i], float(refOut[pos + i]));
                }
                else
                {
                    double* p[1] = {mixedD.data() + pos};
                    mixed->filterBlock(k, p);
                    for (int i = 0; i < k; ++i)
                        ASSERT_EQ(mixedD[pos + i], refOut[pos + i]);
                }
            }
        }
    }
}

TEST(Processing, EmptyAndNegativeBlocksChangeNothing)
{
    // Ramp length 100. The gain change below starts a transition that the 10 samples leave at 90
    // remaining.
    auto f = makeFilter<R::LowShelf>(paramSet({44100, 200, 6, 0.7}), 100);
    f->setParamById(Dsp::keyGain, -6);
    std::vector<double> x = noise(10, 1);
    filterDouble(*f, x);
    const double w1 = f->channelStates[0].stages[0].w1, offset = f->channelStates[0].alternatingOffset;
    // Snapshot of state that empty or negative blocks must leave untouched.
    const Dsp::ParamSet ramp = f->rampParams;
    double sample = 0.25;
    double* ch[1] = {&sample};
    // Neither a length of 0 nor -5 reads the sample, advances the offset or the ramp, or moves the
    // history.
    f->filterBlock(0, ch);
    f->filterBlock(-5, ch);
    EXPECT_EQ(sample, 0.25);
    EXPECT_EQ(f->channelStates[0].stages[0].w1, w1);
    EXPECT_EQ(f->channelStates[0].alternatingOffset, offset);
    EXPECT_EQ(f->rampRemaining, 90);
    EXPECT_EQ(f->rampParams, ramp);
}

TEST(Processing, ClearStateZeroesHistoriesOnly)
{
    auto f = makeFilter<BwBandShelf>(paramSet({44100, 8, 1500, 700, 10}), 100);
    f->setParamById(Dsp::keyGain, -3);
    std::vector<double> x = noise(41, 2);
    filterDouble(*f, x);
    f->clearState();
    for (const auto& s : f->channelStates[0].stages)
    {
        EXPECT_EQ(s.w1, 0);
        EXPECT_EQ(s.w2, 0);
    }
    EXPECT_EQ(f->channelStates[0].alternatingOffset, -1e-8); // 41 flips
    // 100 - 41 = 59: clearState leaves the transition counter alone.
    EXPECT_EQ(f->rampRemaining, 59);
    // The transition goes on from where it was and the offset keeps alternating (+1e-8 next).
    std::vector<double> y(1, 0.0);
    filterDouble(*f, y);
    EXPECT_EQ(f->rampRemaining, 58);
    EXPECT_EQ(f->channelStates[0].alternatingOffset, 1e-8);
}

// Fault mended: filtering (and asking for the response or the poles) before the first applyParams
// reads and writes only the object's own state. The unconfigured designs hold zero coefficients,
// so the block comes out silent; the ramp counter stays -1 and the first applyParams still takes
// effect without a transition.
TEST(Processing, FilteringBeforeTheFirstApplyParamsIsSafe)
{
    for (const DesignCase& c : designs())
    {
        SCOPED_TRACE(c.name);
        // Ramp length 50, unused until the first applyParams.
        auto f = c.make(50);
        std::vector<double> x = noise(300, 4);
        // Non-zero float input; the unconfigured filter still has to return zeros.
        std::vector<float> xf(300, 0.5f);
        filterDouble(*f, x);
        filterFloat(*f, xf);
        for (double v : x)
            EXPECT_EQ(v, 0.0);
        for (float v : xf)
            EXPECT_EQ(v, 0.0f);
        (void)f->frequencyResponse(0.1);
        (void)f->poleZeroPairs();
        // Clears the histories left by the unconfigured run before the comparison with a fresh
        // filter.
        f->clearState();
        f->assignParams(c.params);
        auto fresh = c.make(50);
        fresh->assignParams(c.params);
        // Identical input for the previously used filter and the fresh one.
        std::vector<double> a = noise(200, 8), b = a;
        filterDouble(*f, a);
        filterDouble(*fresh, b);
        // Same output up to the phase of the alternating offset (600 flips leave it where it was).
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], b[i]) << i;
    }
    // The plain FilterDesign has no Smoothed wrapper and shows the same silent output before
    // configuration.
    Dsp::FilterDesign<R::LowPass, 1, Dsp::DirectFormII> plain;
    std::vector<double> x(64, 1.0);
    filterDouble(plain, x);
    for (double v : x)
        EXPECT_EQ(v, 0.0);
}

// A plain FilterDesign and a Smoothed with ramp 0 must give identical output before and after a
// parameter change.
TEST(Processing, PlainFilterDesignAppliesAtOnce)
{
    const std::vector<double> x = noise(500, 12);
    Dsp::FilterDesign<BwLowShelf, 1, Dsp::DirectFormII> plain;
    Smoothed<BwLowShelf> smoothedNoRamp(0);
    for (Dsp::Filter* f : {static_cast<Dsp::Filter*>(&plain), static_cast<Dsp::Filter*>(&smoothedNoRamp)})
    {
        f->assignParams(paramSet({44100, 4, 1000, 6}));
    }
    std::vector<double> a = x, b = x;
    filterDouble(plain, a);
    filterDouble(smoothedNoRamp, b);
    // Gain change on both; without a ramp it takes effect from the next sample.
    plain.setParamById(Dsp::keyGain, -6);
    smoothedNoRamp.setParamById(Dsp::keyGain, -6);
    // Ramp length 0 means no transition is pending after the change.
    EXPECT_EQ(smoothedNoRamp.rampRemaining, 0);
    filterDouble(plain, a);
    filterDouble(smoothedNoRamp, b);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(a[i], b[i]);
}

TEST(Processing, PoleZeroPairsAndChannelCount)
{
    // One pair for the RBJ band shelf, two for a Butterworth low pass of order 3, eight for a band
    // pass of order 8.
    EXPECT_EQ(makeFilter<R::BandShelf>(paramSet({44100, 800, 3, 1}))->poleZeroPairs().size(), 1u);
    EXPECT_EQ(makeFilter<BwLowPass>(paramSet({44100, 3, 800}))->poleZeroPairs().size(), 2u);
    EXPECT_EQ(makeFilter<BwBandPass>(paramSet({44100, 8, 2000, 500}))->poleZeroPairs().size(), 8u);
    EXPECT_TRUE(Smoothed<BwLowPass>(0).poleZeroPairs().empty()); // no pole yet
    for (const DesignCase& c : designs())
        EXPECT_EQ(c.make(0)->channelCount(), 1);
}

// Filter objects hold pointers into themselves: neither copyable nor movable.
template <class T>
constexpr bool kFixed = !std::is_copy_constructible_v<T> && !std::is_move_constructible_v<T> &&
                        !std::is_copy_assignable_v<T> && !std::is_move_assignable_v<T>;

// The Filter base itself can be neither copied nor moved.
static_assert(kFixed<Dsp::Filter>);
static_assert(kFixed<Smoothed<R::LowPass>>);
static_assert(kFixed<Smoothed<R::HighPass>>);
static_assert(kFixed<Smoothed<R::BandPass2>>);
static_assert(kFixed<Smoothed<R::BandStop>>);
static_assert(kFixed<Smoothed<R::LowShelf>>);
static_assert(kFixed<Smoothed<R::HighShelf>>);
static_assert(kFixed<Smoothed<R::BandShelf>>);
static_assert(kFixed<Smoothed<R::AllPass>>);
static_assert(kFixed<Smoothed<BwLowPass>>);
static_assert(kFixed<Smoothed<BwHighPass>>);
static_assert(kFixed<Smoothed<BwBandPass>>);
static_assert(kFixed<Smoothed<BwLowShelf>>);
static_assert(kFixed<Smoothed<BwHighShelf>>);
static_assert(kFixed<Smoothed<BwBandShelf>>);
static_assert(kFixed<Dsp::FilterDesign<BwBandShelf, 1, Dsp::DirectFormII>>);
static_assert(kFixed<BwLowPass>); // a Butterworth design points into its own storage too
static_assert(kFixed<Dsp::Cascade>);
static_assert(kFixed<Dsp::Layout>);
// A virtual destructor lets the test below delete a Smoothed design through a Filter pointer.
static_assert(std::has_virtual_destructor_v<Dsp::Filter>);
// FilterDesignBase cannot be instantiated directly; only the concrete wrappers can.
static_assert(std::is_abstract_v<Dsp::FilterDesignBase<R::LowPass>>);

TEST(Processing, DeletedThroughTheBasePointer)
{
    // 4410 is the ramp length. The unique_ptr deletes the object through the Filter base when the
    // test ends.
    std::unique_ptr<Dsp::Filter> f(new Smoothed<BwBandShelf>(4410));
    // The design's own defaults can be fed straight back into assignParams.
    f->assignParams(f->makeDefaultParams());
    EXPECT_EQ(f->displayName(), "Butterworth Band Shelf");
}
