// Transitions of Dsp::SmoothedFilterDesign: the schedule against a plain reference loop
// written independently, the linear glide, position 1 jumping (or gliding on a logarithmic scale
// where asked), restarts in mid-glide, ending a transition at once, and the edge cases.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "filter_test_support.h"

using namespace filter_test;
namespace R = Dsp::RBJ::Design;

namespace
{

// The transition algorithm written out as a plain loop: one design object configured per transition
// sample, one target design, the section states and the alternating offset of one channel.
template <class Design> class ReferenceSmoother
{
  public:
    explicit ReferenceSmoother(int rampLength) : length(rampLength) {}

    void apply(const Dsp::ParamSet& p)
    {
        target = p;
        if (remaining < 0)
        {
            remaining = 0;
            current = p;
        }
        else
        {
            remaining = length;
        }
        active.configureFromParams(p);
    }

    void filter(double* x, int n)
    {
        const int numParams = Design::NumParams;
        int s = 0;
        if (remaining > 0 && n > 0)
        {
            const int k = std::min(remaining, n);
            double d[Dsp::kMaxParams] = {};
            for (int i = 0; i < numParams; ++i)
                if (i != 1)
                    d[i] = (target[i] - current[i]) * (1.0 / remaining);
            for (; s < k; ++s)
            {
                for (int i = 0; i < numParams; ++i)
                    if (i != 1)
                        current[i] += d[i];
                current[1] = target[1];
                ramp.configureFromParams(current);
                x[s] = step(ramp, x[s]);
            }
            remaining -= k;
            if (remaining == 0)
                current = target;
        }
        for (; s < n; ++s)
            x[s] = step(active, x[s]);
    }

    Design active{}, ramp{};
    Dsp::ParamSet target{}, current{};
    int length;
    int remaining = -1;
    Dsp::DirectFormII states[Design::StageCount];
    double offset = 1e-8;

  private:
    double step(const Design& d, double x)
    {
        offset = -offset;
        return d.processSample(x, states, offset);
    }
};

// Random blocks and random parameter changes, mid-glide included; the library and the reference
// loop must agree to the last bit, sample by sample, as must their transition states.
template <class Design> void compareWithReference(const std::vector<Dsp::ParamSet>& sets, int rampLength, unsigned seed)
{
    Smoothed<Design> f(rampLength);
    ReferenceSmoother<Design> ref(rampLength);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> blockSize(0, rampLength / 2 + 3);
    std::uniform_int_distribution<size_t> pick(0, sets.size() - 1);
    std::uniform_int_distribution<int> coin(0, 3);

    f.paramValues = sets[0];
    f.applyParams(f.paramValues);
    ref.apply(sets[0]);
    for (int round = 0; round < 200; ++round)
    {
        if (coin(rng) == 0)
        {
            const Dsp::ParamSet& p = sets[pick(rng)];
            f.paramValues = p;
            f.applyParams(f.paramValues);
            ref.apply(p);
        }
        const int n = blockSize(rng);
        std::vector<double> a(size_t(n) + 1), b;
        for (double& v : a)
            v = u(rng);
        b = a;
        double* ch[1] = {a.data()};
        f.filterBlock(n, ch);
        ref.filter(b.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(a[i], b[i]) << "round " << round << " sample " << i;
        ASSERT_EQ(f.rampRemaining, ref.remaining) << round;
        ASSERT_EQ(f.rampParams, ref.current) << round;
    }
}

} // namespace

TEST(SmoothedSchedule, MatchesTheReferenceLoop)
{
    compareWithReference<R::LowShelf>(
        {paramSet({44100, 200, 6, 0.7}), paramSet({44100, 900, -12, 1}), paramSet({48000, 3000, 3, 0.4})}, 100, 1);
    compareWithReference<R::LowPass>({paramSet({44100, 200, 0.7}), paramSet({44100, 5000, 3})}, 64, 2);
    compareWithReference<R::BandShelf>({paramSet({44100, 800, 3, 1}), paramSet({44100, 6400, -9, 0.5})}, 4410, 3);
    compareWithReference<BwLowPass>({paramSet({44100, 8, 3000}), paramSet({44100, 2, 500}), paramSet({44100, 5, 9000})},
                                    50, 4);
    compareWithReference<BwBandShelf>({paramSet({44100, 8, 1500, 700, 10}), paramSet({44100, 3, 5000, 2000, -8})}, 120,
                                      5);
    compareWithReference<BwHighShelf>({paramSet({48000, 4, 1000, 6}), paramSet({48000, 4, 4000, -6})}, 0, 6);
}

// With one-sample blocks the glide can be read after every sample: positions other than 1 move
// linearly over rampLength samples, position 1 takes its target at the first transition sample.
TEST(SmoothedSchedule, LinearGlideAndPositionOneJumps)
{
    const int L = 100;
    Smoothed<R::LowShelf> f(L);
    const Dsp::ParamSet a = paramSet({44100, 200, 6, 0.7}), b = paramSet({48000, 900, -12, 1.3});
    f.assignParams(a);
    f.assignParams(b);
    for (int k = 1; k <= L; ++k)
    {
        double x = 0;
        double* ch[1] = {&x};
        f.filterBlock(1, ch);
        for (int i : {0, 2, 3})
            EXPECT_NEAR(f.rampParams[i], a[i] + (b[i] - a[i]) * k / L, 1e-12 * std::abs(b[i])) << k;
        EXPECT_EQ(f.rampParams[1], 900) << k;
    }
    EXPECT_EQ(f.rampRemaining, 0);
    EXPECT_EQ(f.rampParams, b);
}

TEST(SmoothedSchedule, RestartInMidGlide)
{
    // 100 samples, A to B, 40 samples, then C: the next 100 samples glide from 40 % of A..B to C.
    Smoothed<R::LowShelf> f(100);
    const Dsp::ParamSet a = paramSet({44100, 200, 0, 1}), b = paramSet({44100, 400, 10, 1}),
                        c = paramSet({44100, 800, -20, 1});
    f.assignParams(a);
    f.assignParams(b);
    std::vector<double> x(40, 0.0);
    filterDouble(f, x);
    EXPECT_EQ(f.rampRemaining, 60);
    EXPECT_NEAR(f.rampParams[2], 4, 1e-12);
    f.assignParams(c);
    EXPECT_EQ(f.rampRemaining, 100);
    EXPECT_NEAR(f.rampParams[2], 4, 1e-12); // not changed by applyParams
    for (int k = 1; k <= 100; ++k)
    {
        double s = 0;
        double* ch[1] = {&s};
        f.filterBlock(1, ch);
        EXPECT_NEAR(f.rampParams[2], 4 + (-20 - 4) * k / 100.0, 1e-12) << k;
        EXPECT_EQ(f.rampParams[1], 800);
    }
    EXPECT_EQ(f.rampParams, c);
}

TEST(SmoothedSchedule, BlocksAcrossTheTransition)
{
    // rampLength 100, blocks of 64: the first block is all transition, the second has 36 transition
    // samples and 28 steady ones; the movement per sample is the same in both blocks.
    Smoothed<R::LowShelf> f(100);
    f.assignParams(paramSet({44100, 200, 0, 1}));
    f.assignParams(paramSet({44100, 200, 10, 1}));
    std::vector<double> x(64, 0.0);
    filterDouble(f, x);
    EXPECT_EQ(f.rampRemaining, 36);
    EXPECT_NEAR(f.rampParams[2], 6.4, 1e-12);
    filterDouble(f, x);
    EXPECT_EQ(f.rampRemaining, 0);
    EXPECT_EQ(f.rampParams, f.paramValues);

    // A block exactly as long as the remaining transition ends with 0 and rampParams = paramValues.
    f.setParamById(Dsp::keyGain, -3);
    std::vector<double> y(100, 0.0);
    filterDouble(f, y);
    EXPECT_EQ(f.rampRemaining, 0);
    EXPECT_EQ(f.rampParams, f.paramValues);
}

TEST(SmoothedSchedule, FirstApplyHasNoTransition)
{
    Smoothed<R::LowShelf> f(4410);
    EXPECT_EQ(f.rampRemaining, -1);
    f.assignParams(paramSet({44100, 200, 6, 0.7}));
    EXPECT_EQ(f.rampRemaining, 0);
    auto plain = std::make_unique<Dsp::FilterDesign<R::LowShelf, 1, Dsp::DirectFormII>>();
    plain->assignParams(paramSet({44100, 200, 6, 0.7}));
    std::vector<double> a(256, 1.0), b(256, 1.0);
    filterDouble(f, a);
    filterDouble(*plain, b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(f.rampRemaining, 0);
}

TEST(SmoothedSchedule, TwoAppliesBeforeTheFirstBlockGlideFromTheFirstSet)
{
    Smoothed<R::LowShelf> f(10);
    f.assignParams(paramSet({44100, 200, 0, 1}));
    f.assignParams(paramSet({44100, 300, 10, 1}));
    double s = 0;
    double* ch[1] = {&s};
    f.filterBlock(1, ch);
    EXPECT_NEAR(f.rampParams[2], 1, 1e-12);
    EXPECT_EQ(f.rampParams[1], 300);
}

TEST(SmoothedSchedule, ApplyBeforeEveryBlockApproachesGeometrically)
{
    const int L = 100, B = 10;
    Smoothed<R::LowShelf> f(L);
    f.assignParams(paramSet({44100, 200, 0, 1}));
    f.paramValues[2] = 12;
    double expected = 0;
    for (int block = 0; block < 20; ++block)
    {
        f.applyParams(f.paramValues); // unchanged target, restarts every time
        std::vector<double> x(B, 0.0);
        filterDouble(f, x);
        expected += (12 - expected) * B / L;
        EXPECT_NEAR(f.rampParams[2], expected, 1e-10) << block;
        EXPECT_EQ(f.rampRemaining, L - B);
    }
    EXPECT_LT(f.rampParams[2], 12);
    std::vector<double> x(L, 0.0); // a stretch of rampLength samples without applyParams
    filterDouble(f, x);
    EXPECT_EQ(f.rampParams[2], 12);
}

TEST(SmoothedSchedule, RampLengthZero)
{
    Smoothed<R::LowShelf> f(0);
    f.assignParams(paramSet({44100, 200, 0, 1}));
    f.setParamById(Dsp::keyGain, 9);
    EXPECT_EQ(f.rampRemaining, 0);
    std::vector<double> x(10, 0.0);
    filterDouble(f, x);
    EXPECT_EQ(f.rampParams[2], 0); // keeps the first applied set
    EXPECT_NEAR(magnitudeDb(f.frequencyResponse(0)), 9, 1e-9);
}

TEST(SmoothedSchedule, ButterworthOrderJumpsWhileTheRestGlides)
{
    Smoothed<BwLowShelf> f(100);
    f.assignParams(paramSet({44100, 8, 1000, 6}));
    f.assignParams(paramSet({44100, 4, 3000, -6}));
    double s = 0;
    double* ch[1] = {&s};
    f.filterBlock(1, ch);
    EXPECT_EQ(f.rampDesign.cascade.getNumStages(), 2); // order 4 at once
    EXPECT_EQ(f.rampDesign.analogPrototype.cachedOrder, 4);
    EXPECT_NEAR(f.rampParams[2], 1020, 1e-9);
    EXPECT_NEAR(f.rampParams[3], 5.88, 1e-12);
    EXPECT_EQ(f.activeDesign.cascade.getNumStages(), 2);
}

TEST(SmoothedSchedule, RbjFrequencyJumpsWhileQGlides)
{
    Smoothed<R::LowPass> f(100);
    f.assignParams(paramSet({44100, 200, 0.5}));
    f.assignParams(paramSet({44100, 5000, 2.5}));
    double s = 0;
    double* ch[1] = {&s};
    f.filterBlock(1, ch);
    R::LowPass expected{};
    expected.configure(44100, 5000, 0.52);
    EXPECT_NEAR(f.rampDesign.a1, expected.a1, 1e-14);
    EXPECT_NEAR(f.rampDesign.b0, expected.b0, 1e-14);
}

struct FrequencyGlideCase
{
    double from, to;  // position 1
    bool restartAt40; // a new target (to / 2) 40 samples in
};

class SmoothedFrequencyGlide : public testing::TestWithParam<FrequencyGlideCase>
{};

// With the frequency glide, position 1 of an RBJ design moves in equal steps of its logarithm:
// after k of L samples it stands at from x (to / from)^(k / L), and a restart glides on from there.
// Q glides linearly as before, and each transition sample runs through the design at those values.
TEST_P(SmoothedFrequencyGlide, PositionOneMovesInEqualStepsOfItsLogarithm)
{
    const FrequencyGlideCase& c = GetParam();
    const int L = 100;
    Smoothed<R::HighPass> f(L);
    f.setFrequencyGlide(true);
    ASSERT_TRUE(f.glidesFrequency());
    f.assignParams(paramSet({44100, c.from, 0.5}));
    f.assignParams(paramSet({44100, c.to, 1.5}));
    double start = c.from, target = c.to, q0 = 0.5;
    int step = 0;
    for (int k = 1; k <= L + 40; ++k)
    {
        if (c.restartAt40 && k == 41)
        {
            start = f.rampParams[1];
            q0 = f.rampParams[2];
            target = c.to / 2;
            f.assignParams(paramSet({44100, target, 1.5}));
            step = 0;
        }
        if (k > L && !c.restartAt40)
            break;
        ++step;
        double x = 0;
        double* ch[1] = {&x};
        f.filterBlock(1, ch);
        const double expected = start * std::pow(target / start, double(step) / L);
        EXPECT_NEAR(f.rampParams[1], expected, 1e-12 * expected) << k;
        EXPECT_NEAR(f.rampParams[2], q0 + (1.5 - q0) * step / L, 1e-12) << k;
        R::HighPass design{};
        design.configure(44100, f.rampParams[1], f.rampParams[2]);
        EXPECT_EQ(f.rampDesign.a1, design.a1) << k;
        EXPECT_EQ(f.rampDesign.b0, design.b0) << k;
    }
    EXPECT_EQ(f.rampRemaining, 0);
    EXPECT_EQ(f.rampParams, f.paramValues); // exactly the target at the end
}

INSTANTIATE_TEST_SUITE_P(Glides, SmoothedFrequencyGlide,
                         testing::Values(FrequencyGlideCase{30, 300, false}, FrequencyGlideCase{300, 30, false},
                                         FrequencyGlideCase{20, 19845, false}, FrequencyGlideCase{1000, 1000, false},
                                         FrequencyGlideCase{20, 20000, true}, FrequencyGlideCase{5000, 50, true}));

// Where position 1 has no logarithm (0, negative, not finite) it takes its target at once, as
// without the glide; a Butterworth design's position 1, its order, never glides.
TEST(SmoothedFrequencyGlide, PositionOneJumpsWhereItCannotGlide)
{
    struct Case
    {
        double from, to;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{0, 100}, Case{100, 0}, Case{-5, 100}, Case{100, inf}, Case{inf, 100}})
    {
        Smoothed<R::HighPass> f(10);
        f.setFrequencyGlide(true);
        f.assignParams(paramSet({44100, c.from, 0.7}));
        f.assignParams(paramSet({44100, c.to, 0.7}));
        double x = 0;
        double* ch[1] = {&x};
        f.filterBlock(1, ch);
        EXPECT_EQ(f.rampParams[1], c.to) << c.from << " -> " << c.to;
    }
    Smoothed<BwLowShelf> order(100);
    order.setFrequencyGlide(true);
    EXPECT_FALSE(order.glidesFrequency());
    order.assignParams(paramSet({44100, 8, 1000, 6}));
    order.assignParams(paramSet({44100, 4, 3000, -6}));
    double x = 0;
    double* ch[1] = {&x};
    order.filterBlock(1, ch);
    EXPECT_EQ(order.rampParams[1], 4);
    EXPECT_NEAR(order.rampParams[2], 1020, 1e-9);
}

// finishTransition: the next sample plays the applied set, exactly as a filter that only ever had
// that set, with the history kept; before the first set and while idle it changes nothing.
TEST(SmoothedSchedule, FinishTransitionPlaysTheTargetFromTheNextSample)
{
    const Dsp::ParamSet a = paramSet({44100, 200, 6, 0.7}), b = paramSet({44100, 900, -12, 1.3});
    Smoothed<R::LowShelf> f(4410), direct(4410);
    f.finishTransition();
    EXPECT_EQ(f.rampRemaining, -1);
    f.assignParams(a);
    f.assignParams(b);
    f.finishTransition();
    EXPECT_EQ(f.rampRemaining, 0);
    EXPECT_EQ(f.rampParams, b);
    direct.assignParams(b);
    std::vector<double> x(300), y;
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.05 * double(i));
    y = x;
    filterDouble(f, x);
    filterDouble(direct, y);
    EXPECT_EQ(x, y);
    f.finishTransition();
    EXPECT_EQ(f.rampParams, b);
}

