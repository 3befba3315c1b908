// Sections, pole/zero analysis, the complex division, the fast sine/cosine and square
// root, and the eight RBJ designs (textbook designs against the cookbook, shelves against the
// library's reference figures and against the textbook responses).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

#include "filter_test_support.h"

using namespace filter_test;
using Dsp::Biquad;
using Dsp::complex_t;
namespace R = Dsp::RBJ::Design;

namespace
{
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kPi = 3.141592653589793;

// A section's response at normalised frequency f from its stored coefficients, textbook way.
complex_t textbookResponse(const Biquad& s, double f)
{
    const complex_t z1 = std::polar(1.0, -2 * kPi * f);
    const complex_t num = s.b0 + s.b1 * z1 + s.b2 * z1 * z1;
    const complex_t den = 1.0 + s.a1 * z1 + s.a2 * z1 * z1;
    return num / den;
}
} // namespace

TEST(FastFunctions, ParabolicSinCosFigures)
{
    double s = 0, c = 0;
    Dsp::RBJ::parabolicSinCos(0.0, s, c);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(c, 0.9999999895868142);
    Dsp::RBJ::parabolicSinCos(kPi / 2, s, c);
    EXPECT_EQ(s, 0.9999999895868142);
    EXPECT_EQ(c, -1.4822872334160088e-08);
    Dsp::RBJ::parabolicSinCos(1.0, s, c);
    EXPECT_EQ(s, 0.8421677211675824);
    EXPECT_EQ(c, 0.540483720609964);
    Dsp::RBJ::parabolicSinCos(2 * kPi, s, c); // wraps to 0
    EXPECT_EQ(s, 0.0);
    // One wrap step only: beyond 3 pi the input stays outside -pi..pi and the value is off the curve.
    Dsp::RBJ::parabolicSinCos(3.5 * kPi, s, c);
    EXPECT_GT(std::abs(s - std::sin(3.5 * kPi)), 0.5);
    // Within -pi..pi the parabola stays within about 0.001 of the true sine.
    for (double x = -kPi; x <= kPi; x += 0.01)
    {
        Dsp::RBJ::parabolicSinCos(x, s, c);
        EXPECT_NEAR(s, std::sin(x), 1.1e-3) << x;
        EXPECT_NEAR(c, std::cos(x), 1.1e-3) << x;
    }
}

TEST(FastFunctions, BitShiftSqrt)
{
    EXPECT_EQ(Dsp::RBJ::bitShiftSqrt(4), 2);
    EXPECT_EQ(Dsp::RBJ::bitShiftSqrt(2), 1.5);
    EXPECT_EQ(Dsp::RBJ::bitShiftSqrt(3), 1.75);
    EXPECT_EQ(Dsp::RBJ::bitShiftSqrt(0.25), 0.5);
    EXPECT_EQ(Dsp::RBJ::bitShiftSqrt(1), 1);
    EXPECT_EQ(Dsp::RBJ::bitShiftSqrt(16), 4);
    EXPECT_EQ(Dsp::RBJ::bitShiftSqrt(0), 1.118751109680031e-154);
    for (double v = 0.01; v < 100; v *= 1.07)
    {
        const double r = Dsp::RBJ::bitShiftSqrt(v);
        EXPECT_GE(r, std::sqrt(v) * (1 - 1e-15)) << v;
        EXPECT_LE(r, std::sqrt(v) * 1.0615) << v;
    }
}

