#include "eqEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
constexpr int kInitialHighPassHz = 30;
constexpr double kInitialLevelLufs = -48.0;
constexpr double kInitialReferenceLufs = -100.0;
} // namespace

eqEngine::eqEngine()
{
    for (int i = 0; i < kBandCount; ++i)
        levels[i].store(kInitialLevelLufs);
    for (auto& band : bands)
        band.setChannels(channels);
    setSampleRate(sampleRate);
    {
        std::lock_guard lock(engineMutex);
        setHighPassBand(true, kInitialHighPassHz);
    }
    reset();
}

eqEngine::~eqEngine()
{
    closing.store(true);
    // The running (or last) worker joins its predecessor before it starts its work.
    if (worker.joinable())
        worker.join();
    if (previousWorker.joinable())
        previousWorker.join();
}

void eqEngine::setChannels(int n)
{
    std::lock_guard lock(engineMutex);
    if (n == channels)
        return;
    channels = n;
    restartListening();
    for (auto& band : bands)
        band.setChannels(channels);
    // The bands' filters follow a channel count only when rebuilt.
    configureBands();
}

void eqEngine::setSampleRate(int rate)
{
    std::lock_guard lock(engineMutex);
    if (rate != sampleRate)
    {
        sampleRate = rate;
        restartListening();
    }
    configureBands();
}

// A listening pass whose channel count or sample rate changes starts its recording and its
// loudness measurement over: both are made for one format. While the worker runs, the
// recording and the meter are the worker's and stay as they are.
void eqEngine::restartListening()
{
    if (!learningActive.load() || analysisBusy.load())
        return;
    recording.start(channels, static_cast<int64_t>(kMaxRecordingSeconds) * sampleRate);
    learningMeter.reset();
}

// Rebuilds every band for the sample rate in the playback configuration. The high-pass keeps
// its frequency and on/off state (a restored or learned high-pass survives a processing set-up).
void eqEngine::configureBands()
{
    for (int i = 0; i < kBandCount; ++i)
    {
        eqBand& band = bands[i];
        band.setSampleRate(sampleRate);
        band.setFrequency(static_cast<int>(kBandCentreHz[i]));
        band.setGain(learnedGains[i].load());
        band.setType(kPlaybackKind[i]);
        band.setQ(kPlaybackQ[i]);
        band.setEnabled(true);
    }
    eqBand& highPass = bands[kHighPassBand];
    highPass.setType(kindHighPass);
    highPass.setSampleRate(sampleRate);
    highPass.setQ(kHighPassQ);
}

void eqEngine::reset()
{
    std::lock_guard lock(engineMutex);
    resetLocked();
}

void eqEngine::resetLocked()
{
    if (analysisBusy.load())
        return;
    // Chunk memory is kept for the new pass: no large free here, which may be the audio thread.
    recording.start(channels, static_cast<int64_t>(kMaxRecordingSeconds) * sampleRate);
    learningMeter.reset();
    for (int i = 0; i < kBandCount; ++i)
    {
        learnedGains[i].store(0.0);
        bands[i].setGain(0.0);
        bands[i].resetState();
        levels[i].store(kInitialLevelLufs);
    }
    bands[kHighPassBand].resetState();
    referenceLevel = kInitialReferenceLufs;
    ++generation;
    learningActive.store(true);
    learningStatus.store(kStatusWaitingForAudio);
}

bool eqEngine::isLearning() const
{
    // learningActive is cleared only after analysisBusy is set, and analysisBusy is cleared only
    // after learningActive, so reading them in this order never sees a hand-over as "not learning".
    return learningActive.load() || analysisBusy.load();
}

