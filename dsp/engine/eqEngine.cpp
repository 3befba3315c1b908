#include "eqEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <new>
#include <numbers>
#include <utility>

namespace
{
constexpr double kInitialHighPassHz = 30.0;
constexpr double kInitialLevelLufs = -48.0;
constexpr double kInitialReferenceLufs = -100.0;
} // namespace

eqEngine::eqEngine() : bands(std::make_unique<Chain>())
{
    for (int i = 0; i < kBandCount; ++i)
        levels[i].store(kInitialLevelLufs);
    configureChain(*bands, channels, sampleRate, playGains, kInitialHighPassHz);
    preparePlayback(*bands);
    fadeLength = fadeFramesAt(sampleRate);
    refillSpare();
    reset();
    try
    {
        worker = std::thread(&eqEngine::workerLoop, this);
        wakeWorker(); // the next pass's spare
    }
    catch (const std::exception&)
    {
        // No thread now: the first hand-over tries again.
    }
}

eqEngine::~eqEngine()
{
    closing.store(true);
    wakeWorker();
    if (worker.joinable())
        worker.join();
    delete pending.exchange(nullptr);
    freeTakenObjects();
}

std::unique_ptr<AutoGainLUFSIntegrated> eqEngine::makeLearningMeter(int channelCount, int rate)
{
    std::unique_ptr<AutoGainLUFSIntegrated> meter;
    try
    {
        meter = std::make_unique<AutoGainLUFSIntegrated>(channelCount, rate);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    meter->restart();
    meter->setGate(kMeterGateLufs);
    meter->setTarget(kNormaliseTargetLufs);
    meter->updateGain();
    if (!meter->isIntact())
        return nullptr;
    return meter;
}

void eqEngine::refillSpare()
{
    if (spareReady.load(std::memory_order_acquire))
        return;
    spare.spentMeter.reset();
    spare.meter.reset();
    spare.recording.release();
    int rate = 0, channelCount = 0;
    // A set-up may change the format meanwhile: the spare is made for the latest one.
    while (rate != wantedRate.load() || channelCount != wantedChannels.load())
    {
        rate = wantedRate.load();
        channelCount = wantedChannels.load();
        spare.meter = makeLearningMeter(channelCount, rate);
    }
    if (!spare.meter)
        return;
    try
    {
        spare.recording.prepare(channelCount, kMaxRecordingBytes, kFramesMadeReady);
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    spareReady.store(true, std::memory_order_release);
}

bool eqEngine::takeSpare()
{
    if (!spareReady.load(std::memory_order_acquire))
        return false;
    recording.swap(spare.recording);
    if (meterFitsFormat(spare.meter.get()))
        std::swap(learningMeter, spare.meter);
    else
        spare.spentMeter = std::move(learningMeter); // the first recorded block makes one
    spareReady.store(false, std::memory_order_release);
    wakeWorker();
    passRecorded = false;
    return true;
}

void eqEngine::releaseEndedPass()
{
    // The worker clears analysisBusy only once it no longer touches the recording or the meter.
    if (passRecorded && !learningActive.load() && !analysisBusy.load(std::memory_order_acquire))
        takeSpare();
}

void eqEngine::configureChain(Chain& chain, int channelCount, int rate, const std::array<double, kBandCount>& gains,
                              double highPassHz)
{
    for (int i = 0; i < kBandCount; ++i)
    {
        eqBand& band = chain[i];
        band.setChannels(channelCount);
        band.setSampleRate(rate);
        band.setFrequency(static_cast<int>(kBandCentreHz[i]));
        band.setGain(gains[i]);
        band.setType(kPlaybackKind[i]);
        band.setQ(kPlaybackQ[i]);
        band.setEnabled(true);
    }
    eqBand& highPass = chain[kHighPassBand];
    highPass.setChannels(channelCount);
    highPass.setType(kindHighPass);
    highPass.setSampleRate(rate);
    highPass.setQ(kHighPassQ);
    setHighPassOf(chain, highPassHz);
}

void eqEngine::preparePlayback(Chain& chain)
{
    for (eqBand& band : chain)
        band.setStartAtSettings(true);
    chain[kHighPassBand].setFrequencyGlide(true);
}

void eqEngine::setHighPassOf(Chain& chain, double hz)
{
    eqBand& highPass = chain[kHighPassBand];
    highPass.setEnabled(hz >= 0.0);
    if (hz >= 0.0)
        highPass.setFrequency(static_cast<int>(hz));
}

double eqEngine::wholeHighPass(double hz)
{
    if (hz < 0.0)
        return -1.0;
    // A host's normalised round trip lands a whole value a few ulps below it (120 as
    // 119.99999999999999): what lies within 1e-6 Hz of a whole number is that number.
    const double nearest = std::round(hz);
    if (std::abs(hz - nearest) <= 1e-6)
        hz = nearest;
    return static_cast<double>(static_cast<int>(std::min(hz, static_cast<double>(INT_MAX))));
}

void eqEngine::setChannels(int n)
{
    n = std::clamp(n, 1, kMaxChannels);
    if (n == channels)
        return;
    channels = n;
    wantedChannels.store(n);
    restartListening();
    // The bands' filters follow a channel count only when rebuilt.
    configureChain(*bands, channels, sampleRate, playGains, highPassHz.load());
}

void eqEngine::setSampleRate(int rate)
{
    if (rate < kMinSampleRate || rate > kMaxSampleRate || rate == sampleRate)
        return;
    sampleRate = rate;
    wantedRate.store(rate);
    restartListening();
    const int length = fadeFramesAt(rate);
    if (fadePosition != kNoBlockYet)
        fadePosition = fadePosition == fadeLength ? length : std::min(fadePosition, length);
    fadeLength = length;
    // The high-pass keeps its setting: a restored or learned one survives a processing set-up.
    configureChain(*bands, channels, sampleRate, playGains, highPassHz.load());
}

// A listening pass whose channel count or sample rate changes starts its recording, its loudness
// measurement and its settling over: all three are made for one format. While the worker runs,
// the recording and the meter are the worker's and stay as they are.
void eqEngine::restartListening()
{
    const bool listening = learningActive.load() && !analysisBusy.load();
    if (listening)
        startRecordingOver();
    // A ready spare belongs to this side: its meter is made again for the format here, as a
    // set-up may allocate. One the worker is filling follows the wanted format.
    if (spareReady.load(std::memory_order_acquire) && !meterFitsFormat(spare.meter.get()))
        if (auto meter = makeLearningMeter(channels, sampleRate))
            spare.meter = std::move(meter);
    if (listening && !meterFitsFormat(learningMeter.get()))
        learningMeter = makeLearningMeter(channels, sampleRate);
}

bool eqEngine::meterFitsFormat(const AutoGainLUFSIntegrated* meter) const
{
    return meter && meter->channels() == channels && meter->rate() == sampleRate;
}

void eqEngine::startRecordingOver()
{
    renewPassMemory();
    settleCountdown = kSettleSeconds * sampleRate;
}

void eqEngine::renewPassMemory()
{
    if ((passRecorded || !learningMeter) && !takeSpare() && passRecorded)
        learningMeter.reset(); // no spare ready: the one free on this side
    passRecorded = false;
    recording.start(channels, kMaxRecordingBytes);
}

void eqEngine::reset()
{
    if (analysisBusy.load())
        return;
    // What other threads queued before this reset is taken first, so the reset wins over it.
    takeChanges();
    renewPassMemory();
    for (int i = 0; i < kBandCount; ++i)
    {
        learnedGains[i].store(0.0);
        playGains[i] = 0.0;
        levels[i].store(kInitialLevelLufs);
    }
    // While the equaliser is audible, its chain keeps playing through the fade to dry.
    if (fadePosition > 0)
        clearChainAfterFade = true;
    else
        clearChainForListening();
    referenceLevel = kInitialReferenceLufs;
    learningStatus.store(kStatusWaitingForAudio);
    // A setter that overtakes the pass from here on makes the pass's results stale.
    learningActive.store(true);
    passGeneration = generation.load();
}

void eqEngine::clearChainForListening()
{
    clearChainAfterFade = false;
    Chain& chain = *bands;
    for (int i = 0; i < kBandCount; ++i)
    {
        chain[i].setGain(0.0);
        chain[i].resetState();
    }
    chain[kHighPassBand].resetState();
}

bool eqEngine::isLearning() const
{
    // learningActive is cleared only after analysisBusy is set, and analysisBusy is cleared only
    // after learningActive, so reading them in this order never sees a hand-over as "not learning".
    return learningActive.load() || analysisBusy.load();
}

void eqEngine::takeChanges()
{
    bool newChain = false;
    if (Handover* h = pending.exchange(nullptr, std::memory_order_acq_rel))
    {
        playGains = h->gains;
        newChain = h->chain && h->chainRate == sampleRate && h->chainChannels == channels;
        if (newChain)
            std::swap(h->chain, bands); // the old chain goes back in h
        // Lock-free push onto the list that other threads free.
        h->next = taken.load(std::memory_order_relaxed);
        while (!taken.compare_exchange_weak(h->next, h, std::memory_order_release, std::memory_order_relaxed))
        {}
    }
    const uint64_t requests = highPassRequests.load(std::memory_order_acquire);
    if (newChain || requests != highPassRequestsSeen)
    {
        highPassRequestsSeen = requests;
        setHighPassOf(*bands, highPassHz.load());
    }
}

void eqEngine::freeTakenObjects()
{
    Handover* h = taken.exchange(nullptr, std::memory_order_acquire);
    while (h != nullptr)
        delete std::exchange(h, h->next);
}

void eqEngine::learn(double* const* input, int frames)
{
    takeChanges();
    if (!learningActive.load())
        return releaseEndedPass();
    // A pass restarted by the worker may have been recorded for another channel count.
    if (recording.channels() != channels)
        startRecordingOver();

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
        setListeningStatus(kStatusWaitingForAudio);
        return;
    }

    // Growing the recording may allocate one chunk (audio thread, while learning, by design); at
    // its bound it reuses its oldest chunk. A block that finds no memory is still measured.
    recording.append(input, frames);
    passRecorded = true;
    setListeningStatus(kStatusMeasuring);

    if (!meterFitsFormat(learningMeter.get()))
    {
        // Allocates (and frees a meter of another format) on the audio thread, only when no meter
        // was made ready for this format: out of memory off it, or a set-up the worker has not
        // caught up with.
        learningMeter = makeLearningMeter(channels, sampleRate);
        if (!learningMeter)
            return;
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
    setListeningStatus(kStatusSettling);
    settleCountdown -= frames;
    if (settleCountdown > 0 || analysisBusy.load())
        return;

    PassSnapshot snapshot;
    snapshot.sampleRate = sampleRate;
    snapshot.channels = recording.channels();
    snapshot.highPassHz = highPassHz.load();
    snapshot.generation = passGeneration;
    startWorker(snapshot);
}

void eqEngine::setListeningStatus(int value)
{
    learningStatus.store(value);
    // A setter on another thread ended the pass during this block: its status stands.
    if (!learningActive.load())
        learningStatus.store(statusAfterOvertake.load());
}

void eqEngine::startWorker(const PassSnapshot& snapshot)
{
    analysisBusy.exchange(true);
    // A setter on another thread may have ended the pass during this block: then no analysis.
    bool listening = true;
    if (!learningActive.compare_exchange_strong(listening, false))
    {
        analysisBusy.store(false, std::memory_order_release);
        return;
    }
    requestedPass = snapshot;
    passRequested.store(true, std::memory_order_release);
    try
    {
        // Only when the thread could not be started at construction (allocates).
        if (!worker.joinable())
            worker = std::thread(&eqEngine::workerLoop, this);
        wakeWorker();
    }
    catch (const std::exception&)
    {
        // No thread: a new listening pass starts; what was learned before stays in use.
        passRequested.store(false);
        startRecordingOver();
        if (generation.load() == snapshot.generation)
        {
            learningStatus.store(kStatusWaitingForAudio);
            learningActive.store(true);
        }
        analysisBusy.store(false, std::memory_order_release);
    }
}

void eqEngine::process(double* const* io, int frames)
{
    takeChanges();
    releaseEndedPass();
    Chain& chain = *bands;
    const double tilt = brightness.load();
    const double scale = amount.load();
    for (int i = 0; i < kBandCount; ++i)
    {
        const double g = playbackGain(i, playGains[i], tilt, scale);
        appliedGains[i].store(g);
        chain[i].setGain(g);
    }
    // The chain plays on: a reset's clearing, still waiting for the fade to dry, is dropped.
    clearChainAfterFade = false;
    if (fadePosition == kNoBlockYet)
        fadePosition = fadeLength;
    // From dry to equalised; the filters start from the state they have (cleared after learning).
    const int faded = fadePosition < fadeLength ? crossfade(io, frames, +1) : 0;
    if (faded == frames)
        return;
    double* rest[kMaxChannels];
    for (int c = 0; c < channels; ++c)
        rest[c] = io[c] + faded;
    runChain(rest, frames - faded);
}

void eqEngine::passDry(double* const* io, int frames)
{
    if (fadePosition == kNoBlockYet)
        fadePosition = 0;
    if (fadePosition == 0)
        return;
    // From equalised to dry: the chain plays on with the gains it had until the fade ends.
    crossfade(io, frames, -1);
    if (fadePosition == 0 && clearChainAfterFade)
        clearChainForListening();
}

int eqEngine::fadeFramesAt(int rate) { return std::max(1, static_cast<int>(std::lround(kFadeSeconds * rate))); }

int eqEngine::crossfade(double* const* io, int frames, int direction)
{
    const int length = fadeLength;
    const double step = std::numbers::pi / length;
    const int channelCount = channels;
    int position = fadePosition;
    int done = 0;
    while (done < frames && position != (direction > 0 ? length : 0))
    {
        const int left = direction > 0 ? length - position : position;
        const int n = std::min({frames - done, left, kFadeChunkFrames});
        double* chunk[kMaxChannels];
        for (int c = 0; c < channelCount; ++c)
        {
            chunk[c] = io[c] + done;
            std::copy_n(chunk[c], n, dryChunk[c].data());
        }
        runChain(chunk, n);
        for (int c = 0; c < channelCount; ++c)
        {
            const double* dry = dryChunk[c].data();
            double* y = chunk[c];
            for (int i = 0, p = position; i < n; ++i)
            {
                p += direction;
                // Equal gain, raised cosine: w = (1 - cos(pi p / length)) / 2, dry x (1 - w) + wet x w.
                const double w = 0.5 - 0.5 * std::cos(step * p);
                y[i] = (1.0 - w) * dry[i] + w * y[i];
            }
        }
        position += direction * n;
        done += n;
    }
    fadePosition = position;
    return done;
}

void eqEngine::runChain(double* const* io, int frames)
{
    Chain& chain = *bands;
    eqBand::silenceNonFinite(io, channels, frames); // a bad sample never reaches the filters' state
    chain[kHighPassBand].process(io, frames);
    if (channels == 2 && processAsSeries(chain, io, frames))
        return;
    for (int i = 0; i < kBandCount; ++i)
        chain[i].process(io, frames);
}

// The six bands in one pass, where every band is a steady stereo section: bit-identical to each
// band's process() in turn, and faster, as the bands' recurrences overlap.
bool eqEngine::processAsSeries(Chain& chain, double* const* io, int frames)
{
    Dsp::Filter::SteadySection left[kBandCount], right[kBandCount];
    eqBand* joined[kBandCount];
    int count = 0;
    for (int i = 0; i < kBandCount; ++i)
        switch (chain[i].joinSeries(left[count], right[count]))
        {
        case eqBand::SeriesRole::Join: joined[count++] = &chain[i]; break;
        case eqBand::SeriesRole::Skip: break;
        case eqBand::SeriesRole::Refuse: return false;
        }
    double last[kBandCount][2];
    Dsp::filterSeriesPair(left, right, count, io[0], io[1], frames, last);
    for (int k = 0; k < count; ++k)
        joined[k]->endSeriesBlock(last[k], frames);
    return true;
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

void eqEngine::applyPlayback(Chain& chain, const std::array<double, kBandCount>& gains)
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

void eqEngine::overtakePass(int statusAfter)
{
    statusAfterOvertake.store(statusAfter);
    generation.fetch_add(1);
    learningActive.store(false);
    learningStatus.store(statusAfter);
}

void eqEngine::publishGains(std::unique_ptr<Chain> chain, int chainRate, int chainChannels,
                            std::unique_ptr<Handover> made)
{
    auto h = made ? std::move(made) : std::make_unique<Handover>();
    for (int i = 0; i < kBandCount; ++i)
        h->gains[i] = learnedGains[i].load();
    h->chain = std::move(chain);
    if (h->chain)
        preparePlayback(*h->chain); // from here on it is a playback chain
    h->chainRate = chainRate;
    h->chainChannels = chainChannels;
    // A state the audio thread has not taken yet is replaced; a measured chain in it carries over.
    std::unique_ptr<Handover> previous(pending.exchange(nullptr, std::memory_order_acq_rel));
    if (previous && previous->chain && !h->chain)
    {
        h->chain = std::move(previous->chain);
        h->chainRate = previous->chainRate;
        h->chainChannels = previous->chainChannels;
    }
    pending.store(h.release(), std::memory_order_release);
    freeTakenObjects();
}

void eqEngine::requestHighPass(double hz)
{
    highPassHz.store(wholeHighPass(hz));
    highPassRequests.fetch_add(1, std::memory_order_release);
}

void eqEngine::setLearnedGain(int band, double dB)
{
    std::lock_guard lock(controlMutex);
    learnedGains[band].store(dB);
    overtakePass(kStatusDone);
    publishGains();
}

void eqEngine::setLevel(int band, double lufs)
{
    std::lock_guard lock(controlMutex);
    levels[band].store(lufs);
    overtakePass(kStatusDone);
}

void eqEngine::setHighPass(double hz)
{
    if (std::isnan(hz))
        return;
    std::lock_guard lock(controlMutex);
    requestHighPass(hz);
    overtakePass(learningStatus.load());
}

bool eqEngine::setHighPassWhilePlaying(double hz)
{
    if (std::isnan(hz) || isLearning())
        return false;
    requestHighPass(hz);
    return true;
}

void eqEngine::restoreState(double highPass, const std::array<double, kBandCount>& gains,
                            const std::array<double, kBandCount>& bandLevels)
{
    std::lock_guard lock(controlMutex);
    for (int i = 0; i < kBandCount; ++i)
    {
        learnedGains[i].store(gains[i]);
        levels[i].store(bandLevels[i]);
    }
    if (!std::isnan(highPass))
        requestHighPass(highPass);
    overtakePass(kStatusDone);
    publishGains();
}

double eqEngine::bandFrequency(unsigned band) const
{
    if (band >= kBandCount)
        return 0.0;
    return (*bands)[band].frequency();
}

double eqEngine::bandQ(unsigned band) const
{
    if (band >= kBandCount)
        return 0.0;
    return (*bands)[band].getQ();
}

int eqEngine::bandKind(unsigned band) const
{
    if (band >= kBandCount)
        return kindBandShelf;
    return (*bands)[band].getType();
}