TEST(ComplexDivision, BranchesAndEdgeCases)
{
    auto eq = [](complex_t a, complex_t b) { return sameBits(a.real(), b.real()) && sameBits(a.imag(), b.imag()); };
    // abs(dr) > abs(di): r = di/dr, s = di*r + dr.
    {
        const double nr = 1, ni = 2, dr = 3, di = 1;
        const double r = di / dr, s = di * r + dr;
        EXPECT_TRUE(eq(Dsp::complexDivide({nr, ni}, {dr, di}), complex_t((ni * r + nr) / s, (ni - nr * r) / s)));
    }
    // otherwise: r = dr/di, s = dr*r + di.
    {
        const double nr = 1, ni = 2, dr = 1, di = -3;
        const double r = dr / di, s = dr * r + di;
        EXPECT_TRUE(eq(Dsp::complexDivide({nr, ni}, {dr, di}), complex_t((nr * r + ni) / s, (ni * r - nr) / s)));
    }
    EXPECT_TRUE(Dsp::is_nan(Dsp::complexDivide({1, 1}, {0, 0})));
    EXPECT_TRUE(Dsp::is_nan(Dsp::complexDivide({1, 1}, {kNaN, 1})));
    EXPECT_TRUE(Dsp::is_nan(Dsp::complexDivide({1, 1}, {1, kNaN})));
    EXPECT_TRUE(eq(Dsp::complexDivide({6, 4}, {2, 0}), complex_t(3, 2)));
    EXPECT_TRUE(eq(Dsp::complexDivide({6, 4}, {0, 2}), complex_t(2, -3)));
    EXPECT_NEAR(std::abs(Dsp::complexDivide({0.3, -0.7}, {1.1, 0.9}) - complex_t(0.3, -0.7) / complex_t(1.1, 0.9)), 0,
                1e-16);
}

TEST(BiquadSection, SetUpsAndStorage)
{
    Biquad b{};
    b.assignCoefficients(2, 1, 0.5, 4, 3, 2);
    EXPECT_EQ(b.a0, 2);
    EXPECT_EQ(b.a1, 0.5);
    EXPECT_EQ(b.a2, 0.25);
    EXPECT_EQ(b.b0, 2);
    EXPECT_EQ(b.b1, 1.5);
    EXPECT_EQ(b.b2, 1);
    b.applyScale(2);
    EXPECT_EQ(b.a0, 2);
    EXPECT_EQ(b.a1, 0.5);
    EXPECT_EQ(b.b0, 4);
    EXPECT_EQ(b.b1, 3);
    EXPECT_EQ(b.b2, 2);

    b.setTwoPole({0.5, 0.5}, {-1, 0}, {1234, 5}, {-1, 0}); // pole2 ignored
    EXPECT_EQ(b.a1, -1);
    EXPECT_EQ(b.a2, 0.5);
    EXPECT_EQ(b.b0, 1);
    EXPECT_EQ(b.b1, 2);
    EXPECT_EQ(b.b2, 1);
    b.setTwoPole({0.5, 0}, {0.25, 0}, {-0.25, 0}, {2, 0}); // real pairs
    EXPECT_EQ(b.a1, -0.25);
    EXPECT_EQ(b.a2, -0.125);
    EXPECT_EQ(b.b1, -2.25);
    EXPECT_EQ(b.b2, 0.5);

    b.setOnePole({0.9, 0}, {-1, 0});
    EXPECT_EQ(b.a0, 1);
    EXPECT_EQ(b.a1, -0.9);
    EXPECT_EQ(b.a2, 0);
    EXPECT_EQ(b.b0, 1);
    EXPECT_EQ(b.b1, 1);
    EXPECT_EQ(b.b2, 0);

    b.setIdentity();
    EXPECT_EQ(b.frequencyResponse(0.123), complex_t(1, 0));
    Dsp::DirectFormII st;
    EXPECT_EQ(st.processSample(0.25, b, 1e-8), 0.25 + 1e-8);
}

