// Listening to a switch between the dry signal and the equaliser: signals with nothing above
// 2 kHz, and the energy above 6 kHz around a frame, where any click of the switch shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/signals.h"

namespace testkit
{

struct LowSignal
{
    std::string name;
    Planar audio;
};

// A 100 Hz + 1 kHz two-tone, white noise through an order-8 Butterworth low-pass at 2 kHz, and a
// 100/250/700 Hz mix; loud enough to learn from, the channels at different levels.
std::vector<LowSignal> LowSignals(int channels, int frames, double sampleRate);

// RMS in dBFS over all channels of the audio above fromHz in the 50 ms centred on frame `at`: the
// audio through an order-8 Butterworth high-pass at fromHz, run from the first frame.
double HighBandRmsDb(const Planar& audio, double sampleRate, int64_t at, double fromHz = 6000.0);
// The same over frames from .. to - 1.
double HighBandRmsDbOver(const Planar& audio, double sampleRate, int64_t from, int64_t to, double fromHz);
// The largest of the same over every stretch of window frames inside from .. to - 1 (one frame apart):
// a short burst shows at its own level instead of averaged away over the whole stretch.
double HighBandPeakRmsDb(const Planar& audio, double sampleRate, int64_t from, int64_t to, double fromHz, int window);

} // namespace testkit
