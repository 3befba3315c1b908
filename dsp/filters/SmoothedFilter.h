// Dsp::SmoothedFilterDesign: a filter object whose parameter changes glide over rampLength samples
// through a second design object (longer for a frequency glide wider than maxGlideOctaves).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "Filter.h"

namespace Dsp
{

template <class DesignClass, int Channels = 1, class StateType = DirectFormII>
class SmoothedFilterDesign : public FilterDesign<DesignClass, Channels, StateType>
{
    using Base = FilterDesign<DesignClass, Channels, StateType>;

  public:
    // maxOctaves: the widest frequency glide (with setFrequencyGlide) that takes rampLength samples;
    // a wider one takes proportionally longer, so position 1 never moves faster. No limit by default.
    explicit SmoothedFilterDesign(int transitionSamples, double maxOctaves = std::numeric_limits<double>::infinity())
        : rampLength(transitionSamples), maxGlideOctaves(maxOctaves)
    {}
    ~SmoothedFilterDesign() override = default;

    // The first call takes effect without a transition; every later one starts (or restarts, from
    // where rampParams stand) a transition of rampLength samples, or of rampLength x octaves /
    // maxGlideOctaves where position 1 glides further than maxGlideOctaves. activeDesign is
    // configured at once.
    void applyParams(const ParamSet& params) override
    {
        if (rampRemaining < 0)
        {
            rampRemaining = 0;
            rampParams = params;
        }
        else
        {
            rampRemaining = transitionLength(rampParams[1], params[1]);
        }
        Base::applyParams(params);
    }

    void filterBlock(int numSamples, float* const* channels) override { filterSmoothed(numSamples, channels); }
    void filterBlock(int numSamples, double* const* channels) override { filterSmoothed(numSamples, channels); }
    // Only while no transition runs (the steady path of filterBlock).
    bool steadySection(Filter::SteadySection& out) override { return rampRemaining <= 0 && Base::steadySection(out); }

    // The rest of a transition is skipped: the next sample runs through activeDesign.
    void finishTransition() override
    {
        if (rampRemaining > 0)
        {
            rampRemaining = 0;
            rampParams = this->paramValues;
        }
    }
    // Only designs whose position 1 is a frequency (the RBJ designs) take it; a Butterworth
    // order never glides.
    void setFrequencyGlide(bool on) override
    {
        frequencyGlide = on && DesignClass::describeParam(1).id == keyFrequency;
    }
    bool glidesFrequency() const { return frequencyGlide; }

    int getRampLength() const { return rampLength; }
    int getRampRemaining() const { return rampRemaining; }
    const ParamSet& getRampParams() const { return rampParams; }

    const int rampLength;
    const double maxGlideOctaves;
    ParamSet rampParams{};
    DesignClass rampDesign{};
    // -1 until the first applyParams, 0 while idle, 1..transitionLength() in a transition.
    int rampRemaining = -1;
    // Position 1 glides on a logarithmic scale instead of taking its target at once.
    bool frequencyGlide = false;

  private:
    // Samples of a transition whose position 1 goes from .. to.
    int transitionLength(double from, double to) const
    {
        if (!frequencyGlide || !(from > 0.0) || !(to > 0.0) || !std::isfinite(from) || !std::isfinite(to))
            return rampLength;
        const double octaves = std::abs(std::log2(to / from));
        if (!(octaves > maxGlideOctaves))
            return rampLength;
        return static_cast<int>(std::ceil(static_cast<double>(rampLength) * octaves / maxGlideOctaves));
    }

    template <class Sample> void filterSmoothed(int numSamples, Sample* const* channels)
    {
        if (numSamples <= 0)
            return;
        const int remaining = rampRemaining;
        // Before the first applyParams (remaining -1) no transition runs and the whole block goes
        // through the unconfigured activeDesign: never a negative sample index.
        const int transition = std::max(0, std::min(remaining, numSamples));
        if (transition > 0)
        {
            const int numParams = DesignClass::NumParams;
            const double t = 1.0 / static_cast<double>(remaining);
            double delta[kMaxParams] = {};
            for (int i = 0; i < numParams; ++i)
                if (i != 1)
                    delta[i] = (this->paramValues[i] - rampParams[i]) * t;
            // f *= (target / f)^t per sample: equal steps of log f. Ends that are not positive
            // finite frequencies have no logarithm; then position 1 takes its target at once.
            const double from = rampParams[1], to = this->paramValues[1];
            const bool logGlide =
                frequencyGlide && from != to && from > 0.0 && to > 0.0 && std::isfinite(from) && std::isfinite(to);
            const double ratio = logGlide ? std::exp(std::log(to / from) * t) : 1.0;
            for (int s = 0; s < transition; ++s)
            {
                for (int i = 0; i < numParams; ++i)
                    if (i != 1)
                        rampParams[i] += delta[i];
                if (logGlide)
                    rampParams[1] *= ratio;
                else
                    rampParams[1] = this->paramValues[1];
                rampDesign.configureFromParams(rampParams);
                for (int c = 0; c < Channels; ++c)
                {
                    Sample& sample = channels[c][s];
                    sample = static_cast<Sample>(
                        Base::step(rampDesign, this->channelStates[c], static_cast<double>(sample)));
                }
            }
            rampRemaining -= transition;
            if (rampRemaining == 0)
                rampParams = this->paramValues;
        }
        this->filterSteady(numSamples, channels, transition);
    }
};

} // namespace Dsp
