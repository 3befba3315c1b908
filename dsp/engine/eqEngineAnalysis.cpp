#include "ChunkPipeline.h"
#include "FFT.h"
#include "eqEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

// The analysis worker: one thread per engine, asleep between passes. It owns the recording and
// the learning meter while analysisBusy is set,
// and measures the bands on a chain of its own, built for the pass's sample rate and channel
// count, so that nothing the other threads do to the playback chain reaches it. With its results
// it hands that chain to playback, which so continues from the state the measurement left. It
// takes controlMutex only to write a status and to publish; every loop over the recording
// checks the stop flag that destruction sets. Between passes it frees what the audio thread gives
// back and makes the next pass's memory ready (the spare).

namespace
{
constexpr std::array<int, eqEngine::kBandCount> kIsolatingKind{kindLowPass,  kindBandPass, kindBandPass,
                                                               kindBandPass, kindBandPass, kindHighPass};
constexpr std::array<double, eqEngine::kBandCount> kIsolatingQ{0.7, 0.5, 0.5, 0.5, 0.5, 0.7};
constexpr int kMinPeakForHighPassHz = 101;
constexpr double kHighPassThresholdDb = 15.0;
constexpr double kBandWindowDb = 10.0;
constexpr double kStartingDistanceHz = 100000000.0;

} // namespace

int eqEngine::fftSizeFor(int rate) { return rate <= 48000 ? 4096 : rate <= 96000 ? 8192 : 16384; }

void eqEngine::workerLoop()
{
    while (true)
    {
        workerWake.acquire();
        if (closing.load())
            break;
        if (passRequested.exchange(false, std::memory_order_acquire))
            runAnalysis(requestedPass);
        if (!closing.load())
            refillSpare();
    }
    // A pass handed over as destruction began ends without results.
    if (passRequested.exchange(false, std::memory_order_acquire))
        endWithoutResults();
}

void eqEngine::runAnalysis(PassSnapshot snapshot)
{
    // Chains the audio thread has given back since the last pass.
    freeTakenObjects();
    try
    {
        analyse(snapshot);
    }
    catch (const std::exception&)
    {
        // Out of memory (or any other failure): nothing was learned.
        failPass(snapshot);
    }
}

bool eqEngine::normaliseRecording()
{
    // Gain from the loudest reading of the pass: 10^(min(-24 - Lmax, 30) / 20), 1 without one.
    const bool measured = learningMeter && learningMeter->isIntact() && std::isfinite(learningMeter->linearGain());
    const double gain = measured ? learningMeter->linearGain() : 1.0;
    learningMeter.reset();
    if (!measured)
        return false;
    for (std::size_t chunk = 0; chunk < recording.chunkCount() && !closing.load(); ++chunk)
        for (int c = 0; c < recording.channels(); ++c)
        {
            double* x = recording.channelData(chunk, c);
            for (int i = 0, n = recording.framesIn(chunk); i < n; ++i)
                x[i] *= gain;
        }
    return true;
}

int eqEngine::firstBandFor(double peakHz)
{
    int first = 0;
    double bestDistance = kStartingDistanceHz;
    for (int i = 0; i < kBandCount; ++i)
        if (std::fabs(kBandCentreHz[i] - peakHz) < bestDistance)
        {
            bestDistance = std::fabs(kBandCentreHz[i] - peakHz);
            first = i;
        }
    return first;
}

double eqEngine::bandGainFor(int band, double level, double reference)
{
    return level > reference - kBandWindowDb ? kBandTargetLufs[band] - level : 0.0;
}

