#include "eqEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <utility>

namespace
{
constexpr double kInitialHighPassHz = 30.0;
constexpr double kInitialLevelLufs = -48.0;
} // namespace

eqEngine::eqEngine() : memory(kMaxRecordingBytes, workerWake), playback(channels, sampleRate, kInitialHighPassHz)
{
    for (int i = 0; i < kBandCount; ++i)
        levels[i].store(kInitialLevelLufs);
    memory.refill();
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
}

void eqEngine::releaseEndedPass()
{
    // The worker clears analysisBusy only once it no longer touches the recording or the meter.
    if (memory.isUsed() && !learningActive.load() && !analysisBusy.load(std::memory_order_acquire))
        memory.take();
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
    restartListening();
    playback.setChannels(channels, highPassHz.load());
}

void eqEngine::setSampleRate(int rate)
{
    if (rate < kMinSampleRate || rate > kMaxSampleRate || rate == sampleRate)
        return;
    sampleRate = rate;
    restartListening();
    // The high-pass keeps its setting: a restored or learned one survives a processing set-up.
    playback.setSampleRate(sampleRate, highPassHz.load());
}

// A listening pass whose channel count or sample rate changes starts its recording, its loudness
// measurement and its settling over: all three are made for one format. While the worker runs,
// the recording and the meter are the worker's and stay as they are; otherwise the meter is made
// for the format here, so that a pass started later (a reset on the audio thread with no spare
// ready) does not make one on the audio thread.
void eqEngine::restartListening()
{
    memory.setFormat(channels, sampleRate);
    const bool listening = learningActive.load() && !analysisBusy.load();
    if (listening)
        startRecordingOver();
    memory.fitSpareToFormat();
    if (!analysisBusy.load())
        memory.meterForFormat();
}

void eqEngine::startRecordingOver()
{
    memory.startPass(channels);
    settleCountdown = kSettleSeconds * sampleRate;
}

void eqEngine::reset()
{
    if (analysisBusy.load())
        return;
    // What other threads queued before this reset is taken first, so the reset wins over it.
    takeChanges();
    memory.startPass(channels);
    for (int i = 0; i < kBandCount; ++i)
    {
        learnedGains[i].store(0.0);
        levels[i].store(kInitialLevelLufs);
    }
    playback.clearForListening();
    learningStatus.store(kStatusWaitingForAudio);
    // A setter that overtakes the pass from here on makes the pass's results stale.
    learningActive.store(true);
    passGeneration = generation.load();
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
    handovers.receive([&](Handover& h) {
        playback.setGains(h.gains);
        newChain = h.chain && h.chainRate == sampleRate && h.chainChannels == channels;
        // The old chain goes back in h (or the offered one, when it does not fit the format).
        h.chain = playback.swapChain(std::move(h.chain), h.chainRate, h.chainChannels);
    });
    const uint64_t requests = highPassRequests.load(std::memory_order_acquire);
    if (newChain || requests != highPassRequestsSeen)
    {
        highPassRequestsSeen = requests;
        playback.setHighPass(highPassHz.load());
    }
}

void eqEngine::learn(double* const* input, int frames)
{
    takeChanges();
    if (!learningActive.load())
        return releaseEndedPass();
    // A pass restarted by the worker (or recorded for another channel count) starts over here.
    if (memory.wasGivenUp() || memory.recordedChannels() != channels)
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

    // A recording made ready off this thread appends without allocating; at its bound it reuses
    // its oldest chunk. A block that finds no memory (a recording made here, for want of one made
    // ready) is still measured.
    memory.append(input, frames);
    setListeningStatus(kStatusMeasuring);

    LearningMeter* meter = memory.meterForFormat();
    if (meter == nullptr)
        return;
    meter->process(input, frames);

    // Rounded to 0.1 LU, halfway cases away from zero.
    const double rounded = std::round(10.0 * meter->loudness()) / 10.0;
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
    snapshot.pass.sampleRate = sampleRate;
    snapshot.pass.channels = memory.recordedChannels();
    snapshot.pass.highPassHz = highPassHz.load();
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
    playback.play(io, frames, brightness.load(), amount.load(), appliedGains);
}

void eqEngine::passDry(double* const* io, int frames) { playback.passDry(io, frames); }

void eqEngine::restartProcessing() { playback.restart(); }

// The worker: one thread per engine, asleep between passes. It owns the recording and the
// learning meter while analysisBusy is set, and runs the Analysis on them. It takes controlMutex
// only to write a status and to publish. Between passes it frees what the audio thread gives
// back and makes the next pass's memory ready (the spare).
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
        {
            memory.populate();
            memory.refill();
        }
    }
    // A pass handed over as destruction began ends without results.
    if (passRequested.exchange(false, std::memory_order_acquire))
        endWithoutResults();
}

