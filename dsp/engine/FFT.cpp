/*
 * Builds the twiddle and bit-reversal tables once in the constructor, then transforms in place
 * with a radix-2 decimation-in-frequency loop that only reads them. The output stays in
 * bit-reversed order, and permutedIndex reads the same table to locate each bin.
 */
#include "FFT.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace iplug
{

// Subtracting 1 flips the lowest set bit and the bits below it, so the AND is zero only for powers
// of two; 48 & 47 = 32 is therefore rejected.
bool FFT::isSupportedSize(int size) { return size >= 2 && size <= 65536 && (size & (size - 1)) == 0; }

FFT::FFT(int size) : n(size)
{
    if (!isSupportedSize(size))
        throw std::invalid_argument("FFT size must be a power of two from 2 to 65536");

    twiddles.resize(n / 2);
    for (int j = 0; j < n / 2; ++j)
    {
        // w^j = e^(-2 pi i j / n), in double before rounding to single precision.
        const double angle = -2.0 * std::numbers::pi * j / n;
        twiddles[j] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }

    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    bitReversed.resize(n);
    for (int k = 0; k < n; ++k)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((k >> b) & 1) << (bits - 1 - b);
        bitReversed[k] = r;
    }
}

// Decimation in frequency: natural-order input, bit-reversed output.
void FFT::forward(FFTComplex* data) const
{
    // The (half, stride) pairs run (n/2, 1), (n/4, 2) down to (1, n/2), so n = 8 gives (4,1),
    // (2,2), (1,4); j < half keeps j x stride below n/2, inside the twiddle table.
    for (int half = n / 2, stride = 1; half >= 1; half /= 2, stride *= 2)
    {
        for (int start = 0; start < n; start += 2 * half)
        {
            for (int j = 0; j < half; ++j)
            {
                FFTComplex& a = data[start + j];
                FFTComplex& b = data[start + j + half];
                const FFTComplex w = twiddles[j * stride];
                // a' = a + b, b' = (a - b) w
                const float dr = a.re - b.re;
                const float di = a.im - b.im;
                a.re += b.re;
                a.im += b.im;
                b.re = dr * w.re - di * w.im;
                b.im = dr * w.im + di * w.re;
            }
        }
    }
}

} // namespace iplug
