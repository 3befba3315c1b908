// The stored coefficients of all fourteen designs, to the last bit, against a step-by-step
// transcription of the design formulas (scripts/gen_filter_vectors.py). The response tests allow
// rounding; this one fails when an operation of a set-up is reordered or "simplified" (w0 / sn taken
// first in the band pass, z1 squared for the cascade's z2, an exact root in a shelf), since the
// filters must keep exactly these numerics.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "filter_test_support.h"

using namespace filter_test;
namespace R = Dsp::RBJ::Design;

namespace
{

struct Row
{
    std::string design;
    Dsp::ParamSet params{};
    std::vector<double> coefficients; // a0 a1 a2 b0 b1 b2 of each section
};

std::vector<Row> loadRows()
{
    const std::string path = std::string(TARVIK_TEST_DATA_DIR) + "/filters/design_coefficients.txt";
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        Row r;
        ls >> r.design;
        std::string word;
        for (int i = 0; ls >> word && word != ":"; ++i)
            r.params[i] = std::strtod(word.c_str(), nullptr);
        while (ls >> word)
            r.coefficients.push_back(std::strtod(word.c_str(), nullptr)); // hexadecimal doubles
        rows.push_back(r);
    }
    return rows;
}

// The stored values of every section in use, in the file's order.
template <class D> std::vector<double> storedRbj(const Dsp::ParamSet& p)
{
    const auto f = makeFilter<D>(p);
    const Dsp::Biquad& s = f->activeDesign;
    return {s.a0, s.a1, s.a2, s.b0, s.b1, s.b2};
}

template <class D> std::vector<double> storedCascade(const Dsp::ParamSet& p)
{
    const auto f = makeFilter<D>(p);
    std::vector<double> v;
    for (int i = 0; i < f->activeDesign.cascade.getNumStages(); ++i)
    {
        const Dsp::Biquad& s = f->activeDesign.cascade[i];
        v.insert(v.end(), {s.a0, s.a1, s.a2, s.b0, s.b1, s.b2});
    }
    return v;
}

const std::map<std::string, std::function<std::vector<double>(const Dsp::ParamSet&)>> kDesigns = {
    {"RBJLowPass", storedRbj<R::LowPass>},       {"RBJHighPass", storedRbj<R::HighPass>},
    {"RBJBandPass2", storedRbj<R::BandPass2>},   {"RBJBandStop", storedRbj<R::BandStop>},
    {"RBJLowShelf", storedRbj<R::LowShelf>},     {"RBJHighShelf", storedRbj<R::HighShelf>},
    {"RBJBandShelf", storedRbj<R::BandShelf>},   {"RBJAllPass", storedRbj<R::AllPass>},
    {"BWLowPass", storedCascade<BwLowPass>},     {"BWHighPass", storedCascade<BwHighPass>},
    {"BWBandPass", storedCascade<BwBandPass>},   {"BWLowShelf", storedCascade<BwLowShelf>},
    {"BWHighShelf", storedCascade<BwHighShelf>}, {"BWBandShelf", storedCascade<BwBandShelf>},
};

} // namespace

TEST(DesignCoefficients, EveryDesignToTheLastBit)
{
    const std::vector<Row> rows = loadRows();
    ASSERT_GT(rows.size(), 1800u);
    std::map<std::string, int> perDesign;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.design + " " + ::testing::PrintToString(std::vector<double>(r.params.begin(), r.params.end())));
        const auto design = kDesigns.find(r.design);
        ASSERT_NE(design, kDesigns.end());
        const std::vector<double> got = design->second(r.params);
        ASSERT_EQ(got.size(), r.coefficients.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(r.coefficients[i]))
                << "coefficient " << i % 6 << " of section " << i / 6 << ": " << got[i] << " against "
                << r.coefficients[i];
        ++perDesign[r.design];
    }
    EXPECT_EQ(perDesign.size(), kDesigns.size());
}
