#pragma once

// The loudness meters on libebur128 that the project's own LoudnessMeter replaced: kept for the
// tests and the benchmarks as the reference it is held to.

#include "AutoGain.h"

#include <ebur128.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

// EBU R128 measurement on libebur128: one state for all channels, or one mono state per
// channel. A state the library cannot create (rate below 16 Hz, no channels, too many) is
// left empty: feeding it does nothing and reading it gives -100.
class AutoGainLUFS : public AutoGainBase
{
  public:
    static constexpr int kMaxStates = 7;

    // Creates the library states with the given libebur128 mode flags.
    AutoGainLUFS(int channels, int sampleRate, int ebur128Mode);
    ~AutoGainLUFS() override;

    // Feeds whole blocks to the library, with meterMutex held once for the call; allocates nothing.
    void addFrames(double* const* channels, int frames) override;
    void init(int sampleRate) override;
    void reset() override;

    // One mono state per channel (at most kMaxStates) instead of one for all; rebuilds the states.
    void setOneStatePerChannel(bool on);
    bool hasOneStatePerChannel() const { return oneStatePerChannel; }

    // False for good once the library could not create a state for a valid channel count and
    // rate, refused frames or failed a reading (out of memory): its readings are not trusted.
    bool isIntact() const { return intact; }

  protected:
    void destroyStates();

    // Serialises feeding and resetting the library states.
    std::mutex meterMutex;
    int32_t ebur128Mode;
    std::array<ebur128_state*, kMaxStates> states{};
    bool oneStatePerChannel = false;
    // Frames fed to the states since they were created.
    uint64_t framesFed = 0;
    // Gating steps completed at the last library reading; cleared with every new state.
    uint64_t readAtStep = UINT64_MAX;
    bool intact = true;

  private:
    // Interleaving buffer for the shared state, sized once at construction.
    std::vector<double> interleaved;
};

// Reads the global integrated loudness (EBU R128, gated) of everything fed since the last reset.
class AutoGainLUFSIntegrated : public AutoGainLUFS
{
  public:
    AutoGainLUFSIntegrated(int channels, int sampleRate);

    // Integrated loudness in LUFS: minus infinity before any block passes the gates, -100 when
    // the library cannot be read. Per-channel mode: the loudest channel + 3, at least -100.
    double loudness() override;

  private:
    double readLibrary();

    std::array<double, kMaxStates> channelLoudness{};
    // The integrated reading changes only when a 100 ms gating step completes; between steps
    // the last library reading is returned, so a reading costs the same however long the pass.
    double lastReading = -100.0;
};
