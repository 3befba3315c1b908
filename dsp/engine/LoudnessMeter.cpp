/*
 * Measures gated integrated loudness. Each channel runs through one fourth-order recursion in
 * addChannel, made from the shelf and high-pass sections multiplied together, and the squares of
 * its output are summed per sub-block of step frames. From the fourth sub-block on, each completed
 * sub-block closes a block of the last four. If that block's weighted mean square passes the
 * absolute gate, it goes into a store that is allocated at construction or grown by reserve.
 * integrated() applies the relative gate over the stored energies and converts their mean to LUFS;
 * a full store clears intact and drops the block.
 */
#include "LoudnessMeter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace
{
// Loudness of a mean square: -0.691 + 10 log10(energy).
double energyToLoudness(double energy) { return 10.0 * (std::log(energy) / std::log(10.0)) - 0.691; }

// Energy of the absolute gate, -70 LUFS.
const double kAbsoluteGateEnergy = std::pow(10.0, (-70.0 + 0.691) / 10.0);
// The relative gate, -10 LU, as a factor on energy.
constexpr double kRelativeGateFactor = 0.1;

// Weight of a channel by position: left, right and centre 1, surrounds 1.41 (positions 3 and 4
// of five channels, 4 and 5 of six or more), the low-frequency channel (3 of four or more) and
// any channel past six 0.
double channelWeight(int channel, int channels)
{
    if (channel < 3)
        return 1.0;
    if (channels == 5)
        return 1.41;
    return channel == 4 || channel == 5 ? 1.41 : 0.0;
}
} // namespace

// The array gets at least one element, but storeCapacity keeps maxBlocks, so with 0 the first
// block above the gate marks the meter not intact.
LoudnessMeter::LoudnessMeter(int channels, int sampleRate, std::size_t maxBlocks)
    : channelCount(std::clamp(channels, 0, kMaxChannels)), store(new double[std::max<std::size_t>(maxBlocks, 1)]),
      storeCapacity(maxBlocks)
{
    // Below 16 Hz the meter keeps no channels and so no step: no filter is built, and addFrames
    // and integrated measure nothing. Weights are chosen by the channel count as given, not the
    // clamped one.
    if (sampleRate < 16)
        channelCount = 0;
    for (int c = 0; c < channelCount; ++c)
        weight[c] = channelWeight(c, channels);
    step = channelCount > 0 ? stepFrames(sampleRate) : 0;
    if (step == 0)
        return;

    const double rate = sampleRate;
    // High shelf: f0 1681.97 Hz, +4 dB, Q 0.7072 (bilinear, prewarped).
    double f0 = 1681.974450955533, G = 3.999843853973347, Q = 0.7071752369554196;
    double K = std::tan(std::numbers::pi * f0 / rate);
    const double Vh = std::pow(10.0, G / 20.0);
    const double Vb = std::pow(Vh, 0.4996667741545416);
    double a0 = 1.0 + K / Q + K * K;
    const std::array<double, 3> pb{(Vh + Vb * K / Q + K * K) / a0, 2.0 * (K * K - Vh) / a0,
                                   (Vh - Vb * K / Q + K * K) / a0};
    const std::array<double, 3> pa{1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0};
    // High-pass: f0 38.14 Hz, Q 0.5003.
    f0 = 38.13547087602444;
    Q = 0.5003270373238773;
    K = std::tan(std::numbers::pi * f0 / rate);
    a0 = 1.0 + K / Q + K * K;
    const std::array<double, 3> rb{1.0, -2.0, 1.0};
    const std::array<double, 3> ra{1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0};
    // The product of the two sections' polynomials.
    b = {pb[0] * rb[0], pb[0] * rb[1] + pb[1] * rb[0], pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0],
         pb[1] * rb[2] + pb[2] * rb[1], pb[2] * rb[2]};
    a = {pa[0] * ra[0], pa[0] * ra[1] + pa[1] * ra[0], pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0],
         pa[1] * ra[2] + pa[2] * ra[1], pa[2] * ra[2]};
}

std::size_t LoudnessMeter::blocksFor(int64_t frames, int sampleRate)
{
    const int64_t s = stepFrames(sampleRate);
    if (s <= 0 || frames < 4 * s)
        return 0;
    // Blocks of four sub-blocks advance one sub-block at a time, so 10 steps' worth of frames
    // gives (10 - 4) + 1 = 7 blocks.
    return static_cast<std::size_t>((frames - 4 * s) / s + 1);
}