TEST(BiquadSection, PoleStateAndRoundTrip)
{
    Biquad b{};
    b.assignCoefficients(2, 1.2, 0, 3, 1.5, 0); // A2 = 0 and B2 = 0: single pole
    Dsp::BiquadPoleState ps(b);
    EXPECT_TRUE(ps.isSinglePole());
    EXPECT_EQ(ps.poles.first, complex_t(-1.2, 0));
    EXPECT_EQ(ps.zeros.first, complex_t(-2, 0));
    EXPECT_EQ(ps.gain, 1.5);

    R::LowPass lp{};
    lp.configure(44100, 1000, 0.7071);
    const Dsp::BiquadPoleState s(lp);
    EXPECT_FALSE(s.isSinglePole());
    EXPECT_LT(s.poles.first.imag(), 0); // negative imaginary part first
    EXPECT_EQ(s.poles.second, std::conj(s.poles.first));
    EXPECT_NEAR(s.zeros.first.real(), -1, 1e-7);
    EXPECT_EQ(lp.getPoleZeros().size(), 1u);
    // From the pole state back to a section: the same response.
    const Biquad back(s);
    for (double f : {0.0, 0.01, 0.1, 0.3, 0.49})
        EXPECT_NEAR(std::abs(back.frequencyResponse(f) - lp.frequencyResponse(f)), 0, 1e-6);
}

// ---- The textbook designs against the cookbook --------------------------------------------------