void eqEngine::runAnalysis(PassSnapshot snapshot)
{
    // Chains the audio thread has given back since the last pass.
    handovers.freeReceived();
    struct StatusOfPass final : Analysis::Progress
    {
        eqEngine& engine;
        const PassSnapshot& snapshot;
        StatusOfPass(eqEngine& e, const PassSnapshot& s) : engine(e), snapshot(s) {}
        void stepBegins(Step step) override
        {
            engine.setPassStatus(snapshot, step == Step::HighPass ? kStatusSettingHighPass : kStatusSettingBands);
        }
    } progress(*this, snapshot);
    try
    {
        const PassMemory::AnalysisInputs inputs = memory.forAnalysis();
        Analysis analysis(inputs.recording, {closing, brightness, amount, appliedGains});
        Analysis::Results results;
        switch (analysis.run(inputs.meter, snapshot.pass, progress, results))
        {
        case Analysis::Outcome::Learned:
            return finishPass(snapshot, results);
        case Analysis::Outcome::Failed:
            return failPass(snapshot);
        case Analysis::Outcome::Stopped:
            return endWithoutResults();
        }
    }
    catch (const std::exception&)
    {
        // Out of memory (or any other failure): nothing was learned.
        failPass(snapshot);
    }
}

void eqEngine::setPassStatus(const PassSnapshot& snapshot, int value)
{
    std::lock_guard lock(controlMutex);
    if (generation.load() == snapshot.generation)
        learningStatus.store(value);
}

void eqEngine::endWithoutResults()
{
    memory.giveRecordingBack();
    learningActive.store(false);
    analysisBusy.store(false, std::memory_order_release);
}

void eqEngine::failPass(const PassSnapshot& snapshot)
{
    // The pass's memory goes back at once, off the audio thread; the new pass starts on the spare.
    memory.giveUp();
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

void eqEngine::finishPass(const PassSnapshot& snapshot, Analysis::Results& results)
{
    // Made first: once the results are being written nothing may fail.
    auto handover = std::make_unique<HandoverLetter>();
    // The analysis has consumed the recording; its memory goes here, not on the audio thread.
    memory.giveRecordingBack();
    {
        std::lock_guard lock(controlMutex);
        if (generation.load() == snapshot.generation)
        {
            for (int i = 0; i < kBandCount; ++i)
            {
                learnedGains[i].store(results.gains[i]);
                levels[i].store(results.levels[i]);
            }
            const eqBand& highPass = (*results.chain)[kHighPassBand];
            requestHighPass(highPass.isEnabled() ? highPass.frequency() : -1.0);
            publishGains(std::move(results.chain), snapshot.pass.sampleRate, snapshot.pass.channels,
                         std::move(handover));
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

void eqEngine::overtakePass(int statusAfter)
{
    statusAfterOvertake.store(statusAfter);
    generation.fetch_add(1);
    learningActive.store(false);
    learningStatus.store(statusAfter);
}

void eqEngine::publishGains(std::unique_ptr<Chain> chain, int chainRate, int chainChannels,
                            std::unique_ptr<HandoverLetter> made)
{
    auto letter = made ? std::move(made) : std::make_unique<HandoverLetter>();
    Handover& h = letter->content;
    for (int i = 0; i < kBandCount; ++i)
        h.gains[i] = learnedGains[i].load();
    h.chain = std::move(chain);
    if (h.chain)
        EqChain::preparePlayback(*h.chain); // from here on it is a playback chain
    h.chainRate = chainRate;
    h.chainChannels = chainChannels;
    // A state the audio thread has not taken yet is replaced; a measured chain in it carries over.
    const std::unique_ptr<HandoverLetter> previous = handovers.withdraw();
    if (previous && previous->content.chain && !h.chain)
    {
        h.chain = std::move(previous->content.chain);
        h.chainRate = previous->content.chainRate;
        h.chainChannels = previous->content.chainChannels;
    }
    handovers.post(std::move(letter));
    handovers.freeReceived();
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
    return playback.chain()[band].frequency();
}

double eqEngine::bandQ(unsigned band) const
{
    if (band >= kBandCount)
        return 0.0;
    return playback.chain()[band].getQ();
}

int eqEngine::bandKind(unsigned band) const
{
    if (band >= kBandCount)
        return kindBandShelf;
    return playback.chain()[band].getType();
}
