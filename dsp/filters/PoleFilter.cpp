/*
 * Turns an analog prototype layout into a digital layout. Each transform's constructor resets the
 * digital layout, maps every conjugate pair through its mapPole, then the single real pole and
 * zero if the pole count is odd, and last sets the reference angle and gain. The low-pass and
 * high-pass mappings keep the pole count through mapOneToOne. The band transforms give two digital
 * poles for each analog one, so the digital capacity must be twice the analog pole count. The
 * analog layout must be filled before the transform is built.
 */
#include "PoleFilter.h"

#include <cassert>
#include <cmath>

namespace Dsp
{

namespace
{

// Maps every conjugate pair of the analog layout, then its single real pole and zero, if any,
// with a one-to-one pole mapping.
template <class Mapping> void mapOneToOne(const Mapping& mapping, Layout& digital, const Layout& analog)
{
    digital.reset();
    const int n = analog.getNumPoles();
    const int pairs = n / 2;
    for (int i = 0; i < pairs; ++i)
    {
        // Only the first pole and first zero of each entry are mapped. addPoleZeroConjugatePairs
        // rebuilds the conjugates.
        const StagePoleZeros& e = analog.pairs[i];
        digital.addPoleZeroConjugatePairs(mapping.mapPole(e.poles.first), mapping.mapPole(e.zeros.first));
    }
    if (n & 1)
    {
        const StagePoleZeros& e = analog.pairs[pairs];
        digital.add(mapping.mapPole(e.poles.first), mapping.mapPole(e.zeros.first));
    }
}

} // namespace

LowPassMapping::LowPassMapping(double fc, Layout& digital, const Layout& analog)
{
    // fc is a fraction of the sample rate. fc = 0.25 gives f = tan(pi / 4) = 1.
    f = std::tan(fc * 3.141592653589793);
    mapOneToOne(*this, digital, analog);
    digital.refAngle = analog.refAngle;
    digital.refGain = analog.refGain;
}

complex_t LowPassMapping::mapPole(complex_t c) const
{
    // A zero at analog infinity lands on z = -1. The high-pass mapping sends it to z = 1.
    if (isInfinity(c))
        return complex_t(-1.0, 0.0);
    c = f * c;
    // With f = 1, the analog pole c = -1 gives 0 / 2 = 0, the z-plane origin.
    return complexDivide(1.0 + c, 1.0 - c);
}

HighPassMapping::HighPassMapping(double fc, Layout& digital, const Layout& analog)
{
    f = 1.0 / std::tan(fc * 3.141592653589793);
    mapOneToOne(*this, digital, analog);
    // The reference angle is mirrored about half the circle, so an angle of 0 becomes pi.
    digital.refAngle = 3.141592653589793 - analog.refAngle;
    digital.refGain = analog.refGain;
}

complex_t HighPassMapping::mapPole(complex_t c) const
{
    if (isInfinity(c))
        return complex_t(1.0, 0.0);
    c = f * c;
    return -complexDivide(1.0 + c, 1.0 - c);
}

void computeBandEdges(double fc, double fw, double& wc2, double& wc)
{
    // Example: fc = 0.1 and fw = 0.05 give ww ≈ 0.314, wc2 ≈ 0.471 and wc ≈ 0.785 radians.
    const double ww = fw * 6.283185307179586;
    wc2 = fc * 6.283185307179586 - ww * 0.5;
    wc = wc2 + ww;
    if (wc2 < 1e-8)
        wc2 = 1e-8;
    if (wc > 3.141592643589793)
        wc = 3.141592643589793;
}

BandPassTransform::BandPassTransform(double fc, double fw, Layout& digital, const Layout& analog)
{
    digital.reset();
    computeBandEdges(fc, fw, wc2, wc);
    a = std::cos((wc + wc2) * 0.5) / std::cos((wc - wc2) * 0.5);
    b = 1 / std::tan((wc - wc2) * 0.5);
    a2 = a * a;
    b2 = b * b;
    ab = b * a;
    ab_2 = ab * 2;

    const int n = analog.getNumPoles();
    const int pairs = n / 2;
    for (int i = 0; i < pairs; ++i)
    {
        const StagePoleZeros& e = analog.pairs[i];
        // Each analog pole yields two digital poles. Both are added as conjugate pairs, so one
        // analog pair fills two digital entries.
        const ComplexPair p = mapPole(e.poles.first);
        const ComplexPair z = mapPole(e.zeros.first);
        digital.addPoleZeroConjugatePairs(p.first, z.first);
        digital.addPoleZeroConjugatePairs(p.second, z.second);
    }
    if (n & 1)
    {
        const StagePoleZeros& e = analog.pairs[pairs];
        // mapPole returns pairs here, so this picks the add overload for ComplexPair and adds two
        // poles, not one.
        digital.add(mapPole(e.poles.first), mapPole(e.zeros.first));
    }
    const double wn = analog.refAngle;
    // The analog reference angle is moved into the band through both band edges.
    digital.refAngle = 2 * std::atan(std::sqrt(std::tan((wn + wc2) * 0.5) * std::tan((wn + wc) * 0.5)));
    digital.refGain = analog.refGain;
}

ComplexPair BandPassTransform::mapPole(complex_t c) const
{
    // A zero at infinity becomes the two zeros z = -1 and z = 1.
    if (isInfinity(c))
        return ComplexPair(complex_t(-1.0, 0.0), complex_t(1.0, 0.0));
    c = complexDivide(1.0 + c, 1.0 - c);
    const double k = ((a2 - 1) * b2 + 1) * 4;
    complex_t v = k * c + 8 * (b2 * (a2 - 1) - 1);
    v = v * c + k;
    v = std::sqrt(v);
    complex_t u = -v + ab_2 * c + ab_2;
    v = v + ab_2 * c + ab_2;
    const complex_t d = 2 * (b - 1) * c + 2 * (1 + b);
    return ComplexPair(complexDivide(u, d), complexDivide(v, d));
}

BandStopTransform::BandStopTransform(double fc, double fw, Layout& digital, const Layout& analog)
{
    digital.reset();
    computeBandEdges(fc, fw, wc2, wc);
    a = std::cos((wc + wc2) * 0.5) / std::cos((wc - wc2) * 0.5);
    b = std::tan((wc - wc2) * 0.5);
    a2 = a * a;
    b2 = b * b;

    const int n = analog.getNumPoles();
    const int pairs = n / 2;
    for (int i = 0; i < pairs; ++i)
    {
        const StagePoleZeros& e = analog.pairs[i];
        const ComplexPair p = mapPole(e.poles.first);
        ComplexPair z = mapPole(e.zeros.first);
        // When both mapped zeros coincide, the second is replaced by the first's conjugate.
        if (z.second == z.first)
            z.second = std::conj(z.first);
        digital.addPoleZeroConjugatePairs(p.first, z.first);
        digital.addPoleZeroConjugatePairs(p.second, z.second);
    }
    if (n & 1)
    {
        const StagePoleZeros& e = analog.pairs[pairs];
        digital.add(mapPole(e.poles.first), mapPole(e.zeros.first));
    }
    // The reference angle is pi when the band center is below a quarter of the sample rate,
    // otherwise 0.
    digital.refAngle = fc < 0.25 ? 3.141592653589793 : 0.0;
    digital.refGain = analog.refGain;
}

ComplexPair BandStopTransform::mapPole(complex_t c) const
{
    // Unlike the band pass, a zero at infinity is not returned early. It is set to -1 and goes
    // through the same quadratic as every other value.
    if (isInfinity(c))
        c = complex_t(-1.0, 0.0);
    else
        c = complexDivide(1.0 + c, 1.0 - c);
    const double k = (a2 + b2 - 1) * 4;
    complex_t u = k * c + (b2 - a2 + 1) * 8;
    u = u * c + k;
    u = std::sqrt(u);
    complex_t v = u * -0.5 + a - a * c;
    u = u * 0.5 + a - a * c;
    const complex_t d = (b + 1) + (b - 1) * c;
    return ComplexPair(complexDivide(u, d), complexDivide(v, d));
}

} // namespace Dsp
