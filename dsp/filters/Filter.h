// Dsp::Filter, the polymorphic interface of every filter object, and the class
// templates Dsp::FilterDesignBase and Dsp::FilterDesign.
#pragma once

#include <algorithm>
#include <complex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "Biquad.h"
#include "Params.h"
#include "Types.h"

namespace Dsp
{

class Filter
{
  public:
    Filter() = default;
    // Filter objects hold pointers into themselves: neither copyable nor movable.
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    virtual ~Filter();
    virtual ResponseKind responseKind() const = 0;
    virtual std::string displayName() const = 0;
    virtual int getNumParams() const = 0;
    virtual ParamInfo describeParam(int index) const = 0;
    virtual std::vector<StagePoleZeros> poleZeroPairs() const = 0;
    virtual complex_t frequencyResponse(double normalizedFrequency) const = 0;
    virtual int channelCount() const = 0;
    virtual void clearState() = 0;
    virtual void filterBlock(int numSamples, float* const* channels) = 0;
    virtual void filterBlock(int numSamples, double* const* channels) = 0;
    virtual void applyParams(const ParamSet& params) = 0;
    // Filters first through this object and second through other in one pass, where both are
    // objects of the same type whose design runs one section and no parameter transition runs:
    // the two channels share the lanes of a vector, each lane with exactly the operations of
    // filterBlock, so the outputs are bit-identical to two filterBlock calls. Returns false, with
    // nothing filtered, when that does not apply (the caller then filters each channel itself).
    virtual bool filterBlockPair(Filter& other, int numSamples, double* first, double* second)
    {
        (void)other, (void)numSamples, (void)first, (void)second;
        return false;
    }

    // What filterBlock runs, where that is one direct-form II section on one channel with no
    // parameter transition: the section, the channel's state and its alternating offset, for
    // filterSeriesPair. False, with out untouched, otherwise.
    struct SteadySection
    {
        const Biquad* section = nullptr;
        DirectFormII* state = nullptr;
        double* offset = nullptr;
    };
    virtual bool steadySection(SteadySection& out)
    {
        (void)out;
        return false;
    }

    // Ends a running parameter transition at once: the next sample plays the applied parameters.
    // Nothing for a filter without transitions.
    virtual void finishTransition() {}
    // Where position 1 is a frequency, lets it glide with the other parameters (on a logarithmic
    // scale) instead of taking its new value at once. Nothing for a filter without transitions.
    virtual void setFrequencyGlide(bool on) { (void)on; }

    ParamSet makeDefaultParams() const;
    int findParamIndex(int id) const;
    void setParamById(int id, double value);
    void setParam(int paramIndex, double value);
    double getParam(int paramIndex) const { return paramValues[paramIndex]; }
    void assignParams(const ParamSet& params);
    void adoptParamsFrom(const Filter* other);

    // The current parameter values of the design, in list order.
    ParamSet paramValues{};
};

// Filters channel a through left[0], left[1], ... and channel b through right[0], right[1], ...,
// sample by sample: each section with exactly the arithmetic of DirectFormII::processSample and
// its own alternating offset, so the outputs and states are bit-identical to filterBlock on
// each section in turn. Interleaving the sections lets their recurrences overlap, and the two
// channels share the lanes of a vector. last[k] receives each section's output for the block's
// final sample (left lane, right lane), for the caller's check of non-finite state.
void filterSeriesPair(const Filter::SteadySection* left, const Filter::SteadySection* right, int count, double* a,
                      double* b, int numSamples, double (*last)[2]);

// Holds the configured design and answers every question about it. Abstract.
template <class DesignClass> class FilterDesignBase : public Filter
{
  public:
    FilterDesignBase() = default;
    ~FilterDesignBase() override = default;

    ResponseKind responseKind() const override { return DesignClass::Kind; }
    std::string displayName() const override { return std::string(DesignClass::name()); }
    int getNumParams() const override { return DesignClass::NumParams; }
    ParamInfo describeParam(int index) const override { return DesignClass::describeParam(index); }
    std::vector<StagePoleZeros> poleZeroPairs() const override { return activeDesign.poleZeroPairs(); }
    complex_t frequencyResponse(double normalizedFrequency) const override
    {
        return activeDesign.response(normalizedFrequency);
    }
    void applyParams(const ParamSet& params) override { activeDesign.configureFromParams(params); }

    // The configured design. Value-initialised: an RBJ section holds zeros until the first set-up.
    DesignClass activeDesign{};
};

// Adds the signal state of each channel and filters blocks in place through activeDesign.
template <class DesignClass, int Channels = 1, class StateType = DirectFormII>
class FilterDesign : public FilterDesignBase<DesignClass>
{
    static_assert(Channels >= 1, "a filter object filters at least one channel");

