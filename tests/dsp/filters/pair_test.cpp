// Two channels filtered in one pass (Dsp::Filter::filterBlockPair) against each channel through
// its own filterBlock: bit for bit, across blocks, parameter transitions and odd inputs.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "filter_test_support.h"

using namespace filter_test;
namespace R = Dsp::RBJ::Design;

namespace
{

// One scenario for CheckPairs: each channel's starting set, the set the left channel switches to
// before the fourth block, the ramp length, and whether the pair path is expected to run.
struct PairCase
{
    std::string name;
    Dsp::ParamSet left, right; // first set of each channel
    Dsp::ParamSet leftLater;   // applied to the left channel before block 3 (a transition)
    int rampLength;
    // When true, CheckPairs requires at least 3 of its 10 blocks to go through filterBlockPair;
    // when false, none may.
    bool pairs; // the design runs one section: the pair path is taken
};

// Input with noise, a step, values near the smallest normal double and, on the right only, a NaN.
std::vector<double> Input(int n, unsigned seed, bool withNaN)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0., 0.3);
    std::vector<double> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = i % 97 < 40 ? noise(random) : (i % 97 < 60 ? 0.8 : 1e-310 * (i % 3));
    // The NaN sits at n / 2, which is index 0 for a one-sample block.
    if (withNaN)
        x[static_cast<size_t>(n / 2)] = std::numeric_limits<double>::quiet_NaN();
    return x;
}

template <class Design> void CheckPairs(const PairCase& c)
{
    SCOPED_TRACE(c.name);
    // There are two copies of each channel's filter, so the pair path and the plain path keep
    // separate state from identical settings.
    auto pairLeft = makeFilter<Design>(c.left, c.rampLength), pairRight = makeFilter<Design>(c.right, c.rampLength);
    auto plainLeft = makeFilter<Design>(c.left, c.rampLength), plainRight = makeFilter<Design>(c.right, c.rampLength);
    // The sizes run from 1 to 2048 so that state is carried across very short and long blocks
    // alike.
    const int blocks[] = {1, 7, 64, 512, 300, 1, 2048, 13, 512, 512};
    int paired = 0, block = 0;
    for (int n : blocks)
    {
        // This is true for the fourth block (512 samples). Both left copies get the new set before
        // any input, so the paths stay in step through the transition.
        if (block++ == 3)
            for (auto* f : {pairLeft.get(), plainLeft.get()})
                f->assignParams(c.leftLater);
        // The seeds use block after its increment, so each block gets new input; the right channel
        // carries a NaN only in the fifth block.
        std::vector<double> left = Input(n, 11u * block, false), right = Input(n, 13u * block, block == 5);
        std::vector<double> expectLeft = left, expectRight = right;
        filterDouble(*plainLeft, expectLeft);
        filterDouble(*plainRight, expectRight);
        // When the pair call refuses, both channels are still filtered one at a time so their
        // state keeps matching the plain copies.
        if (pairLeft->filterBlockPair(*pairRight, n, left.data(), right.data()))
            ++paired;
        else
        {
            filterDouble(*pairLeft, left);
            filterDouble(*pairRight, right);
        }
        // memcmp compares bits, so outputs holding a NaN still compare equal when they match,
        // which == would not allow.
        ASSERT_EQ(std::memcmp(left.data(), expectLeft.data(), left.size() * sizeof(double)), 0) << "block " << block;
        ASSERT_EQ(std::memcmp(right.data(), expectRight.data(), right.size() * sizeof(double)), 0) << "block " << block;
    }
    if (c.pairs)
        EXPECT_GE(paired, 3) << "the pair path ran outside the transition";
    else
        EXPECT_EQ(paired, 0);
}

