/*
 * Implements one equaliser band with two channel slots. Each slot holds one filter per kind in a
 * primary and a second design set, plus a high-pass and a low-pass used by the tilt. Setters store
 * values and set pending flags. applyPending(), reached from process(), joinSeries() and
 * magnitudeAt(), writes those values into the current kind's filters. process() runs the per-block
 * dynamic modulation, a fade back in after a bypassed stretch, and filterInPlace(), which does
 * mid/side, paired filtering, tilt scaling and soft clipping. joinSeries() lets the engine run the
 * band's steady section in a series instead of calling process().
 */
#include "eqBand.h"

#include "Dsp.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

namespace
{
namespace RBJ = Dsp::RBJ::Design;
namespace BW = Dsp::Butterworth::Design;

using FilterPtr = std::unique_ptr<Dsp::Filter>;
using FilterFactory = FilterPtr (*)(int rampLength);

// rampLength is in samples; each filter smooths its parameter changes over it, gliding within
// kGlideOctaves.
template <class Design> FilterPtr makeFilter(int rampLength)
{
    return std::make_unique<Dsp::SmoothedFilterDesign<Design, 1, Dsp::DirectFormII>>(rampLength, eqBand::kGlideOctaves);
}

constexpr int kOrder = 8; // the Butterworth designs hold orders 1..8

// Designs of each kind: the primary set, and the second set that passes the shelved or
// peaked region, or what the primary design removes.
constexpr FilterFactory kPrimaryDesigns[kBandKindCount] = {
    makeFilter<RBJ::LowPass>,          makeFilter<BW::LowPass<kOrder>>,  makeFilter<RBJ::HighPass>,
    makeFilter<BW::HighPass<kOrder>>,  makeFilter<RBJ::BandShelf>,       makeFilter<BW::BandShelf<kOrder>>,
    makeFilter<RBJ::LowShelf>,         makeFilter<BW::LowShelf<kOrder>>, makeFilter<RBJ::HighShelf>,
    makeFilter<BW::HighShelf<kOrder>>, makeFilter<RBJ::BandPass2>,       makeFilter<BW::BandPass<kOrder>>,
    makeFilter<RBJ::BandStop>,         makeFilter<RBJ::AllPass>,         makeFilter<RBJ::HighShelf>,
};
// Indexed by kind like the primary table; for the tilt, filterForBlock() uses the extra filters in
// place of this set.
constexpr FilterFactory kSecondDesigns[kBandKindCount] = {
    makeFilter<RBJ::HighPass>,        makeFilter<BW::HighPass<kOrder>>, makeFilter<RBJ::LowPass>,
    makeFilter<BW::LowPass<kOrder>>,  makeFilter<RBJ::BandPass2>,       makeFilter<BW::BandPass<kOrder>>,
    makeFilter<RBJ::LowPass>,         makeFilter<BW::LowPass<kOrder>>,  makeFilter<RBJ::HighPass>,
    makeFilter<BW::HighPass<kOrder>>, makeFilter<RBJ::BandStop>,        makeFilter<BW::BandPass<kOrder>>,
    makeFilter<RBJ::BandPass2>,       makeFilter<RBJ::AllPass>,         makeFilter<RBJ::HighShelf>,
};

// ln(10) / 20: exp(dB x this) = 10^(dB / 20).
constexpr double kDbToLog = 0.1151292546497;
// Centre of the tilt (kind 14) and the Q of its filters.
constexpr double kTiltHz = 700.0;
constexpr double kTiltQ = 0.7;
// findParamIndex() returns a negative index when the design lacks the parameter.
bool hasParam(const Dsp::Filter& filter, int id) { return filter.findParamIndex(id) >= 0; }

// In the design tables, the odd kinds up to the Butterworth band-pass are the Butterworth designs.
bool isButterworth(int kind) { return kind % 2 == 1 && kind <= kindButterworthBandPass; }

// Bandwidth in octaves from Q: log2(1 + 1/(2 w^2) + sqrt(1/(2 w^2))).
double octavesFromQ(double w)
{
    // s reduces to sqrt(a / 2) and t to a / 2 + 1. Example: w = 1 gives log2(0.7071 + 1.5), about
    // 1.14 octaves; dividing by ln 2 turns ln into log2.
    const double a = 1.0 / (w * w);
    const double s = std::sqrt(((a + 2.0) + (a + 2.0)) * 0.25 - 1.0);
    const double t = 1.0 / ((w + w) * w) + 1.0;
    return std::log(s + t) / 0.6931471805599453;
}

// Butterworth order from Q: the nearest integer (halves away from zero), within 1..8.
double orderFromQ(double value)
{
    const double n = std::round(value);
    // The negated test also catches NaN, so NaN and anything below 1 give order 1. Example: 2.5
    // gives 3, 0.4 gives 1 and 12 gives 8.
    if (!(n >= 1.0))
        return 1.0;
    return std::min(n, double(kOrder));
}

// Random offset in 0..5 for the dynamic mode: splitmix64 on one atomic counter, safe when
// bands on several threads build at once, and free of locks and system calls.
double drawRandomOffset()
{
    static std::atomic<uint64_t> counter{0};
    constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
    // Each call advances the shared counter by a fixed step, so concurrent calls get distinct
    // inputs to the mixing steps below.
    uint64_t z = counter.fetch_add(kGolden, std::memory_order_relaxed) + kGolden;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits scaled by 2^-53 give a value in [0, 1), so the result lies in [0, 5).
    return double(z >> 11) * 0x1.0p-53 * 5.0;
}

// Writes the whole parameter set and applies it.
void assignAndApply(Dsp::Filter& filter, const Dsp::ParamSet& params)
{
    // Stored first, so later reads of paramValues see the whole set that was applied.
    filter.paramValues = params;
    filter.applyParams(filter.paramValues);
}
} // namespace