  public:
    // One entry per channel: one state per stage slot of the design's storage and the channel's
    // alternating offset (1e-8, negated before every sample the channel filters).
    struct ChannelState
    {
        StateType stages[DesignClass::StageCount];
        double alternatingOffset = 1e-8;
    };

    FilterDesign() = default;
    ~FilterDesign() override = default;

    int channelCount() const override { return Channels; }

    void clearState() override
    {
        for (ChannelState& c : channelStates)
            for (StateType& s : c.stages)
                s.clearState();
    }

    void filterBlock(int numSamples, float* const* channels) override { filterSteady(numSamples, channels, 0); }
    void filterBlock(int numSamples, double* const* channels) override { filterSteady(numSamples, channels, 0); }

    // Both objects of this very type, each giving its steady section (a smoothed filter gives it
    // only outside a transition): a series of one section.
    bool filterBlockPair(Filter& other, int numSamples, double* first, double* second) override
    {
        Filter::SteadySection a, b;
        if (numSamples <= 0 || typeid(other) != typeid(*this) || !this->steadySection(a) || !other.steadySection(b))
            return false;
        double last[1][2];
        filterSeriesPair(&a, &b, 1, first, second, numSamples, last);
        return true;
    }

    bool steadySection(Filter::SteadySection& out) override
    {
        if constexpr (Channels != 1 || !std::is_same_v<StateType, DirectFormII>)
            return false;
        else
        {
            if (this->activeDesign.stagesInUse() != 1)
                return false;
            out = {&this->activeDesign.sections()[0], &channelStates[0].stages[0], &channelStates[0].alternatingOffset};
            return true;
        }
    }

    ChannelState channelStates[Channels];

  protected:
    // One sample of one channel through design d.
    static double step(const DesignClass& d, ChannelState& c, double x)
    {
        c.alternatingOffset = -c.alternatingOffset;
        return d.processSample(x, c.stages, c.alternatingOffset);
    }

    // Samples from..numSamples-1 of every channel through activeDesign: bit-identical to calling
    // step() sample by sample. Float samples are widened into a double chunk and narrowed back.
    template <class Sample> void filterSteady(int numSamples, Sample* const* channels, int from)
    {
        if (numSamples <= from)
            return;
        for (int ch = 0; ch < Channels; ++ch)
        {
            Sample* data = channels[ch];
            ChannelState& cs = channelStates[ch];
            constexpr int kChunk = 256;
            double buffer[kChunk];
            for (int start = from; start < numSamples; start += kChunk)
            {
                const int n = std::min(kChunk, numSamples - start);
                double* x;
                if constexpr (std::is_same_v<Sample, double>)
                {
                    x = data + start;
                }
                else
                {
                    for (int i = 0; i < n; ++i)
                        buffer[i] = static_cast<double>(data[start + i]);
                    x = buffer;
                }
                runStages(cs, x, n);
                if constexpr (!std::is_same_v<Sample, double>)
                {
                    for (int i = 0; i < n; ++i)
                        data[start + i] = static_cast<Sample>(buffer[i]);
                }
            }
        }
    }

  private:
    // One section on two channels, lane 0 and lane 1: per lane, w = x - a1 w1 - a2 w2 + offset and
    // y = b0 w + b1 w1 + b2 w2, left to right, as Dsp::DirectFormII::processSample.
    // Sample by sample through every section in use, exactly the arithmetic of
    // Dsp::DirectFormII::processSample (section 0 with the channel's offset, the others with 0) in
    // the same order, with states and coefficients held in locals so that the sections' recurrences
    // overlap. More than 4 sections run in groups of 4, each group over the whole chunk: bit-identical,
    // since a section depends only on its own state and its input, and a group's state fits in registers.
    template <int N>
    static void runSections(const Biquad* sections, StateType* states, double* offset, double* x, int n)
    {
        constexpr int G = N > 4 ? 4 : N;
        runGroup<G, true>(sections, states, offset, x, n);
        if constexpr (N > G)
            runRest<N - G>(sections + G, states + G, x, n);
    }

