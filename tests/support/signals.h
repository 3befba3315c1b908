// Deterministic test signals, shared by every test folder.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace testkit
{

// Planar audio: one vector per channel.
using Planar = std::vector<std::vector<double>>;

// A steady sum of sines, each {hz, amplitude} (hz 0 is a constant), on every channel scaled by
// that channel's gain (the last gain repeats for further channels).
// Sample n of the signal: sum of amplitude * sin(2 pi hz n / rate).
class ToneMix
{
  public:
    ToneMix(double sampleRate, std::vector<std::pair<double, double>> partials,
            std::vector<double> channelGains = {1.0});

    // Sample n before the channel gain.
    double sample(int64_t n) const;
    double channelGain(int channel) const;
    // Frames start .. start + frames - 1 on the given number of channels.
    Planar block(int channels, int64_t start, int frames) const;
    // The same into the first `frames` samples of audio's channels, which must hold them (allocates nothing).
    void fill(Planar& audio, int64_t start, int frames) const;

  private:
    double sampleRate;
    std::vector<std::pair<double, double>> partials;
    std::vector<double> gains;
};

// A mix played block after block: each call to next continues where the last one ended.
class ToneSource
{
  public:
    ToneSource(int sampleRate, int channels, std::vector<std::pair<double, double>> partials);
    // The next block, one vector per channel.
    Planar& next(int frames);
    double** pointers() { return channelPointers.data(); }

  private:
    ToneMix mix;
    int64_t position = 0;
    Planar block;
    std::vector<double*> channelPointers;
};

} // namespace testkit
