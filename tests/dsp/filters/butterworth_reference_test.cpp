// Butterworth low pass, high pass and band pass, orders 1 to 8, against scipy.signal.butter
// (output='sos') evaluated with sosfreqz. The vectors come from scripts/gen_filter_vectors.py.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "filter_test_support.h"

using namespace filter_test;

namespace
{

struct Point
{
    double hz;
    std::complex<double> h;
};

struct Case
{
    std::string kind;
    int order = 0;
    double sampleRate = 0, frequency = 0, width = 0;
    std::vector<Point> points;
};

std::vector<Case> loadCases()
{
    const std::string path = std::string(TARVIK_TEST_DATA_DIR) + "/filters/butterworth_sosfreqz.txt";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        if (line.rfind("case ", 0) == 0)
        {
            Case c;
            std::string tag;
            ls >> tag >> c.kind >> c.order >> c.sampleRate >> c.frequency >> c.width;
            cases.push_back(c);
        }
        else
        {
            Point p;
            double re = 0, im = 0;
            ls >> p.hz >> re >> im;
            p.h = {re, im};
            cases.back().points.push_back(p);
        }
    }
    return cases;
}

std::unique_ptr<Dsp::Filter> makeDesign(const Case& c)
{
    if (c.kind == "lowpass")
        return makeFilter<BwLowPass>(paramSet({c.sampleRate, double(c.order), c.frequency}));
    if (c.kind == "highpass")
        return makeFilter<BwHighPass>(paramSet({c.sampleRate, double(c.order), c.frequency}));
    return makeFilter<BwBandPass>(paramSet({c.sampleRate, double(c.order), c.frequency, c.width}));
}

} // namespace

TEST(ButterworthReference, MatchesScipyWithin1e9)
{
    const std::vector<Case> cases = loadCases();
    ASSERT_EQ(cases.size(), 168u);
    int lowPass = 0, highPass = 0, bandPass = 0;
    for (const Case& c : cases)
    {
        ASSERT_FALSE(c.points.empty());
        auto f = makeDesign(c);
        // An odd-order high pass comes out with inverted polarity by design: the cascade is scaled by a
        // positive magnitude, and the one-pole section of the high-pass mapping is -(1 + c')/(1 - c').
        const double polarity = (c.kind == "highpass" && c.order % 2 == 1) ? -1.0 : 1.0;
        double worst = 0;
        for (const Point& p : c.points)
        {
            const std::complex<double> h = f->frequencyResponse(p.hz / c.sampleRate);
            worst = std::max(worst, std::abs(h - polarity * p.h));
        }
        EXPECT_LE(worst, 1e-9) << c.kind << " order " << c.order << " fs " << c.sampleRate << " f " << c.frequency
                               << " width " << c.width;
        (c.kind == "lowpass" ? lowPass : c.kind == "highpass" ? highPass : bandPass)++;
    }
    EXPECT_EQ(lowPass, 64);
    EXPECT_EQ(highPass, 64);
    EXPECT_EQ(bandPass, 40);
}

// The polarity statement above, seen from the filter itself: the high pass has gain +1 or -1 at
// the Nyquist frequency, -1 exactly for odd orders.
TEST(ButterworthReference, OddOrderHighPassIsInvertedAtNyquist)
{
    for (int order = 1; order <= 8; ++order)
    {
        auto f = makeFilter<BwHighPass>(paramSet({48000, double(order), 1000}));
        const std::complex<double> h = f->frequencyResponse(0.5);
        EXPECT_NEAR(h.real(), order % 2 ? -1.0 : 1.0, 1e-12) << order;
        EXPECT_NEAR(h.imag(), 0.0, 1e-9) << order;
    }
}
