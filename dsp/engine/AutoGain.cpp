/*
 * Feeds audio to a loudness measure through the subclass's addFrames, takes a reading through the
 * virtual loudness(), turns an accepted reading into a linear gain toward targetLufs, and ramps
 * that gain onto the samples. The ramp uses an envelope follower whose state carries over from one
 * block to the next. AutoGainLoudness supplies the measure: it wraps a meter and rereads the
 * integrated value only when a block has been completed. restart() clears the gain and the
 * follower before the subclass resets its meter.
 */
#include "AutoGain.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// ln(10) / 20: exp(dB x this) = 10^(dB / 20).
constexpr double kDbToLog = 0.1151292546497;
// Largest boost the gain takes, dB.
constexpr double kMaxBoostDb = 30.0;
} // namespace

AutoGainBase::AutoGainBase(int channels, int rate) : channelCount(channels), sampleRate(rate)
{
    gainFollower.sampleRate = rate;
    // 600 ms time constant for the gain applied to the audio.
    gainFollower.riseCoeff = std::exp(-1.0 / (rate * 0.6));
    gainFollower.fallCoeff = gainFollower.riseCoeff;
}

double AutoGainBase::loudness() { return lastLoudness; }

void AutoGainBase::restart()
{
    gain = 1.0;
    // Starting at -100 means the first real reading above it counts as louder and is accepted.
    acceptedLoudness = -100.0;
    gainFollower.clear();
    reset();
}

bool AutoGainBase::takeReading()
{
    const double reading = loudness();
    lastLoudness = reading;
    // Inside the hold window, the first reading within 20% of the accepted one (for example -22
    // against -20, a ratio of 1.1) returns false once and skips the gain for that block. Outside
    // hold mode, a reading no louder than the accepted one keeps the gain. Otherwise a reading at
    // or above the gate sets the gain to 10^(min(target - reading, 30) / 20); with a target of -24
    // and a reading of -30, that is 6 dB, about 1.995.
    const double ratio = reading / acceptedLoudness;
    const bool inHoldWindow = holdMode && ratio > 0.8 && ratio < 1.2;
    if (inHoldWindow && !holdSpent)
    {
        holdSpent = true;
        return false;
    }
    if (!holdMode && !(reading > acceptedLoudness))
        return true;
    if (reading >= gateLufs)
    {
        acceptedLoudness = reading;
        const double change = targetLufs - reading;
        gain = std::exp(std::min(change, kMaxBoostDb) * kDbToLog);
    }
    return true;
}

void AutoGainBase::updateGain() { takeReading(); }

void AutoGainBase::process(double* const* channels, int frames)
{
    addFrames(channels, frames);
    if (!takeReading() || !applyGainToAudio)
        return;
    // The follower runs on a local copy, and its state is stored back only after the whole block
    // has been scaled.
    EnvelopeFollower follower = gainFollower;
    const double target = std::abs(gain);
    for (int i = 0; i < frames; ++i)
    {
        const double g = follower.step(target);
        for (int c = 0; c < channelCount; ++c)
            channels[c][i] *= g;
    }
    gainFollower = follower;
}

// The recording is taken by value, so the gain scales this function's own vectors; the frame count
// comes from the first channel.
void AutoGainBase::process(std::vector<std::vector<double>> recording)
{
    if (recording.empty())
        return;
    std::vector<double*> channels;
    channels.reserve(recording.size());
    for (auto& channel : recording)
        channels.push_back(channel.data());
    process(channels.data(), static_cast<int>(recording.front().size()));
}

AutoGainLoudness::AutoGainLoudness(int channels, int rate, std::size_t maxBlocks)
    : AutoGainBase(channels, rate), meter(channels, rate, maxBlocks)
{}

void AutoGainLoudness::addFrames(double* const* channels, int frames) { meter.addFrames(channels, frames); }

void AutoGainLoudness::init(int) { reset(); }

void AutoGainLoudness::reset()
{
    meter.restart();
    // The sentinel makes the next loudness() call read the meter instead of returning a stale
    // cached value.
    readAtBlock = UINT64_MAX;
}

double AutoGainLoudness::loudness()
{
    // The integrated value is recomputed only after a new block has been completed; calls in
    // between return the cached reading.
    if (meter.blocksCompleted() != readAtBlock)
    {
        lastReading = meter.integrated();
        readAtBlock = meter.blocksCompleted();
    }
    return lastReading;
}
