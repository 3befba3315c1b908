// A chain of second-order sections over storage it does not own.
#pragma once

#include <cassert>
#include <vector>

#include "Biquad.h"
#include "Layout.h"

namespace Dsp
{

class Cascade
{
  public:
    Cascade() = default;
    Cascade(const Cascade&) = delete;
    Cascade& operator=(const Cascade&) = delete;

    void attachStages(int capacity, Biquad* storage)
    {
        m_numStages = 0;
        m_maxStages = capacity;
        stages = storage;
    }

    int getNumStages() const { return m_numStages; }
    int getMaxStages() const { return m_maxStages; }
    const Biquad& operator[](int index) const { return stages[index]; }

    void setLayout(const Layout& layout);
    void applyScale(double scale);
    complex_t frequencyResponse(double normalizedFrequency) const;
    std::vector<StagePoleZeros> getPoleZeros() const;

    // One sample through the chain: section 0 with the channel's offset, the others with 0.
    // The first section runs unconditionally (m_numStages >= 1 is a precondition of processing).
    template <class StateType> double processSample(double x, StateType* states, double offset) const
    {
        double y = states[0].processSample(x, stages[0], offset);
        for (int i = 1; i < m_numStages; ++i)
            y = states[i].processSample(y, stages[i], 0.0);
        return y;
    }

    int m_numStages = 0;
    int m_maxStages = 0;
    Biquad* stages = nullptr;
};

// A cascade with its own stage storage for MaxStages sections (zeroed).
template <int MaxStages> class CascadeStages : public Cascade
{
  public:
    CascadeStages() { attachStages(MaxStages, m_stages); }

  private:
    Biquad m_stages[MaxStages]{};
};

} // namespace Dsp
