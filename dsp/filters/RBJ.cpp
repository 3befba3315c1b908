/*
 * Computes single-biquad coefficients from the cookbook formulas for low, high, all and band
 * passes, band stop and shelves. Each configure turns the frequency into w0 through omega, takes
 * its sine and cosine, forms the alpha term AL, and passes six raw coefficients to
 * assignCoefficients. The shelf and band-shelf designs take sine and cosine from parabolicSinCos
 * and roots from bitShiftSqrt, both approximations, instead of std::sin and std::sqrt.
 * setupExactHighShelf uses the exact functions and writes the section fields itself, already
 * divided by a0. Each describeParam maps a design to its fixed parameter list.
 */
#include "RBJ.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace Dsp
{
namespace RBJ
{

namespace
{

// Steps 2 and 3 of parabolicSinCos: the parabolic sine of x in -pi..pi.
double parabolicSine(double x)
{
    // Example: x near pi/2 gives a ≈ 2.0 and b ≈ 1.0, so y ≈ 1.0. The correction then adds (1 * 1
    // - 1) * 0.225 = 0, giving a sine of 1.
    const double a = x * 1.27323954;
    const double b = (x * 0.405284735) * x;
    // b is always positive. Subtracting it for positive x and adding it for negative x keeps the
    // result odd.
    const double y = x < 0 ? b + a : a - b;
    return y + (std::fabs(y) * y - y) * 0.225;
}

// The cookbook's w0: 2 pi (as the double 6.283185307179586) times the frequency, then / sample rate.
double omega(double frequency, double sampleRate) { return frequency * 6.283185307179586 / sampleRate; }

} // namespace

void parabolicSinCos(double x, double& sine, double& cosine)
{
    const double pi = 3.141592653589793;
    const double twoPi = 6.283185307179586;
    // Only one 2 pi step is taken, so the wrap covers inputs between -3 pi and 3 pi.
    if (x < -pi)
        x = x + twoPi;
    else if (x > pi)
        x = x - twoPi;
    sine = parabolicSine(x);
    // The cosine is taken as the sine of x + pi/2, wrapped back below pi.
    double c = x + 1.5707963267948966;
    if (c > pi)
        c = c - twoPi;
    cosine = parabolicSine(c);
}

double bitShiftSqrt(double v)
{
    // Reads the double's bit pattern as an integer, halves it with a shift and adds a fixed
    // offset. The result is an approximate square root, meant for positive finite values.
    const std::int64_t bits = std::bit_cast<std::int64_t>(v);
    const std::int64_t r = (bits >> 1) + 0x1FF8000000000000LL;
    return std::bit_cast<double>(r);
}

void setupBandPass1(Biquad& section, double sampleRate, double centerFrequency, double bandWidth)
{
    const double w0 = omega(centerFrequency, sampleRate);
    const double cs = std::cos(w0);
    const double sn = std::sin(w0);
    // In this band pass, b0 and b2 are also scaled by bandWidth. BandPass2 uses AL alone.
    const double AL = sn * std::sinh(std::log(2.0) * 0.5 * bandWidth * w0 / sn);
    const double b0 = bandWidth * AL;
    const double b1 = 0;
    const double b2 = -bandWidth * AL;
    const double a0 = 1 + AL;
    const double a1 = cs * -2;
    const double a2 = 1 - AL;
    section.assignCoefficients(a0, a1, a2, b0, b1, b2);
}

void setupExactHighShelf(Biquad& section, double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope)
{
    // A = 10^(gainDb / 40): 0 dB gives A = 1, and 6 dB gives about 1.41.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = omega(cutoffFrequency, sampleRate);
    const double cs = std::cos(w0);
    const double sn = std::sin(w0);
    // With shelfSlope = 1 the root is sqrt(2), so AL = sn / 2 * sqrt(2).
    const double AL = sn / 2 * std::sqrt((A + 1 / A) * (1 / shelfSlope - 1) + 2);
    const double sq = 2 * std::sqrt(A) * AL;
    const double b0 = A * ((A + 1) + (A - 1) * cs + sq);
    const double b1 = -2 * A * ((A - 1) + (A + 1) * cs);
    const double b2 = A * ((A + 1) + (A - 1) * cs - sq);
    const double a0 = (A + 1) - (A - 1) * cs + sq;
    const double a1 = 2 * ((A - 1) - (A + 1) * cs);
    const double a2 = (A + 1) - (A - 1) * cs - sq;
    // The stored a0 is the reciprocal, a1 and a2 are negated, and every b is divided by a0.
    section.a0 = 1 / a0;
    section.a1 = -(a1 / a0);
    section.a2 = -(a2 / a0);
    section.b0 = b0 / a0;
    section.b1 = b1 / a0;
    section.b2 = b2 / a0;
}

namespace Design
{

namespace
{

ParamInfo describeQDesign(int index)
{
    // A position outside these three gives the default ParamInfo, which throws.
    static constexpr std::array<ParamBuilder, 3> list{&ParamInfo::makeSampleRate, &ParamInfo::makeCutoffFrequency,
                                                      &ParamInfo::makeQ};
    return describeFromList(list, index);
}

ParamInfo describeBandDesign(int index)
{
    static constexpr std::array<ParamBuilder, 3> list{&ParamInfo::makeSampleRate, &ParamInfo::makeCenterFrequency,
                                                      &ParamInfo::makeBandwidthOctaves};
    return describeFromList(list, index);
}

ParamInfo describeShelfDesign(int index)
{
    static constexpr std::array<ParamBuilder, 4> list{&ParamInfo::makeSampleRate, &ParamInfo::makeCutoffFrequency,
                                                      &ParamInfo::makeGain, &ParamInfo::makeSlope};
    return describeFromList(list, index);
}

ParamInfo describeBandShelfDesign(int index)
{
    static constexpr std::array<ParamBuilder, 4> list{&ParamInfo::makeSampleRate, &ParamInfo::makeCenterFrequency,
                                                      &ParamInfo::makeGain, &ParamInfo::makeBandwidthOctaves};
    return describeFromList(list, index);
}

// AL of BandPass2 and BandStop: sn * sinh(ln(2) * 0.5 * bw * w0 / sn), left to right.
double bandAlpha(double sn, double w0, double bandWidth)
{
    // The evaluation order is the one stated above. BandPass2 and BandStop share this single
    // function.
    return sn * std::sinh(std::log(2.0) * 0.5 * bandWidth * w0 / sn);
}

} // namespace

ParamInfo LowPass::describeParam(int index) { return describeQDesign(index); }
ParamInfo HighPass::describeParam(int index) { return describeQDesign(index); }
ParamInfo AllPass::describeParam(int index) { return describeQDesign(index); }
ParamInfo BandPass2::describeParam(int index) { return describeBandDesign(index); }
ParamInfo BandStop::describeParam(int index) { return describeBandDesign(index); }
ParamInfo LowShelf::describeParam(int index) { return describeShelfDesign(index); }
ParamInfo HighShelf::describeParam(int index) { return describeShelfDesign(index); }
ParamInfo BandShelf::describeParam(int index) { return describeBandShelfDesign(index); }

void LowPass::configure(double sampleRate, double cutoffFrequency, double q)
{
    const double w0 = omega(cutoffFrequency, sampleRate);
    const double cs = std::cos(w0);
    const double sn = std::sin(w0);
    // AL = sn / (2q). For 2000 Hz at 44100 Hz, w0 ≈ 0.285, and q = 1 gives AL ≈ 0.14.
    const double AL = sn / (q + q);
    const double b0 = (1 - cs) * 0.5;
    const double b1 = 1 - cs;
    const double b2 = (1 - cs) * 0.5;
    const double a0 = 1 + AL;
    const double a1 = cs * -2;
    const double a2 = 1 - AL;
    assignCoefficients(a0, a1, a2, b0, b1, b2);
}

void HighPass::configure(double sampleRate, double cutoffFrequency, double q)
{
    const double w0 = omega(cutoffFrequency, sampleRate);
    const double cs = std::cos(w0);
    const double sn = std::sin(w0);
    const double AL = sn / (q + q);
    const double b0 = (1 + cs) * 0.5;
    const double b1 = -(1 + cs);
    const double b2 = (1 + cs) * 0.5;
    const double a0 = 1 + AL;
    const double a1 = cs * -2;
    const double a2 = 1 - AL;
    assignCoefficients(a0, a1, a2, b0, b1, b2);
}

void BandPass2::configure(double sampleRate, double centerFrequency, double bandWidth)
{
    const double w0 = omega(centerFrequency, sampleRate);
    const double cs = std::cos(w0);
    const double sn = std::sin(w0);
    const double AL = bandAlpha(sn, w0, bandWidth);
    // The numerator is AL, 0 and -AL, so the response is zero at DC and at Nyquist.
    const double b0 = AL;
    const double b1 = 0;
    const double b2 = -AL;
    const double a0 = 1 + AL;
    const double a1 = cs * -2;
    const double a2 = 1 - AL;
    assignCoefficients(a0, a1, a2, b0, b1, b2);
}

void BandStop::configure(double sampleRate, double centerFrequency, double bandWidth)
{
    const double w0 = omega(centerFrequency, sampleRate);
    const double cs = std::cos(w0);
    const double sn = std::sin(w0);
    const double AL = bandAlpha(sn, w0, bandWidth);
    // The numerator is 1, -2 cos w0 and 1, which puts the notch at exactly w0.
    const double b0 = 1;
    const double b1 = cs * -2;
    const double b2 = 1;
    const double a0 = 1 + AL;
    const double a1 = cs * -2;
    const double a2 = 1 - AL;
    assignCoefficients(a0, a1, a2, b0, b1, b2);
}

void AllPass::configure(double sampleRate, double cutoffFrequency, double q)
{
    const double w0 = omega(cutoffFrequency, sampleRate);
    const double cs = std::cos(w0);
    const double sn = std::sin(w0);
    const double AL = sn / (q + q);
    // The numerator is the denominator in reverse order, so the gain stays flat while the phase
    // turns.
    const double b0 = 1 - AL;
    const double b1 = cs * -2;
    const double b2 = 1 + AL;
    const double a0 = 1 + AL;
    const double a1 = cs * -2;
    const double a2 = 1 - AL;
    assignCoefficients(a0, a1, a2, b0, b1, b2);
}

void LowShelf::configure(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope)
{
    // Same A as the exact shelf: 10^(gainDb / 40).
    const double A = std::pow(10.0, gainDb / 40);
    const double w0 = omega(cutoffFrequency, sampleRate);
    double sn, cs;
    parabolicSinCos(w0, sn, cs);
    // fabs keeps the argument of bitShiftSqrt non-negative.
    const double R = std::fabs((1 / A + A) * (1 / shelfSlope - 1) + 2);
    // The bitShiftSqrt calls stand for sqrt(R) and sqrt(A).
    const double sq = ((sn * 0.5) * bitShiftSqrt(R)) * (bitShiftSqrt(A) * 2);
    const double b0 = A * ((A + 1) - (A - 1) * cs + sq);
    const double b1 = ((A - 1) - (A + 1) * cs) * (A + A);
    const double b2 = A * ((A + 1) - (A - 1) * cs - sq);
    const double a0 = (A + 1) + (A - 1) * cs + sq;
    const double a1 = ((A + 1) * cs + (A - 1)) * -2;
    const double a2 = (A + 1) + (A - 1) * cs - sq;
    assignCoefficients(a0, a1, a2, b0, b1, b2);
}

void HighShelf::configure(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope)
{
    const double A = std::pow(10.0, gainDb / 40);
    const double w0 = omega(cutoffFrequency, sampleRate);
    double sn, cs;
    parabolicSinCos(w0, sn, cs);
    const double R = std::fabs((1 / A + A) * (1 / shelfSlope - 1) + 2);
    const double sq = ((sn * 0.5) * bitShiftSqrt(R)) * (bitShiftSqrt(A) * 2);
    const double b0 = A * ((A + 1) + (A - 1) * cs + sq);
    const double b1 = ((A + 1) * cs + (A - 1)) * (A * -2);
    const double b2 = A * ((A + 1) + (A - 1) * cs - sq);
    const double a0 = (A + 1) - (A - 1) * cs + sq;
    const double a1 = 2 * ((A - 1) - (A + 1) * cs);
    const double a2 = (A + 1) - (A - 1) * cs - sq;
    assignCoefficients(a0, a1, a2, b0, b1, b2);
}

void BandShelf::configure(double sampleRate, double centerFrequency, double gainDb, double bandWidth)
{
    // The 0.025 factor is 1/40, so A matches the shelf designs.
    const double A = std::pow(10.0, gainDb * 0.025);
    const double w0 = omega(centerFrequency, sampleRate);
    double sn, cs;
    parabolicSinCos(w0, sn, cs);
    // When sn is 0, AL is set to 0 and the division by sn is skipped. All four coefficients b0,
    // b2, a0 and a2 become 1, and b1 equals a1, so the section has unit gain.
    const double AL = sn == 0 ? 0.0 : std::sinh((bandWidth * 0.34657359027997264) * (w0 / sn)) * sn;
    const double b0 = AL * A + 1;
    const double b1 = cs * -2;
    const double b2 = 1 - AL * A;
    const double a0 = 1 + AL / A;
    const double a1 = cs * -2;
    const double a2 = 1 - AL / A;
    assignCoefficients(a0, a1, a2, b0, b1, b2);
}

} // namespace Design
} // namespace RBJ
} // namespace Dsp
