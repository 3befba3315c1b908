/*
 * Implements the test signals. ToneMix computes each sample directly from its index, so any block
 * can be made on its own. ToneSource keeps a running position and reuses its own buffers to play a
 * mix block after block.
 */
#include "support/signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace testkit
{

ToneMix::ToneMix(double rate, std::vector<std::pair<double, double>> parts, std::vector<double> channelGains)
    : sampleRate(rate), partials(std::move(parts)), gains(std::move(channelGains))
{
    // An empty gain list becomes {1.0}, so channelGain always has a last gain to repeat.
    if (gains.empty())
        gains.push_back(1.0);
}

double ToneMix::sample(int64_t n) const
{
    const double at = static_cast<double>(n);
    double s = 0.0;
    for (const auto& [hz, amplitude] : partials)
        s += hz == 0.0 ? amplitude : amplitude * std::sin(2.0 * std::numbers::pi * hz * at / sampleRate);
    return s;
}

double ToneMix::channelGain(int channel) const
{
    // Example with gains {1.0, 0.8}: channel 0 gets 1.0, and channels 1 and up get 0.8.
    return gains[std::min(static_cast<std::size_t>(channel), gains.size() - 1)];
}

Planar ToneMix::block(int channels, int64_t start, int frames) const
{
    Planar audio(static_cast<std::size_t>(channels), std::vector<double>(static_cast<std::size_t>(frames)));
    fill(audio, start, frames);
    return audio;
}

void ToneMix::fill(Planar& audio, int64_t start, int frames) const
{
    for (int i = 0; i < frames; ++i)
    {
        const double s = sample(start + i);
        for (std::size_t c = 0; c < audio.size(); ++c)
            audio[c][static_cast<std::size_t>(i)] = channelGain(static_cast<int>(c)) * s;
    }
}

ToneSource::ToneSource(int sampleRate, int channels, std::vector<std::pair<double, double>> partials)
    : mix(sampleRate, std::move(partials)), block(static_cast<std::size_t>(channels)),
      channelPointers(static_cast<std::size_t>(channels))
{}

Planar& ToneSource::next(int frames)
{
    for (std::size_t c = 0; c < block.size(); ++c)
    {
        // Once blocks of this size have been made, resize reuses capacity. The pointers are
        // refreshed because a larger resize may reallocate.
        block[c].resize(static_cast<std::size_t>(frames));
        channelPointers[c] = block[c].data();
    }
    // Every channel gets the mix's default gain of 1.0.
    mix.fill(block, position, frames);
    position += frames;
    return block;
}

} // namespace testkit