namespace
{

struct Coeffs
{
    double b0, b1, b2, a0, a1, a2;
};

// Robert Bristow-Johnson's cookbook, as published (alpha from Q or from the bandwidth in octaves).
Coeffs cookbook(const std::string& type, double fs, double f0, double qOrBw)
{
    const double w0 = 2 * kPi * f0 / fs, cs = std::cos(w0), sn = std::sin(w0);
    const double alphaQ = sn / (2 * qOrBw);
    const double alphaBw = sn * std::sinh(std::log(2.0) / 2 * qOrBw * w0 / sn);
    if (type == "lp")
        return {(1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + alphaQ, -2 * cs, 1 - alphaQ};
    if (type == "hp")
        return {(1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alphaQ, -2 * cs, 1 - alphaQ};
    if (type == "bp")
        return {alphaBw, 0, -alphaBw, 1 + alphaBw, -2 * cs, 1 - alphaBw};
    if (type == "notch")
        return {1, -2 * cs, 1, 1 + alphaBw, -2 * cs, 1 - alphaBw};
    return {1 - alphaQ, -2 * cs, 1 + alphaQ, 1 + alphaQ, -2 * cs, 1 - alphaQ}; // all pass
}

template <class D> void expectCookbook(const std::string& type)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (double f0 : {30.0, 440.0, 2000.0, 9000.0, 20000.0})
            for (double q : {0.3, 0.7071, 1.0, 4.0})
            {
                D d{};
                d.configure(fs, f0, q);
                const Coeffs c = cookbook(type, fs, f0, q);
                const double tol = 1e-14;
                EXPECT_NEAR(d.a0, c.a0, tol * std::abs(c.a0)) << type << fs << " " << f0 << " " << q;
                EXPECT_NEAR(d.a1, c.a1 / c.a0, tol);
                EXPECT_NEAR(d.a2, c.a2 / c.a0, tol);
                EXPECT_NEAR(d.b0, c.b0 / c.a0, tol);
                EXPECT_NEAR(d.b1, c.b1 / c.a0, tol);
                EXPECT_NEAR(d.b2, c.b2 / c.a0, tol);
                for (double f : {0.0, 0.001, 0.02, 0.2, 0.45})
                {
                    const complex_t h = d.frequencyResponse(f);
                    EXPECT_NEAR(std::abs(h - textbookResponse(d, f)), 0, 1e-9 * std::max(1.0, std::abs(h)));
                }
            }
}

} // namespace

TEST(RbjTextbook, LowPass) { expectCookbook<R::LowPass>("lp"); }
TEST(RbjTextbook, HighPass) { expectCookbook<R::HighPass>("hp"); }
TEST(RbjTextbook, BandPass2) { expectCookbook<R::BandPass2>("bp"); }
TEST(RbjTextbook, BandStop) { expectCookbook<R::BandStop>("notch"); }
TEST(RbjTextbook, AllPass) { expectCookbook<R::AllPass>("ap"); }

TEST(RbjTextbook, TextbookGains)
{
    R::LowPass lp{};
    lp.configure(48000, 1000, 0.7071067811865476);
    EXPECT_NEAR(std::abs(lp.frequencyResponse(0)), 1, 1e-12);
    EXPECT_NEAR(magnitudeDb(lp.frequencyResponse(1000.0 / 48000)), -3.0103, 1e-4);
    EXPECT_NEAR(std::abs(lp.frequencyResponse(0.5)), 0, 1e-12);
    R::AllPass ap{};
    ap.configure(48000, 1000, 2);
    for (double f : {0.0, 0.01, 0.2, 0.5})
        EXPECT_NEAR(std::abs(ap.frequencyResponse(f)), 1, 1e-12);
    R::BandPass2 bp{};
    bp.configure(48000, 3000, 1);
    EXPECT_NEAR(std::abs(bp.frequencyResponse(3000.0 / 48000)), 1, 1e-12);
    R::BandStop bs{};
    bs.configure(48000, 3000, 1);
    EXPECT_NEAR(std::abs(bs.frequencyResponse(3000.0 / 48000)), 0, 1e-12);
}

TEST(RbjTextbook, ZeroFrequencyGivesNaN)
{
    R::BandPass2 bp{};
    bp.configure(44100, 0, 1);
    EXPECT_TRUE(std::isnan(bp.b0));
    R::LowPass lp{};
    lp.configure(0, 1000, 1);
    EXPECT_FALSE(std::isfinite(lp.a1) && std::isfinite(lp.b0) && std::isfinite(lp.a0));
}

// ---- The shelves -----------------------------------------------------------------------------

// Regression pins: the coefficients the library stores for two set-ups, to eight digits. The
// textbook checks below (MagnitudeBetweenTheTextbookCurvesForItsSlope and
// BandShelfGainAtTheCentreAndHalfGainAtTheEdges) hold the shelves to the published formulas.
TEST(RbjShelves, ReferenceFigures)
{
    R::LowShelf ls{};
    ls.configure(44100, 200, 6, 0.7);
    EXPECT_NEAR(ls.a0, 2.88356593, 5e-9);
    EXPECT_NEAR(ls.a1, -1.95875707, 5e-9);
    EXPECT_NEAR(ls.a2, 0.95931625, 5e-9);
    EXPECT_NEAR(ls.b0, 1.00853092, 5e-9);
    EXPECT_NEAR(ls.b1, -1.95847880, 5e-9);
    EXPECT_NEAR(ls.b2, 0.95106360, 5e-9);

    R::BandShelf bs{};
    bs.configure(44100, 800, 3, 1);
    EXPECT_NEAR(bs.a0, 1.03392103, 5e-9);
    EXPECT_NEAR(bs.a1, -1.92191901, 5e-9);
    EXPECT_NEAR(bs.a2, 0.93438372, 5e-9);
    EXPECT_NEAR(bs.b0, 1.01353459, 5e-9);
    EXPECT_NEAR(bs.b1, -1.92191901, 5e-9);
    EXPECT_NEAR(bs.b2, 0.92084913, 5e-9);
}

// Would fail were the fast sine, cosine and square roots replaced by exact ones: the exact cookbook
// low shelf stores a0 2.88265972 and a1 -1.95936806, the exact peaking band shelf another a1.
TEST(RbjShelves, FastFunctionsAreInUse)
{
    R::LowShelf ls{};
    ls.configure(44100, 200, 6, 0.7);
    EXPECT_GT(std::abs(ls.a0 - 2.88265972), 5e-4);
    EXPECT_GT(std::abs(ls.a1 - -1.95936806), 5e-4);

    // The exact cookbook high shelf (inverted-sign set-up aside) differs from the fast one too.
    R::HighShelf hs{};
    hs.configure(44100, 200, 6, 0.7);
    Biquad exact{};
    Dsp::RBJ::setupExactHighShelf(exact, 44100, 200, 6, 0.7);
    EXPECT_GT(std::abs(hs.b0 - exact.b0), 1e-4);

    R::BandShelf bs{};
    bs.configure(44100, 800, 3, 1);
    const double w0 = 800 * 6.283185307179586 / 44100;
    const double A = std::pow(10, 3 * 0.025);
    const double al = std::sinh((1 * 0.34657359027997264) * (w0 / std::sin(w0))) * std::sin(w0);
    EXPECT_GT(std::abs(bs.a1 - (-2 * std::cos(w0)) / (1 + al / A)), 5e-5);
}

// The band shelf's bandwidth constant, read back from its stored coefficients: at 0 dB,
// a0 = 1 + sinh(k bw w0 / sn) sn, so k = asinh((a0 - 1) / sn) sn / (bw w0), which must be ln(2) / 2.
TEST(RbjShelves, BandShelfConstantIsLn2Over2)
{
    const struct
    {
        double fs, f0, bw;
    } cases[] = {{44100, 3000, 2}, {48000, 8000, 4}, {96000, 12000, 3}, {48000, 800, 1}};
    for (const auto& c : cases)
    {
        R::BandShelf bs{};
        bs.configure(c.fs, c.f0, 0, c.bw);
        const double w0 = 2 * kPi * c.f0 / c.fs;
        double sn = 0, cs = 0;
        Dsp::RBJ::parabolicSinCos(w0, sn, cs);
        const double k = std::asinh((bs.a0 - 1) / sn) * sn / (c.bw * w0);
        EXPECT_NEAR(k, std::log(2.0) / 2, 1e-14) << c.fs << " " << c.f0 << " " << c.bw;
    }
}

TEST(RbjShelves, ExactGainsAtDcAndNyquist)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (double fc : {50.0, 200.0, 1000.0, 6000.0, 15000.0})
            for (double g : {-24.0, -6.0, -0.5, 0.0, 3.0, 12.0, 24.0})
                for (double slope : {0.25, 0.7, 1.0, 2.0})
                {
                    R::LowShelf ls{};
                    ls.configure(fs, fc, g, slope);
                    R::HighShelf hs{};
                    hs.configure(fs, fc, g, slope);
                    R::BandShelf bs{};
                    bs.configure(fs, fc, g, slope);
                    EXPECT_NEAR(magnitudeDb(ls.frequencyResponse(0)), g, 1e-9) << fs << " " << fc << " " << g;
                    EXPECT_NEAR(magnitudeDb(ls.frequencyResponse(0.5)), 0, 1e-9);
                    EXPECT_NEAR(magnitudeDb(hs.frequencyResponse(0)), 0, 1e-9);
                    EXPECT_NEAR(magnitudeDb(hs.frequencyResponse(0.5)), g, 1e-9);
                    EXPECT_NEAR(magnitudeDb(bs.frequencyResponse(0)), 0, 1e-9);
                    EXPECT_NEAR(magnitudeDb(bs.frequencyResponse(0.5)), 0, 1e-9);
                }
}

