// Helpers shared by the filter library tests.
#pragma once

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "dsp/filters/Dsp.h"

namespace filter_test
{

template <class Design> using Smoothed = Dsp::SmoothedFilterDesign<Design, 1, Dsp::DirectFormII>;

using BwLowPass = Dsp::Butterworth::Design::LowPass<8>;
using BwHighPass = Dsp::Butterworth::Design::HighPass<8>;
using BwBandPass = Dsp::Butterworth::Design::BandPass<8>;
using BwLowShelf = Dsp::Butterworth::Design::LowShelf<8>;
using BwHighShelf = Dsp::Butterworth::Design::HighShelf<8>;
using BwBandShelf = Dsp::Butterworth::Design::BandShelf<8>;

// A smoothed filter object configured with the given set (whole-set assignment).
template <class Design> std::unique_ptr<Smoothed<Design>> makeFilter(const Dsp::ParamSet& params, int rampLength = 0)
{
    auto f = std::make_unique<Smoothed<Design>>(rampLength);
    f->assignParams(params);
    return f;
}

inline Dsp::ParamSet paramSet(std::initializer_list<double> values)
{
    Dsp::ParamSet p{};
    int i = 0;
    for (double v : values)
        p[i++] = v;
    return p;
}

inline double magnitudeDb(std::complex<double> h) { return 20.0 * std::log10(std::abs(h)); }

// Filters a one-channel double block in place.
inline void filterDouble(Dsp::Filter& f, std::vector<double>& x)
{
    double* ch[1] = {x.data()};
    f.filterBlock(static_cast<int>(x.size()), ch);
}

inline void filterFloat(Dsp::Filter& f, std::vector<float>& x)
{
    float* ch[1] = {x.data()};
    f.filterBlock(static_cast<int>(x.size()), ch);
}

// Exact (bitwise) equality of doubles, NaN equal to NaN.
inline bool sameBits(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

} // namespace filter_test