TEST(FilterPairs, BitIdenticalToOneChannelAtATime)
{
    // The channels start the same; the left gain later moves from 6 to -3 dB over 4410 samples.
    CheckPairs<R::LowShelf>({"LowShelfSameSettings", paramSet({44100, 200, 6, 0.7}), paramSet({44100, 200, 6, 0.7}),
                             paramSet({44100, 200, -3, 0.7}), 4410, true});
    CheckPairs<R::BandShelf>({"BandShelfEachChannelItsOwn", paramSet({48000, 800, 3, 0.5}),
                              paramSet({48000, 1600, -7, 0.5}), paramSet({48000, 800, 9, 0.5}), 100, true});
    // With a ramp length of 0 the later set still applies, but with no ramp.
    CheckPairs<R::HighShelf>({"HighShelfNoTransition", paramSet({96000, 6400, -4.4, 0.7}),
                              paramSet({96000, 6400, -4.4, 0.7}), paramSet({96000, 6000, 2, 0.7}), 0, true});
    CheckPairs<R::HighPass>(
        {"HighPass", paramSet({44100, 30, 0.7}), paramSet({44100, 920, 0.7}), paramSet({44100, 40, 0.7}), 64, true});
    // An order-8 Butterworth runs several sections, so every block must take the one-channel path.
    CheckPairs<BwLowPass>({"ButterworthManySectionsNeverPairs", paramSet({44100, 8, 3000}), paramSet({44100, 8, 3000}),
                           paramSet({44100, 4, 500}), 50, false});
}

TEST(FilterPairs, RefusesObjectsOfAnotherType)
{
    auto shelf = makeFilter<R::LowShelf>(paramSet({44100, 200, 6, 0.7}));
    auto pass = makeFilter<R::HighPass>(paramSet({44100, 200, 0.7}));
    Dsp::FilterDesign<R::LowShelf, 1, Dsp::DirectFormII> unsmoothed;
    unsmoothed.assignParams(paramSet({44100, 200, 6, 0.7}));
    std::vector<double> a(64, 0.5), b(64, 0.5);
    // The first call pairs two different designs; the second pairs with a FilterDesign that has no
    // smoothing. Both are refused.
    EXPECT_FALSE(shelf->filterBlockPair(*pass, 64, a.data(), b.data()));
    EXPECT_FALSE(shelf->filterBlockPair(unsmoothed, 64, a.data(), b.data()));
    // a is still 0.5 throughout, so a refusal writes nothing to the first channel.
    EXPECT_EQ(a, std::vector<double>(64, 0.5)) << "nothing filtered";
}

} // namespace