TEST(RbjShelves, ZeroGainAndWrappedBandShelfAreFlat)
{
    R::LowShelf ls{};
    ls.configure(44100, 1000, 0, 1);
    EXPECT_EQ(ls.b0, 1);
    EXPECT_EQ(ls.b1, ls.a1);
    EXPECT_EQ(ls.b2, ls.a2);
    R::HighShelf hs{};
    hs.configure(44100, 1000, 0, 0.5);
    EXPECT_EQ(hs.b0, 1);
    EXPECT_EQ(hs.b1, hs.a1);
    EXPECT_EQ(hs.b2, hs.a2);
    for (double centre : {0.0, 44100.0})
    {
        R::BandShelf bs{};
        bs.configure(44100, centre, 12, 1);
        EXPECT_EQ(bs.b0, 1) << centre;
        EXPECT_EQ(bs.b1, bs.a1);
        EXPECT_EQ(bs.b2, bs.a2);
        for (double f : {0.0, 0.1, 0.3})
            EXPECT_NEAR(std::abs(bs.frequencyResponse(f)), 1, 1e-12);
    }
}

TEST(RbjShelves, HalfGainNearTheCutoffWithinTheApproximation)
{
    // The fast functions move the shelf's mid point a little, but it stays near half the gain.
    R::LowShelf ls{};
    ls.configure(48000, 1000, 12, 1);
    EXPECT_NEAR(magnitudeDb(ls.frequencyResponse(1000.0 / 48000)), 6, 0.1);
    R::BandShelf bs{};
    bs.configure(48000, 1000, 12, 1);
    EXPECT_NEAR(magnitudeDb(bs.frequencyResponse(1000.0 / 48000)), 12, 0.05);
}

