// The parameter interface: the ParamInfo table with its mappings and formats, and
// the parameter lists, defaults, look-ups and errors of all fourteen designs of the catalogue.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "filter_test_support.h"

using namespace filter_test;
using Dsp::ParamInfo;

namespace
{

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Runs the call and passes only if it throws a std::logic_error (or a type derived from it) whose
// message is exactly "invalid usage of ParamInfo". A call that returns normally, or throws
// anything else, records a non-fatal failure, so the calling test goes on to its next check.
void expectInvalidUsage(const std::function<void()>& call)
{
    try
    {
        call();
        // Reached only when the call returned without throwing.
        ADD_FAILURE() << "no exception";
    }
    catch (const std::logic_error& e)
    {
        EXPECT_STREQ(e.what(), "invalid usage of ParamInfo");
    }
    catch (...)
    {
        // Any exception not derived from std::logic_error ends up here, so a correct message
        // carried by the wrong type still fails.
        ADD_FAILURE() << "wrong exception type";
    }
}

// Picks the reference formula in expectedTo and expectedFrom. Linear and integer normalise the
// same way; they differ only in that integer rounds the value it maps back.
enum Mapping
{
    linear,
    integer,
    log15,
    pow2
};
// Names the ParamInfo format helper that formatValue is expected to match for a row.
enum Format
{
    fmtHz,
    fmtReal,
    fmtDb,
    fmtInt
};

// One expected ParamInfo, field by field. For log15 rows low and high are the value ends in Hz.
// For pow2 rows they are base-2 exponents, so Q's -4..4 stands for 0.0625..16.
struct InfoRow
{
    // One of ParamInfo's static factories, called once per row.
    ParamInfo (*make)();
    int id;
    const char* shortName;
    const char* label;
    double low, high, def;
    Mapping mapping;
    Format format;
};

// Cutoff and center frequency share id 1. The zero distance and zero angle rows reuse the short
// names "Pd" and "Pa" of the pole rows. The other ids run 0 to 16.
const InfoRow kTable[] = {
    {&ParamInfo::makeSampleRate, 0, "Fs", "Sample Rate", 11025, 192000, 44100, linear, fmtHz},
    {&ParamInfo::makeCutoffFrequency, 1, "Fc", "Cutoff Frequency", 10, 22040, 2000, log15, fmtHz},
    {&ParamInfo::makeCenterFrequency, 1, "Fc", "Center Frequency", 10, 22040, 2000, log15, fmtHz},
    {&ParamInfo::makeQ, 2, "Q", "Resonance", -4, 4, 1, pow2, fmtReal},
    {&ParamInfo::makeBandwidthOctaves, 3, "BW", "Bandwidth (Octaves)", -4, 4, 1, pow2, fmtReal},
    {&ParamInfo::makeBandwidthHz, 4, "BW", "Bandwidth (Hz)", 10, 22040, 500, log15, fmtHz},
    {&ParamInfo::makeGain, 5, "Gain", "Gain", -24, 24, -6, linear, fmtDb},
    {&ParamInfo::makeSlope, 6, "Slope", "Slope", -2, 2, 1, pow2, fmtReal},
    {&ParamInfo::makeOrder, 7, "Order", "Order", 1, 8, 1, integer, fmtInt},
    {&ParamInfo::makeRippleDb, 8, "Ripple", "Ripple dB", 0.001, 12, 0.01, linear, fmtDb},
    {&ParamInfo::makeStopbandDb, 9, "Stop", "Stopband dB", 3, 60, 48, linear, fmtDb},
    {&ParamInfo::makeTransitionWidth, 10, "W", "Transition Width", -16, 4, 0, linear, fmtReal},
    {&ParamInfo::makePoleDistance, 11, "Pd", "Pole Distance", 0, 1, 0.5, linear, fmtReal},
    {&ParamInfo::makePoleAngle, 12, "Pa", "Pole Angle", 0, 3.141592653589793, 1.5707963267948966, linear, fmtReal},
    {&ParamInfo::makeZeroDistance, 13, "Pd", "Zero Distance", 0, 1, 0.5, linear, fmtReal},
    {&ParamInfo::makeZeroAngle, 14, "Pa", "Zero Angle", 0, 3.141592653589793, 1.5707963267948966, linear, fmtReal},
    {&ParamInfo::makePoleReal, 15, "A1", "Pole Real", -1, 1, 0.25, linear, fmtReal},
    {&ParamInfo::makeZeroReal, 16, "B1", "Zero Real", -1, 1, -0.25, linear, fmtReal},
};

// The mappings written out independently.
double expectedTo(const InfoRow& r, double x)
{
    // Dividing a natural log by L gives a base-1.5 log.
    const double L = std::log(1.5);
    switch (r.mapping)
    {
    case linear:
    case integer:
        // Normalised position is (x - low) / (high - low); for example gain -6 on -24..24 gives 18
        // / 48 = 0.375.
        return (x - r.low) / (r.high - r.low);
    case log15:
        // The base-1.5 factor cancels algebraically but is kept in every term. The test compares
        // with EXPECT_EQ, so these steps must round exactly as ParamInfo's own do.
        return (std::log(x) / L - std::log(r.low) / L) / (std::log(r.high) / L - std::log(r.low) / L);
    case pow2:
        // The bounds are exponents, so the normalised position is (log2 x - low) / (high - low).
        // For Q = 1 that is (0 + 4) / 8 = 0.5, the value checked in MappingAndFormatEdgeCases.
        return (std::log(x) / std::log(2.0) - r.low) / (r.high - r.low);
    }
    // Not reached for any Mapping value; it only gives the function a return on every path.
    return 0;
}

double expectedFrom(const InfoRow& r, double t)
{
    const double L = std::log(1.5);
    switch (r.mapping)
    {
    case linear:
        // Inverse of the linear normalisation: t = 0.375 on gain gives 48 * 0.375 - 24 = -6.
        return (r.high - r.low) * t + r.low;
    case integer:
        // Rounds half up. For order at t = 0.5, 7 * 0.5 + 1 = 4.5 and floor(5.0) = 5.
        return std::floor((r.high - r.low) * t + r.low + 0.5);
    case log15:
    {
        // l0 and l1 are the base-1.5 logs of the bounds. The value is 1.5 raised to the
        // interpolated exponent, so at t = 0 it is close to 10 but not necessarily exactly 10.
        const double l0 = std::log(r.low) / L, l1 = std::log(r.high) / L;
        return std::pow(1.5, (l1 - l0) * t + l0);
    }
    case pow2:
        // For Q, t = 0 gives 2^-4 = 0.0625 and t = 1 gives 2^4 = 16.
        return std::pow(2.0, (r.high - r.low) * t + r.low);
    }
    return 0;
}

} // namespace

