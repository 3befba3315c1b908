// Dsp::Filter, the polymorphic interface of every filter object (Part 1.101), and the class
// templates Dsp::FilterDesignBase and Dsp::FilterDesign (Part 1.105).
#pragma once

#include <algorithm>
#include <complex>
#include <string>
#include <type_traits>
#include <vector>

#include "Biquad.h"
#include "Params.h"
#include "Types.h"

namespace Dsp {

class Filter {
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

  ParamSet makeDefaultParams() const;
  int findParamIndex(int id) const;
  void setParamById(int id, double value);
  void setParam(int paramIndex, double value);
  double getParam(int paramIndex) const { return paramValues[paramIndex]; }
  void assignParams(const ParamSet& params);
  void adoptParamsFrom(const Filter* other);

  // Short names of the original library, forwarding to the operations above.
  const ParamSet& getParams() const { return paramValues; }
  void setParams(const ParamSet& params) { assignParams(params); }
  ParamSet getDefaultParams() const { return makeDefaultParams(); }
  ParamInfo getParamInfo(int index) const { return describeParam(index); }
  int findParamId(int id) const { return findParamIndex(id); }
  void copyParamsFrom(const Filter* other) { adoptParamsFrom(other); }
  ResponseKind getKind() const { return responseKind(); }
  std::string getName() const { return displayName(); }
  int getNumChannels() const { return channelCount(); }
  std::vector<StagePoleZeros> getPoleZeros() const { return poleZeroPairs(); }
  complex_t response(double normalizedFrequency) const { return frequencyResponse(normalizedFrequency); }
  void reset() { clearState(); }
  void process(int numSamples, float* const* channels) { filterBlock(numSamples, channels); }
  void process(int numSamples, double* const* channels) { filterBlock(numSamples, channels); }

  // The current parameter values of the design, in list order.
  ParamSet paramValues{};
};

// Holds the configured design and answers every question about it. Abstract.
template <class DesignClass>
class FilterDesignBase : public Filter {
 public:
  FilterDesignBase() = default;
  ~FilterDesignBase() override = default;

  ResponseKind responseKind() const override { return DesignClass::Kind; }
  std::string displayName() const override { return std::string(DesignClass::name()); }
  int getNumParams() const override { return DesignClass::NumParams; }
  ParamInfo describeParam(int index) const override { return DesignClass::describeParam(index); }
  std::vector<StagePoleZeros> poleZeroPairs() const override { return activeDesign.poleZeroPairs(); }
  complex_t frequencyResponse(double normalizedFrequency) const override {
    return activeDesign.response(normalizedFrequency);
  }
  void applyParams(const ParamSet& params) override { activeDesign.configureFromParams(params); }

  // The configured design. Value-initialised: an RBJ section holds zeros until the first set-up.
  DesignClass activeDesign{};
};

// Adds the signal state of each channel and filters blocks in place through activeDesign.
template <class DesignClass, int Channels = 1, class StateType = DirectFormII>
class FilterDesign : public FilterDesignBase<DesignClass> {
  static_assert(Channels >= 1, "a filter object filters at least one channel");

 public:
  // One entry per channel: one state per stage slot of the design's storage and the channel's
  // alternating offset (1e-8, negated before every sample the channel filters).
  struct ChannelState {
    StateType stages[DesignClass::StageCount];
    double alternatingOffset = 1e-8;
  };

  FilterDesign() = default;
  ~FilterDesign() override = default;

  int channelCount() const override { return Channels; }

  void clearState() override {
    for (ChannelState& c : channelStates)
      for (StateType& s : c.stages) s.clearState();
  }

  void filterBlock(int numSamples, float* const* channels) override { filterSteady(numSamples, channels, 0); }
  void filterBlock(int numSamples, double* const* channels) override { filterSteady(numSamples, channels, 0); }

  ChannelState channelStates[Channels];

 protected:
  // One sample of one channel through design d (Part 1.105).
  static double step(const DesignClass& d, ChannelState& c, double x) {
    c.alternatingOffset = -c.alternatingOffset;
    return d.processSample(x, c.stages, c.alternatingOffset);
  }

  // Samples from..numSamples-1 of every channel through activeDesign. Bit-identical to calling
  // step() sample by sample: each section depends only on its own state and its input, so the
  // sections are run one after the other over a chunk, with state and coefficients in locals.
  template <class Sample>
  void filterSteady(int numSamples, Sample* const* channels, int from) {
    if (numSamples <= from) return;
    for (int ch = 0; ch < Channels; ++ch) {
      Sample* data = channels[ch];
      ChannelState& cs = channelStates[ch];
      constexpr int kChunk = 256;
      double buffer[kChunk];
      for (int start = from; start < numSamples; start += kChunk) {
        const int n = std::min(kChunk, numSamples - start);
        double* x;
        if constexpr (std::is_same_v<Sample, double>) {
          x = data + start;
        } else {
          for (int i = 0; i < n; ++i) buffer[i] = static_cast<double>(data[start + i]);
          x = buffer;
        }
        runStages(cs, x, n);
        if constexpr (!std::is_same_v<Sample, double>) {
          for (int i = 0; i < n; ++i) data[start + i] = static_cast<Sample>(buffer[i]);
        }
      }
    }
  }

 private:
  void runStages(ChannelState& cs, double* x, int n) {
    if constexpr (!std::is_same_v<StateType, DirectFormII>) {
      for (int i = 0; i < n; ++i) x[i] = step(this->activeDesign, cs, x[i]);
      return;
    }
    const int numStages = this->activeDesign.stagesInUse();
    for (int k = 0; k < numStages; ++k) {
      const Biquad& s = this->activeDesign.stage(k);
      const double a1 = s.a1, a2 = s.a2, b0 = s.b0, b1 = s.b1, b2 = s.b2;
      double w1 = cs.stages[k].w1, w2 = cs.stages[k].w2;
      if (k == 0) {
        double offset = cs.alternatingOffset;
        for (int i = 0; i < n; ++i) {
          offset = -offset;
          const double w = x[i] - a1 * w1 - a2 * w2 + offset;
          x[i] = b0 * w + b1 * w1 + b2 * w2;
          w2 = w1;
          w1 = w;
        }
        cs.alternatingOffset = offset;
      } else {
        for (int i = 0; i < n; ++i) {
          const double w = x[i] - a1 * w1 - a2 * w2 + 0.0;
          x[i] = b0 * w + b1 * w1 + b2 * w2;
          w2 = w1;
          w1 = w;
        }
      }
      cs.stages[k].w1 = w1;
      cs.stages[k].w2 = w2;
    }
  }

};

}  // namespace Dsp
