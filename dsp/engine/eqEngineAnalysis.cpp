#include "FFT.h"
#include "eqEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// The analysis worker. It owns the recording and the learning meter while analysisBusy is set,
// and measures the bands on a chain of its own, built for the pass's sample rate and channel
// count, so that nothing the other threads do to the engine's bands reaches it. It takes the
// engine lock only to write a status and to publish its results.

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

void eqEngine::runAnalysis(PassSnapshot snapshot)
{
    if (previousWorker.joinable())
        previousWorker.join();
    try
    {
        analyse(snapshot);
    }
    catch (const std::exception&)
    {
        // Out of memory (or any other failure): the pass ends without results.
        learningMeter.reset();
        finishPass(snapshot, nullptr, nullptr, nullptr, kMeterGateLufs);
    }
}

void eqEngine::normaliseRecording()
{
    // Gain from the loudest reading of the pass: 10^(min(-24 - Lmax, 30) / 20), 1 without one.
    const double gain = learningMeter ? learningMeter->linearGain() : 1.0;
    learningMeter.reset();
    for (std::size_t chunk = 0; chunk < recording.chunkCount(); ++chunk)
        for (int c = 0; c < recording.channels(); ++c)
        {
            double* x = recording.channelData(chunk, c);
            for (int i = 0, n = recording.framesIn(chunk); i < n; ++i)
                x[i] *= gain;
        }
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
    normaliseRecording();
    setPassStatus(snapshot, kStatusSettingHighPass);
    const HighPassDecision highPass = detectHighPass(recording, snapshot.sampleRate);

    const int first = firstBandFor(highPass.peakFrequency);
    setPassStatus(snapshot, kStatusSettingBands);

    // The worker's chain at the pass's rate and channel count, with the pass's high-pass; kinds,
    // Qs and gains are set before each measurement.
    auto chain = std::make_unique<std::array<eqBand, 7>>();
    for (int i = 0; i < kBandCount; ++i)
    {
        eqBand& band = (*chain)[i];
        band.setChannels(snapshot.channels);
        band.setSampleRate(snapshot.sampleRate);
        band.setFrequency(static_cast<int>(kBandCentreHz[i]));
        band.setEnabled(true);
    }
    eqBand& highPassBand = (*chain)[kHighPassBand];
    highPassBand.setChannels(snapshot.channels);
    highPassBand.setType(kindHighPass);
    highPassBand.setSampleRate(snapshot.sampleRate);
    highPassBand.setQ(kHighPassQ);
    highPassBand.setFrequency(snapshot.highPassFrequency);
    highPassBand.setEnabled(snapshot.highPassOn);
    if (highPass.action == HighPassDecision::Action::SwitchOff)
        highPassBand.setEnabled(false);
    else if (highPass.action == HighPassDecision::Action::SwitchOn)
    {
        highPassBand.setEnabled(true);
        highPassBand.setFrequency(highPass.frequency);
    }

    // Bands in the order first, first + 1, ..., 5, 0, ...: each hears the bands measured before
    // it with their new gains. A band 10 dB or more below the first one gets no gain.
    std::array<double, kBandCount> gains{};
    std::array<double, kBandCount> bandLevels{};
    double reference = kMeterGateLufs;
    for (int i = 0; i < kBandCount; ++i)
    {
        const int k = (first + i) % kBandCount;
        applyPlayback(*chain, gains);
        const double t = measureBand(*chain, k, snapshot, gains);
        if (closing.load())
        {
            finishPass(snapshot, nullptr, nullptr, nullptr, kMeterGateLufs);
            return;
        }
        bandLevels[k] = t;
        if (k == first)
            reference = t;
        gains[k] = bandGainFor(k, t, reference);
    }

    finishPass(snapshot, &highPass, &gains, &bandLevels, reference);
}

double eqEngine::measureBand(std::array<eqBand, 7>& chain, int band, const PassSnapshot& snapshot,
                             const std::array<double, kBandCount>& gains)
{
    chain[band].setType(kIsolatingKind[band]);
    chain[band].setQ(kIsolatingQ[band]);
    const double tilt = brightness.load();
    const double scale = amount.load();
    // A playback band at 0 dB is flat (its numerator equals its denominator): it is skipped.
    std::array<bool, kBandCount> heard{};
    for (int i = 0; i < kBandCount; ++i)
    {
        const double g = playbackGain(i, gains[i], tilt, scale);
        appliedGains[i].store(g);
        chain[i].setGain(g);
        heard[i] = i == band || g != 0.0;
    }

    const int channelCount = recording.channels();
    const int blockFrames = recording.chunkFrames();
    std::vector<double> scratch(static_cast<std::size_t>(blockFrames) * channelCount);
    std::array<double*, kMaxChannels> pointers{};
    for (int c = 0; c < channelCount && c < kMaxChannels; ++c)
        pointers[c] = scratch.data() + static_cast<std::size_t>(c) * blockFrames;

    // Let every parameter glide to its value on silence first, so the measurement hears the
    // configured filters from its first sample; then clear their history.
    for (int done = 0, glide = snapshot.sampleRate / 10 + 1; done < glide; done += blockFrames)
    {
        const int n = std::min(blockFrames, glide - done);
        std::fill(scratch.begin(), scratch.end(), 0.0);
        for (auto& b : chain)
            b.process(pointers.data(), n);
    }
    for (auto& b : chain)
        b.resetState();

    AutoGainLUFSIntegrated meter(channelCount, snapshot.sampleRate);
    meter.restart();
    meter.setGate(kMeterGateLufs);
    meter.setTarget(kNormaliseTargetLufs);
    meter.updateGain();
    // Chunk by chunk: a copy of one chunk at a time is filtered and fed to the meter.
    for (std::size_t chunk = 0; chunk < recording.chunkCount() && !closing.load(); ++chunk)
    {
        const int n = recording.framesIn(chunk);
        for (int c = 0; c < channelCount; ++c)
            std::copy_n(recording.channelData(chunk, c), n, pointers[c]);
        chain[kHighPassBand].process(pointers.data(), n);
        for (int i = 0; i < kBandCount; ++i)
            if (heard[i])
                chain[i].process(pointers.data(), n);
        meter.process(pointers.data(), n);
    }
    return meter.loudness();
}

eqEngine::HighPassDecision eqEngine::detectHighPass(const Recording& recording, int rate)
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
    std::lock_guard lock(engineMutex);
    if (generation == snapshot.generation)
        learningStatus.store(value);
}

void eqEngine::finishPass(const PassSnapshot& snapshot, const HighPassDecision* decision,
                          const std::array<double, kBandCount>* gains, const std::array<double, kBandCount>* bandLevels,
                          double reference)
{
    // The analysis has consumed the recording; its memory goes here, not on the audio thread.
    recording.release();

    std::lock_guard lock(engineMutex);
    // Results of a pass that a setter overtook (a state restore) are dropped: restored values win.
    if (generation == snapshot.generation && decision != nullptr)
    {
        peakFrequency = decision->peakFrequency;
        referenceLevel = reference;
        if (decision->action == HighPassDecision::Action::SwitchOff)
            setHighPassBand(false, 0);
        else if (decision->action == HighPassDecision::Action::SwitchOn)
            setHighPassBand(true, decision->frequency);
        for (int i = 0; i < kBandCount; ++i)
        {
            learnedGains[i].store((*gains)[i]);
            levels[i].store((*bandLevels)[i]);
        }
        applyBands();
    }
    learningStatus.store(kStatusDone);
    learningActive.store(false);
    analysisBusy.store(false, std::memory_order_release);
}