// For every factory: the stored fields match exactly, fromNormalized matches the reference at six
// points including both ends, and toNormalized matches at three in-range values. Finally,
// formatValue of the default goes through the helper the row names.
TEST(ParamInfoTable, EveryRowHasItsFieldsMappingAndFormat)
{
    for (const InfoRow& r : kTable)
    {
        const ParamInfo p = r.make();
        // Tags any failure inside this iteration with the row's label.
        SCOPED_TRACE(r.label);
        EXPECT_EQ(p.id, r.id);
        EXPECT_STREQ(p.shortName, r.shortName);
        EXPECT_STREQ(p.label, r.label);
        EXPECT_EQ(p.lowBound, r.low);
        EXPECT_EQ(p.highBound, r.high);
        EXPECT_EQ(p.defaultValue, r.def);
        for (double t : {0.0, 0.125, 0.3, 0.5, 0.77, 1.0})
            EXPECT_EQ(p.fromNormalized(t), expectedFrom(r, t)) << t;
        for (double t : {0.1, 0.5, 0.9})
        {
            // The inputs come from expectedFrom, so log-mapped rows get positive in-range values
            // and the integer row gets already rounded ones.
            const double x = expectedFrom(r, t);
            EXPECT_EQ(p.toNormalized(x), expectedTo(r, x)) << t;
        }
        // Checks only which helper formatValue dispatches to; the exact texts are pinned in
        // FormatsOfTheDefaults.
        const double v = r.def;
        switch (r.format)
        {
        case fmtHz:
            EXPECT_EQ(p.formatValue(v), p.formatHz(v));
            break;
        case fmtReal:
            EXPECT_EQ(p.formatValue(v), p.formatReal(v));
            break;
        case fmtDb:
            EXPECT_EQ(p.formatValue(v), p.formatDb(v));
            break;
        case fmtInt:
            EXPECT_EQ(p.formatValue(v), p.formatInt(v));
            break;
        }
    }
}