eqBand::eqBand() { createFilters(); }

eqBand::~eqBand() { deleteFilters(); }

double eqBand::designFrequency(double hz) const { return std::min(hz, kMaxDesignFraction * sampleRate); }

void eqBand::markAllPending() { frequencyPending = qPending = gainPending = true; }

void eqBand::createFilters()
{
    std::lock_guard lock(bandMutex);
    // Example: 48000 Hz gives 4800 samples of parameter ramp.
    const int rampLength = static_cast<int>(std::floor(0.1 * sampleRate));
    // Both channel slots are built whatever the channel count: a later channel change can
    // never reach an empty slot.
    for (int c = 0; c < kMaxChannels; ++c)
    {
        for (int k = 0; k < kBandKindCount; ++k)
        {
            // Every kind is built up front, so setType() only changes an index and allocates
            // nothing.
            primaryFilters[k][c] = kPrimaryDesigns[k](rampLength);
            secondFilters[k][c] = kSecondDesigns[k](rampLength);
        }
        extraHighPass[c] = makeFilter<RBJ::HighPass>(rampLength);
        extraLowPass[c] = makeFilter<RBJ::LowPass>(rampLength);
    }
    // Position 1 = 8: order 8 of a Butterworth design, 8 Hz in an RBJ design; the real
    // frequency follows through the pending flags.
    for (int k = 0; k < kBandKindCount; ++k)
        for (int c = 0; c < kMaxChannels; ++c)
            for (Dsp::Filter* filter : {primaryFilters[k][c].get(), secondFilters[k][c].get()})
            {
                Dsp::ParamSet params = filter->makeDefaultParams();
                params[0] = sampleRate;
                params[1] = 8.0;
                assignAndApply(*filter, params);
            }
    for (int c = 0; c < kMaxChannels; ++c)
    {
        for (Dsp::Filter* filter : {extraHighPass[c].get(), extraLowPass[c].get()})
        {
            Dsp::ParamSet params = filter->makeDefaultParams();
            params[0] = sampleRate;
            assignAndApply(*filter, params);
        }
        Dsp::Filter& tilt = *primaryFilters[kindTilt][c];
        tilt.setParam(2, kTiltQ); // its gain until applyGain replaces it
        tilt.setParam(1, kTiltHz);
        extraLowPass[c]->setParam(2, kTiltQ);
        extraHighPass[c]->setParam(2, kTiltQ);
        extraLowPass[c]->setParam(1, kTiltHz);
        extraHighPass[c]->setParam(1, kTiltHz);
    }
    // The glide setting survives a rebuild.
    for (int c = 0; c < kMaxChannels; ++c)
        forEachFilter(c, [this](Dsp::Filter& filter) { filter.setFrequencyGlide(frequencyGlide); });
    // A fresh band has neither heard nor bypassed audio, and the switch-in fade sits at its wet
    // end, so the first block is filtered from its first sample.
    heardAudio = false;
    passedAudio = false;
    switchIn.setSampleRate(sampleRate);
    switchIn.settleAt(true);
    // New offsets are drawn on every build, so each rebuild moves the dynamic mode's offsets.
    randomOffset[0] = drawRandomOffset();
    randomOffset[1] = drawRandomOffset();
    // Every slot starts at order 2; markAllPending() makes the next applyPending() write
    // frequency, Q and gain.
    order = 2;
    applyOrder(order, kMaxChannels);
    markAllPending();
}

