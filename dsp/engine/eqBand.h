#pragma once

#include "Crossfade.h"
#include "EnvelopeFollower.h"
#include "Filter.h"

#include <cstdint>
#include <memory>
#include <mutex>

// Filter kind of a band: selects the design of its filters.
using BandFilterKind = int;
constexpr BandFilterKind kindLowPass = 0;
constexpr BandFilterKind kindButterworthLowPass = 1;
constexpr BandFilterKind kindHighPass = 2;
constexpr BandFilterKind kindButterworthHighPass = 3;
constexpr BandFilterKind kindBandShelf = 4;
constexpr BandFilterKind kindButterworthBandShelf = 5;
constexpr BandFilterKind kindLowShelf = 6;
constexpr BandFilterKind kindButterworthLowShelf = 7;
constexpr BandFilterKind kindHighShelf = 8;
constexpr BandFilterKind kindButterworthHighShelf = 9;
constexpr BandFilterKind kindBandPass = 10;
constexpr BandFilterKind kindButterworthBandPass = 11;
constexpr BandFilterKind kindBandStop = 12;
constexpr BandFilterKind kindAllPass = 13;
constexpr BandFilterKind kindTilt = 14;
constexpr int kBandKindCount = 15;

// One equaliser band over one or two channels of doubles, processed in place.
// Every kind's filters are built ahead of time, in two sets, so changing the kind, frequency,
// Q or gain never allocates; only the constructor and setSampleRate allocate.
// Frequency and Q reach the filters at once, gain and kind at the start of the next block; the
// filters then glide to them over a tenth of a second (frequency only with setFrequencyGlide; a
// frequency glide wider than kGlideOctaves takes proportionally longer).
// Threads: a band is used by one thread at a time (the engine's playback chain by the audio
// thread, a measuring chain by the analysis worker); its owner hands it over. No operation but
// the filter build takes a lock, so filtering never waits on another band or another instance.
class eqBand
{
  public:
    // Highest frequency handed to a design, as a fraction of the sample rate: 90 % of Nyquist,
    // where every design is still well inside the unit circle. A band centred above acts there.
    static constexpr double kMaxDesignFraction = 0.45;

    // Builds every filter for 44100 Hz and two channels; the band starts disabled.
    eqBand();
    virtual ~eqBand();
    eqBand(const eqBand&) = delete;
    eqBand& operator=(const eqBand&) = delete;

    // Stores the kind (a kind outside 0..14 is ignored); frequency, Q and gain are pushed
    // into its filters at the next block.
    virtual void setType(int kind);
    // Push frequency, Q and gain into the current kind's filters.
    virtual void applyFrequency();
    virtual void applyQ();
    virtual void applyGain();

    // Build and delete every filter object; the build holds the band's own mutex.
    void createFilters();
    void deleteFilters();

    // Rebuilds every filter for the rate (allocates; audio thread at reconfiguration, worker);
    // all values are pushed at the next block.
    void setSampleRate(int hz);
    // Stores the channel count, kept within 1..2; call setSampleRate before the next block.
    void setChannels(int channels);

    // A changed frequency or Q is applied at once.
    void setFrequency(int hz);
    int frequency() const { return frequencyHz; }
    void setQ(double value);
    // -999 when the current design has no Q-like parameter.
    double getQ() const;
    // A changed gain waits for the next block.
    void setGain(double dB);
    // -999 when the current design has no gain.
    double getGain() const;
    void setEnabled(bool on) { enabled = on; }
    bool isEnabled() const { return enabled; }
    int getType() const { return kind; }

    // Replaces every sample of the channels that is not finite (NaN or infinite) with 0, so that
    // filters fed the channels never hold one in their state; returns how many it replaced. A block
    // of finite samples is only read. Allocates nothing, takes no lock; any thread.
    static int silenceNonFinite(double* const* channels, int count, int frames);

    // Clears the signal history of the current kind's primary filters.
    void resetState();
    // Filters frames samples of each channel in place; allocates nothing and takes no lock.
    void process(double* const* channels, int frames);

    // For a block that the engine runs through its bands as one series of sections: a stereo band that only
    // filters (not dynamic, not mid/side, not a tilt) applies its pending changes as process()
    // would and gives its two channels' steady sections (Join). Skip: bypassed or disabled, it
    // takes no part. Refuse: it cannot join this block, and process() must filter it (changes
    // already applied are not applied again). Audio thread.
    enum class SeriesRole
    {
        Join,
        Skip,
        Refuse
    };
    SeriesRole joinSeries(Dsp::Filter::SteadySection& left, Dsp::Filter::SteadySection& right);
    // After the series: as after process(), a channel whose last output is not finite has its
    // filter's state cleared.
    void endSeriesBlock(const double (&last)[2], int frames);
    // Magnitude of the band's response at hz (pending changes are pushed first).
    double magnitudeAt(double hz);