TEST(ParamInfoTable, FormatsOfTheDefaults)
{
    // Hz values print with no decimals and the unit appended.
    EXPECT_EQ(ParamInfo::makeSampleRate().formatValue(44100), "44100 Hz");
    // The fraction is dropped rather than rounded: 44100.9 prints as 44100, not 44101.
    EXPECT_EQ(ParamInfo::makeSampleRate().formatValue(44100.9), "44100 Hz");
    EXPECT_EQ(ParamInfo::makeCutoffFrequency().formatValue(2000), "2000 Hz");
    EXPECT_EQ(ParamInfo::makeQ().formatValue(1), "1.000");
    EXPECT_EQ(ParamInfo::makeGain().formatValue(-6), "-6.00 dB");
    EXPECT_EQ(ParamInfo::makeOrder().formatValue(8), "8");
    // dB precision depends on magnitude: 0.01 gets three decimals, -6 gets two, 48 gets one.
    EXPECT_EQ(ParamInfo::makeRippleDb().formatValue(0.01), "0.010 dB");
    EXPECT_EQ(ParamInfo::makeStopbandDb().formatValue(48), "48.0 dB");
    EXPECT_EQ(ParamInfo::makeTransitionWidth().formatValue(0), "0.000");
    // Real values print with three decimals, rounded: pi gives 3.142.
    EXPECT_EQ(ParamInfo::makePoleAngle().formatValue(3.141592653589793), "3.142");
}

TEST(ParamInfoTable, MappingAndFormatEdgeCases)
{
    const ParamInfo q = ParamInfo::makeQ();
    EXPECT_EQ(q.toNormalized(1), 0.5);
    // The lower end is 2^-4, not the stored bound -4.
    EXPECT_EQ(q.fromNormalized(0), 0.0625);
    EXPECT_EQ(q.fromNormalized(1), 16);
    // Rounded to three decimals: 0.7071 gives 0.707.
    EXPECT_EQ(q.formatValue(0.7071), "0.707");

    const ParamInfo order = ParamInfo::makeOrder();
    // 4.5 is rounded up, as in expectedFrom.
    EXPECT_EQ(order.fromNormalized(0.5), 5);
    // formatInt truncates toward zero, so 2.9 prints as 2 and, further down, -2.9 as -2.
    EXPECT_EQ(order.formatValue(2.9), "2");

    const ParamInfo gain = ParamInfo::makeGain();
    // -0.5 and 0 get three decimals, -6 and 9.999 two, -10 and -24 one. The precision follows the
    // unrounded value, so 9.999 prints as 10.00 rather than 10.0.
    EXPECT_EQ(gain.formatDb(-0.5), "-0.500 dB");
    EXPECT_EQ(gain.formatDb(9.999), "10.00 dB");
    EXPECT_EQ(gain.formatDb(-24), "-24.0 dB");
    EXPECT_EQ(gain.formatDb(0), "0.000 dB");
    EXPECT_EQ(gain.formatDb(-10), "-10.0 dB");
    // Three decimals even for large magnitudes, with no digit grouping.
    EXPECT_EQ(gain.formatReal(-1234.56789), "-1234.568");
    EXPECT_EQ(gain.formatInt(-2.9), "-2");
    EXPECT_EQ(gain.formatHz(1234567.8), "1234567 Hz"); // no digit grouping
}

