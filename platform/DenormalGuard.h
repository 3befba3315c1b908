#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace iplug
{

// Flushes denormal results to zero and treats denormal inputs as zero for its lifetime, on the
// calling thread, and puts the previous floating-point mode back afterwards. The framework holds
// one around every audio block so that decaying filter states never slow processing down.
class ScopedFlushDenormals
{
  public:
#if defined(__SSE__) || defined(__x86_64__)
    ScopedFlushDenormals() : mSaved(_mm_getcsr()) { _mm_setcsr(mSaved | kFlushToZero | kDenormalsAreZero); }
    ~ScopedFlushDenormals() { _mm_setcsr(mSaved); }

  private:
    static constexpr unsigned kFlushToZero = 0x8000;      // MXCSR FTZ
    static constexpr unsigned kDenormalsAreZero = 0x0040; // MXCSR DAZ
    unsigned mSaved;
#elif defined(__aarch64__)
    ScopedFlushDenormals()
    {
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(mSaved));
        const unsigned long flushed = mSaved | kFlushToZero;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(flushed));
    }
    ~ScopedFlushDenormals() { __asm__ __volatile__("msr fpcr, %0" : : "r"(mSaved)); }

  private:
    static constexpr unsigned long kFlushToZero = 1ul << 24; // FPCR FZ
    unsigned long mSaved;
#else
#error "ScopedFlushDenormals: no flush-to-zero control for this processor"
#endif
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;
};

} // namespace iplug