void eqEngine::learn(double* const* input, int frames)
{
    std::unique_lock lock(engineMutex, std::try_to_lock);
    if (!lock.owns_lock() || !learningActive.load())
        return;

    double peak = 0.0;
    double poison = 0.0; // x * 0 is NaN exactly when x is infinite or NaN
    for (int c = 0; c < channels; ++c)
    {
        const double* x = input[c];
        for (int i = 0; i < frames; ++i)
        {
            peak = std::max(peak, std::fabs(x[i]));
            poison += x[i] * 0.0;
        }
    }
    // A block with a non-finite sample is neither recorded nor measured.
    if (poison != 0.0)
        return;
    if (20.0 * std::log10(peak) < kSilenceGateDb)
    {
        learningStatus.store(kStatusWaitingForAudio);
        return;
    }

    // Growing the recording may allocate one chunk (audio thread, by design); at its bound it
    // reuses its oldest chunk. A block that finds no memory is still measured.
    recording.append(input, frames);
    learningStatus.store(kStatusMeasuring);

    if (!learningMeter)
    {
        // Allocation on the audio thread: one meter per pass, at its first recorded block.
        learningMeter = std::make_unique<AutoGainLUFSIntegrated>(channels, sampleRate);
        learningMeter->restart();
        learningMeter->setGate(kMeterGateLufs);
        learningMeter->setTarget(kNormaliseTargetLufs);
        learningMeter->updateGain();
    }
    learningMeter->process(input, frames);

    // Rounded to 0.1 LU, halfway cases away from zero.
    const double rounded = std::round(10.0 * learningMeter->loudness()) / 10.0;
    if (rounded < -90.0)
        return;
    if (rounded != lastRoundedLoudness)
    {
        settleCountdown = kSettleSeconds * sampleRate;
        lastRoundedLoudness = rounded;
        return;
    }
    learningStatus.store(kStatusSettling);
    settleCountdown -= frames;
    if (settleCountdown > 0 || analysisBusy.load())
        return;

    PassSnapshot snapshot;
    snapshot.sampleRate = sampleRate;
    snapshot.channels = recording.channels();
    snapshot.highPassFrequency = bands[kHighPassBand].frequency();
    snapshot.highPassOn = bands[kHighPassBand].isEnabled();
    snapshot.generation = generation;
    startWorker(snapshot);
}

void eqEngine::startWorker(const PassSnapshot& snapshot)
{
    analysisBusy.exchange(true);
    learningActive.store(false);
    // The last worker has ended (analysisBusy was clear) and has joined the one before it;
    // the new worker joins it, so this thread never waits for a thread to end.
    if (worker.joinable())
        previousWorker = std::move(worker);
    try
    {
        worker = std::thread(&eqEngine::runAnalysis, this, snapshot);
    }
    catch (...)
    {
        // No thread: the pass ends without analysis, equalising with the gains it had (0 dB).
        if (previousWorker.joinable())
            worker = std::move(previousWorker);
        learningMeter.reset();
        learningStatus.store(kStatusDone);
        analysisBusy.store(false, std::memory_order_release);
    }
}