// clampValue limits to the mapped ends, fromNormalized(0) and fromNormalized(1), not to the stored
// bounds. Q's bounds -4..4 therefore clamp to 0.0625..16, and NaN is returned unchanged.
TEST(ParamInfoTable, ClampValueUsesTheMappedEnds)
{
    const ParamInfo q = ParamInfo::makeQ();
    EXPECT_EQ(q.clampValue(100), 16);
    EXPECT_EQ(q.clampValue(0.01), 0.0625);
    EXPECT_EQ(q.clampValue(0.7), 0.7);
    EXPECT_TRUE(std::isnan(q.clampValue(kNaN)));
    const ParamInfo fc = ParamInfo::makeCutoffFrequency();
    // The cutoff's lower end is 1.5 raised to the base-1.5 log of 10. It equals fromNormalized(0)
    // exactly but is only within 1e-9 of 10.
    EXPECT_EQ(fc.clampValue(5), fc.fromNormalized(0));
    EXPECT_NEAR(fc.clampValue(5), 10, 1e-9);
    EXPECT_EQ(fc.clampValue(1e6), fc.fromNormalized(1));
    // For a linear mapping the mapped end is the stored bound itself.
    EXPECT_EQ(ParamInfo::makeSampleRate().clampValue(500000), 192000);
}

// Fault mended: the integer and Hz formats of NaN or of values outside the 32-bit range give a
// defined text (NaN gives "NaN", other values are limited to the int range), never undefined behaviour.
TEST(ParamInfoTable, IntegerFormatsOfNaNAndHugeValuesAreDefined)
{
    const ParamInfo p = ParamInfo::makeOrder();
    // The sign bit of a NaN makes no difference: -kNaN also gives "NaN".
    EXPECT_EQ(p.formatInt(kNaN), "NaN");
    EXPECT_EQ(p.formatHz(kNaN), "NaN Hz");
    EXPECT_EQ(p.formatInt(-kNaN), "NaN");
    EXPECT_EQ(p.formatInt(kInf), "2147483647");
    EXPECT_EQ(p.formatInt(-kInf), "-2147483648");
    // Finite values beyond the int range saturate just as the infinities do.
    EXPECT_EQ(p.formatInt(1e300), "2147483647");
    EXPECT_EQ(p.formatHz(-1e300), "-2147483648 Hz");
    EXPECT_EQ(p.formatInt(2147483648.0), "2147483647");
    // Truncation toward zero happens before the limit, so 2147483647.9 becomes INT_MAX and
    // -2147483648.9 becomes INT_MIN. -2147483649.0 saturates.
    EXPECT_EQ(p.formatInt(2147483647.9), "2147483647");
    EXPECT_EQ(p.formatInt(-2147483648.9), "-2147483648");
    EXPECT_EQ(p.formatInt(-2147483649.0), "-2147483648");
    // formatValue of a Hz parameter takes the same NaN path as formatHz.
    EXPECT_EQ(ParamInfo::makeSampleRate().formatValue(kNaN), "NaN Hz");
}

// The default constructor throws the invalid-usage error, so every ParamInfo used here comes from
// a make function or a filter's describeParam.
TEST(ParamInfoTable, DefaultConstructionThrows)
{
    expectInvalidUsage([] {
        ParamInfo p;
        (void)p;
    });
}

// ---- The fourteen designs -------------------------------------------------------------------