// Sections of several filters run as one series (Dsp::filterSeriesPair), as the engine runs its
// bands, against each filter's own filterBlock in turn on each channel: bit for bit over blocks of
// many sizes, a NaN, and series longer than one group. A filter in a transition, or one of many
// sections, gives no steady section; the block then goes filter by filter, as in the engine.
TEST(FilterSeries, BitIdenticalToEachFilterInTurn)
{
    using FilterPtr = std::unique_ptr<Dsp::Filter>;
    // kind % 5 picks the design, and channel 1 scales every frequency by 1.1 so the channels
    // differ. The band shelf also moves with kind: kind 1 gives 800 Hz on the left and 880 Hz on
    // the right.
    const auto make = [](int kind, int channel) -> FilterPtr {
        const double shift = channel == 0 ? 1.0 : 1.1;
        switch (kind % 5)
        {
        case 0:
            return makeFilter<R::LowShelf>(paramSet({44100, 100 * shift, 6, 0.7}), 300);
        case 1:
            return makeFilter<R::BandShelf>(paramSet({44100, 400 * shift * (kind + 1), -4, 0.5}), 300);
        case 2:
            return makeFilter<R::HighShelf>(paramSet({44100, 6400 * shift, -6.6, 0.7}), 300);
        case 3:
            return makeFilter<R::HighPass>(paramSet({44100, 30 * shift, 0.7}), 300);
        default:
            return makeFilter<R::BandPass2>(paramSet({44100, 1000 * shift, 0.5}), 300);
        }
    };
    for (const int count : {1, 2, 6, 7, 13})
    {
        SCOPED_TRACE(testing::Message() << count << " filters");
        std::vector<FilterPtr> series[2], plain[2];
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < count; ++k)
            {
                series[c].push_back(make(k, c));
                plain[c].push_back(make(k, c));
            }
        const int blocks[] = {1, 7, 512, 300, 2048, 13, 512, 512, 64};
        int block = 0, asSeries = 0;
        for (int n : blocks)
        {
            ++block;
            // Both copies of the middle filter (index count / 2) get parameter 2 raised by 1. This
            // starts a 300-sample ramp that spans this 300-sample block.
            if (block == 4) // a transition in the middle filter of the left channel
                for (auto* f :
                     {series[0][static_cast<size_t>(count / 2)].get(), plain[0][static_cast<size_t>(count / 2)].get()})
                    f->setParam(2, f->getParam(2) + 1.0);
            std::vector<double> left = Input(n, 17u * block, block == 6), right = Input(n, 19u * block, false);
            std::vector<double> expectLeft = left, expectRight = right;
            for (int k = 0; k < count; ++k)
            {
                filterDouble(*plain[0][static_cast<size_t>(k)], expectLeft);
                filterDouble(*plain[1][static_cast<size_t>(k)], expectRight);
            }
            // The && short-circuits: once one filter reports no steady section, the rest are not
            // asked.
            std::vector<Dsp::Filter::SteadySection> l(static_cast<size_t>(count)), r(static_cast<size_t>(count));
            bool steady = true;
            for (int k = 0; k < count; ++k)
                steady = steady && series[0][static_cast<size_t>(k)]->steadySection(l[static_cast<size_t>(k)]) &&
                         series[1][static_cast<size_t>(k)]->steadySection(r[static_cast<size_t>(k)]);
            if (steady)
            {
                // Each filter gets one double[2] slot for filterSeriesPair; its contents are not
                // checked here.
                std::vector<double[2]> last(static_cast<size_t>(count));
                Dsp::filterSeriesPair(l.data(), r.data(), count, left.data(), right.data(), n, last.data());
                ++asSeries;
            }
            else
                for (int k = 0; k < count; ++k)
                {
                    filterDouble(*series[0][static_cast<size_t>(k)], left);
                    filterDouble(*series[1][static_cast<size_t>(k)], right);
                }
            ASSERT_EQ(std::memcmp(left.data(), expectLeft.data(), left.size() * sizeof(double)), 0)
                << "block " << block;
            ASSERT_EQ(std::memcmp(right.data(), expectRight.data(), right.size() * sizeof(double)), 0)
                << "block " << block;
        }
        // Of the nine blocks, block 4 must go filter by filter, and the other eight can run as a
        // series once the ramp is over.
        EXPECT_GE(asSeries, 5) << "the series ran outside the transition";
        EXPECT_LT(asSeries, 9) << "no series while a filter is in its transition";
    }
}

TEST(FilterSeries, OnlyASteadySingleSectionOffersItself)
{
    Dsp::Filter::SteadySection section;
    auto shelf = makeFilter<R::LowShelf>(paramSet({44100, 200, 6, 0.7}), 100);
    EXPECT_TRUE(shelf->steadySection(section));
    // The gain moves from 6 to 3 dB, starting a 100-sample ramp.
    shelf->setParam(2, 3.0); // a transition of 100 samples
    EXPECT_FALSE(shelf->steadySection(section));
    std::vector<double> x(100, 0.1);
    // Exactly 100 samples run out the ramp, so the filter offers its section again.
    filterDouble(*shelf, x);
    EXPECT_TRUE(shelf->steadySection(section)) << "steady again after the transition";
    // Several sections at order 8, so no single steady section is offered.
    auto butterworth = makeFilter<BwLowPass>(paramSet({44100, 8, 3000}));
    EXPECT_FALSE(butterworth->steadySection(section));
}
