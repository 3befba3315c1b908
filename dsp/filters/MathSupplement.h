// Numeric helpers shared by the filter designs: constants, the complex
// "infinity" of the analog prototypes, NaN tests and the library's complex division.
#pragma once

#include <cmath>
#include <complex>
#include <limits>

namespace Dsp
{

using complex_t = std::complex<double>;

constexpr double doublePi = 3.141592653589793;
constexpr double doublePi_2 = 1.5707963267948966;
constexpr double doubleTwoPi = 6.283185307179586;
constexpr double doubleLn2 = 0.6931471805599453;

// Infinity as a complex value: (+inf, 0). Analog prototypes put their zeros there.
inline complex_t infinity() { return complex_t(std::numeric_limits<double>::infinity(), 0.0); }

// True when c is exactly the complex infinity (real part +inf, imaginary part 0).
inline bool isInfinity(const complex_t& c)
{
    return c.real() == std::numeric_limits<double>::infinity() && c.imag() == 0.0;
}

inline bool is_nan(double v) { return std::isnan(v); }
inline bool is_nan(const complex_t& c) { return std::isnan(c.real()) || std::isnan(c.imag()); }

// The library's complex division, used for every complex-by-complex division of the library.
inline complex_t complexDivide(const complex_t& n, const complex_t& d)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double nr = n.real(), ni = n.imag();
    const double dr = d.real(), di = d.imag();
    if (std::isnan(dr) || std::isnan(di))
        return complex_t(nan, nan);
    if (std::fabs(dr) > std::fabs(di))
    {
        const double r = di / dr;
        const double s = di * r + dr;
        if (s == 0.0 || std::isnan(s))
            return complex_t(nan, nan);
        return complex_t((ni * r + nr) / s, (ni - nr * r) / s);
    }
    if (di != 0.0)
    {
        const double r = dr / di;
        const double s = dr * r + di;
        if (s == 0.0 || std::isnan(s))
            return complex_t(nan, nan);
        return complex_t((nr * r + ni) / s, (ni * r - nr) / s);
    }
    return complex_t(nan, nan); // d is 0
}

} // namespace Dsp