namespace
{

// The expected parameter interface of one catalogue design.
struct DesignRow
{
    const char* name;
    // Builds a fresh filter of the design and returns it through the Filter base.
    std::function<std::unique_ptr<Dsp::Filter>()> make;
    Dsp::ResponseKind kind;
    std::vector<const char*> labels; // the labels of the list, position by position
    // ids and defaults run parallel to labels, one entry per list position.
    std::vector<int> ids;
    std::vector<double> defaults;
};

// Wraps design D in Smoothed. The argument 10 is the constructor value that processing_test passes
// as the ramp length.
template <class D> std::function<std::unique_ptr<Dsp::Filter>()> factory()
{
    return [] { return std::unique_ptr<Dsp::Filter>(new Smoothed<D>(10)); };
}

// These must match ParamInfo's labels character for character, since the test compares them with
// EXPECT_STREQ.
const char* kFs = "Sample Rate";
const char* kFc = "Cutoff Frequency";
const char* kCf = "Center Frequency";
const char* kQ = "Resonance";
const char* kBwO = "Bandwidth (Octaves)";
const char* kBwH = "Bandwidth (Hz)";
const char* kG = "Gain";
const char* kS = "Slope";
const char* kO = "Order";

// RBJ designs list sample rate, then frequency, then Q, bandwidth or gain. Butterworth designs
// insert Order at position 1, which moves the frequency to position 2. RBJ Band Shelf lists gain
// before bandwidth (ids 5 then 3). Each default equals the ParamInfo default of that label.
std::vector<DesignRow> catalogue()
{
    using namespace Dsp;
    namespace R = Dsp::RBJ::Design;
    return {
        {"RBJ Low Pass", factory<R::LowPass>(), responseLowPass, {kFs, kFc, kQ}, {0, 1, 2}, {44100, 2000, 1}},
        {"RBJ High Pass", factory<R::HighPass>(), responseHighPass, {kFs, kFc, kQ}, {0, 1, 2}, {44100, 2000, 1}},
        {"RBJ Band Pass 2", factory<R::BandPass2>(), responseBandPass, {kFs, kCf, kBwO}, {0, 1, 3}, {44100, 2000, 1}},
        {"RBJ Band Stop", factory<R::BandStop>(), responseBandStop, {kFs, kCf, kBwO}, {0, 1, 3}, {44100, 2000, 1}},
        {"RBJ Low Shelf",
         factory<R::LowShelf>(),
         responseLowShelf,
         {kFs, kFc, kG, kS},
         {0, 1, 5, 6},
         {44100, 2000, -6, 1}},
        {"RBJ High Shelf",
         factory<R::HighShelf>(),
         responseHighShelf,
         {kFs, kFc, kG, kS},
         {0, 1, 5, 6},
         {44100, 2000, -6, 1}},
        {"RBJ Band Shelf",
         factory<R::BandShelf>(),
         responseBandShelf,
         {kFs, kCf, kG, kBwO},
         {0, 1, 5, 3},
         {44100, 2000, -6, 1}},
        {"RBJ All Pass", factory<R::AllPass>(), responseOther, {kFs, kFc, kQ}, {0, 1, 2}, {44100, 2000, 1}},
        {"Butterworth Low Pass", factory<BwLowPass>(), responseLowPass, {kFs, kO, kFc}, {0, 7, 1}, {44100, 1, 2000}},
        {"Butterworth High Pass", factory<BwHighPass>(), responseHighPass, {kFs, kO, kFc}, {0, 7, 1}, {44100, 1, 2000}},
        {"Butterworth Band Pass",
         factory<BwBandPass>(),
         responseHighPass,
         {kFs, kO, kCf, kBwH},
         {0, 7, 1, 4},
         {44100, 1, 2000, 500}},
        {"Butterworth Low Shelf",
         factory<BwLowShelf>(),
         responseLowShelf,
         {kFs, kO, kFc, kG},
         {0, 7, 1, 5},
         {44100, 1, 2000, -6}},
        {"Butterworth High Shelf",
         factory<BwHighShelf>(),
         responseHighShelf,
         {kFs, kO, kFc, kG},
         {0, 7, 1, 5},
         {44100, 1, 2000, -6}},
        {"Butterworth Band Shelf",
         factory<BwBandShelf>(),
         responseBandShelf,
         {kFs, kO, kCf, kBwH, kG},
         {0, 7, 1, 4, 5},
         {44100, 1, 2000, 500, -6}},
    };
}

} // namespace

