/*
 * Builds analog Butterworth low-pass and low-shelf prototypes as pole/zero layouts, maps them to a
 * digital layout with a low-pass, high-pass, band-pass or band-stop transform, and loads the
 * result into a Cascade. Every set-up runs the same three steps in order: build the prototype,
 * transform it with frequencies divided by the sample rate, then call setLayout, which derives the
 * section coefficients and scales the gain. The prototypes remember the order (and gain) they were
 * last built with, so repeated set-ups with the same values skip the rebuild. The describe
 * functions return parameter descriptions from fixed lists, by position.
 */
#include "Butterworth.h"

#include <cmath>

namespace Dsp
{
namespace Butterworth
{

void LowPassPrototype::build(int n)
{
    // cachedOrder starts at -1, so the first call always builds, and later calls rebuild only when
    // the order changes.
    if (n == cachedOrder)
        return;
    cachedOrder = n;
    reset();
    const int pairs = n / 2;
    for (int i = 0; i < pairs; ++i)
    {
        // Angle (2i+1)pi/(2n) + pi/2 places the poles on the left half of the unit circle. For n =
        // 2, i = 0 gives 3pi/4, a pole at (-0.707, 0.707) plus its conjugate. For n = 3 it gives
        // 2pi/3, a pole at (-0.5, 0.866).
        const double theta = ((2 * i + 1) * 3.141592653589793) / static_cast<double>(2 * n) + 1.5707963267948966;
        addPoleZeroConjugatePairs(complex_t(std::cos(theta), std::sin(theta)), infinity());
    }
    // n/2 pairs cover n-1 poles when n is odd, so one real pole at -1 completes the set. For n = 3
    // the poles are one conjugate pair plus -1.
    if (n & 1)
        add(complex_t(-1.0, 0.0), infinity());
}

void LowShelfPrototype::build(int n, double gainDb)
{
    // Both values must match to skip the rebuild. The first call still builds, because cachedOrder
    // starts at -1 even though cachedGainDb starts at 0.
    if (n == cachedOrder && gainDb == cachedGainDb)
        return;
    cachedGainDb = gainDb;
    cachedOrder = n;
    reset();
    const double n2 = static_cast<double>(2 * n);
    // g is the linear gain raised to 1/(2n). Each real pole/zero pair then contributes g*g at s =
    // 0 and 1 at infinity, so n poles give the full gain at DC. Example: gainDb 20, n 1 gives
    // linear 10, g 3.162, pole -0.316, zero -3.162, and a DC ratio of 3.162/0.316 = 10.
    const double g = std::pow(std::pow(10.0, gainDb / 20), 1 / n2);
    const double gp = -1 / g;
    const double gz = -g;
    const int pairs = n / 2;
    for (int i = 1; i <= pairs; ++i)
    {
        // i counts from 1 here. For n = 2, theta = pi/4, so cs = sn = 0.707. The negative gp and
        // gz move the pair into the left half-plane, with the pole at radius 1/g and the zero at
        // radius g on the same angle.
        const double theta = (0.5 - (2 * i - 1) / n2) * 3.141592653589793;
        const double cs = std::cos(theta);
        const double sn = std::sin(theta);
        addPoleZeroConjugatePairs(complex_t(gp * cs, gp * sn), complex_t(gz * cs, gz * sn));
    }
    // An odd order gets one real pole/zero pair on the negative real axis, as in the low-pass
    // case.
    if (n & 1)
        add(complex_t(gp, 0.0), complex_t(gz, 0.0));
}

void setupLowPass(int order, double sampleRate, double cutoff, LowPassPrototype& analog, Layout& digital,
                  Cascade& cascade)
{
    analog.build(order);
    // Frequencies are passed in cycles per sample: a 1000 Hz cutoff at 48000 Hz becomes 0.0208.
    LowPassMapping(cutoff / sampleRate, digital, analog);
    cascade.setLayout(digital);
}

void setupHighPass(int order, double sampleRate, double cutoff, LowPassPrototype& analog, Layout& digital,
                   Cascade& cascade)
{
    analog.build(order);
    // The high pass reuses the low-pass prototype and differs only in the mapping.
    HighPassMapping(cutoff / sampleRate, digital, analog);
    cascade.setLayout(digital);
}

void setupBandPass(int order, double sampleRate, double centre, double widthHz, LowPassPrototype& analog,
                   Layout& digital, Cascade& cascade)
{
    analog.build(order);
    // The bandwidth is normalised by the sample rate like the centre frequency.
    BandPassTransform(centre / sampleRate, widthHz / sampleRate, digital, analog);
    cascade.setLayout(digital);
}

void setupBandStop(int order, double sampleRate, double centre, double widthHz, LowPassPrototype& analog,
                   Layout& digital, Cascade& cascade)
{
    analog.build(order);
    BandStopTransform(centre / sampleRate, widthHz / sampleRate, digital, analog);
    cascade.setLayout(digital);
}

void setupLowShelf(int order, double sampleRate, double cutoff, double gainDb, LowShelfPrototype& analog,
                   Layout& digital, Cascade& cascade)
{
    analog.build(order, gainDb);
    // The low shelf is the low-shelf prototype through the low-pass mapping; the high shelf below
    // uses the high-pass mapping instead.
    LowPassMapping(cutoff / sampleRate, digital, analog);
    cascade.setLayout(digital);
}

void setupHighShelf(int order, double sampleRate, double cutoff, double gainDb, LowShelfPrototype& analog,
                    Layout& digital, Cascade& cascade)
{
    analog.build(order, gainDb);
    HighPassMapping(cutoff / sampleRate, digital, analog);
    cascade.setLayout(digital);
}

void setupBandShelf(int order, double sampleRate, double centre, double widthHz, double gainDb,
                    LowShelfPrototype& analog, Layout& digital, Cascade& cascade)
{
    analog.build(order, gainDb);
    BandPassTransform(centre / sampleRate, widthHz / sampleRate, digital, analog);
    // The reference point is placed at whichever end of the spectrum lies farther from the band.
    // Centre 1000/48000 = 0.021 takes angle pi (Nyquist), while 15000/48000 = 0.3125 takes 0 (DC).
    // It is set after the transform, so it is the value setLayout reads.
    digital.setNormal(centre / sampleRate < 0.25 ? 3.141592653589793 : 0.0, 1.0);
    cascade.setLayout(digital);
}

ParamInfo describeLowPassParam(int index)
{
    // Positions in this list are the positions configureFromParams reads: 0 is the sample rate, 1
    // the order, 2 the cutoff.
    static constexpr std::array<ParamBuilder, 3> list{&ParamInfo::makeSampleRate, &ParamInfo::makeOrder,
                                                      &ParamInfo::makeCutoffFrequency};
    return describeFromList(list, index);
}

ParamInfo describeBandPassParam(int index)
{
    // Position 3 is the bandwidth in Hz, read as p[3] by the band-pass design.
    static constexpr std::array<ParamBuilder, 4> list{&ParamInfo::makeSampleRate, &ParamInfo::makeOrder,
                                                      &ParamInfo::makeCenterFrequency, &ParamInfo::makeBandwidthHz};
    return describeFromList(list, index);
}

ParamInfo describeShelfParam(int index)
{
    // Position 3 is the gain in dB, read as p[3] by both shelf designs.
    static constexpr std::array<ParamBuilder, 4> list{&ParamInfo::makeSampleRate, &ParamInfo::makeOrder,
                                                      &ParamInfo::makeCutoffFrequency, &ParamInfo::makeGain};
    return describeFromList(list, index);
}

ParamInfo describeBandShelfParam(int index)
{
    // Five entries, matching BandShelf::NumParams and p[0]..p[4].
    static constexpr std::array<ParamBuilder, 5> list{&ParamInfo::makeSampleRate, &ParamInfo::makeOrder,
                                                      &ParamInfo::makeCenterFrequency, &ParamInfo::makeBandwidthHz,
                                                      &ParamInfo::makeGain};
    return describeFromList(list, index);
}

} // namespace Butterworth
} // namespace Dsp