void eqBand::deleteFilters()
{
    for (int c = 0; c < kMaxChannels; ++c)
    {
        for (int k = 0; k < kBandKindCount; ++k)
        {
            primaryFilters[k][c].reset();
            secondFilters[k][c].reset();
        }
        extraHighPass[c].reset();
        extraLowPass[c].reset();
    }
}

void eqBand::applyOrder(int n, int channels)
{
    // Only designs with an order parameter take it, at position 1.
    const double value = std::clamp(n, 1, kOrder);
    for (int k = 0; k < kBandKindCount; ++k)
        for (int c = 0; c < channels; ++c)
            if (hasParam(*primaryFilters[k][c], Dsp::keyOrder))
                primaryFilters[k][c]->setParam(1, value);
}

void eqBand::setSampleRate(int hz)
{
    sampleRate = hz;
    deleteFilters();
    createFilters();
    // Reapplies the kind and marks its values pending for the fresh filters.
    setType(kind);
    applyOrder(order, kMaxChannels);
    markAllPending();
    for (int c = 0; c < channelCount; ++c)
    {
        // The followers take the new rate, so the time constants in applyFrequency() follow it;
        // peaks are cleared.
        followers[c].sampleRate = hz;
        envelopePeak[c] = 0.0;
    }
}

void eqBand::setChannels(int channels) { channelCount = std::clamp(channels, 1, kMaxChannels); }

void eqBand::setFrequencyGlide(bool on)
{
    frequencyGlide = on;
    for (int c = 0; c < kMaxChannels; ++c)
        forEachFilter(c, [on](Dsp::Filter& filter) { filter.setFrequencyGlide(on); });
}

void eqBand::settleIfFresh()
{
    // Only while startAtSettings is set and no audio has reached the band do the filters jump to
    // their targets instead of gliding.
    if (!startAtSettings || heardAudio)
        return;
    for (int c = 0; c < kMaxChannels; ++c)
        forEachFilter(c, [](Dsp::Filter& filter) { filter.finishTransition(); });
}

void eqBand::setType(int newKind)
{
    // An out-of-range kind is ignored and the current kind stays.
    if (newKind < 0 || newKind >= kBandKindCount)
        return;
    kind = newKind;
    markAllPending();
}

void eqBand::setOrder(int n)
{
    order = std::clamp(n, 1, kOrder);
    // Reaches only the active channels, while a rebuild applies the order to every slot.
    applyOrder(order, channelCount);
    markAllPending();
}

