// Butterworth prototypes and the six designs for orders 1 to 8, with their parameter
// lists and catalogue entries.
#pragma once

#include "Cascade.h"
#include "Layout.h"
#include "Params.h"
#include "PoleFilter.h"
#include "Types.h"

namespace Dsp
{
namespace Butterworth
{

// Caps the prototype storage (LayoutStorage<maxOrder>) and bounds the MaxOrder of every design
// through its static_assert.
constexpr int maxOrder = 8;

// The order limited to 1..maxOrderOfDesign (the stage storage of the design holds no more).
inline int limitOrder(int order, int maxOrderOfDesign)
{
    // Examples: 0 gives 1, 12 with a maximum of 8 gives 8, and 5 stays 5.
    if (order < 1)
        return 1;
    if (order > maxOrderOfDesign)
        return maxOrderOfDesign;
    return order;
}

// The order entry of a ParamSet converted to int by truncation toward zero, then limited to
// 1..maxOrderOfDesign. NaN gives 1; values beyond the int range never reach the conversion.
inline int orderFromParam(double value, int maxOrderOfDesign)
{
    if (!(value >= 1.0))
        return 1; // NaN, below 1, -inf
    // Values at or above the maximum are clamped before the cast. Examples: 8.5 with a maximum of
    // 8 gives 8, and 3.9 truncates to 3 at the next line.
    if (value >= static_cast<double>(maxOrderOfDesign))
        return maxOrderOfDesign;
    return static_cast<int>(value);
}

// Analog low-pass prototype: refAngle 0, refGain 1, poles on the unit circle, zeros at infinity.
class LowPassPrototype : public LayoutStorage<maxOrder>
{
  public:
    LowPassPrototype() { setNormal(0.0, 1.0); }
    void build(int n);

    // Public and compared by build(). -1 matches no real order, so the first build always runs;
    // writing it directly changes whether the next build is skipped.
    int cachedOrder = -1;
};

// Analog low-shelf prototype: refAngle pi, refGain 1.
class LowShelfPrototype : public LayoutStorage<maxOrder>
{
  public:
    LowShelfPrototype() { setNormal(doublePi, 1.0); }
    void build(int n, double gainDb);

    int cachedOrder = -1;
    // Starts at 0.0, but the first build still runs because cachedOrder starts at -1.
    double cachedGainDb = 0.0;
};

// Non-template set-ups used by the design templates (order already limited).

void setupLowPass(int order, double sampleRate, double cutoff, LowPassPrototype& analog, Layout& digital,
                  Cascade& cascade);
void setupHighPass(int order, double sampleRate, double cutoff, LowPassPrototype& analog, Layout& digital,
                   Cascade& cascade);
void setupBandPass(int order, double sampleRate, double centre, double widthHz, LowPassPrototype& analog,
                   Layout& digital, Cascade& cascade);
// Used only by the BandStop template below, which none of the Design classes wrap.
void setupBandStop(int order, double sampleRate, double centre, double widthHz, LowPassPrototype& analog,
                   Layout& digital, Cascade& cascade);
void setupLowShelf(int order, double sampleRate, double cutoff, double gainDb, LowShelfPrototype& analog,
                   Layout& digital, Cascade& cascade);
void setupHighShelf(int order, double sampleRate, double cutoff, double gainDb, LowShelfPrototype& analog,
                    Layout& digital, Cascade& cascade);
void setupBandShelf(int order, double sampleRate, double centre, double widthHz, double gainDb,
                    LowShelfPrototype& analog, Layout& digital, Cascade& cascade);

// Parameter lists.
ParamInfo describeLowPassParam(int index);   // sample rate, order, cutoff
ParamInfo describeBandPassParam(int index);  // sample rate, order, centre, bandwidth (Hz)
ParamInfo describeShelfParam(int index);     // sample rate, order, cutoff, gain
ParamInfo describeBandShelfParam(int index); // sample rate, order, centre, bandwidth (Hz), gain

// Band-stop set-up without a design class (not in the catalogue).
template <int MaxOrder = maxOrder> class BandStop : public PoleFilterDesign<LowPassPrototype, MaxOrder, 2 * MaxOrder>
{
    // With MaxOrder 8 this reserves PoleFilterDesign arguments 8 and 16, against 4 and 8 for the
    // low-pass and shelf designs.
    static_assert(MaxOrder >= 1 && MaxOrder <= maxOrder, "Butterworth storage holds order 1 to 8");

  public:
    void configure(int order, double sampleRate, double centerFrequency, double widthFrequency)
    {
        // The order is limited before the set-up, which assumes it already lies in 1..MaxOrder.
        setupBandStop(limitOrder(order, MaxOrder), sampleRate, centerFrequency, widthFrequency, this->analogPrototype,
                      this->digitalLayout, this->cascade);
    }
};

namespace Design
{

template <int MaxOrder = maxOrder>
class LowPass : public PoleFilterDesign<LowPassPrototype, (MaxOrder + 1) / 2, MaxOrder>
{
    // (MaxOrder + 1) / 2 matches Cascade::setLayout, which uses (numPoles + 1) / 2 stages: order 5
    // needs 3 sections, the last holding one pole.
    static_assert(MaxOrder >= 1 && MaxOrder <= maxOrder, "Butterworth storage holds order 1 to 8");

