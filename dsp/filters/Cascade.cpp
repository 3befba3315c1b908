/*
 * Turns a digital pole/zero layout into biquad coefficients and evaluates the chain's response.
 * setLayout sets the stage count from the pole count, loads each stage as one-pole or two-pole,
 * then measures the response at the layout's reference frequency. It then scales the first stage
 * so that the magnitude there equals the reference gain. frequencyResponse multiplies every
 * stage's A0-normalised polynomials in z^-1.
 */
#include "Cascade.h"

#include <cassert>
#include <cmath>

namespace Dsp
{

void Cascade::setLayout(const Layout& layout)
{
    const int numPoles = layout.getNumPoles();
    // Two poles per stage, rounded up: 5 poles give 3 stages, the last of them single-pole.
    m_numStages = (numPoles + 1) / 2;
    assert(m_numStages <= m_maxStages);
    for (int i = 0; i < m_numStages; ++i)
    {
        const StagePoleZeros& e = layout.pairs[i];
        if (e.isSinglePole())
            stages[i].setOnePole(e.poles.first, e.zeros.first);
        else
            stages[i].setTwoPole(e.poles.first, e.zeros.first, e.poles.second, e.zeros.second);
    }
    // The reference angle in radians per sample becomes cycles per sample: pi gives 0.5. A
    // measured magnitude of 0.5 against a reference gain of 1 gives a scale of 2.
    const complex_t r = frequencyResponse(layout.getNormalW() / 6.283185307179586);
    const double m = std::hypot(r.real(), r.imag());
    applyScale(layout.getNormalGain() / m);
}

// Scaling one stage is enough, since the response is the product of all stages.
void Cascade::applyScale(double scale) { stages[0].applyScale(scale); }

complex_t Cascade::frequencyResponse(double normalizedFrequency) const
{
    const double w = normalizedFrequency * 6.283185307179586;
    // z1 and z2 are e^-jw and e^-2jw, the delays the coefficients multiply.
    const complex_t z1(std::cos(-w), std::sin(-w));
    const complex_t z2(std::cos(-2.0 * w), std::sin(-2.0 * w));
    complex_t num(1.0, 0.0);
    complex_t den(1.0, 0.0);
    for (int i = 0; i < m_numStages; ++i)
    {
        const Biquad& s = stages[i];
        const double A0 = s.getA0();
        const double A1 = s.getA1(), A2 = s.getA2();
        const double B0 = s.getB0(), B1 = s.getB1(), B2 = s.getB2();
        complex_t cb(B0 / A0, 0.0);
        cb = cb + (B1 / A0) * z1;
        cb = cb + (B2 / A0) * z2;
        complex_t ca(1.0, 0.0);
        ca = ca + (A1 / A0) * z1;
        ca = ca + (A2 / A0) * z2;
        num = num * cb;
        den = den * ca;
    }
    // With no stages the loop never runs and the response is taken as 1.
    if (m_numStages == 0)
        return complex_t(1.0, 0.0);
    return complexDivide(num, den);
}

std::vector<StagePoleZeros> Cascade::getPoleZeros() const
{
    std::vector<StagePoleZeros> list;
    for (int i = 0; i < m_numStages; ++i)
        list.push_back(static_cast<const StagePoleZeros&>(BiquadPoleState(stages[i])));
    return list;
}

} // namespace Dsp