TEST(DesignCatalogue, ParameterListsNamesKindsAndDefaults)
{
    const auto rows = catalogue();
    // Fatal, so the per-design checks never run on a catalogue of the wrong size.
    ASSERT_EQ(rows.size(), 14u);
    for (const DesignRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        // Each design is built fresh, so its defaults and lists are not influenced by earlier
        // iterations.
        auto f = r.make();
        EXPECT_EQ(f->displayName(), r.name);
        EXPECT_EQ(f->responseKind(), r.kind);
        EXPECT_EQ(f->channelCount(), 1);
        const int n = static_cast<int>(r.labels.size());
        // Fatal: it ends the whole test, so the loops below never index labels, ids or defaults
        // past their size.
        ASSERT_EQ(f->getNumParams(), n);
        for (int i = 0; i < n; ++i)
        {
            const ParamInfo p = f->describeParam(i);
            EXPECT_STREQ(p.label, r.labels[i]) << i;
            EXPECT_EQ(p.id, r.ids[i]) << i;
            // findParamIndex is the inverse of describeParam(i).id for every listed id.
            EXPECT_EQ(f->findParamIndex(r.ids[i]), i);
        }
        const Dsp::ParamSet defaults = f->makeDefaultParams();
        // All kMaxParams slots are checked; the slots after the design's last parameter must be 0.
        for (int i = 0; i < Dsp::kMaxParams; ++i)
            EXPECT_EQ(defaults[i], i < n ? r.defaults[i] : 0.0) << i;
        // Ids the design does not list.
        for (int id = -1; id <= 17; ++id)
        {
            // Ids -1 to 17 cover one below and one above the 0 to 16 that the ParamInfo table
            // uses.
            bool listed = false;
            for (int x : r.ids)
                listed = listed || x == id;
            if (!listed)
            {
                EXPECT_EQ(f->findParamIndex(id), -1) << id;
            }
        }
        // One past the end, negative, and far out of range all raise the same invalid-usage error
        // as ParamInfo.
        expectInvalidUsage([&] { f->describeParam(n); });
        expectInvalidUsage([&] { f->describeParam(-1); });
        expectInvalidUsage([&] { f->describeParam(1000); });
    }
}

TEST(DesignCatalogue, FrequencyPositionAndOrderLookUp)
{
    for (const DesignRow& r : catalogue())
    {
        auto f = r.make();
        // True only when the name starts with "Butterworth", since rfind at position 0 can match
        // only a prefix.
        const bool butterworth = std::string(r.name).rfind("Butterworth", 0) == 0;
        // Only Butterworth designs list Order, always at position 1.
        EXPECT_EQ(f->findParamIndex(Dsp::keyOrder), butterworth ? 1 : -1) << r.name;
        // keyFrequency finds either the cutoff or the center frequency entry, since both carry id
        // 1.
        EXPECT_EQ(f->findParamIndex(Dsp::keyFrequency), butterworth ? 2 : 1) << r.name;
        EXPECT_EQ(f->findParamIndex(Dsp::keySampleRate), 0) << r.name;
    }
}

TEST(DesignCatalogue, DefaultSets)
{
    // Built from an all-zero set; the defaults come out the same regardless of the configured
    // values.
    auto lp = makeFilter<Dsp::RBJ::Design::LowPass>(Dsp::ParamSet{});
    EXPECT_EQ(lp->makeDefaultParams(), paramSet({44100, 2000, 1, 0, 0, 0, 0, 0}));
    // Configured with non-default values to show that makeDefaultParams ignores them.
    auto bs = makeFilter<BwBandShelf>(paramSet({44100, 2, 1000, 300, 3}));
    EXPECT_EQ(bs->makeDefaultParams(), paramSet({44100, 1, 2000, 500, -6, 0, 0, 0}));
    // makeDefaultParams does not touch paramValues.
    EXPECT_EQ(bs->paramValues, paramSet({44100, 2, 1000, 300, 3}));
}

