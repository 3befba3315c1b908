// The eight single-section RBJ designs with their parameter lists and
// catalogue entries. The shelves use parabolicSinCos and bitShiftSqrt (not the exact library functions).
#pragma once

#include <complex>
#include <vector>

#include "Biquad.h"
#include "Params.h"
#include "Types.h"

namespace Dsp
{
namespace RBJ
{

// Sine and cosine by parabolas (one wrap step, no further reduction).
void parabolicSinCos(double x, double& sine, double& cosine);

// Bit-level square root approximation: (bits(v) >> 1) + 0x1FF8000000000000 as a double.
double bitShiftSqrt(double v);

// Set-ups without a design class (used by nothing in the system).
// Band pass with the BandPass2 AL and a numerator scaled by bw.
void setupBandPass1(Biquad& section, double sampleRate, double centerFrequency, double bandWidth);
// High shelf with exact sin, cos and roots: a0 = 1/a0', b = b'/a0', a1, a2 = -a1'/a0', -a2'/a0'.
void setupExactHighShelf(Biquad& section, double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope);

// Common part of the RBJ design classes: one section.
class DesignBase : public Biquad
{
  public:
    static constexpr int StageCount = 1;

    template <class StateType> double processSample(double x, StateType* states, double offset) const
    {
        return states[0].processSample(x, *this, offset);
    }
    int stagesInUse() const { return 1; }
    const Biquad* sections() const { return this; }
    complex_t response(double normalizedFrequency) const { return Biquad::frequencyResponse(normalizedFrequency); }
    std::vector<StagePoleZeros> poleZeroPairs() const { return Biquad::getPoleZeros(); }
};

namespace Design
{

class LowPass : public DesignBase
{
  public:
    static constexpr int NumParams = 3;
    static constexpr ResponseKind Kind = responseLowPass;
    static const char* name() { return "RBJ Low Pass"; }
    static ParamInfo describeParam(int index);
    void configure(double sampleRate, double cutoffFrequency, double q);
    void configureFromParams(const ParamSet& p) { configure(p[0], p[1], p[2]); }
};

class HighPass : public DesignBase
{
  public:
    static constexpr int NumParams = 3;
    static constexpr ResponseKind Kind = responseHighPass;
    static const char* name() { return "RBJ High Pass"; }
    static ParamInfo describeParam(int index);
    void configure(double sampleRate, double cutoffFrequency, double q);
    void configureFromParams(const ParamSet& p) { configure(p[0], p[1], p[2]); }
};

class BandPass2 : public DesignBase
{
  public:
    static constexpr int NumParams = 3;
    static constexpr ResponseKind Kind = responseBandPass;
    static const char* name() { return "RBJ Band Pass 2"; }
    static ParamInfo describeParam(int index);
    void configure(double sampleRate, double centerFrequency, double bandWidth);
    void configureFromParams(const ParamSet& p) { configure(p[0], p[1], p[2]); }
};

class BandStop : public DesignBase
{
  public:
    static constexpr int NumParams = 3;
    static constexpr ResponseKind Kind = responseBandStop;
    static const char* name() { return "RBJ Band Stop"; }
    static ParamInfo describeParam(int index);
    void configure(double sampleRate, double centerFrequency, double bandWidth);
    void configureFromParams(const ParamSet& p) { configure(p[0], p[1], p[2]); }
};

class LowShelf : public DesignBase
{
  public:
    static constexpr int NumParams = 4;
    static constexpr ResponseKind Kind = responseLowShelf;
    static const char* name() { return "RBJ Low Shelf"; }
    static ParamInfo describeParam(int index);
    void configure(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope);
    void configureFromParams(const ParamSet& p) { configure(p[0], p[1], p[2], p[3]); }
};

class HighShelf : public DesignBase
{
  public:
    static constexpr int NumParams = 4;
    static constexpr ResponseKind Kind = responseHighShelf;
    static const char* name() { return "RBJ High Shelf"; }
    static ParamInfo describeParam(int index);
    void configure(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope);
    void configureFromParams(const ParamSet& p) { configure(p[0], p[1], p[2], p[3]); }
};

class BandShelf : public DesignBase
{
  public:
    static constexpr int NumParams = 4;
    static constexpr ResponseKind Kind = responseBandShelf;
    static const char* name() { return "RBJ Band Shelf"; }
    static ParamInfo describeParam(int index);
    void configure(double sampleRate, double centerFrequency, double gainDb, double bandWidth);
    void configureFromParams(const ParamSet& p) { configure(p[0], p[1], p[2], p[3]); }
};

class AllPass : public DesignBase
{
  public:
    static constexpr int NumParams = 3;
    static constexpr ResponseKind Kind = responseOther;
    static const char* name() { return "RBJ All Pass"; }
    static ParamInfo describeParam(int index);
    void configure(double sampleRate, double cutoffFrequency, double q);
    void configureFromParams(const ParamSet& p) { configure(p[0], p[1], p[2]); }
};

} // namespace Design
} // namespace RBJ
} // namespace Dsp