void eqEngine::analyse(const PassSnapshot& snapshot)
{
    const bool normalised = normaliseRecording();
    if (closing.load())
        return endWithoutResults();
    if (!normalised)
        return failPass(snapshot);
    setPassStatus(snapshot, kStatusSettingHighPass);
    const HighPassDecision highPass = detectHighPass(recording, snapshot.sampleRate, &closing);
    if (closing.load())
        return endWithoutResults();

    const int first = firstBandFor(highPass.peakFrequency);
    setPassStatus(snapshot, kStatusSettingBands);

    // The chain is built for the pass as the playback chain is at a processing set-up, with the
    // pass's high-pass and 0 dB gains; its filters glide from their design defaults to these
    // settings over their first transition, as they would on the engine's own bands.
    std::array<double, kBandCount> gains{};
    auto chain = std::make_unique<Chain>();
    configureChain(*chain, snapshot.channels, snapshot.sampleRate, gains, snapshot.highPassHz);
    if (highPass.action == HighPassDecision::Action::SwitchOff)
        setHighPassOf(*chain, -1.0);
    else if (highPass.action == HighPassDecision::Action::SwitchOn)
        setHighPassOf(*chain, highPass.frequency);

    // Bands in the order first, first + 1, ..., 5, 0, ...: each hears the bands measured before
    // it with their new gains. A band 10 dB or more below the first one gets no gain.
    std::array<double, kBandCount> bandLevels{};
    double reference = kMeterGateLufs;
    for (int i = 0; i < kBandCount; ++i)
    {
        const int k = (first + i) % kBandCount;
        applyPlayback(*chain, gains);
        const double t = measureBand(*chain, k, snapshot, gains);
        if (closing.load())
            return endWithoutResults();
        // A quiet band reads -infinity and keeps 0 dB; NaN or +infinity is no measurement.
        if (std::isnan(t) || t == std::numeric_limits<double>::infinity())
            return failPass(snapshot);
        bandLevels[k] = t;
        if (k == first)
            reference = t;
        gains[k] = bandGainFor(k, t, reference);
    }
    applyPlayback(*chain, gains);
    finishPass(snapshot, highPass, std::move(chain), gains, bandLevels, reference);
}

double eqEngine::measureBand(Chain& chain, int band, const PassSnapshot& snapshot,
                             const std::array<double, kBandCount>& gains)
{
    // The isolating filter keeps the history of its last use; the others were cleared just before.
    chain[band].setType(kIsolatingKind[band]);
    chain[band].setQ(kIsolatingQ[band]);
    const double tilt = brightness.load();
    const double scale = amount.load();
    for (int i = 0; i < kBandCount; ++i)
    {
        const double g = playbackGain(i, gains[i], tilt, scale);
        appliedGains[i].store(g);
        chain[i].setGain(g);
    }

    const int channelCount = recording.channels();
    const int blockFrames = recording.chunkFrames();
    AutoGainLUFSIntegrated meter(channelCount, snapshot.sampleRate);
    meter.restart();
    meter.setGate(kMeterGateLufs);
    meter.setTarget(kNormaliseTargetLufs);
    meter.updateGain();

    // Chunk by chunk: a copy of one chunk at a time runs through the whole chain and the meter,
    // which gives what one pass of each band over the whole copy gives. The chain's two halves
    // and the meter work on three consecutive chunks at once, each on a thread of its own.
    const auto firstHalf = [&](ChunkPipeline::Slot& slot, std::size_t chunk) {
        slot.frames = recording.framesIn(chunk);
        for (int c = 0; c < channelCount; ++c)
            std::copy_n(recording.channelData(chunk, c), slot.frames, slot.channels[c]);
        for (int i : {kHighPassBand, 0, 1, 2})
            chain[i].process(slot.channels.data(), slot.frames);
    };
    const auto secondHalf = [&](ChunkPipeline::Slot& slot, std::size_t) {
        for (int i : {3, 4, 5})
            chain[i].process(slot.channels.data(), slot.frames);
    };
    const auto metering = [&](ChunkPipeline::Slot& slot, std::size_t) {
        meter.process(slot.channels.data(), slot.frames);
    };
    ChunkPipeline pipeline(channelCount, blockFrames);
    pipeline.run(recording.chunkCount(), {firstHalf, secondHalf, metering}, closing);
    // A meter that lost frames (out of memory in the library) has no measurement to give.
    const double loudness = meter.loudness();
    return meter.isIntact() ? loudness : std::numeric_limits<double>::quiet_NaN();
}