void eqBand::setSecondSet(bool on)
{
    // Switching sets rewrites Q, frequency and gain at once for the newly chosen filters.
    useSecondSet = on;
    markAllPending();
    applyQ();
    applyFrequency();
    applyGain();
}

void eqBand::setFrequency(int hz)
{
    // An unchanged value returns early; a new frequency is applied at once, not left to
    // applyPending().
    if (hz == frequencyHz)
        return;
    frequencyHz = hz;
    frequencyPending = true;
    applyFrequency();
}

void eqBand::setQ(double value)
{
    if (value == q)
        return;
    q = value;
    qPending = true;
    applyQ();
}

void eqBand::setGain(double dB)
{
    if (dB == gainDb)
        return;
    // The gain is only marked; it reaches the filters on the next applyPending() or process().
    gainDb = dB;
    gainPending = true;
}

double eqBand::getQ() const
{
    const Dsp::Filter& filter = *primaryFilters[kind][0];
    for (int id : {Dsp::keyQ, Dsp::keyBandwidthOctaves, Dsp::keyBandwidthHz, Dsp::keySlope})
        if (hasParam(filter, id))
            return q;
    // -999 means the kind has no Q-like parameter; process() tests for that value.
    return -999.0;
}

double eqBand::getGain() const { return hasParam(*primaryFilters[kind][0], Dsp::keyGain) ? gainDb : -999.0; }

void eqBand::applyFrequency()
{
    {
        for (int c = 0; c < channelCount; ++c)
        {
            // Time constant of 1/frequency milliseconds.
            const double coeff = std::exp(-1.0 / (followers[c].sampleRate * ((1.0 / frequencyHz) / 1000.0)));
            // Example: frequencyHz 1 at 48000 Hz gives a 1 ms time constant, which is 48 samples,
            // so the coefficient is exp(-1/48), about 0.979.
            followers[c].riseCoeff = followers[c].fallCoeff = coeff;
        }
        for (int c = 0; c < channelCount; ++c)
        {
            double hz = kind == kindTilt ? kTiltHz : frequencyHz;
            if (dynamic)
            {
                const double d = frequencyHz / 100.0;
                // Example: frequencyHz 1000 gives d = 10; an offset of 2.5 and an envelope peak of
                // 0.5 give 1000 + 25 + 15 = 1040 Hz.
                hz = hz + randomOffset[c] * d + (d * 3.0) * envelopePeak[c];
            }
            // The cap comes after the offsets, so modulation cannot push the design above it.
            hz = designFrequency(hz);
            primaryFilters[kind][c]->setParamById(Dsp::keyFrequency, hz);
            // The second set is updated only while it plays; for the tilt that means the two extra
            // filters.
            if (!useSecondSet)
                continue;
            if (kind == kindTilt)
            {
                extraHighPass[c]->setParamById(Dsp::keyFrequency, hz);
                extraLowPass[c]->setParamById(Dsp::keyFrequency, hz);
            }
            else
                secondFilters[kind][c]->setParamById(Dsp::keyFrequency, hz);
        }
        frequencyPending = false;
    }
    // The Hz bandwidth of the Butterworth band kinds follows the frequency.
    if (kind == kindButterworthBandShelf || kind == kindButterworthBandPass)
        applyQ();
}

