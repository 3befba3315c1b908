// Second-order sections, their pole/zero analysis and the direct-form-II step.
#pragma once

#include <complex>
#include <vector>

#include "MathSupplement.h"
#include "Types.h"

namespace Dsp
{

struct BiquadPoleState;

// One second-order section. a0 is stored unchanged, the other five divided by a0.
// The default constructor sets nothing (value-initialisation, Biquad{}, gives zeros).
class Biquad
{
  public:
    Biquad() = default;
    explicit Biquad(const BiquadPoleState& state);

    // Stored values (b0 comes last).
    double a0;
    double a1;
    double a2;
    double b1;
    double b2;
    double b0;

    // Unnormalised coefficients (a0 times the stored value; A0 is a0 itself).
    double getA0() const { return a0; }
    double getA1() const { return a1 * a0; }
    double getA2() const { return a2 * a0; }
    double getB0() const { return b0 * a0; }
    double getB1() const { return b1 * a0; }
    double getB2() const { return b2 * a0; }

    void assignCoefficients(double a0, double a1, double a2, double b0, double b1, double b2);
    void setOnePole(complex_t pole, complex_t zero);
    void setTwoPole(complex_t pole1, complex_t zero1, complex_t pole2, complex_t zero2);
    void setFromPoleState(const BiquadPoleState& state);
    void setIdentity();
    void applyScale(double scale);

    complex_t frequencyResponse(double normalizedFrequency) const;
    std::vector<StagePoleZeros> getPoleZeros() const;
};

// The poles and zeros of a section, plus its gain B0 / A0.
struct BiquadPoleState : StagePoleZeros
{
    double gain;

    BiquadPoleState() : gain(1.0) {}
    explicit BiquadPoleState(const Biquad& section);
};

// The processing state of one section on one channel.
class DirectFormII
{
  public:
    double w1 = 0.0;
    double w2 = 0.0;

    void clearState()
    {
        w1 = 0.0;
        w2 = 0.0;
    }
    void reset() { clearState(); }

    // w = x - a1 w1 - a2 w2 + offset; y = b0 w + b1 w1 + b2 w2 (left to right).
    double processSample(double x, const Biquad& s, double offset)
    {
        const double w = x - s.a1 * w1 - s.a2 * w2 + offset;
        const double y = s.b0 * w + s.b1 * w1 + s.b2 * w2;
        w2 = w1;
        w1 = w;
        return y;
    }
};

} // namespace Dsp
