#include "engine_probe_support.h"

eqEngineProbe::Decision eqEngineProbe::detect(const Recording& recording, int sampleRate)
{
    const auto d = eqEngine::detectHighPass(recording, sampleRate);
    const Action action = d.action == eqEngine::HighPassDecision::Action::SwitchOff  ? Action::SwitchOff
                          : d.action == eqEngine::HighPassDecision::Action::SwitchOn ? Action::SwitchOn
                                                                                     : Action::Keep;
    return {d.peakFrequency, action, d.frequency};
}

int64_t eqEngineProbe::recordedFrames(eqEngine& engine) { return engine.recording.frames(); }

int eqEngineProbe::recordedChannels(eqEngine& engine) { return engine.recording.channels(); }

void eqEngineProbe::stopWorker(eqEngine& engine)
{
    engine.closing.store(true);
    engine.wakeWorker();
    engine.worker.join();
    engine.closing.store(false);
}

double eqEngineProbe::lastRoundedLoudness(eqEngine& engine) { return engine.lastRoundedLoudness; }

double eqEngineProbe::peakFrequency(eqEngine& engine) { return engine.peakFrequency; }

eqEngineProbe::Stopped eqEngineProbe::runStopped(eqEngine& engine, bool stop)
{
    engine.closing.store(stop);
    Stopped result;
    result.peakHz = eqEngine::detectHighPass(engine.recording, engine.sampleRate, &engine.closing).peakFrequency;
    eqEngine::PassSnapshot snapshot;
    snapshot.sampleRate = engine.sampleRate;
    snapshot.channels = engine.recording.channels();
    const std::array<double, eqEngine::kBandCount> gains{};
    eqEngine::Chain chain;
    eqEngine::configureChain(chain, snapshot.channels, snapshot.sampleRate, gains, 30.0);
    eqEngine::applyPlayback(chain, gains);
    result.bandLevel = engine.measureBand(chain, 2, snapshot, gains);
    result.recording = normalisedRecording(engine);
    engine.closing.store(false);
    return result;
}

std::vector<std::vector<double>> eqEngineProbe::normalisedRecording(eqEngine& engine)
{
    engine.normaliseRecording();
    const Recording& r = engine.recording;
    std::vector<std::vector<double>> out(r.channels());
    for (std::size_t chunk = 0; chunk < r.chunkCount(); ++chunk)
        for (int c = 0; c < r.channels(); ++c)
            out[c].insert(out[c].end(), r.channelData(chunk, c), r.channelData(chunk, c) + r.framesIn(chunk));
    return out;
}

int learnUntilAnalysisStarts(eqEngine& engine, ToneSource& source, int frames, int maxBlocks)
{
    for (int b = 1; b <= maxBlocks; ++b)
    {
        source.next(frames);
        engine.learn(source.pointers(), frames);
        if (!eqEngineProbe::listening(engine))
            return b;
    }
    return -1;
}
