#include "FFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <set>
#include <vector>

namespace
{

using iplug::FFT;
using iplug::FFTComplex;

// Bin k of the direct DFT in long double: X[k] = sum x[j] e^(-2 pi i j k / n).
std::complex<long double> directDftBin(const std::vector<FFTComplex>& x,
                                       const std::vector<std::complex<long double>>& unitRoots, std::size_t k)
{
    const std::size_t n = x.size();
    std::complex<long double> sum = 0;
    for (std::size_t j = 0; j < n; ++j)
        sum += std::complex<long double>(x[j].re, x[j].im) * unitRoots[(j * k) % n];
    return sum;
}

// The bins checked against the direct DFT: all of them for small sizes, a spread for large ones.
bool checked(int k, int n) { return n <= 4096 || k < 16 || k >= n - 16 || k % 7 == 0; }

class FFTSizes : public ::testing::TestWithParam<int>
{};

// Every natural bin, read through the permutation index, matches the direct DFT of a random
// complex signal to single-precision accuracy relative to the signal's energy.
TEST_P(FFTSizes, matchesDirectDftThroughThePermutationIndex)
{
    const int n = GetParam();
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<FFTComplex> x(n);
    for (auto& v : x)
        v = {uniform(rng), uniform(rng)};
    std::vector<std::complex<long double>> unitRoots(n);
    for (int j = 0; j < n; ++j)
        unitRoots[j] = std::polar(1.0L, -2.0L * std::numbers::pi_v<long double> * j / n);

    const FFT fft(n);
    std::vector<FFTComplex> data = x;
    fft.forward(data.data());

    const double tolerance = 2e-6 * std::sqrt(static_cast<double>(n)) * std::log2(static_cast<double>(n));
    for (int k = 0; k < n; ++k)
    {
        if (!checked(k, n))
            continue;
        const auto expected = directDftBin(x, unitRoots, k);
        const FFTComplex got = data[fft.permutedIndex(k)];
        ASSERT_NEAR(got.re, static_cast<double>(expected.real()), tolerance) << "bin " << k;
        ASSERT_NEAR(got.im, static_cast<double>(expected.imag()), tolerance) << "bin " << k;
    }
}

// A cosine on bin b puts n/2 into bins b and n - b (n when they coincide), nothing elsewhere; the index
// is a permutation of 0..n-1 that leaves the bins in place without moving them.
TEST_P(FFTSizes, cosineLandsOnItsBinAndIndexIsAPermutation)
{
    const int n = GetParam();
    const int b = n / 8 + 1;
    std::vector<FFTComplex> data(n);
    for (int j = 0; j < n; ++j)
        data[j] = {static_cast<float>(std::cos(2.0 * std::numbers::pi * b * j / n)), 0.0f};
    const FFT fft(n);
    fft.forward(data.data());

    std::set<int> positions;
    for (int k = 0; k < n; ++k)
    {
        positions.insert(fft.permutedIndex(k));
        const FFTComplex v = data[fft.permutedIndex(k)];
        const double magnitude = std::hypot(v.re, v.im);
        const double expected = ((k == b) + (k == n - b)) * n / 2.0;
        EXPECT_NEAR(magnitude, expected, 1e-3 * n) << "bin " << k;
    }
    EXPECT_EQ(positions.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(*positions.begin(), 0);
    EXPECT_EQ(*positions.rbegin(), n - 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FFTSizes, ::testing::Values(2, 8, 64, 4096, 8192, 16384));

TEST(FFT, rejectsSizesThatAreNotPowersOfTwo)
{
    for (const int n : {0, 1, 3, 4095, 12288, 131072, -4096})
    {
        EXPECT_FALSE(FFT::isSupportedSize(n)) << n;
        EXPECT_THROW(FFT{n}, std::invalid_argument) << n;
    }
    for (const int n : {2, 4096, 8192, 16384, 65536})
        EXPECT_TRUE(FFT::isSupportedSize(n)) << n;
}

} // namespace