namespace
{

// A design's section set up with four arguments.
template <class D> Biquad configured(double fs, double f, double g, double x)
{
    D d{};
    d.configure(fs, f, g, x);
    return d;
}

// Where the bilinear transform prewarped at f0 puts frequency f on the analog axis.
double analogFrequency(double fs, double f0, double f) { return std::tan(kPi * f / fs) / std::tan(kPi * f0 / fs); }

// Textbook magnitude in dB of the cookbook low shelf (high shelf: mirrored, W -> 1 / W), with
// q = 1 / Q^2 = (A + 1/A)(1/S - 1) + 2: |H|^2 = A^2 ((A - W^2)^2 + A q W^2) / ((1 - A W^2)^2 + A q W^2).
double shelfDb(bool high, double fs, double f0, double gainDb, double q, double f)
{
    const double A = std::pow(10, gainDb / 40);
    double W = analogFrequency(fs, f0, f);
    if (high)
        W = 1 / W;
    const double num = (A - W * W) * (A - W * W) + A * q * W * W;
    const double den = (1 - A * W * W) * (1 - A * W * W) + A * q * W * W;
    return 20 * std::log10(A) + 10 * std::log10(num / den);
}

} // namespace

// The shelves against the textbook response. At the corner the cookbook shelf has half the gain
// whatever the slope; elsewhere the slope sets the curve. Both fast square roots read high by at
// most 6.15 % (see BitShiftSqrt), so the library's alpha lies between the cookbook's and
// 1.0615^2 times it, and its magnitude between the two textbook curves; the parabolic sine and
// cosine move it by less than 0.1 dB more.
TEST(RbjShelves, MagnitudeBetweenTheTextbookCurvesForItsSlope)
{
    const double kRootExcess = 1.0615 * 1.0615;
    for (const bool high : {false, true})
        for (double fs : {44100.0, 48000.0, 96000.0})
            for (double f0 : {200.0, 1000.0, 6400.0})
                for (double g : {-12.0, 6.0, 24.0})
                    for (double slope : {0.7, 1.0})
                    {
                        const Biquad s = high ? configured<R::HighShelf>(fs, f0, g, slope)
                                              : configured<R::LowShelf>(fs, f0, g, slope);
                        const double A = std::pow(10, g / 40);
                        const double q = (A + 1 / A) * (1 / slope - 1) + 2;
                        for (double ratio : {0.5, 1 / std::sqrt(2.0), 1.0, std::sqrt(2.0), 2.0})
                        {
                            const double f = f0 * ratio;
                            const double a = shelfDb(high, fs, f0, g, q, f);
                            const double b = shelfDb(high, fs, f0, g, q * kRootExcess * kRootExcess, f);
                            const double db = magnitudeDb(s.frequencyResponse(f / fs));
                            EXPECT_GE(db, std::min(a, b) - 0.1)
                                << (high ? "high" : "low") << " shelf " << fs << " " << f0 << " " << g << " dB, slope "
                                << slope << " at " << f;
                            EXPECT_LE(db, std::max(a, b) + 0.1)
                                << (high ? "high" : "low") << " shelf " << fs << " " << f0 << " " << g << " dB, slope "
                                << slope << " at " << f;
                        }
                    }
}

