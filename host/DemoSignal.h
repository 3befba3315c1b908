#pragma once

#include <vector>

// A built-in piece of music-like audio, the same on every run: chords with harmonics, a bass line
// and noise percussion, stereo. Returned interleaved (left, right).
std::vector<double> MakeDemoSignal(int sampleRate, double seconds);
