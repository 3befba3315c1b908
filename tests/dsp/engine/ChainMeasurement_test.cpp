// The one-loop chain measurement against the plain path it replaces: each band's process() on a
// copy of every chunk, then libebur128. Same reading (to 1e-9 relative), and the same band state
// afterwards (bit for bit), through transitions, a switched-off high-pass, one channel and short
// recordings.

#include "ChainMeasurement.h"
#include "Recording.h"
#include "eqBand.h"
#include "support/library_meters.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
using Chain = std::array<eqBand, 7>;
constexpr std::array<int, 6> kKind{kindLowShelf,  kindBandShelf, kindBandShelf,
                                   kindBandShelf, kindBandShelf, kindHighShelf};
constexpr std::array<double, 6> kQ{0.7, 0.5, 0.5, 0.5, 0.5, 0.7};
constexpr std::array<int, 6> kIsolating{kindLowPass,  kindBandPass, kindBandPass,
                                        kindBandPass, kindBandPass, kindHighPass};

// A measuring chain as the analysis builds it: shelves at 200 Hz .. 6.4 kHz, a high-pass (off when
// negative), band `isolated` turned into its isolating filter.
void build(Chain& chain, int channels, int rate, double highPassHz, const std::array<double, 6>& gains, int isolated)
{
    for (int i = 0; i < 6; ++i)
    {
        chain[i].setChannels(channels);
        chain[i].setSampleRate(rate);
        chain[i].setFrequency(200 << i);
        chain[i].setGain(gains[i]);
        chain[i].setType(i == isolated ? kIsolating[i] : kKind[i]);
        chain[i].setQ(kQ[i]);
        chain[i].setEnabled(true);
    }
    eqBand& hp = chain[6];
    hp.setChannels(channels);
    hp.setType(kindHighPass);
    hp.setSampleRate(rate);
    hp.setQ(0.7);
    hp.setEnabled(highPassHz >= 0.0);
    hp.setFrequency(static_cast<int>(std::max(highPassHz, 0.0)));
}

std::array<eqBand*, 7> order(Chain& chain)
{
    return {&chain[6], &chain[0], &chain[1], &chain[2], &chain[3], &chain[4], &chain[5]};
}

// The plain path: a copy of each chunk through every band's process(), then libebur128.
double plainMeasure(const Recording& recording, int rate, Chain& chain)
{
    const int channels = recording.channels();
    AutoGainLUFSIntegrated meter(channels, rate);
    std::vector<std::vector<double>> copy(channels, std::vector<double>(recording.chunkFrames()));
    std::vector<double*> io;
    for (auto& c : copy)
        io.push_back(c.data());
    for (std::size_t chunk = 0; chunk < recording.chunkCount(); ++chunk)
    {
        const int n = recording.framesIn(chunk);
        for (int c = 0; c < channels; ++c)
            std::copy_n(recording.channelData(chunk, c), n, io[c]);
        for (eqBand* band : order(chain))
            band->process(io.data(), n);
        meter.addFrames(io.data(), n);
    }
    return meter.loudness();
}

TEST(ChainMeasurement, ReadsAndLeavesTheChainAsThePlainPathDoes)
{
    const struct
    {
        const char* what;
        int channels;
        int rate;
        double seconds;
        double highPassHz;
        std::array<double, 6> gains;
        int isolated;
    } cases[] = {
        {"stereo, every band gliding to its gain", 2, 48000, 6.0, 88.0, {3, -4, 0, 2.5, -1, 6}, 2},
        {"stereo, high-pass off, isolating low-pass", 2, 44100, 5.0, -1.0, {0, 0, 0, 0, 0, 0}, 0},
        {"stereo at 96 kHz, isolating high-pass", 2, 96000, 3.0, 30.0, {-2, 1, 4, -3, 0, 0}, 5},
        {"one channel", 1, 48000, 4.0, 120.0, {1, 2, 3, -1, -2, -3}, 3},
        {"shorter than a chunk", 2, 48000, 0.05, 40.0, {1, 0, 0, 0, 0, 0}, 1},
        {"shorter than the transitions", 2, 48000, 0.6, 40.0, {5, 5, 5, 5, 5, 5}, 4},
    };
    for (const auto& c : cases)
    {
        std::mt19937 random(c.rate + c.channels);
        std::normal_distribution<double> noise;
        Recording recording;
        recording.start(c.channels, std::size_t{64} << 20);
        const int frames = static_cast<int>(c.seconds * c.rate);
        std::vector<std::vector<double>> block(c.channels, std::vector<double>(1000));
        for (int done = 0; done < frames; done += 1000)
        {
            // Pink-ish noise with level changes and a low tone the high-pass works on.
            const double level = 0.05 * (1 + (done / c.rate) % 3);
            std::vector<const double*> p;
            for (int ch = 0; ch < c.channels; ++ch)
            {
                for (int i = 0; i < 1000; ++i)
                    block[ch][i] = level * (noise(random) + std::sin(0.01 * (done + i) * (ch + 1)));
                p.push_back(block[ch].data());
            }
            recording.append(p.data(), std::min(1000, frames - done));
        }

        Chain fast, plain;
        build(fast, c.channels, c.rate, c.highPassHz, c.gains, c.isolated);
        build(plain, c.channels, c.rate, c.highPassHz, c.gains, c.isolated);
        ChainMeasurement measurement(c.channels, recording.chunkFrames());
        const std::atomic<bool> stop{false};
        const auto bands = order(fast);
        const double reading = measurement.measure(recording, c.rate, bands, stop);
        const double expected = plainMeasure(recording, c.rate, plain);
        if (std::isinf(expected))
            EXPECT_EQ(reading, expected) << c.what;
        else
            EXPECT_NEAR(reading, expected, 1e-9 * std::fabs(expected)) << c.what;

        // Both chains continue alike: the same samples from the same next block.
        std::vector<std::vector<double>> a(c.channels, std::vector<double>(777)), b;
        for (auto& ch : a)
            for (double& x : ch)
                x = 0.1 * noise(random);
        b = a;
        std::vector<double*> pa, pb;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            pa.push_back(a[ch].data());
            pb.push_back(b[ch].data());
        }
        for (eqBand* band : order(fast))
            band->process(pa.data(), 777);
        for (eqBand* band : order(plain))
            band->process(pb.data(), 777);
        EXPECT_EQ(a, b) << c.what;
    }
}

// A stop request ends the measurement at the next chunk: what it returns is of the chunks done.
TEST(ChainMeasurement, StopsBeforeTheNextChunk)
{
    Recording recording;
    recording.start(2, std::size_t{64} << 20);
    std::vector<double> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.1 * std::sin(0.05 * double(i));
    const double* p[2] = {tone.data(), tone.data()};
    recording.append(p, 48000);
    Chain chain;
    build(chain, 2, 48000, 30.0, {}, 1);
    ChainMeasurement measurement(2, recording.chunkFrames());
    const std::atomic<bool> stop{true};
    EXPECT_EQ(measurement.measure(recording, 48000, order(chain), stop), -std::numeric_limits<double>::infinity());
}

} // namespace
