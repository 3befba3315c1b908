#include "Analysis.h"

#include "ChainMeasurement.h"
#include "FFT.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace
{
constexpr std::array<int, Analysis::kBandCount> kIsolatingKind{kindLowPass,  kindBandPass, kindBandPass,
                                                               kindBandPass, kindBandPass, kindHighPass};
constexpr std::array<double, Analysis::kBandCount> kIsolatingQ{0.7, 0.5, 0.5, 0.5, 0.5, 0.7};
constexpr int kMinPeakForHighPassHz = 101;
constexpr double kHighPassThresholdDb = 15.0;
constexpr double kBandWindowDb = 10.0;
constexpr double kStartingDistanceHz = 100000000.0;
constexpr double kMeterGateLufs = -100.0;
constexpr int kHighPassBand = EqChain::kHighPassBand;
} // namespace

int Analysis::fftSizeFor(int rate) { return rate <= 48000 ? 4096 : rate <= 96000 ? 8192 : 16384; }

bool Analysis::normalise(std::unique_ptr<LearningMeter>& learningMeter)
{
    // Gain from the loudest reading of the pass: 10^(min(-24 - Lmax, 30) / 20), 1 without one.
    const bool measured = learningMeter && learningMeter->isIntact() && std::isfinite(learningMeter->linearGain());
    const double gain = measured ? learningMeter->linearGain() : 1.0;
    learningMeter.reset();
    if (!measured)
        return false;
    for (std::size_t chunk = 0; chunk < recording.chunkCount() && !links.stop.load(); ++chunk)
        for (int c = 0; c < recording.channels(); ++c)
        {
            double* x = recording.channelData(chunk, c);
            for (int i = 0, n = recording.framesIn(chunk); i < n; ++i)
                x[i] *= gain;
        }
    return true;
}

int Analysis::firstBandFor(double peakHz)
{
    int first = 0;
    double bestDistance = kStartingDistanceHz;
    for (int i = 0; i < kBandCount; ++i)
        if (std::fabs(EqChain::kBandCentreHz[i] - peakHz) < bestDistance)
        {
            bestDistance = std::fabs(EqChain::kBandCentreHz[i] - peakHz);
            first = i;
        }
    return first;
}

double Analysis::bandGainFor(int band, double level, double reference)
{
    return level > reference - kBandWindowDb ? kBandTargetLufs[band] - level : 0.0;
}

Analysis::Outcome Analysis::run(std::unique_ptr<LearningMeter>& meter, const Pass& pass, Progress& progress,
                                Results& results)
{
    const bool normalised = normalise(meter);
    if (links.stop.load())
        return Outcome::Stopped;
    if (!normalised)
        return Outcome::Failed;
    progress.stepBegins(Progress::Step::HighPass);
    const HighPassDecision highPass = detectHighPass(recording, pass.sampleRate, &links.stop);
    if (links.stop.load())
        return Outcome::Stopped;

    const int first = firstBandFor(highPass.peakFrequency);
    progress.stepBegins(Progress::Step::Bands);

    // The chain is built for the pass as the playback chain is at a processing set-up, with the
    // pass's high-pass and 0 dB gains; its filters glide from their design defaults to these
    // settings over their first transition, as they would on the engine's own bands.
    Gains gains{};
    auto chain = std::make_unique<Chain>();
    EqChain::configure(*chain, pass.channels, pass.sampleRate, gains, pass.highPassHz);
    if (highPass.action == HighPassDecision::Action::SwitchOff)
        EqChain::setHighPass(*chain, -1.0);
    else if (highPass.action == HighPassDecision::Action::SwitchOn)
        EqChain::setHighPass(*chain, highPass.frequency);

    // Bands in the order first, first + 1, ..., 5, 0, ...: each hears the bands measured before
    // it with their new gains. A band 10 dB or more below the first one gets no gain.
    Gains bandLevels{};
    double reference = kMeterGateLufs;
    for (int i = 0; i < kBandCount; ++i)
    {
        const int k = (first + i) % kBandCount;
        EqChain::applyPlayback(*chain, gains);
        const double t = measureBand(*chain, k, pass, gains);
        if (links.stop.load())
            return Outcome::Stopped;
        // A quiet band reads -infinity and keeps 0 dB; NaN or +infinity is no measurement.
        if (std::isnan(t) || t == std::numeric_limits<double>::infinity())
            return Outcome::Failed;
        bandLevels[k] = t;
        if (k == first)
            reference = t;
        gains[k] = bandGainFor(k, t, reference);
    }
    // Playback starts at the learned settings on a chain that has heard nothing, as after a
    // restore, so the crossfade from the dry signal is the only transition.
    const eqBand& measuredHighPass = (*chain)[kHighPassBand];
    auto playback = std::make_unique<Chain>();
    EqChain::configure(*playback, pass.channels, pass.sampleRate, gains,
                       measuredHighPass.isEnabled() ? measuredHighPass.frequency() : -1.0);
    results.decision = highPass;
    results.chain = std::move(playback);
    results.gains = gains;
    results.levels = bandLevels;
    return Outcome::Learned;
}

double Analysis::measureBand(Chain& chain, int band, const Pass& pass, const Gains& gains)
{
    // The isolating filter keeps the history of its last use; the others were cleared just before.
    chain[band].setType(kIsolatingKind[band]);
    chain[band].setQ(kIsolatingQ[band]);
    const double tilt = links.brightness.load();
    const double scale = links.amount.load();
    for (int i = 0; i < kBandCount; ++i)
    {
        const double g = EqChain::playbackGain(i, gains[i], tilt, scale);
        links.applied[i].store(g);
        chain[i].setGain(g);
    }

    // The high-pass, then bands 0 to 5, chunk by chunk, and the meter: in one loop where every band
    // is a steady stereo section, as each band's process() on a copy of the chunk elsewhere.
    ChainMeasurement measurement(recording.channels(), recording.chunkFrames());
    eqBand* const order[] = {&chain[kHighPassBand], &chain[0], &chain[1], &chain[2], &chain[3], &chain[4], &chain[5]};
    return measurement.measure(recording, pass.sampleRate, order, links.stop);
}

Analysis::HighPassDecision Analysis::detectHighPass(const Recording& recording, int rate, const std::atomic<bool>* stop)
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