    // Playback smoothing, off after construction; both survive a rebuild.
    // Start at settings: the values pushed into a band that has filtered no audio since its build
    // take effect at once, so its first sample plays them instead of a glide from the designs'
    // defaults; once it has filtered audio, changes glide as always.
    void setStartAtSettings(bool on) { startAtSettings = on; }
    bool startsAtSettings() const { return startAtSettings; }
    // The widest frequency glide that takes a tenth of a second: a glide that ends abruptly at a
    // higher speed leaves an audible tick on low tones under a high-pass.
    static constexpr double kGlideOctaves = 4.0;
    // Frequency glide: a new frequency glides (on a logarithmic scale, over the filters' transition)
    // instead of taking effect at the next sample. RBJ designs only; a Butterworth order never glides.
    void setFrequencyGlide(bool on);
    bool glidesFrequency() const { return frequencyGlide; }

    // Switch-in: a band enabled while audio plays (audio went past it disabled or bypassed since
    // it last filtered, or since its build) clears its filters' history and fades from its input
    // to its filtered signal with a raised cosine over kSwitchInSeconds; with frequency glide, its
    // frequency glides there from kSwitchInHz (or from its own frequency, where that is lower).
    static constexpr double kSwitchInSeconds = Crossfade::kSeconds;
    static constexpr double kSwitchInHz = 20.0;

    // Butterworth order of every primary filter that has one (kept within 1..8).
    void setOrder(int n);
    void setSecondSet(bool on);
    bool usesSecondSet() const { return useSecondSet; }
    void setDynamic(bool on) { dynamic = on; }
    bool isDynamic() const { return dynamic; }
    void setSaturation(bool on) { saturate = on; }
    bool isSaturating() const { return saturate; }
    void setDrive(double value) { drive = value; }
    void setBypass(bool on) { bypassed = on; }
    bool isBypassed() const { return bypassed; }
    // 0 left and right, 1 mid only, 2 side only (stereo); other values act as 0.
    void setRouting(int value) { routing = value; }
    int getRouting() const { return routing; }

  private:
    friend struct eqBandProbe; // read-only inspection in the tests

    static constexpr int kMaxChannels = 2;

    double designFrequency(double hz) const;
    double pushQ(Dsp::Filter& filter, double value);
    Dsp::Filter& filterForBlock(int channel) const;
    // Pushes the changes that wait for the next block into the filters.
    void applyPending();
    double tiltGain() const;
    void markAllPending();
    void applyOrder(int n, int channels);
    // Before the first audio after a build, with startAtSettings: every filter ends its transition.
    void settleIfFresh();
    // Starts the switch-in (see kSwitchInSeconds).
    void startSwitchIn();
    // The filtering of process(), once pending changes are applied.
    void filterInPlace(double* const* channels, int frames);
    // f on every filter object of channel c: both sets of every kind, then the two extra filters.
    template <class F> void forEachFilter(int c, F&& f)
    {
        for (int k = 0; k < kBandKindCount; ++k)
        {
            f(*primaryFilters[k][c]);
            f(*secondFilters[k][c]);
        }
        f(*extraHighPass[c]);
        f(*extraLowPass[c]);
    }

    int32_t sampleRate = 44100;
    int32_t channelCount = 2;
    bool frequencyPending = false;
    bool qPending = false;
    bool gainPending = false;
    int32_t frequencyHz = 1000;
    int32_t order = 4;
    double gainDb = 0.0;
    double q = 0.707;
    int32_t routing = 0;
    int32_t kind = kindBandShelf;
    bool enabled = false;
    bool saturate = false;
    bool dynamic = false;
    bool bypassed = false;
    bool useSecondSet = false;
    bool startAtSettings = false;
    bool frequencyGlide = false;
    bool heardAudio = false;   // a block of at least one frame was filtered since the build
    bool passedAudio = false;  // audio went past the band, disabled or bypassed, since it last filtered
    Crossfade switchIn{44100}; // from the input (dry) to the filtered signal; at its end when none runs
    double drive = 1.0;
    double randomOffset[kMaxChannels] = {0.0, 0.0};
    double envelopePeak[kMaxChannels] = {0.0, 0.0};
    EnvelopeFollower followers[kMaxChannels];
    std::unique_ptr<Dsp::Filter> primaryFilters[kBandKindCount][kMaxChannels];
    std::unique_ptr<Dsp::Filter> secondFilters[kBandKindCount][kMaxChannels];
    std::unique_ptr<Dsp::Filter> extraHighPass[kMaxChannels];
    std::unique_ptr<Dsp::Filter> extraLowPass[kMaxChannels];
    std::mutex bandMutex;
};
