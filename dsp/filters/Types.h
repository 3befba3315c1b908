// Shared small types of the filter library: complex pairs, the poles and
// zeros of one section, parameter ids, the fixed-size parameter set and the response kinds.
#pragma once

#include <complex>
#include <cstddef>

#include "MathSupplement.h"

namespace Dsp
{

// Two complex values. Built from a single value, the pair is (value, 0).
struct ComplexPair
{
    complex_t first;
    complex_t second;

    ComplexPair() = default;
    explicit ComplexPair(const complex_t& c1) : first(c1), second(0.0, 0.0) {}
    ComplexPair(const complex_t& c1, const complex_t& c2) : first(c1), second(c2) {}

    bool isReal() const { return first.imag() == 0.0 && second.imag() == 0.0; }
    bool is_nan() const { return Dsp::is_nan(first) || Dsp::is_nan(second); }
};

// The poles and zeros of one second-order section.
struct StagePoleZeros
{
    ComplexPair poles;
    ComplexPair zeros;

    StagePoleZeros() = default;
    StagePoleZeros(const complex_t& p, const complex_t& z) : poles(p), zeros(z) {}
    StagePoleZeros(const complex_t& p1, const complex_t& z1, const complex_t& p2, const complex_t& z2)
        : poles(p1, p2), zeros(z1, z2)
    {}
    StagePoleZeros(const ComplexPair& p, const ComplexPair& z) : poles(p), zeros(z) {}

    bool isSinglePole() const { return poles.second == complex_t(0.0, 0.0) && zeros.second == complex_t(0.0, 0.0); }
    bool is_nan() const { return poles.is_nan() || zeros.is_nan(); }
};

// Ids of well-known parameters.
enum ParamKey : int
{
    keySampleRate = 0,
    keyFrequency = 1,
    keyQ = 2,
    keyBandwidthOctaves = 3,
    keyBandwidthHz = 4,
    keyGain = 5,
    keySlope = 6,
    keyOrder = 7,
    keyRippleDb = 8,
    keyStopbandDb = 9,
    keyTransitionWidth = 10,
    keyPoleDistance = 11,
    keyPoleAngle = 12,
    keyZeroDistance = 13,
    keyZeroAngle = 14,
    keyPoleReal = 15,
    keyZeroReal = 16,
};

constexpr int kMaxParams = 8;

// Exactly kMaxParams doubles, indexed by position in the design's parameter list.
// Value-initialised (ParamSet{} or ParamSet p{}) it holds 8 zeros.
struct ParamSet
{
    double value[kMaxParams];

    double& operator[](int index) { return value[index]; }
    const double& operator[](int index) const { return value[index]; }
    static constexpr int size() { return kMaxParams; }
    double* data() { return value; }
    const double* data() const { return value; }
    double* begin() { return value; }
    double* end() { return value + kMaxParams; }
    const double* begin() const { return value; }
    const double* end() const { return value + kMaxParams; }

    bool operator==(const ParamSet&) const = default;
};

// Returned by Filter::responseKind.
enum ResponseKind : int
{
    responseLowPass = 0,
    responseHighPass = 1,
    responseBandPass = 2,
    responseBandStop = 3,
    responseLowShelf = 4,
    responseHighShelf = 5,
    responseBandShelf = 6,
    responseOther = 7,
};

} // namespace Dsp
