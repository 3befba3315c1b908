/*
 * Sets up the seven-band chain from the header's constant tables: bands 0 to 5 get the playback
 * kind, Q and centre frequency, and the high-pass at kHighPassBand is set apart and switched on or
 * off by the sign of its frequency. It also derives the gain each band plays with from a learned
 * value, a tilt and an amount.
 */
#include "EqChain.h"

#include <cmath>

namespace EqChain
{
void configure(Chain& chain, int channelCount, int rate, const Gains& gains, double highPassHz)
{
    for (int i = 0; i < kBandCount; ++i)
    {
        eqBand& band = chain[i];
        band.setChannels(channelCount);
        band.setSampleRate(rate);
        band.setFrequency(static_cast<int>(kBandCentreHz[i]));
        band.setGain(gains[i]);
        band.setType(kPlaybackKind[i]);
        band.setQ(kPlaybackQ[i]);
        band.setEnabled(true);
    }
    eqBand& highPass = chain[kHighPassBand];
    highPass.setChannels(channelCount);
    highPass.setType(kindHighPass);
    highPass.setSampleRate(rate);
    highPass.setQ(kHighPassQ);
    setHighPass(chain, highPassHz);
}

void preparePlayback(Chain& chain)
{
    for (eqBand& band : chain)
        band.setStartAtSettings(true);
    chain[kHighPassBand].setFrequencyGlide(true);
}

void setHighPass(Chain& chain, double hz)
{
    eqBand& highPass = chain[kHighPassBand];
    // Zero counts as on, since only a negative frequency disables the band; a fractional frequency
    // is truncated, so 80.7 Hz becomes 80.
    highPass.setEnabled(hz >= 0.0);
    if (hz >= 0.0)
        highPass.setFrequency(static_cast<int>(hz));
}

void applyPlayback(Chain& chain, const Gains& gains)
{
    // The high-pass keeps its kind, Q and frequency; only its state is cleared.
    chain[kHighPassBand].resetState();
    for (int i = 0; i < kBandCount; ++i)
    {
        chain[i].setType(kPlaybackKind[i]);
        chain[i].setQ(kPlaybackQ[i]);
        chain[i].setGain(gains[i]);
        chain[i].resetState();
    }
}

// g = learned + |brightness| x dark tilt (or brightness x bright tilt), times amount when below 1.
double playbackGain(int band, double learned, double tilt, double scale)
{
    // For band 5, learned 2 with tilt -0.5 gives 2 + 0.5 x -9 = -2.5, and scale 0.5 halves that to
    // -1.25; a scale of 1 or more leaves the gain as it is.
    double g = learned;
    if (tilt < 0.0)
        g += std::fabs(tilt) * kDarkTiltDb[band];
    else if (tilt > 0.0)
        g += tilt * kBrightTiltDb[band];
    if (scale < 1.0)
        g = g * scale;
    return g;
}
} // namespace EqChain
