/*
 * Implements the shared measures. pinkNoise filters seeded uniform noise and rescales it with
 * peakOf. rmsAboveDbfs windows half-overlapping frames, transforms each with a local radix-2 FFT
 * and sums the bins above a frequency. A given seed always gives the same noise.
 */
#include "support/measures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace testkit
{

std::vector<double> pinkNoise(std::size_t n, unsigned seed, double peak)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> out(n);
    // Filter states of the noise shaper. b6 holds one sample of delay, added on the next sample.
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (double& y : out)
    {
        const double white = uniform(random);
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        y = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
        b6 = white * 0.115926;
    }
    // Scaling by peak / largest makes the largest magnitude exactly peak.
    const double largest = peakOf(out, 0, n);
    for (double& y : out)
        y *= peak / largest;
    return out;
}

double peakOf(const std::vector<double>& x, std::size_t from, std::size_t to)
{
    double p = 0.0;
    // The loop stops at x.size(), so a too-large `to` is clamped and an empty range gives 0.
    for (std::size_t i = from; i < to && i < x.size(); ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

namespace
{

// Iterative radix-2 FFT in place: X[k] = sum x[j] e^(-2 pi i j k / n); n a power of two.
void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    // Bit-reversal permutation: j walks i's bits reversed. For n = 8, index 1 (001) swaps with 4
    // (100). Only i < j swaps, so each pair swaps once.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Butterflies of doubling length merge pairs of half-size transforms with twiddle e^(-2 pi i k
    // / len).
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * M_PI / static_cast<double>(len);
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> w = std::polar(1.0, angle * static_cast<double>(k));
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

} // namespace

double rmsAboveDbfs(const std::vector<double>& x, double sampleRate, double fromHz)
{
    constexpr std::size_t kFrame = 8192;
    std::vector<double> window(kFrame);
    double windowPower = 0.0;
    for (std::size_t j = 0; j < kFrame; ++j)
    {
        // Periodic Hann window, dividing by kFrame rather than kFrame - 1.
        window[j] = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(j) / kFrame);
        windowPower += window[j] * window[j];
    }
    // Example: 10000 Hz at 48000 Hz gives ceil(10000 * 8192 / 48000) = ceil(1706.67) = bin 1707.
    const std::size_t firstBin = static_cast<std::size_t>(std::ceil(fromHz * kFrame / sampleRate));
    double power = 0.0;
    int frames = 0;
    std::vector<std::complex<double>> a(kFrame);
    // Hop of 4096 samples. A tail past the last whole frame is not measured.
    for (std::size_t start = 0; start + kFrame <= x.size(); start += kFrame / 2, ++frames)
    {
        for (std::size_t j = 0; j < kFrame; ++j)
            a[j] = window[j] * x[start + j];
        fft(a);
        // Bins k and n - k together: mean square of the windowed part above fromHz, per sample.
        double sum = 0.0;
        // Stops below bin kFrame / 2, so the Nyquist bin is left out.
        for (std::size_t k = firstBin; k < kFrame / 2; ++k)
            sum += 2.0 * std::norm(a[k]);
        power += sum / (static_cast<double>(kFrame) * windowPower);
    }
    // The tiny offset keeps silence finite instead of log10(0).
    return 10.0 * std::log10(power / frames + 1e-300);
}

} // namespace testkit