// Writes the first of Q, bandwidth in octaves, bandwidth in Hz and slope that the design has;
// returns the value the second-set filter continues from.
double eqBand::pushQ(Dsp::Filter& filter, double value)
{
    if (hasParam(filter, Dsp::keyQ))
    {
        filter.setParamById(Dsp::keyQ, value);
        return value;
    }
    if (hasParam(filter, Dsp::keyBandwidthOctaves))
    {
        // Band-pass responses get three times the value before conversion, and that tripled value
        // is returned so the second filter continues from it.
        const double w = filter.responseKind() == Dsp::responseBandPass ? 3.0 * value : value;
        filter.setParamById(Dsp::keyBandwidthOctaves, octavesFromQ(w));
        return w;
    }
    // A Hz bandwidth ignores the value and follows the band's frequency; this is why
    // applyFrequency() reruns applyQ() for those kinds.
    if (hasParam(filter, Dsp::keyBandwidthHz))
        filter.setParamById(Dsp::keyBandwidthHz, designFrequency(frequencyHz));
    else if (hasParam(filter, Dsp::keySlope))
        filter.setParamById(Dsp::keySlope, value);
    return value;
}

void eqBand::applyQ()
{
    for (int c = 0; c < channelCount; ++c)
    {
        double x = q;
        if (dynamic)
        {
            const double d = q / 100.0;
            x = (randomOffset[c] * d + q) + (d * 3.0) * envelopePeak[c];
        }
        const double v = kind == kindTilt ? kTiltQ : x;
        Dsp::Filter& primary = *primaryFilters[kind][c];
        Dsp::Filter& second = *secondFilters[kind][c];
        // The second filter gets what the primary returned. Example: Q 1 on a band-pass octave
        // design hands 3 on.
        const double u = pushQ(second, pushQ(primary, v));
        if (isButterworth(kind))
        {
            // For Butterworth kinds the order follows this Q and overrides setOrder(). Example:
            // 3.4 gives order 3.
            const double n = orderFromQ(u);
            primary.setParam(1, n);
            second.setParam(1, n);
        }
    }
    qPending = false;
}

void eqBand::applyGain()
{
    for (int c = 0; c < channelCount; ++c)
    {
        double g = gainDb;
        if (dynamic)
        {
            const double d = gainDb / 100.0;
            g = (randomOffset[c] * d + gainDb) + (d * 3.0) * envelopePeak[c];
        }
        // The tilt's filters take twice the gain: 3 dB becomes 6, which tiltGain() reads back.
        if (kind == kindTilt)
            g = g + g;
        primaryFilters[kind][c]->setParamById(Dsp::keyGain, g);
        secondFilters[kind][c]->setParamById(Dsp::keyGain, g);
    }
    gainPending = false;
}

int eqBand::silenceNonFinite(double* const* channels, int count, int frames)
{
    // A double is not finite when its 11 exponent bits are all set: adding 1 to that field then
    // carries into the sign bit. An OR of the sums over the block keeps the check branch-free.
    constexpr uint64_t kExponent = 0x7FF0000000000000ull, kExponentOne = 0x0010000000000000ull;
    constexpr uint64_t kCarry = 0x8000000000000000ull;
    int replaced = 0;
    for (int c = 0; c < count; ++c)
    {
        double* x = channels[c];
        uint64_t any = 0;
        for (int i = 0; i < frames; ++i)
            any |= (std::bit_cast<uint64_t>(x[i]) & kExponent) + kExponentOne;
        if ((any & kCarry) == 0)
            continue;
        // The slower per-sample test runs only on flagged channels; the count returned covers all
        // channels.
        for (int i = 0; i < frames; ++i)
            if (!std::isfinite(x[i]))
            {
                x[i] = 0.0;
                ++replaced;
            }
    }
    return replaced;
}

void eqBand::resetState()
{
    // Only the current kind's primary filters of the active channels are cleared.
    for (int c = 0; c < channelCount; ++c)
        primaryFilters[kind][c]->clearState();
}

// The gain parameter of the tilt: twice gainDb.
double eqBand::tiltGain() const
{
    const Dsp::Filter& tilt = *primaryFilters[kindTilt][0];
    // Reads slot 0 only, the value applyGain() last wrote.
    return tilt.getParam(tilt.findParamIndex(Dsp::keyGain));
}

