#pragma once

#include <vector>

namespace iplug
{

// One single-precision complex value: real part, then imaginary part.
struct FFTComplex
{
    float re;
    float im;
};

// Forward complex FFT of a power-of-two size, radix 2, computed in place.
// The output bins are left in bit-reversed order, not moved into natural order:
// permutedIndex(k) gives the position where natural bin k lies.
// Construction is the initialisation (twiddle and index tables); after it the object is only
// read, so one object may transform on several threads at once, and separate objects never
// share anything.
class FFT
{
  public:
    // The supported sizes: powers of two from 2 to 65536.
    static bool isSupportedSize(int n);

    // n must be a supported size.
    explicit FFT(int n);

    int size() const { return n; }
    // X[k] = sum over j of x[j] e^(-2 pi i j k / n), unscaled; data holds n values.
    void forward(FFTComplex* data) const;
    // Position in the transformed data of natural bin k, 0 <= k < n.
    int permutedIndex(int k) const { return bitReversed[k]; }

  private:
    int n;
    std::vector<FFTComplex> twiddles; // e^(-2 pi i j / n) for j < n / 2
    std::vector<int> bitReversed;
};

} // namespace iplug