    template <int N> static void runRest(const Biquad* sections, StateType* states, double* x, int n)
    {
        constexpr int G = N > 4 ? 4 : N;
        runGroup<G, false>(sections, states, nullptr, x, n);
        if constexpr (N > G)
            runRest<N - G>(sections + G, states + G, x, n);
    }

    // N sections; with First, section 0 of the group is the chain's first and takes the offset.
    // Skewed by one sample per section: step t runs section k on sample t - k, with the output that
    // section k - 1 produced at step t - 1, so the sections of one step are independent of each other.
    template <int N, bool First>
    static void runGroup(const Biquad* sections, StateType* states, double* alternatingOffset, double* x, int n)
    {
        double a1[N], a2[N], b0[N], b1[N], b2[N], w1[N], w2[N], y[N];
        for (int k = 0; k < N; ++k)
        {
            a1[k] = sections[k].a1;
            a2[k] = sections[k].a2;
            b0[k] = sections[k].b0;
            b1[k] = sections[k].b1;
            b2[k] = sections[k].b2;
            w1[k] = states[k].w1;
            w2[k] = states[k].w2;
            y[k] = 0.0;
        }
        double offset = First ? *alternatingOffset : 0.0;
        // Section k on its input v; section 0 adds the offset, the others exactly 0.
        auto section = [&](int k, double v) {
            const double w = v - a1[k] * w1[k] - a2[k] * w2[k] + (k == 0 ? offset : 0.0);
            const double out = b0[k] * w + b1[k] * w1[k] + b2[k] * w2[k];
            w2[k] = w1[k];
            w1[k] = w;
            return out;
        };
        const int steps = n + N - 1;
        const int full = n; // steps N-1 .. n-1 run every section
        int t = 0;
        // Ramp-up and the steps after the last input sample: only sections with 0 <= t - k < n run.
        auto partialStep = [&](int step) {
            for (int k = N - 1; k >= 0; --k)
            {
                const int sample = step - k;
                if (sample < 0 || sample >= n)
                    continue;
                if (k == 0 && First)
                    offset = -offset;
                y[k] = section(k, k == 0 ? x[sample] : y[k - 1]);
                if (k == N - 1)
                    x[sample] = y[k];
            }
        };
        for (; t < N - 1 && t < steps; ++t)
            partialStep(t);
        for (; t < full; ++t)
        {
            if constexpr (First)
                offset = -offset;
            double in[N];
            in[0] = x[t];
#pragma GCC unroll 8
            for (int k = 1; k < N; ++k)
                in[k] = y[k - 1];
#pragma GCC unroll 8
            for (int k = 0; k < N; ++k)
                y[k] = section(k, in[k]);
            x[t - (N - 1)] = y[N - 1];
        }
        for (; t < steps; ++t)
            partialStep(t);
        if constexpr (First)
            *alternatingOffset = offset;
        for (int k = 0; k < N; ++k)
        {
            states[k].w1 = w1[k];
            states[k].w2 = w2[k];
        }
    }

    template <int N>
    static void dispatch(int numSections, const Biquad* sections, StateType* states, double& offset, double* x, int n)
    {
        if constexpr (N >= 1)
        {
            if (numSections == N)
                runSections<N>(sections, states, &offset, x, n);
            else
                dispatch<N - 1>(numSections, sections, states, offset, x, n);
        }
    }

    void runStages(ChannelState& cs, double* x, int n)
    {
        if constexpr (!std::is_same_v<StateType, DirectFormII>)
        {
            for (int i = 0; i < n; ++i)
                x[i] = step(this->activeDesign, cs, x[i]);
        }
        else
        {
            dispatch<DesignClass::StageCount>(this->activeDesign.stagesInUse(), this->activeDesign.sections(),
                                              cs.stages, cs.alternatingOffset, x, n);
        }
    }
};

} // namespace Dsp
