/*
 * Second-order section coefficients are set here from direct values, from poles and zeros, or from
 * a BiquadPoleState, and BiquadPoleState's constructor recovers that state from a section.
 * setFromPoleState and this constructor form a round trip, with the gain B0 / A0 carried by the
 * numerator. frequencyResponse evaluates the section on the unit circle.
 */
#include "Biquad.h"

#include <cmath>

namespace Dsp
{

Biquad::Biquad(const BiquadPoleState& state) { setFromPoleState(state); }

// a0_ must be nonzero, because every other coefficient is divided by it.
void Biquad::assignCoefficients(double a0_, double a1_, double a2_, double b0_, double b1_, double b2_)
{
    a0 = a0_;
    a1 = a1_ / a0_;
    a2 = a2_ / a0_;
    b0 = b0_ / a0_;
    b1 = b1_ / a0_;
    b2 = b2_ / a0_;
}

void Biquad::setOnePole(complex_t pole, complex_t zero)
{
    a0 = 1.0;
    a1 = -pole.real();
    a2 = 0.0;
    b0 = -zero.real();
    b1 = 1.0;
    b2 = 0.0;
}

namespace
{

// Denominator (or numerator) terms of a second-order polynomial from two roots.
void twoRootTerms(const complex_t& r1, const complex_t& r2, double& c1, double& c2)
{
    // A nonzero imaginary part means the two roots are a conjugate pair, so only r1 is used. For
    // example, r1 = 0.5 + 0.5i gives c1 = -1 and c2 = 0.5. A NaN imaginary part also takes this
    // branch.
    if (r1.imag() != 0.0 || std::isnan(r1.imag()))
    {
        c1 = r1.real() * -2.0;
        c2 = r1.real() * r1.real() + r1.imag() * r1.imag();
    }
    else
    {
        // Two real roots expand as (z - r1)(z - r2). For example, roots 0.5 and 0.25 give c1 =
        // -0.75 and c2 = 0.125.
        c1 = -(r1.real() + r2.real());
        c2 = r1.real() * r2.real();
    }
}

} // namespace

void Biquad::setTwoPole(complex_t pole1, complex_t zero1, complex_t pole2, complex_t zero2)
{
    a0 = 1.0;
    b0 = 1.0;
    twoRootTerms(pole1, pole2, a1, a2);
    twoRootTerms(zero1, zero2, b1, b2);
}

void Biquad::setFromPoleState(const BiquadPoleState& state)
{
    if (state.isSinglePole())
    {
        a1 = -state.poles.first.real();
        a2 = 0.0;
        b0 = -state.zeros.first.real();
        b1 = 1.0;
        b2 = 0.0;
    }
    else
    {
        b0 = 1.0;
        twoRootTerms(state.poles.first, state.poles.second, a1, a2);
        twoRootTerms(state.zeros.first, state.zeros.second, b1, b2);
    }
    a0 = 1.0;
    // a0 is 1, so scaling the three numerator terms scales the whole response by the gain.
    b0 = b0 * state.gain;
    b1 = b1 * state.gain;
    b2 = b2 * state.gain;
}

void Biquad::setIdentity()
{
    a0 = 1.0;
    a1 = 0.0;
    a2 = 0.0;
    b0 = 1.0;
    b1 = 0.0;
    b2 = 0.0;
}

void Biquad::applyScale(double scale)
{
    b0 = b0 * scale;
    b1 = b1 * scale;
    b2 = b2 * scale;
}

complex_t Biquad::frequencyResponse(double normalizedFrequency) const
{
    // z1 is e^(-i 2 pi f), the one-sample delay at normalised frequency f. For example, f = 0.25
    // gives z1 = -i.
    const double x = normalizedFrequency * -6.283185307179586;
    const complex_t z1(std::cos(x), std::sin(x));
    const complex_t z2 = z1 * z1;
    const double A0 = getA0(), A1 = getA1(), A2 = getA2();
    const double B0 = getB0(), B1 = getB1(), B2 = getB2();
    const complex_t den = (A0 + A1 * z1 + A2 * z2) / A0;
    const complex_t num = (B0 + B1 * z1 + B2 * z2) / A0;
    return complexDivide(num, den);
}

std::vector<StagePoleZeros> Biquad::getPoleZeros() const
{
    std::vector<StagePoleZeros> list;
    const BiquadPoleState state(*this);
    list.push_back(static_cast<const StagePoleZeros&>(state));
    return list;
}

BiquadPoleState::BiquadPoleState(const Biquad& s)
{
    const double A0 = s.getA0(), A1 = s.getA1(), A2 = s.getA2();
    const double B0 = s.getB0(), B1 = s.getB1(), B2 = s.getB2();
    // When both second-order terms are zero, the section is read as one pole and one zero. The
    // zero is at -B0 / B1.
    if (A2 == 0.0 && B2 == 0.0)
    {
        poles = ComplexPair(complex_t(-A1, 0.0), complex_t(0.0, 0.0));
        zeros = ComplexPair(complex_t(-B0 / B1, 0.0), complex_t(0.0, 0.0));
    }
    else
    {
        {
            // The discriminant is taken as complex, so a negative value yields a conjugate pole
            // pair instead of NaN.
            const complex_t c = std::sqrt(complex_t(A1 * A1 - (A0 * 4.0) * A2, 0.0));
            const double d = 2.0 * A0;
            poles.first = -(A1 + c) / d;
            poles.second = (c - A1) / d;
        }
        {
            const complex_t c = std::sqrt(complex_t(B1 * B1 - (B0 * 4.0) * B2, 0.0));
            const double d = 2.0 * B0;
            zeros.first = -(B1 + c) / d;
            zeros.second = (c - B1) / d;
        }
    }
    gain = B0 / A0;
}

} // namespace Dsp
