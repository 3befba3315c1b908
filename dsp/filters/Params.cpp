/*
 * Describes each filter parameter with a range, a default, a pair of mapping functions between
 * native values and a 0..1 control value, and a text formatter. The constructor stores
 * member-function pointers that the inline toNormalized, fromNormalized and formatValue in the
 * header call on the same object. So each mapping reads the lowBound and highBound of the entry it
 * is called on. The static make functions build one fixed entry each, and the design classes list
 * those builders to describe their parameters. Every formatter writes through a stream set to the
 * classic locale.
 */
#include "Params.h"

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace Dsp
{

namespace
{

// The classic locale makes the output the same on every system: '.' as the decimal point and no
// digit grouping. The stream is returned by value, which moves it.
std::ostringstream classicStream()
{
    std::ostringstream os;
    os.imbue(std::locale::classic());
    return os;
}

// The value converted to a 32-bit int by truncation toward zero; NaN is reported through ok = false,
// values outside the int range are limited to it.
std::int32_t truncateToInt(double v, bool& ok)
{
    // NaN compares false against both limits, so it must be caught first. Otherwise it would reach
    // the cast, and that conversion is undefined.
    ok = !std::isnan(v);
    if (!ok)
        return 0;
    // Limits are written as doubles. 2147483648.0 is the first value past INT32_MAX, and anything
    // above -2147483649.0 truncates into range. So -2147483648.7 still casts to INT32_MIN.
    if (v >= 2147483648.0)
        return INT32_MAX;
    if (v <= -2147483649.0)
        return INT32_MIN;
    // The cast truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<std::int32_t>(v);
}

} // namespace

// Always throws. describeFromList relies on this to reject a position outside a design's list.
ParamInfo::ParamInfo() { throw std::logic_error("invalid usage of ParamInfo"); }

ParamInfo::ParamInfo(int id_, const char* shortName_, const char* label_, double lowBound_, double highBound_,
                     double defaultValue_, ToNormalizedFunction toNormalized_, FromNormalizedFunction fromNormalized_,
                     FormatFunction formatValue_)
    : id(id_), shortName(shortName_), label(label_), lowBound(lowBound_), highBound(highBound_),
      defaultValue(defaultValue_), m_toNormalized(toNormalized_), m_fromNormalized(fromNormalized_),
      m_formatValue(formatValue_)
{}

// The limits come from the mapping, not straight from the bounds. For the pow2 entries the bounds
// are exponents, so Q -4..4 clamps to 0.0625..16. A NaN x fails both comparisons and comes back
// unchanged.
double ParamInfo::clampValue(double x) const
{
    const double lo = fromNormalized(0.0);
    const double hi = fromNormalized(1.0);
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

// Example for Gain (-24..24): -6 maps to 18 / 48 = 0.375.
double ParamInfo::linearToNormalized(double x) const { return (x - lowBound) / (highBound - lowBound); }
double ParamInfo::linearFromNormalized(double t) const { return (highBound - lowBound) * t + lowBound; }

double ParamInfo::intToNormalized(double x) const { return (x - lowBound) / (highBound - lowBound); }
// Rounds half up by adding 0.5 before floor. For Order (1..8), t = 0.5 gives 7 * 0.5 + 1 = 4.5,
// and floor(5.0) = 5.
double ParamInfo::intFromNormalized(double t) const { return std::floor((highBound - lowBound) * t + lowBound + 0.5); }

// Works in base-1.5 logarithms of the bounds, so equal control steps give equal frequency ratios.
// For 10..22040 Hz, t = 0 gives 10 and t = 1 gives 22040, up to rounding.
double ParamInfo::log15ToNormalized(double x) const
{
    const double L = std::log(1.5);
    const double l0 = std::log(lowBound) / L;
    const double l1 = std::log(highBound) / L;
    return (std::log(x) / L - l0) / (l1 - l0);
}

double ParamInfo::log15FromNormalized(double t) const
{
    const double L = std::log(1.5);
    const double l0 = std::log(lowBound) / L;
    const double l1 = std::log(highBound) / L;
    return std::pow(1.5, (l1 - l0) * t + l0);
}

// lowBound and highBound are base-2 exponents here, while x is the native value. x is turned into
// its log2 before the linear step, so for Q (-4..4) x = 1 gives 4 / 8 = 0.5.
double ParamInfo::pow2ToNormalized(double x) const
{
    return (std::log(x) / std::log(2.0) - lowBound) / (highBound - lowBound);
}

// The inverse of pow2ToNormalized: for Q, t = 0.5 gives 2^0 = 1 and t = 1 gives 2^4 = 16.
double ParamInfo::pow2FromNormalized(double t) const { return std::pow(2.0, (highBound - lowBound) * t + lowBound); }

std::string ParamInfo::formatInt(double x) const
{
    bool ok = false;
    // ok comes back false only for NaN. Out-of-range values are already saturated here.
    const std::int32_t v = truncateToInt(x, ok);
    if (!ok)
        return "NaN";
    std::ostringstream os = classicStream();
    os << v;
    return os.str();
}

std::string ParamInfo::formatHz(double x) const { return formatInt(x) + " Hz"; }

std::string ParamInfo::formatReal(double x) const
{
    std::ostringstream os = classicStream();
    // Always three decimals, so 0.5 is written as "0.500".
    os << std::fixed << std::setprecision(3) << x;
    return os.str();
}

std::string ParamInfo::formatDb(double x) const
{
    const double ax = std::fabs(x);
    // The decimal count shrinks as the magnitude grows: 0.01 becomes "0.010 dB", -6 becomes "-6.00
    // dB" and -24 becomes "-24.0 dB".
    const int decimals = ax < 1 ? 3 : ax < 10 ? 2 : 1;
    std::ostringstream os = classicStream();
    os << std::fixed << std::setprecision(decimals) << x << " dB";
    return os.str();
}

ParamInfo ParamInfo::makeSampleRate()
{
    // The constructor's arguments run: id, short name, label, low bound, high bound, default, then
    // the to-normalized, from-normalized and format functions.
    return ParamInfo(keySampleRate, "Fs", "Sample Rate", 11025, 192000, 44100, &ParamInfo::linearToNormalized,
                     &ParamInfo::linearFromNormalized, &ParamInfo::formatHz);
}
ParamInfo ParamInfo::makeCutoffFrequency()
{
    return ParamInfo(keyFrequency, "Fc", "Cutoff Frequency", 10, 22040, 2000, &ParamInfo::log15ToNormalized,
                     &ParamInfo::log15FromNormalized, &ParamInfo::formatHz);
}
ParamInfo ParamInfo::makeCenterFrequency()
{
    return ParamInfo(keyFrequency, "Fc", "Center Frequency", 10, 22040, 2000, &ParamInfo::log15ToNormalized,
                     &ParamInfo::log15FromNormalized, &ParamInfo::formatHz);
}
ParamInfo ParamInfo::makeQ()
{
    // Q, bandwidth in octaves and slope store exponents as their bounds, not values. Their
    // defaults of 1 are native values that the pow2 mapping sends to 0.5 (Q, bandwidth) or 0.75
    // (slope).
    return ParamInfo(keyQ, "Q", "Resonance", -4, 4, 1, &ParamInfo::pow2ToNormalized, &ParamInfo::pow2FromNormalized,
                     &ParamInfo::formatReal);
}
ParamInfo ParamInfo::makeBandwidthOctaves()
{
    return ParamInfo(keyBandwidthOctaves, "BW", "Bandwidth (Octaves)", -4, 4, 1, &ParamInfo::pow2ToNormalized,
                     &ParamInfo::pow2FromNormalized, &ParamInfo::formatReal);
}
ParamInfo ParamInfo::makeBandwidthHz()
{
    return ParamInfo(keyBandwidthHz, "BW", "Bandwidth (Hz)", 10, 22040, 500, &ParamInfo::log15ToNormalized,
                     &ParamInfo::log15FromNormalized, &ParamInfo::formatHz);
}
ParamInfo ParamInfo::makeGain()
{
    return ParamInfo(keyGain, "Gain", "Gain", -24, 24, -6, &ParamInfo::linearToNormalized,
                     &ParamInfo::linearFromNormalized, &ParamInfo::formatDb);
}
ParamInfo ParamInfo::makeSlope()
{
    return ParamInfo(keySlope, "Slope", "Slope", -2, 2, 1, &ParamInfo::pow2ToNormalized, &ParamInfo::pow2FromNormalized,
                     &ParamInfo::formatReal);
}
ParamInfo ParamInfo::makeOrder()
{
    // The integer mapping makes every control value land on a whole order between 1 and 8.
    return ParamInfo(keyOrder, "Order", "Order", 1, 8, 1, &ParamInfo::intToNormalized, &ParamInfo::intFromNormalized,
                     &ParamInfo::formatInt);
}
ParamInfo ParamInfo::makeRippleDb()
{
    return ParamInfo(keyRippleDb, "Ripple", "Ripple dB", 0.001, 12, 0.01, &ParamInfo::linearToNormalized,
                     &ParamInfo::linearFromNormalized, &ParamInfo::formatDb);
}
ParamInfo ParamInfo::makeStopbandDb()
{
    return ParamInfo(keyStopbandDb, "Stop", "Stopband dB", 3, 60, 48, &ParamInfo::linearToNormalized,
                     &ParamInfo::linearFromNormalized, &ParamInfo::formatDb);
}
ParamInfo ParamInfo::makeTransitionWidth()
{
    return ParamInfo(keyTransitionWidth, "W", "Transition Width", -16, 4, 0, &ParamInfo::linearToNormalized,
                     &ParamInfo::linearFromNormalized, &ParamInfo::formatReal);
}
ParamInfo ParamInfo::makePoleDistance()
{
    return ParamInfo(keyPoleDistance, "Pd", "Pole Distance", 0, 1, 0.5, &ParamInfo::linearToNormalized,
                     &ParamInfo::linearFromNormalized, &ParamInfo::formatReal);
}
ParamInfo ParamInfo::makePoleAngle()
{
    return ParamInfo(keyPoleAngle, "Pa", "Pole Angle", 0, doublePi, doublePi_2, &ParamInfo::linearToNormalized,
                     &ParamInfo::linearFromNormalized, &ParamInfo::formatReal);
}
ParamInfo ParamInfo::makeZeroDistance()
{
    return ParamInfo(keyZeroDistance, "Pd", "Zero Distance", 0, 1, 0.5, &ParamInfo::linearToNormalized,
                     &ParamInfo::linearFromNormalized, &ParamInfo::formatReal);
}
ParamInfo ParamInfo::makeZeroAngle()
{
    return ParamInfo(keyZeroAngle, "Pa", "Zero Angle", 0, doublePi, doublePi_2, &ParamInfo::linearToNormalized,
                     &ParamInfo::linearFromNormalized, &ParamInfo::formatReal);
}
ParamInfo ParamInfo::makePoleReal()
{
    return ParamInfo(keyPoleReal, "A1", "Pole Real", -1, 1, 0.25, &ParamInfo::linearToNormalized,
                     &ParamInfo::linearFromNormalized, &ParamInfo::formatReal);
}
ParamInfo ParamInfo::makeZeroReal()
{
    return ParamInfo(keyZeroReal, "B1", "Zero Real", -1, 1, -0.25, &ParamInfo::linearToNormalized,
                     &ParamInfo::linearFromNormalized, &ParamInfo::formatReal);
}

} // namespace Dsp
