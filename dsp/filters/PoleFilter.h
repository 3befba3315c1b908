// Pole transforms from analog prototype layouts to digital layouts, and the common
// part of the cascade designs: a Cascade with its stage storage, the digital layout and the analog
// prototype, all held by value.
#pragma once

#include <vector>

#include "Cascade.h"
#include "Layout.h"
#include "MathSupplement.h"
#include "Types.h"

namespace Dsp
{

// Low pass to low pass with the bilinear transform: f = tan(pi fc).
class LowPassMapping
{
  public:
    LowPassMapping(double fc, Layout& digital, const Layout& analog);
    complex_t mapPole(complex_t c) const;

  private:
    double f;
};

// Low pass to high pass with the bilinear transform: f = 1 / tan(pi fc).
class HighPassMapping
{
  public:
    HighPassMapping(double fc, Layout& digital, const Layout& analog);
    complex_t mapPole(complex_t c) const;

  private:
    double f;
};

// Low pass to band pass; each analog pole or zero gives two digital ones.
class BandPassTransform
{
  public:
    BandPassTransform(double fc, double fw, Layout& digital, const Layout& analog);
    ComplexPair mapPole(complex_t c) const;

    // Band edges after the clamps (radians).
    double wc = 0.0;
    double wc2 = 0.0;

  private:
    double a = 0.0, b = 0.0, a2 = 0.0, b2 = 0.0, ab = 0.0, ab_2 = 0.0;
};

// Low pass to band stop (used by no design class of the system).
class BandStopTransform
{
  public:
    BandStopTransform(double fc, double fw, Layout& digital, const Layout& analog);
    ComplexPair mapPole(complex_t c) const;

    double wc = 0.0;
    double wc2 = 0.0;

  private:
    double a = 0.0, b = 0.0, a2 = 0.0, b2 = 0.0;
};

// Band edges shared by the band transforms: ww = 2 pi fw, wc2 = 2 pi fc - ww/2, wc = wc2 + ww,
// then wc2 >= 1e-8 and wc <= 3.141592643589793.
void computeBandEdges(double fc, double fw, double& wc2, double& wc);

// The common part of every cascade design: stage storage for StageCapacity sections, a digital
// layout for DigitalPoles poles and the analog prototype. Neither copyable nor movable.
template <class Prototype, int StageCapacity, int DigitalPoles> class PoleFilterDesign
{
  public:
    static constexpr int StageCount = StageCapacity;

    PoleFilterDesign() = default;
    PoleFilterDesign(const PoleFilterDesign&) = delete;
    PoleFilterDesign& operator=(const PoleFilterDesign&) = delete;

    CascadeStages<StageCapacity> cascade;
    LayoutStorage<DigitalPoles> digitalLayout;
    Prototype analogPrototype;

    template <class StateType> double processSample(double x, StateType* states, double offset) const
    {
        return cascade.processSample(x, states, offset);
    }

    // Sections run by processing: stage 0 always (as Cascade::processSample does), then the rest in use.
    int stagesInUse() const { return cascade.m_numStages > 1 ? cascade.m_numStages : 1; }
    const Biquad* sections() const { return cascade.stages; }
    complex_t response(double normalizedFrequency) const { return cascade.frequencyResponse(normalizedFrequency); }

    // Copies of the first (m_numPoles + 1) / 2 entries of the digital layout.
    std::vector<StagePoleZeros> poleZeroPairs() const
    {
        std::vector<StagePoleZeros> list;
        const int n = digitalLayout.getNumPairs();
        list.reserve(static_cast<std::size_t>(n > 0 ? n : 0));
        for (int i = 0; i < n; ++i)
            list.push_back(digitalLayout.pairs[i]);
        return list;
    }
};

} // namespace Dsp