void LoudnessMeter::restart()
{
    for (auto& v : state)
        v.fill(0.0);
    partial.fill(0.0);
    for (auto& e : ended)
        e.fill(0.0);
    filled = 0;
    subBlocksDone = 0;
    blocksDone = 0;
    stored = 0;
    storedSum = 0.0;
    intact = true;
}

void LoudnessMeter::reserve(std::size_t maxBlocks)
{
    if (maxBlocks <= storeCapacity)
        return;
    std::unique_ptr<double[]> larger(new double[maxBlocks]);
    std::copy_n(store.get(), stored, larger.get());
    store = std::move(larger);
    storeCapacity = maxBlocks;
}

void LoudnessMeter::addFrames(const double* const* channels, int frames)
{
    // Two channels go through addStereo with no extra filtering; only other channel counts use the
    // loop below.
    if (channelCount == 2)
    {
        const auto same = [](Lanes x) { return x; };
        return addStereo(channels[0], channels[1], frames, same);
    }
    if (step == 0 || !intact)
        return;
    int done = 0;
    while (done < frames)
    {
        // A call can end partway through a sub-block; filled carries the position over to the next
        // call.
        const int n = std::min(frames - done, step - filled);
        for (int c = 0; c < channelCount; ++c)
            addChannel(c, channels[c] + done, n);
        filled += n;
        done += n;
        if (filled == step)
        {
            endSubBlock();
            if (!intact)
                return;
        }
    }
}

void LoudnessMeter::addChannel(int c, const double* x, int n)
{
    // v0 = x - a1 v1 - .. - a4 v4; y = b0 v0 + .. + b4 v4 (direct form II, left to right).
    double v1 = state[c][1], v2 = state[c][2], v3 = state[c][3], v4 = state[c][4];
    double sum = partial[c];
    for (int i = 0; i < n; ++i)
    {
        const double v0 = x[i] - a[1] * v1 - a[2] * v2 - a[3] * v3 - a[4] * v4;
        const double y = b[0] * v0 + b[1] * v1 + b[2] * v2 + b[3] * v3 + b[4] * v4;
        v4 = v3;
        v3 = v2;
        v2 = v1;
        v1 = v0;
        sum += y * y;
    }
    state[c] = {0.0, v1, v2, v3, v4};
    partial[c] = sum;
    // Small state values left by a decaying signal become exact zeros instead of staying
    // subnormal.
    flushDenormals(c);
}

void LoudnessMeter::flushDenormals(int c)
{
    for (double& v : state[c])
        if (std::fabs(v) < DBL_MIN)
            v = 0.0;
}

void LoudnessMeter::endSubBlock()
{
    ++subBlocksDone;
    // The first three sub-blocks only fill the history; from the fourth on, each sub-block closes
    // a block that overlaps the previous one by three sub-blocks.
    if (subBlocksDone >= 4)
    {
        // Mean square of the last four sub-blocks: sum over channels of weight x sum / frames.
        double energy = 0.0;
        for (int c = 0; c < channelCount; ++c)
            if (weight[c] != 0.0)
            {
                double channelSum = ((ended[c][0] + ended[c][1]) + ended[c][2]) + partial[c];
                if (weight[c] != 1.0)
                    channelSum *= weight[c];
                energy += channelSum;
            }
        energy /= static_cast<double>(4 * step);
        ++blocksDone;
        // Blocks under the -70 LUFS energy count in blocksDone but are not stored.
        if (energy >= kAbsoluteGateEnergy)
        {
            if (stored == storeCapacity)
            {
                // This returns before the history shift and the reset of filled; for input other
                // than stereo, addFrames then returns at once on every later call.
                intact = false;
                return;
            }
            store[stored++] = energy;
            storedSum += energy;
        }
    }
    for (int c = 0; c < channelCount; ++c)
    {
        ended[c] = {ended[c][1], ended[c][2], partial[c]};
        partial[c] = 0.0;
    }
    filled = 0;
}

double LoudnessMeter::integrated() const
{
    if (stored == 0)
        return -std::numeric_limits<double>::infinity();
    // The relative gate sits at a tenth of the mean stored energy: energies 1.0 and 0.01 give a
    // mean of 0.505 and a threshold of 0.0505, so only the first is kept and the result is 10
    // log10(1) - 0.691 = -0.691 LUFS.
    const double threshold = storedSum / static_cast<double>(stored) * kRelativeGateFactor;
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < stored; ++i)
        if (store[i] >= threshold)
        {
            sum += store[i];
            ++count;
        }
    if (count == 0)
        return -std::numeric_limits<double>::infinity();
    return energyToLoudness(sum / static_cast<double>(count));
}