Dsp::Filter& eqBand::filterForBlock(int channel) const
{
    if (!useSecondSet)
        return *primaryFilters[kind][channel];
    if (kind == kindTilt)
        return tiltGain() > 0.0 ? *extraHighPass[channel] : *extraLowPass[channel];
    return *secondFilters[kind][channel];
}

eqBand::SeriesRole eqBand::joinSeries(Dsp::Filter::SteadySection& left, Dsp::Filter::SteadySection& right)
{
    if (bypassed || !enabled)
    {
        // Marking passedAudio makes the next enabled block go through startSwitchIn() and fade
        // back in.
        passedAudio = true; // the engine runs the series on a block with frames
        return SeriesRole::Skip;
    }
    // A series needs plain stereo with no per-block modulation, no mid/side, no tilt scaling and
    // no switch-in still pending or fading.
    if (channelCount != 2 || dynamic || routing == 1 || routing == 2 || kind == kindTilt || passedAudio ||
        !switchIn.atWet())
        return SeriesRole::Refuse;
    // Pending values go in first, so the steady sections reflect the current settings.
    applyPending();
    settleIfFresh();
    if (!filterForBlock(0).steadySection(left) || !filterForBlock(1).steadySection(right))
        return SeriesRole::Refuse;
    return SeriesRole::Join;
}

void eqBand::endSeriesBlock(const double (&last)[2], int frames)
{
    // The series bypasses filterInPlace(), so this redoes its clearing of a filter whose last
    // output is not finite.
    heardAudio = heardAudio || frames > 0;
    for (int c = 0; c < 2; ++c)
        if (frames > 0 && !std::isfinite(last[c]))
            filterForBlock(c).clearState();
}

void eqBand::applyPending()
{
    if (frequencyPending)
        applyFrequency();
    if (qPending)
        applyQ();
    if (gainPending)
        applyGain();
}

void eqBand::process(double* const* channels, int frames)
{
    if (bypassed || !enabled)
    {
        // A bypassed band leaves the audio untouched and only notes that audio went past.
        passedAudio = passedAudio || frames > 0;
        return;
    }
    applyPending();

    if (dynamic)
    {
        // The envelope peak is taken over the whole block, and the modulated values are applied
        // once, so the dynamic mode updates per block.
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channelCount; ++c)
                envelopePeak[c] = std::max(envelopePeak[c], followers[c].step(std::abs(channels[c][i])));
        if (hasParam(*primaryFilters[kind][0], Dsp::keyGain))
            applyGain();
        if (getQ() > -999.0)
            applyQ();
        applyFrequency();
        // Clearing the peaks makes each block's modulation depend on that block alone.
        std::fill(std::begin(envelopePeak), std::end(envelopePeak), 0.0);
    }
    settleIfFresh();
    // The fade runs only after a bypassed stretch that carried audio.
    if (passedAudio && frames > 0)
        startSwitchIn();
    heardAudio = heardAudio || frames > 0;

    // The fade from the input to the filtered signal after a switch-in.
    const int done = switchIn.mix(channels, frames, channelCount, +1,
                                  [this](double* const* chunk, int n) { filterInPlace(chunk, n); });
    // done counts the frames the fade already filtered and mixed; the rest is filtered plainly.
    if (done == frames)
        return;
    double* rest[kMaxChannels] = {};
    for (int c = 0; c < channelCount; ++c)
        rest[c] = channels[c] + done;
    filterInPlace(rest, frames - done);
}

void eqBand::startSwitchIn()
{
    passedAudio = false;
    for (int c = 0; c < channelCount; ++c)
    {
        Dsp::Filter& filter = filterForBlock(c);
        // Clearing the state drops whatever was held from before the bypass.
        filter.clearState();
        const int at = filter.findParamIndex(Dsp::keyFrequency);
        if (!frequencyGlide || at < 0)
            continue;
        // The glide to the frequency starts low, where the filter passes nearly everything.
        const double target = filter.getParam(at);
        // Jumping to the lower frequency and then setting the target makes the filter glide up
        // from where it passes nearly everything.
        filter.setParam(at, std::min(target, designFrequency(kSwitchInHz)));
        filter.finishTransition();
        filter.setParam(at, target);
    }
    // Puts the fade at its dry end, so the mix in process() moves toward the filtered signal.
    switchIn.settleAt(false);
}