// The band shelf against the textbook peaking filter: the full gain at the centre and half of it
// (in dB) at the band edges. The analog edges 2^(+-B/2), B = bw w0 / sin(w0) (the cookbook's
// prewarped bandwidth), map back to f = fs / pi atan(2^(+-B/2) tan(pi f0 / fs)). The parabolic
// sine and cosine move the centre a little: within 1.5 % of the gain.
TEST(RbjShelves, BandShelfGainAtTheCentreAndHalfGainAtTheEdges)
{
    for (double fs : {44100.0, 48000.0, 96000.0})
        for (double f0 : {200.0, 400.0, 800.0, 1600.0, 3200.0, 6400.0})
            for (double g : {-12.0, 6.0, 24.0})
                for (double bw : {0.5, 1.0, 2.0})
                {
                    R::BandShelf bs{};
                    bs.configure(fs, f0, g, bw);
                    const double w0 = 2 * kPi * f0 / fs;
                    const double prewarped = bw * w0 / std::sin(w0);
                    const double lower = fs / kPi * std::atan(std::pow(2, -prewarped / 2) * std::tan(kPi * f0 / fs));
                    const double upper = fs / kPi * std::atan(std::pow(2, prewarped / 2) * std::tan(kPi * f0 / fs));
                    const double tol = 0.015 * std::abs(g);
                    const auto db = [&](double f) { return magnitudeDb(bs.frequencyResponse(f / fs)); };
                    EXPECT_NEAR(db(f0), g, tol) << fs << " " << f0 << " " << g << " dB, " << bw << " oct";
                    EXPECT_NEAR(db(lower), g / 2, tol) << fs << " " << f0 << " " << g << " dB, " << bw << " oct";
                    EXPECT_NEAR(db(upper), g / 2, tol) << fs << " " << f0 << " " << g << " dB, " << bw << " oct";
                }
}

TEST(RbjUnusedSetUps, BandPass1AndExactHighShelf)
{
    Biquad b{};
    Dsp::RBJ::setupBandPass1(b, 48000, 2000, 2);
    R::BandPass2 bp2{};
    bp2.configure(48000, 2000, 2);
    EXPECT_NEAR(b.b0, 2 * bp2.b0, 1e-15);
    EXPECT_EQ(b.a1, bp2.a1);
    EXPECT_EQ(b.a2, bp2.a2);

    Biquad e{};
    Dsp::RBJ::setupExactHighShelf(e, 48000, 2000, 6, 1);
    // a1 and a2 carry inverted signs and a0 holds 1 / a0'.
    const Coeffs c = [] {
        const double A = std::pow(10, 6.0 / 40), w0 = 2 * kPi * 2000 / 48000, cs = std::cos(w0), sn = std::sin(w0);
        const double al = sn / 2 * std::sqrt((A + 1 / A) * (1 / 1.0 - 1) + 2);
        return Coeffs{A * ((A + 1) + (A - 1) * cs + 2 * std::sqrt(A) * al),
                      -2 * A * ((A - 1) + (A + 1) * cs),
                      A * ((A + 1) + (A - 1) * cs - 2 * std::sqrt(A) * al),
                      (A + 1) - (A - 1) * cs + 2 * std::sqrt(A) * al,
                      2 * ((A - 1) - (A + 1) * cs),
                      (A + 1) - (A - 1) * cs - 2 * std::sqrt(A) * al};
    }();
    EXPECT_NEAR(e.a0, 1 / c.a0, 1e-14);
    EXPECT_NEAR(e.a1, -c.a1 / c.a0, 1e-14);
    EXPECT_NEAR(e.a2, -c.a2 / c.a0, 1e-14);
    EXPECT_NEAR(e.b0, c.b0 / c.a0, 1e-14);
    EXPECT_NEAR(e.b1, c.b1 / c.a0, 1e-14);
    EXPECT_NEAR(e.b2, c.b2 / c.a0, 1e-14);
}
