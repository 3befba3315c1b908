/*
 * Table-driven gtest checks of IParam. Each row initialises a parameter as a bool, a linear
 * percentage or an exponential frequency. It then sets a plain or a normalized value and compares
 * the constrained value, the normalized mapping and the display text. Further tests check what the
 * initialisers record, that Init calls throw std::invalid_argument for descriptions with no usable
 * mapping, and that an out-of-range or NaN default is constrained.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "IParam.h"

using iplug::IParam;

namespace
{

// Non-finite inputs: NaN is expected to fall back to the default, and either infinity to clamp to
// the nearer bound.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each helper wraps one Init call so that a table row can hold it in a std::function.
void InitReset(IParam& p) { p.InitBool("Reset", false); }
// Linear range of width 200, so a value v normalizes to (v + 100) / 200.
void InitTilt(IParam& p) { p.InitPercentage("Dark - Bright", 0., -100., 100.); }
void InitAmount(IParam& p) { p.InitPercentage("EQ Amount", 100., 0., 100.); }
// Exponential range whose maximum is 1000 times its minimum, so v normalizes to log(v / 20) /
// log(1000): 200 gives 1/3 and 20 * sqrt(1000) gives 0.5.
void InitHighPass(IParam& p) { p.InitFrequency("High pass", 20., 20., 20000., 0.1); }

struct ValueCase
{
    const char* what;
    std::function<void(IParam&)> init;
    double set;          // handed to Set
    double value;        // what the parameter then holds
    double normalized;   // GetNormalized
    const char* display; // GetDisplay
};

class ParamValues : public testing::TestWithParam<ValueCase>
{};

// Set takes a plain value. For example, 12.5 on the tilt normalizes to 112.5 / 200 = 0.5625.
// Display texts follow the precision, so percentages show no decimals and -0.3 shows as 0 without
// a sign.
TEST_P(ParamValues, ConstrainsMapsAndDisplays)
{
    const ValueCase& c = GetParam();
    IParam param;
    c.init(param);
    param.Set(c.set);
    EXPECT_DOUBLE_EQ(param.Value(), c.value);
    EXPECT_NEAR(param.GetNormalized(), c.normalized, 1e-12);
    EXPECT_EQ(param.GetDisplay(), c.display);
}

// Cases are named by index, since gtest parameter names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, ParamValues,
    testing::Values(ValueCase{"bool off", InitReset, 0., 0., 0., "off"},
                    ValueCase{"bool on", InitReset, 1., 1., 1., "on"},
                    ValueCase{"bool rounds to its step", InitReset, 0.6, 1., 1., "on"},
                    ValueCase{"bool below half is off", InitReset, 0.4, 0., 0., "off"},
                    ValueCase{"percentage keeps fractions", InitTilt, 12.5, 12.5, 0.5625, "12"},
                    ValueCase{"percentage negative", InitTilt, -40.2, -40.2, 0.299, "-40"},
                    ValueCase{"percentage near zero shows no sign", InitTilt, -0.3, -0.3, 0.4985, "0"},
                    ValueCase{"percentage clamps high", InitAmount, 250., 100., 1., "100"},
                    ValueCase{"percentage clamps -inf", InitAmount, -kInf, 0., 0., "0"},
                    ValueCase{"frequency, exponential", InitHighPass, 1000., 1000., std::log(50.) / std::log(1000.),
                              "1000.0"},
                    ValueCase{"frequency, one decimal", InitHighPass, 123.44, 123.44,
                              std::log(123.44 / 20.) / std::log(1000.), "123.4"},
                    ValueCase{"frequency clamps low", InitHighPass, -1., 20., 0., "20.0"},
                    ValueCase{"frequency clamps +inf", InitHighPass, kInf, 20000., 1., "20000.0"},
                    ValueCase{"NaN takes the default (bool)", InitReset, kNaN, 0., 0., "off"},
                    ValueCase{"NaN takes the default (percentage)", InitAmount, kNaN, 100., 1., "100"},
                    ValueCase{"NaN takes the default (frequency)", InitHighPass, kNaN, 20., 0., "20.0"}),
    [](const testing::TestParamInfo<ValueCase>& info) { return "case" + std::to_string(info.index); });

struct NormalizedCase
{
    std::function<void(IParam&)> init;
    double normalized;
    double value;
};

class ParamFromNormalized : public testing::TestWithParam<NormalizedCase>
{};

// SetNormalized maps through the shape before constraining: bool inputs from 0.5 up become 1,
// inputs outside 0..1 clamp to the bounds and NaN takes the default.
TEST_P(ParamFromNormalized, MapsThroughTheShapeAndConstrains)
{
    const NormalizedCase& c = GetParam();
    IParam param;
    c.init(param);
    param.SetNormalized(c.normalized);
    // The tolerance grows with the magnitude, so 20000 allows 2e-5 while values below 1 allow
    // 1e-9.
    EXPECT_NEAR(param.Value(), c.value, 1e-9 * std::max(1., std::fabs(c.value)));
}

INSTANTIATE_TEST_SUITE_P(Table, ParamFromNormalized,
                         testing::Values(NormalizedCase{InitReset, 0.49, 0.}, NormalizedCase{InitReset, 0.5, 1.},
                                         NormalizedCase{InitTilt, 0.25, -50.}, NormalizedCase{InitAmount, 0.125, 12.5},
                                         NormalizedCase{InitHighPass, 0.5, 20. * std::sqrt(1000.)},
                                         NormalizedCase{InitHighPass, 1. / 3., 200.},
                                         NormalizedCase{InitHighPass, 1.5, 20000.},
                                         NormalizedCase{InitHighPass, -0.5, 20.},
                                         NormalizedCase{InitHighPass, kNaN, 20.},
                                         NormalizedCase{InitAmount, kNaN, 100.}));

TEST(IParam, InitialisersDescribeTheParameter)
{
    IParam reset, tilt, highPass;
    InitReset(reset);
    InitTilt(tilt);
    InitHighPass(highPass);

    EXPECT_EQ(reset.Type(), IParam::kTypeBool);
    EXPECT_TRUE(reset.GetStepped());
    EXPECT_STREQ(reset.GetLabel(), "");

    EXPECT_EQ(tilt.Type(), IParam::kTypeDouble);
    EXPECT_FALSE(tilt.GetStepped());
    EXPECT_STREQ(tilt.GetLabel(), "%");
    EXPECT_DOUBLE_EQ(tilt.GetStep(), 1.);
    EXPECT_EQ(tilt.GetDisplayPrecision(), 0);
    // The dynamic type of the object GetShape returns tells the percentage's linear mapping from
    // the frequency's exponential one.
    EXPECT_NE(dynamic_cast<const IParam::ShapeLinear*>(&tilt.GetShape()), nullptr);

    EXPECT_STREQ(highPass.GetName(), "High pass");
    EXPECT_STREQ(highPass.GetLabel(), "Hz");
    EXPECT_EQ(highPass.GetDisplayPrecision(), 1);
    EXPECT_NE(dynamic_cast<const IParam::ShapeExp*>(&highPass.GetShape()), nullptr);
    EXPECT_DOUBLE_EQ(highPass.Value(), 20.);
}

// Each description has no usable mapping: a zero minimum has no logarithm, equal bounds give a
// zero span, a zero step cannot quantise and a NaN bound cannot be compared.
TEST(IParam, RefusesDescriptionsItCannotMap)
{
    IParam param;
    EXPECT_THROW(param.InitFrequency("f", 1., 0., 100.), std::invalid_argument);   // log of 0
    EXPECT_THROW(param.InitDouble("d", 0., 5., 5., 1.), std::invalid_argument);    // empty range
    EXPECT_THROW(param.InitDouble("d", 0., 0., 1., 0.), std::invalid_argument);    // no step
    EXPECT_THROW(param.InitDouble("d", 0., kNaN, 1., 0.1), std::invalid_argument); // NaN bound
}

// Unlike Set, where NaN takes the default, a NaN default itself becomes the minimum, while 150
// clamps to the maximum.
TEST(IParam, DefaultOutsideTheRangeIsConstrained)
{
    IParam param;
    param.InitPercentage("p", 150., 0., 100.);
    EXPECT_DOUBLE_EQ(param.GetDefault(), 100.);
    param.InitPercentage("p", kNaN, 0., 100.);
    EXPECT_DOUBLE_EQ(param.GetDefault(), 0.);
}

} // namespace