namespace
{

// Counts applyParams calls, forwarding to the RBJ low pass.
class CountingLowPass : public Smoothed<Dsp::RBJ::Design::LowPass>
{
  public:
    // Ramp length 0, so every applyParams can be observed through the counter.
    CountingLowPass() : Smoothed<Dsp::RBJ::Design::LowPass>(0) {}
    void applyParams(const Dsp::ParamSet& p) override
    {
        ++applied;
        // Keeps a copy of the set most recently applied, for comparison with the expected full
        // set.
        last = p;
        // Forwards the set so the filter is really configured, not just counted.
        Smoothed<Dsp::RBJ::Design::LowPass>::applyParams(p);
    }
    int applied = 0;
    Dsp::ParamSet last{};
};

} // namespace

TEST(FilterParams, SetParamByIdAppliesTheWholeSetOrNothing)
{
    CountingLowPass f;
    // One assignParams gives exactly one applyParams with the set unchanged.
    f.assignParams(paramSet({48000, 1000, 0.7}));
    EXPECT_EQ(f.applied, 1);
    EXPECT_EQ(f.last, paramSet({48000, 1000, 0.7}));

    f.setParamById(Dsp::keyGain, 3); // not listed: nothing changes, nothing applied
    EXPECT_EQ(f.applied, 1);
    EXPECT_EQ(f.paramValues, paramSet({48000, 1000, 0.7}));

    // Q is listed at position 2. The whole set is applied again with only that slot changed, and
    // the other slots are carried over.
    f.setParamById(Dsp::keyQ, 2);
    EXPECT_EQ(f.applied, 2);
    EXPECT_EQ(f.last, paramSet({48000, 1000, 2}));
    EXPECT_EQ(f.getParam(2), 2);

    // Setting by position applies the whole set as well.
    f.setParam(1, 500);
    EXPECT_EQ(f.applied, 3);
    EXPECT_EQ(f.paramValues, paramSet({48000, 500, 2}));

    // Setting never clamps.
    f.setParamById(Dsp::keyFrequency, 1e9);
    // 1e9 is stored as given although it lies far above the cutoff's 22040 Hz bound.
    EXPECT_EQ(f.getParam(1), 1e9);
}

TEST(FilterParams, AdoptParamsFrom)
{
    CountingLowPass f;
    f.assignParams(paramSet({48000, 1000, 0.7}));
    // nullptr resets to the design's own defaults and applies them once, so the count goes from 1
    // to 2.
    f.adoptParamsFrom(nullptr);
    EXPECT_EQ(f.paramValues, paramSet({44100, 2000, 1}));
    EXPECT_EQ(f.applied, 2);

    // From a Butterworth low shelf: sample rate clamped to 192000, the 5 Hz frequency to the lower end
    // of the base-1.5 mapping; Q is not in the other design and takes its default.
    auto other = makeFilter<BwLowShelf>(paramSet({500000, 3, 5, 4}));
    // Each of this design's ids is looked up in the other design and its value clamped to this
    // design's range; the result is applied once.
    f.adoptParamsFrom(other.get());
    EXPECT_EQ(f.paramValues[0], 192000);
    EXPECT_EQ(f.paramValues[1], Dsp::ParamInfo::makeCutoffFrequency().fromNormalized(0));
    EXPECT_NEAR(f.paramValues[1], 10, 1e-9);
    EXPECT_EQ(f.paramValues[2], 1);
    // The whole adoption costs a single applyParams.
    EXPECT_EQ(f.applied, 3);

    // The other way round: the Butterworth shelf takes the RBJ design's frequency; order and gain default.
    auto rbj = makeFilter<Dsp::RBJ::Design::LowShelf>(paramSet({48000, 300, 5, 0.5}));
    // The expected set shows Order defaulting to 1, while sample rate 48000, frequency 300 and
    // gain 5 come from the RBJ shelf, whose gain shares id 5.
    other->adoptParamsFrom(rbj.get());
    EXPECT_EQ(other->paramValues, paramSet({48000, 1, 300, 5}));
}