void eqBand::filterInPlace(double* const* channels, int frames)
{
    // On stereo, routing 1 filters the mid and routing 2 the side; routing - 1 is the encoded
    // channel to filter.
    const bool midSide = channelCount == 2 && (routing == 1 || routing == 2);
    if (midSide)
        for (int i = 0; i < frames; ++i)
        {
            const double left = channels[0][i], right = channels[1][i];
            // Halving here lets the decode be a plain sum and difference: mid + side = left, mid -
            // side = right.
            channels[0][i] = (left + right) * 0.5;
            channels[1][i] = (left - right) * 0.5;
        }

    // Both channels in one pass where the filters allow it (bit-identical to one at a time).
    const bool paired = channelCount == 2 && !midSide &&
                        filterForBlock(0).filterBlockPair(filterForBlock(1), frames, channels[0], channels[1]);
    for (int c = 0; c < channelCount; ++c)
    {
        if (midSide && c != routing - 1)
            continue;
        Dsp::Filter& filter = filterForBlock(c);
        if (!paired)
            filter.filterBlock(frames, &channels[c]);
        // One non-finite input stays in a filter's state for ever: clear it for the next block.
        if (frames > 0 && !std::isfinite(channels[c][frames - 1]))
            filter.clearState();
        if (kind == kindTilt && !useSecondSet)
        {
            // Example: a tilt gain of 6 dB gives exp(-3 dB x kDbToLog), about 0.708, which pulls
            // the level back by half the tilt gain.
            const double scale = std::exp(tiltGain() * -0.5 * kDbToLog);
            double* samples = channels[c];
            for (int i = 0; i < frames; ++i)
                samples[i] *= scale;
        }
    }

    if (midSide)
    {
        // With the second set, the filtered component is copied over the other one, so both
        // channels carry it.
        if (useSecondSet)
            std::copy(channels[routing - 1], channels[routing - 1] + std::max(frames, 0), channels[2 - routing]);
        else
            for (int i = 0; i < frames; ++i)
            {
                const double mid = channels[0][i], side = channels[1][i];
                channels[0][i] = mid + side;
                channels[1][i] = mid - side;
            }
    }

    if (saturate)
    {
        // Soft clip: tanh(drive x -18 dB) / drive, back up by 18 dB.
        const double driveValue = drive;
        // Dividing by the drive keeps small signals near unity gain, since tanh(d x y) / d is
        // about y for small y.
        for (int c = 0; c < channelCount; ++c)
            for (int i = 0; i < frames; ++i)
            {
                double y = channels[c][i] * 0.125893;
                y = driveValue * y;
                y = std::tanh(y);
                y = y * (1.0 / driveValue);
                channels[c][i] = y * 7.94325339772664;
            }
    }
}

double eqBand::magnitudeAt(double hz)
{
    // Missing or inactive filters report a flat response of 1.
    if (bypassed || !enabled || !primaryFilters[kind][0])
        return 1.0;
    if (qPending)
        applyQ();
    if (frequencyPending)
        applyFrequency();
    if (gainPending)
        applyGain();
    const Dsp::Filter& filter = useSecondSet ? *secondFilters[kind][0] : *primaryFilters[kind][0];
    // The response is taken from slot 0 only, at the frequency as a fraction of the sample rate.
    const auto response = filter.frequencyResponse(hz / sampleRate);
    double m = std::hypot(response.real(), response.imag());
    if (kind == kindTilt)
        m *= std::exp(tiltGain() * -0.05756462732485);
    return m;
}