  public:
    // Must equal the length of describeLowPassParam's list, because Filter walks describeParam
    // from 0 to getNumParams() - 1.
    static constexpr int NumParams = 3;
    static constexpr ResponseKind Kind = responseLowPass;
    static const char* name() { return "Butterworth Low Pass"; }
    static ParamInfo describeParam(int index) { return describeLowPassParam(index); }
    void configure(int order, double sampleRate, double cutoffFrequency)
    {
        setupLowPass(limitOrder(order, MaxOrder), sampleRate, cutoffFrequency, this->analogPrototype,
                     this->digitalLayout, this->cascade);
    }
    // p[0] is the sample rate, p[1] the order, p[2] the cutoff. orderFromParam already limits the
    // order, so limitOrder in configure does not change it again.
    void configureFromParams(const ParamSet& p) { configure(orderFromParam(p[1], MaxOrder), p[0], p[2]); }
};

template <int MaxOrder = maxOrder>
class HighPass : public PoleFilterDesign<LowPassPrototype, (MaxOrder + 1) / 2, MaxOrder>
{
    static_assert(MaxOrder >= 1 && MaxOrder <= maxOrder, "Butterworth storage holds order 1 to 8");

  public:
    static constexpr int NumParams = 3;
    static constexpr ResponseKind Kind = responseHighPass;
    static const char* name() { return "Butterworth High Pass"; }
    static ParamInfo describeParam(int index) { return describeLowPassParam(index); }
    void configure(int order, double sampleRate, double cutoffFrequency)
    {
        setupHighPass(limitOrder(order, MaxOrder), sampleRate, cutoffFrequency, this->analogPrototype,
                      this->digitalLayout, this->cascade);
    }
    // Same positions as LowPass; only the mapping inside setupHighPass differs.
    void configureFromParams(const ParamSet& p) { configure(orderFromParam(p[1], MaxOrder), p[0], p[2]); }
};

template <int MaxOrder = maxOrder> class BandPass : public PoleFilterDesign<LowPassPrototype, MaxOrder, 2 * MaxOrder>
{
    static_assert(MaxOrder >= 1 && MaxOrder <= maxOrder, "Butterworth storage holds order 1 to 8");

  public:
    // Four parameters: sample rate, order, centre and bandwidth.
    static constexpr int NumParams = 4;
    // A band pass reports itself as a high pass.
    static constexpr ResponseKind Kind = responseHighPass;
    static const char* name() { return "Butterworth Band Pass"; }
    static ParamInfo describeParam(int index) { return describeBandPassParam(index); }
    void configure(int order, double sampleRate, double centerFrequency, double widthFrequency)
    {
        setupBandPass(limitOrder(order, MaxOrder), sampleRate, centerFrequency, widthFrequency, this->analogPrototype,
                      this->digitalLayout, this->cascade);
    }
    // p[2] is the centre and p[3] the bandwidth in Hz, both divided by the sample rate inside
    // setupBandPass.
    void configureFromParams(const ParamSet& p) { configure(orderFromParam(p[1], MaxOrder), p[0], p[2], p[3]); }
};

// Shares the low-shelf prototype with HighShelf; the shelf direction comes only from the mapping
// used in the set-up.
template <int MaxOrder = maxOrder>
class LowShelf : public PoleFilterDesign<LowShelfPrototype, (MaxOrder + 1) / 2, MaxOrder>
{
    static_assert(MaxOrder >= 1 && MaxOrder <= maxOrder, "Butterworth storage holds order 1 to 8");

