#pragma once

#include "EnvelopeFollower.h"
#include "LoudnessMeter.h"

#include <array>
#include <cstdint>
#include <vector>

// Gain logic of the loudness meters: from a loudness reading it derives the linear gain that
// brings the audio to a target loudness, and can apply that gain, smoothed, to the audio.
// Threads: a meter is used from one thread at a time (the learning meter on the audio thread).
class AutoGainBase
{
  public:
    AutoGainBase(int channels, int sampleRate);
    virtual ~AutoGainBase() = default;
    AutoGainBase(const AutoGainBase&) = delete;
    AutoGainBase& operator=(const AutoGainBase&) = delete;

    // The current reading in LUFS; here the last one taken.
    virtual double loudness();
    // Feeds frames of channelCount non-interleaved channels to the measurement.
    virtual void addFrames(double* const* channels, int frames) = 0;
    // Creates the measurement state for a sample rate.
    virtual void init(int sampleRate) = 0;
    // Throws away everything measured and starts a new measurement.
    virtual void reset() = 0;

    // Gain 1, accepted reading -100, follower cleared, then a new measurement.
    void restart();
    void setTarget(double lufs) { targetLufs = lufs; }
    void setGate(double lufs) { gateLufs = lufs; }
    // Takes a reading and updates the gain from it.
    void updateGain();
    // Feeds a block, updates the gain and, when switched on, applies the smoothed gain in place.
    void process(double* const* channels, int frames);
    // The same for a whole recording (one vector per channel; frame count from channel 0).
    void process(std::vector<std::vector<double>> recording);

    double linearGain() const { return gain; }
    int channels() const { return channelCount; }
    int rate() const { return sampleRate; }

    // Hold mode: every reading at or above the gate updates the gain, except that the first
    // reading within 0.8..1.2 times the accepted one is skipped, once.
    void setHoldMode(bool on) { holdMode = on; }
    bool isHoldMode() const { return holdMode; }
    void setApplyGainToAudio(bool on) { applyGainToAudio = on; }
    bool appliesGainToAudio() const { return applyGainToAudio; }

  protected:
    // The gain update; returns false when the reading was the one skipped by hold mode.
    bool takeReading();

    double targetLufs = -24.0; // every owner sets its own target before the first update
    double lastLoudness = -120.0;
    double gain = 1.0;
    double acceptedLoudness = -100.0;
    double gateLufs = -120.0;
    int32_t channelCount;
    int32_t sampleRate;
    EnvelopeFollower gainFollower;
    bool holdMode = false;
    bool holdSpent = false;
    bool applyGainToAudio = false;
};

// Reads the global integrated loudness of everything fed since the last reset, on the project's
// own LoudnessMeter: its gating blocks go to a store made at construction, so that feeding,
// reading and resetting allocate nothing (the learning meter on the audio thread).
class AutoGainLoudness : public AutoGainBase
{
  public:
    // Allocates the store for maxBlocks gating blocks (throws std::bad_alloc).
    AutoGainLoudness(int channels, int sampleRate, std::size_t maxBlocks);

    // Allocates nothing.
    void addFrames(double* const* channels, int frames) override;
    // Starts the measurement over (the rate is the one given at construction); allocates nothing.
    void init(int sampleRate) override;
    void reset() override;
    // Integrated loudness in LUFS: minus infinity before any block passes the gates.
    double loudness() override;

    // False once the store was full: the readings stop where they were, and are not trusted.
    bool isIntact() const { return meter.isIntact(); }
    std::size_t capacity() const { return meter.capacity(); }

  private:
    LoudnessMeter meter;
    // The reading changes only when a gating block completes; between blocks the last is kept.
    uint64_t readAtBlock = UINT64_MAX;
    double lastReading = -100.0;
};
