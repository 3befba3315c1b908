#pragma once

#include "eqBand.h"

#include <array>

// The seven bands the engine plays and measures with, and their set-up. Set-up only: these
// functions act on the chain given, on the caller's thread, and allocate only where a band's
// channel count or sample rate changes.
namespace EqChain
{
constexpr int kBandCount = 6;
constexpr int kHighPassBand = 6;
constexpr int kMaxChannels = 2;

// Bands 0 to 5 and the high-pass, index kHighPassBand.
using Chain = std::array<eqBand, 7>;
using Gains = std::array<double, kBandCount>;

constexpr Gains kBrightTiltDb{-6, -3, 0, 1, 2, 7};
constexpr Gains kDarkTiltDb{2, -2, -4, -4, -6, -9};
constexpr Gains kBandCentreHz{200, 400, 800, 1600, 3200, 6400};

// Playback configuration of bands 0 to 5 and of the high-pass.
constexpr std::array<int, kBandCount> kPlaybackKind{kindLowShelf,  kindBandShelf, kindBandShelf,
                                                    kindBandShelf, kindBandShelf, kindHighShelf};
constexpr Gains kPlaybackQ{0.7, 0.5, 0.5, 0.5, 0.5, 0.7};
constexpr double kHighPassQ = 0.7;

// Builds every band for the rate in the playback configuration and the high-pass as given.
void configure(Chain& chain, int channels, int rate, const Gains& gains, double highPassHz);
// Switches the high-pass off (negative) or on at the frequency.
void setHighPass(Chain& chain, double hz);
// What a chain that plays needs on top of configure: every band starts at its settings after a
// build, and the high-pass glides to a new frequency. (A measuring chain keeps the bands' plain
// behaviour, which the learned values were defined with.)
void preparePlayback(Chain& chain);
// Sets the playback kind, Q and gain of bands 0 to 5 and clears all seven bands' state.
void applyPlayback(Chain& chain, const Gains& gains);
// The gain band i plays with: learned gain, then tilt, then amount.
double playbackGain(int band, double learned, double brightness, double amount);
} // namespace EqChain
