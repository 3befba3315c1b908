/*
 * Builds low-frequency test signals and measures how much a rendering holds above a frequency.
 * Each measure high-passes every channel with an eighth-order Butterworth filter from Dsp. It
 * filters from frame 0 rather than from the span's start, then turns a mean square into dB with a
 * floor. HighBandRmsDb centres a 50 ms span on a frame, HighBandRmsDbOver averages over a span,
 * and HighBandPeakRmsDb finds the loudest window within a span.
 */
#include "support/switch_noise.h"

#include <algorithm>
#include <cmath>

#include "Dsp.h"

namespace testkit
{
namespace
{

template <class Design> void FilterInPlace(std::vector<double>& x, double sampleRate, double hz)
{
    // Each call builds a new one-channel filter, so channels and calls share no filter state.
    Dsp::SmoothedFilterDesign<Design, 1, Dsp::DirectFormII> filter(0);
    Dsp::ParamSet params = filter.makeDefaultParams();
    params[0] = sampleRate;
    params[1] = 8.0; // order
    params[2] = hz;
    filter.assignParams(params);
    double* channel[1] = {x.data()};
    filter.filterBlock(static_cast<int>(x.size()), channel);
}

// Per frame, the sum over the channels of the squared audio above fromHz, for frames 0 .. to - 1.
std::vector<double> HighBandSquares(const Planar& audio, double sampleRate, int64_t to, double fromHz)
{
    // A negative `to` gives an empty result.
    std::vector<double> squares(static_cast<std::size_t>(std::max<int64_t>(to, 0)), 0.0);
    for (const auto& channel : audio)
    {
        const int64_t end = std::min<int64_t>(static_cast<int64_t>(channel.size()), to);
        // Only frames before `to` are filtered; a channel shorter than `to` adds nothing to the
        // later squares.
        std::vector<double> high(channel.begin(), channel.begin() + end);
        FilterInPlace<Dsp::Butterworth::Design::HighPass<8>>(high, sampleRate, fromHz);
        for (int64_t i = 0; i < end; ++i)
            squares[static_cast<std::size_t>(i)] +=
                high[static_cast<std::size_t>(i)] * high[static_cast<std::size_t>(i)];
    }
    return squares;
}

// 10 log10 of a mean square; a floor keeps silence finite.
double MeanSquareDb(double meanSquare) { return 10.0 * std::log10(std::max(meanSquare, 1e-30)); }

} // namespace

std::vector<LowSignal> LowSignals(int channels, int frames, double sampleRate)
{
    const std::vector<double> gains{1.0, 0.8};
    std::vector<LowSignal> signals;
    signals.push_back({"two-tone 100 Hz + 1 kHz",
                       ToneMix(sampleRate, {{100.0, 0.5}, {1000.0, 0.4}}, gains).block(channels, 0, frames)});

    Planar noise(static_cast<std::size_t>(channels), std::vector<double>(static_cast<std::size_t>(frames)));
    // A fixed seed makes the noise the same on every run. The state carries on from channel to
    // channel, so the channels differ.
    uint32_t state = 12345u;
    for (int c = 0; c < channels; ++c)
    {
        for (double& s : noise[c])
        {
            state = state * 1664525u + 1013904223u; // uniform in [-1, 1) scaled by the channel's gain
            // Channels past the second reuse the second gain.
            s = gains[std::min<std::size_t>(c, 1)] * (static_cast<double>(state) / 2147483648.0 - 1.0);
        }
        // Filtered after generation, so each channel is noise cut off above 2 kHz.
        FilterInPlace<Dsp::Butterworth::Design::LowPass<8>>(noise[c], sampleRate, 2000.0);
    }
    signals.push_back({"noise low-passed at 2 kHz", std::move(noise)});

    signals.push_back(
        {"mix 100/250/700 Hz",
         ToneMix(sampleRate, {{100.0, 0.3}, {250.0, 0.3}, {700.0, 0.3}}, gains).block(channels, 0, frames)});
    return signals;
}

double HighBandRmsDb(const Planar& audio, double sampleRate, int64_t at, double fromHz)
{
    // Half of 50 ms: at 48000 Hz this is 1200 frames, so the span is at - 1200 .. at + 1199.
    const int64_t half = static_cast<int64_t>(0.025 * sampleRate);
    return HighBandRmsDbOver(audio, sampleRate, at - half, at + half, fromHz);
}

double HighBandRmsDbOver(const Planar& audio, double sampleRate, int64_t from, int64_t to, double fromHz)
{
    // Spans that start before the audio start at frame 0.
    from = std::max<int64_t>(0, from);
    double squares = 0.0;
    int64_t count = 0;
    for (const auto& channel : audio)
    {
        const int64_t end = std::min<int64_t>(static_cast<int64_t>(channel.size()), to);
        std::vector<double> high(channel.begin(), channel.begin() + end);
        FilterInPlace<Dsp::Butterworth::Design::HighPass<8>>(high, sampleRate, fromHz);
        for (int64_t i = from; i < end; ++i)
            squares += high[static_cast<std::size_t>(i)] * high[static_cast<std::size_t>(i)];
        // count adds the frames of every channel, so the result is a mean per sample across
        // channels.
        count += end - from;
    }
    // 10 log10 of the mean square; a floor keeps silence finite.
    return 10.0 * std::log10(std::max(squares / static_cast<double>(std::max<int64_t>(count, 1)), 1e-30));
}

double HighBandPeakRmsDb(const Planar& audio, double sampleRate, int64_t from, int64_t to, double fromHz, int window)
{
    from = std::max<int64_t>(0, from);
    const std::vector<double> squares = HighBandSquares(audio, sampleRate, to, fromHz);
    // A running sum over the last `window` frames, recomputed from scratch each window so that
    // rounding does not build up over a long stretch.
    double largest = 0.0;
    // Windows at from, from + window and so on are summed afresh. Each sum then slides one frame
    // at a time through the next window, so every start from `from` onward is covered.
    for (int64_t start = from; start + window <= static_cast<int64_t>(squares.size()); start += window)
    {
        double sum = 0.0;
        for (int64_t i = start; i < start + window; ++i)
            sum += squares[static_cast<std::size_t>(i)];
        largest = std::max(largest, sum);
        for (int64_t i = start + window;
             i < std::min<int64_t>(start + 2 * window, static_cast<int64_t>(squares.size())); ++i)
        {
            sum += squares[static_cast<std::size_t>(i)] - squares[static_cast<std::size_t>(i - window)];
            largest = std::max(largest, sum);
        }
    }
    // Divides by window frames times channels, giving the mean square per sample of the loudest
    // window. Example: window 480 over 2 channels divides by 960.
    const double count = static_cast<double>(window) * static_cast<double>(std::max<std::size_t>(audio.size(), 1));
    return MeanSquareDb(largest / count);
}

} // namespace testkit