void eqEngine::process(double* const* io, int frames)
{
    std::unique_lock lock(engineMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return; // another thread reconfigures the bands for a moment: the block passes unchanged
    bands[kHighPassBand].process(io, frames);
    const double tilt = brightness.load();
    const double scale = amount.load();
    for (int i = 0; i < kBandCount; ++i)
    {
        const double g = playbackGain(i, learnedGains[i].load(), tilt, scale);
        appliedGains[i].store(g);
        bands[i].setGain(g);
        bands[i].process(io, frames);
    }
}

void eqEngine::process(ChannelArrays& arrays)
{
    if (arrays.empty())
        return;
    std::vector<double*> pointers;
    for (auto& channel : arrays)
        pointers.push_back(channel.data());
    process(pointers.data(), static_cast<int>(arrays[0].size()));
}

void eqEngine::setChannelPointers(ChannelArrays& arrays)
{
    std::lock_guard lock(engineMutex);
    const std::size_t n = std::min(arrays.size(), channelPointers.size());
    for (std::size_t c = 0; c < n; ++c)
        channelPointers[c] = arrays[c].data();
}

// g = learned + |brightness| x dark tilt (or brightness x bright tilt), times amount when below 1.
double eqEngine::playbackGain(int band, double learned, double tilt, double scale)
{
    double g = learned;
    if (tilt < 0.0)
        g += std::fabs(tilt) * kDarkTiltDb[band];
    else if (tilt > 0.0)
        g += tilt * kBrightTiltDb[band];
    if (scale < 1.0)
        g = g * scale;
    return g;
}

void eqEngine::applyPlayback(std::array<eqBand, 7>& chain, const std::array<double, kBandCount>& gains)
{
    chain[kHighPassBand].resetState();
    for (int i = 0; i < kBandCount; ++i)
    {
        chain[i].setType(kPlaybackKind[i]);
        chain[i].setQ(kPlaybackQ[i]);
        chain[i].setGain(gains[i]);
        chain[i].resetState();
    }
}

void eqEngine::applyBands()
{
    std::array<double, kBandCount> gains;
    for (int i = 0; i < kBandCount; ++i)
        gains[i] = learnedGains[i].load();
    applyPlayback(bands, gains);
}

void eqEngine::overtakePass()
{
    learningActive.store(false);
    ++generation;
}

void eqEngine::setLearnedGain(int band, double dB)
{
    std::lock_guard lock(engineMutex);
    learnedGains[band].store(dB);
    applyBands();
    overtakePass();
    learningStatus.store(kStatusDone);
}

void eqEngine::setLevel(int band, double lufs)
{
    std::lock_guard lock(engineMutex);
    levels[band].store(lufs);
    overtakePass();
    learningStatus.store(kStatusDone);
}

void eqEngine::setHighPassBand(bool on, int frequency)
{
    eqBand& highPass = bands[kHighPassBand];
    highPass.setEnabled(on);
    if (on)
        highPass.setFrequency(frequency);
    highPassHz.store(on ? static_cast<double>(highPass.frequency()) : -1.0);
}

void eqEngine::setHighPass(double hz)
{
    if (std::isnan(hz))
        return;
    std::lock_guard lock(engineMutex);
    setHighPassLocked(hz);
    applyBands();
    overtakePass();
}

bool eqEngine::setHighPassWhilePlaying(double hz)
{
    if (std::isnan(hz))
        return false;
    std::lock_guard lock(engineMutex);
    if (isLearning())
        return false;
    setHighPassLocked(hz);
    applyBands();
    overtakePass();
    return true;
}

void eqEngine::setHighPassLocked(double hz)
{
    if (std::isnan(hz))
        return;
    if (hz < 0.0)
        setHighPassBand(false, 0);
    else
        setHighPassBand(true, static_cast<int>(std::min(hz, static_cast<double>(INT_MAX))));
}

void eqEngine::restoreState(double highPassHz, const std::array<double, kBandCount>& gains,
                            const std::array<double, kBandCount>& bandLevels)
{
    std::lock_guard lock(engineMutex);
    resetLocked();
    setHighPassLocked(highPassHz);
    for (int i = 0; i < kBandCount; ++i)
    {
        learnedGains[i].store(gains[i]);
        levels[i].store(bandLevels[i]);
    }
    applyBands();
    overtakePass();
    learningStatus.store(kStatusDone);
}

double eqEngine::bandFrequency(unsigned band) const
{
    if (band >= kBandCount)
        return 0.0;
    std::lock_guard lock(engineMutex);
    return bands[band].frequency();
}

double eqEngine::bandQ(unsigned band) const
{
    if (band >= kBandCount)
        return 0.0;
    std::lock_guard lock(engineMutex);
    return bands[band].getQ();
}

int eqEngine::bandKind(unsigned band) const
{
    if (band >= kBandCount)
        return kindBandShelf;
    std::lock_guard lock(engineMutex);
    return bands[band].getType();
}