  public:
    static constexpr int NumParams = 4;
    static constexpr ResponseKind Kind = responseLowShelf;
    static const char* name() { return "Butterworth Low Shelf"; }
    static ParamInfo describeParam(int index) { return describeShelfParam(index); }
    void configure(int order, double sampleRate, double cutoffFrequency, double gainDb)
    {
        setupLowShelf(limitOrder(order, MaxOrder), sampleRate, cutoffFrequency, gainDb, this->analogPrototype,
                      this->digitalLayout, this->cascade);
    }
    // p[3] is the gain in dB, which also keys the prototype cache.
    void configureFromParams(const ParamSet& p) { configure(orderFromParam(p[1], MaxOrder), p[0], p[2], p[3]); }
};

template <int MaxOrder = maxOrder>
class HighShelf : public PoleFilterDesign<LowShelfPrototype, (MaxOrder + 1) / 2, MaxOrder>
{
    static_assert(MaxOrder >= 1 && MaxOrder <= maxOrder, "Butterworth storage holds order 1 to 8");

  public:
    static constexpr int NumParams = 4;
    static constexpr ResponseKind Kind = responseHighShelf;
    static const char* name() { return "Butterworth High Shelf"; }
    static ParamInfo describeParam(int index) { return describeShelfParam(index); }
    void configure(int order, double sampleRate, double cutoffFrequency, double gainDb)
    {
        setupHighShelf(limitOrder(order, MaxOrder), sampleRate, cutoffFrequency, gainDb, this->analogPrototype,
                       this->digitalLayout, this->cascade);
    }
    void configureFromParams(const ParamSet& p) { configure(orderFromParam(p[1], MaxOrder), p[0], p[2], p[3]); }
};

// Uses the band storage sizes, like BandPass, because the band-pass transform is applied to the
// low-shelf prototype.
template <int MaxOrder = maxOrder> class BandShelf : public PoleFilterDesign<LowShelfPrototype, MaxOrder, 2 * MaxOrder>
{
    static_assert(MaxOrder >= 1 && MaxOrder <= maxOrder, "Butterworth storage holds order 1 to 8");

  public:
    static constexpr int NumParams = 5;
    static constexpr ResponseKind Kind = responseBandShelf;
    static const char* name() { return "Butterworth Band Shelf"; }
    static ParamInfo describeParam(int index) { return describeBandShelfParam(index); }
    void configure(int order, double sampleRate, double centerFrequency, double widthFrequency, double gainDb)
    {
        setupBandShelf(limitOrder(order, MaxOrder), sampleRate, centerFrequency, widthFrequency, gainDb,
                       this->analogPrototype, this->digitalLayout, this->cascade);
    }
    // p[4] is the gain in dB; p[2] and p[3] are the centre and bandwidth as in BandPass.
    void configureFromParams(const ParamSet& p) { configure(orderFromParam(p[1], MaxOrder), p[0], p[2], p[3], p[4]); }
};

} // namespace Design
} // namespace Butterworth
} // namespace Dsp
