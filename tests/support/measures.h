// Measures of rendered audio shared by the tests: pink noise to play, and the level above a
// frequency by a textbook FFT (double precision, independent of the framework's own FFT).
#pragma once

#include <cstddef>
#include <vector>

namespace testkit
{

// Pink noise (-3 dB per octave from 20 Hz up; Paul Kellet's refined filter on uniform white noise),
// scaled so that its largest magnitude is peak.
std::vector<double> pinkNoise(std::size_t n, unsigned seed, double peak);

// Largest magnitude of x[from .. to - 1].
double peakOf(const std::vector<double>& x, std::size_t from, std::size_t to);

// RMS in dBFS of the part of x above fromHz: Hann-windowed frames of 8192 samples, half
// overlapping, each frame's power in the bins at and above fromHz by Parseval (normalised by the
// window's power), averaged over the frames. x holds at least one frame.
double rmsAboveDbfs(const std::vector<double>& x, double sampleRate, double fromHz);

} // namespace testkit
