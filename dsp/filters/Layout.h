// A list of poles and zeros over storage it does not own.
#pragma once

#include <cassert>

#include "Types.h"

namespace Dsp
{

class Layout
{
  public:
    Layout() = default;
    Layout(int poleCapacity, StagePoleZeros* pairs) : poleCapacity(poleCapacity), pairs(pairs) {}
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    void attach(int capacity, StagePoleZeros* storage)
    {
        poleCapacity = capacity;
        pairs = storage;
        m_numPoles = 0;
    }

    void reset() { m_numPoles = 0; }
    int getNumPoles() const { return m_numPoles; }
    int getPoleCapacity() const { return poleCapacity; }
    int getNumPairs() const { return (m_numPoles + 1) / 2; }

    void setNormal(double angle, double gain)
    {
        refAngle = angle;
        refGain = gain;
    }
    double getNormalW() const { return refAngle; }
    double getNormalGain() const { return refGain; }

    void addPoleZeroConjugatePairs(const complex_t& pole, const complex_t& zero)
    {
        assert(!(m_numPoles & 1));
        assert(!Dsp::is_nan(pole));
        assert(m_numPoles + 2 <= poleCapacity);
        pairs[m_numPoles / 2] = StagePoleZeros(pole, zero, std::conj(pole), std::conj(zero));
        m_numPoles += 2;
    }

    void add(const complex_t& pole, const complex_t& zero)
    {
        assert(!(m_numPoles & 1));
        assert(!Dsp::is_nan(pole));
        assert(m_numPoles + 1 <= poleCapacity);
        pairs[m_numPoles / 2] = StagePoleZeros(pole, zero);
        ++m_numPoles;
    }

    void add(const ComplexPair& poles, const ComplexPair& zeros)
    {
        assert(!(m_numPoles & 1));
        assert(!poles.is_nan());
        assert(m_numPoles + 2 <= poleCapacity);
        pairs[m_numPoles / 2] = StagePoleZeros(poles, zeros);
        m_numPoles += 2;
    }

    const StagePoleZeros& getPair(int pairIndex) const
    {
        assert(pairIndex >= 0 && pairIndex < (m_numPoles + 1) / 2);
        return pairs[pairIndex];
    }
    const StagePoleZeros& operator[](int pairIndex) const { return getPair(pairIndex); }

    int m_numPoles = 0;
    int poleCapacity = 0;
    StagePoleZeros* pairs = nullptr;
    double refAngle = 0.0;
    double refGain = 1.0;
};

// A layout with its own storage for MaxPoles poles (zeroed).
template <int MaxPoles> class LayoutStorage : public Layout
{
  public:
    LayoutStorage() : Layout(MaxPoles, m_storage) {}

  private:
    StagePoleZeros m_storage[(MaxPoles + 1) / 2];
};

} // namespace Dsp