eqEngine::HighPassDecision eqEngine::detectHighPass(const Recording& recording, int rate, const std::atomic<bool>* stop)
{
    const int n = fftSizeFor(rate);
    const int bins = n / 2;
    const iplug::FFT fft(n);

    // Periodic Hann window: (1 - c) x 0.5 with c = cos(2 pi j / n), the cosine in single precision.
    std::vector<double> window(n);
    for (int j = 0; j < n; ++j)
    {
        const float c = std::cos(static_cast<float>(2.0 * j * std::numbers::pi / n));
        window[j] = (1.0 - c) * 0.5;
    }

    std::vector<double> frame(n);
    std::vector<iplug::FFTComplex> spectrum(n);
    std::vector<double> magnitudes(bins, 0.0); // of the last frame
    double peakMagnitude = 0.0;
    int peakBin = 0;
    int fill = 0;
    const auto transformFrame = [&] {
        for (int j = 0; j < n; ++j)
            spectrum[j] = {static_cast<float>(window[j] * frame[j]), 0.0f};
        fft.forward(spectrum.data());
        for (int k = 0; k < bins; ++k)
        {
            const iplug::FFTComplex v = spectrum[fft.permutedIndex(k)];
            const float squares = v.re * v.re + v.im * v.im;
            magnitudes[k] = static_cast<double>(std::sqrt(squares)) * (2.0 / bins);
            if (magnitudes[k] > peakMagnitude)
            {
                peakMagnitude = magnitudes[k];
                peakBin = k;
            }
        }
    };

    // Consecutive frames of n samples of the channel sum; a shorter tail is ignored.
    for (std::size_t chunk = 0; chunk < recording.chunkCount(); ++chunk)
    {
        if (stop != nullptr && stop->load())
            return {};
        for (int i = 0, frames = recording.framesIn(chunk); i < frames; ++i)
        {
            double sum = 0.0;
            for (int c = 0; c < recording.channels(); ++c)
                sum += recording.channelData(chunk, c)[i];
            frame[fill++] = sum;
            if (fill == n)
            {
                transformFrame();
                fill = 0;
            }
        }
    }

    HighPassDecision decision;
    const int hzPerBin = rate / n; // integer division: 10 Hz per bin at 44100 Hz
    decision.peakFrequency = static_cast<double>(peakBin) * hzPerBin;
    if (decision.peakFrequency < kMinPeakForHighPassHz)
        return decision;

    // T = |m[b]| 10^(-15/20), on the last frame's magnitudes.
    decision.action = HighPassDecision::Action::Keep;
    const double threshold = std::exp((20.0 * std::log10(std::fabs(magnitudes[peakBin])) - kHighPassThresholdDb) *
                                      std::numbers::ln10 / 20.0);
    for (int k = 1; k < bins; ++k)
        if (magnitudes[k] >= threshold)
        {
            decision.action = HighPassDecision::Action::SwitchOn;
            decision.frequency = k * hzPerBin;
            break;
        }
    return decision;
}

void eqEngine::setPassStatus(const PassSnapshot& snapshot, int value)
{
    std::lock_guard lock(controlMutex);
    if (generation.load() == snapshot.generation)
        learningStatus.store(value);
}

void eqEngine::endWithoutResults()
{
    recording.release();
    learningActive.store(false);
    analysisBusy.store(false, std::memory_order_release);
}

void eqEngine::failPass(const PassSnapshot& snapshot)
{
    // The pass's memory goes back at once, and the new pass's is made here, off the audio thread;
    // what cannot be had now the audio thread makes when it needs it.
    learningMeter.reset();
    recording.release();
    try
    {
        recording.prepare(snapshot.channels, kMaxRecordingBytes, kFramesMadeReady);
    }
    catch (const std::bad_alloc&)
    {
        // The audio thread then allocates chunks as it records.
    }
    learningMeter = makeLearningMeter(snapshot.channels, snapshot.sampleRate);
    settleCountdown = kSettleSeconds * snapshot.sampleRate;
    {
        std::lock_guard lock(controlMutex);
        // A setter that overtook the pass has already ended it.
        if (generation.load() == snapshot.generation)
        {
            learningStatus.store(kStatusWaitingForAudio);
            learningActive.store(true);
        }
    }
    analysisBusy.store(false, std::memory_order_release);
}

void eqEngine::finishPass(const PassSnapshot& snapshot, const HighPassDecision& decision, std::unique_ptr<Chain> chain,
                          const std::array<double, kBandCount>& gains, const std::array<double, kBandCount>& bandLevels,
                          double reference)
{
    // Made first: once the results are being written nothing may fail.
    auto handover = std::make_unique<Handover>();
    // The analysis has consumed the recording; its memory goes here, not on the audio thread.
    recording.release();
    {
        std::lock_guard lock(controlMutex);
        if (generation.load() == snapshot.generation)
        {
            peakFrequency = decision.peakFrequency;
            referenceLevel = reference;
            for (int i = 0; i < kBandCount; ++i)
            {
                learnedGains[i].store(gains[i]);
                levels[i].store(bandLevels[i]);
            }
            const eqBand& highPass = (*chain)[kHighPassBand];
            requestHighPass(highPass.isEnabled() ? highPass.frequency() : -1.0);
            publishGains(std::move(chain), snapshot.sampleRate, snapshot.channels, std::move(handover));
            learningStatus.store(kStatusDone);
        }
        else
        {
            // Overtaken by a setter: its values stand; only a status the worker left is ended.
            for (int stale : {kStatusSettingHighPass, kStatusSettingBands})
                learningStatus.compare_exchange_strong(stale, kStatusDone);
        }
    }
    learningActive.store(false);
    analysisBusy.store(false, std::memory_order_release);
}