namespace
{

// Steady blocks of every size, long ones included, against the plain per-sample loop.
template <class Design> void compareSteady(const Dsp::ParamSet& p, unsigned seed)
{
    Smoothed<Design> f(0);
    ReferenceSmoother<Design> ref(0);
    f.assignParams(p);
    ref.apply(p);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int n : {1, 2, 3, 5, 7, 8, 9, 255, 256, 257, 511, 1500, 4, 0, 6, 1000})
    {
        std::vector<double> a(size_t(n) + 1);
        for (double& v : a)
            v = u(rng);
        std::vector<double> b = a;
        double* ch[1] = {a.data()};
        f.filterBlock(n, ch);
        ref.filter(b.data(), n);
        for (int i = 0; i <= n; ++i)
            ASSERT_EQ(a[i], b[i]) << "block " << n << " sample " << i;
    }
}

} // namespace

TEST(SmoothedSchedule, SteadyBlocksMatchThePlainLoopForEveryDesign)
{
    compareSteady<R::LowPass>(paramSet({44100, 2000, 0.7}), 1);
    compareSteady<R::HighPass>(paramSet({44100, 2000, 0.7}), 2);
    compareSteady<R::BandPass2>(paramSet({44100, 2000, 0.7}), 3);
    compareSteady<R::BandStop>(paramSet({44100, 2000, 0.7}), 4);
    compareSteady<R::LowShelf>(paramSet({44100, 2000, 6, 1}), 5);
    compareSteady<R::HighShelf>(paramSet({44100, 2000, 6, 1}), 6);
    compareSteady<R::BandShelf>(paramSet({44100, 2000, 6, 1}), 7);
    compareSteady<R::AllPass>(paramSet({44100, 2000, 0.7}), 8);
    for (int order = 1; order <= 8; ++order)
    {
        const double o = order;
        compareSteady<BwLowPass>(paramSet({44100, o, 3000}), 10 + order);
        compareSteady<BwHighPass>(paramSet({44100, o, 3000}), 20 + order);
        compareSteady<BwBandPass>(paramSet({44100, o, 3000, 1000}), 30 + order);
        compareSteady<BwLowShelf>(paramSet({44100, o, 3000, 6}), 40 + order);
        compareSteady<BwHighShelf>(paramSet({44100, o, 3000, -6}), 50 + order);
        compareSteady<BwBandShelf>(paramSet({44100, o, 3000, 1000, 9}), 60 + order);
    }
}
