/*
 * Gives the tests direct access to an eqEngine's inner state: its pass memory, its worker thread
 * and its closing flag. Detection and band measurement call Analysis's own functions on the
 * recording that the pass memory hands out for analysis, so the results follow the worker's own
 * computations. stopWorker and runStopped set the closing flag and clear it again before
 * returning. normalisedRecording rewrites the engine's recording in place before copying it out.
 */
#include "engine_probe_support.h"

eqEngineProbe::Decision eqEngineProbe::detect(const Recording& recording, int sampleRate)
{
    const auto d = Analysis::detectHighPass(recording, sampleRate);
    // Maps the analysis's decision onto the probe's own enum; any action other than SwitchOff or
    // SwitchOn becomes Keep.
    const Action action = d.action == Analysis::HighPassDecision::Action::SwitchOff  ? Action::SwitchOff
                          : d.action == Analysis::HighPassDecision::Action::SwitchOn ? Action::SwitchOn
                                                                                     : Action::Keep;
    return {d.peakFrequency, action, d.frequency};
}

void eqEngineProbe::process(eqEngine& engine, ChannelArrays& arrays)
{
    // With no channels there is no first channel to take the length from, so nothing is processed.
    if (arrays.empty())
        return;
    std::vector<double*> pointers;
    for (auto& channel : arrays)
        pointers.push_back(channel.data());
    engine.process(pointers.data(), static_cast<int>(arrays[0].size()));
}

int64_t eqEngineProbe::recordedFrames(eqEngine& engine) { return engine.memory.recordedFrames(); }

int eqEngineProbe::recordedChannels(eqEngine& engine) { return engine.memory.recordedChannels(); }

void eqEngineProbe::stopWorker(eqEngine& engine)
{
    // closing is set before the wake so the woken worker sees the request to end; it is cleared
    // after the join so that a later hand-over can start a new worker.
    engine.closing.store(true);
    engine.wakeWorker();
    engine.worker.join();
    engine.closing.store(false);
}

double eqEngineProbe::lastRoundedLoudness(eqEngine& engine) { return engine.lastRoundedLoudness; }

double eqEngineProbe::peakFrequency(const std::vector<ChannelArrays>& recorded, int sampleRate)
{
    Recording recording;
    // An unprepared recording, bounded by the engine's maximum, takes its channel count from the
    // first block and allocates its chunks as it grows.
    recording.start(static_cast<int>(recorded.at(0).size()), eqEngine::kMaxRecordingBytes);
    for (const ChannelArrays& block : recorded)
    {
        std::vector<const double*> pointers;
        for (const auto& channel : block)
            pointers.push_back(channel.data());
        recording.append(pointers.data(), static_cast<int>(block[0].size()));
    }
    return Analysis::detectHighPass(recording, sampleRate).peakFrequency;
}

Analysis eqEngineProbe::analysisOf(eqEngine& engine)
{
    return Analysis(engine.memory.forAnalysis().recording,
                    {engine.closing, engine.brightness, engine.amount, engine.appliedGains});
}

eqEngineProbe::Stopped eqEngineProbe::runStopped(eqEngine& engine, bool stop)
{
    engine.closing.store(stop);
    Stopped result;
    const Recording& recording = engine.memory.forAnalysis().recording;
    // Passing &engine.closing lets the detection see the stop request stored above.
    result.peakHz = Analysis::detectHighPass(recording, engine.sampleRate, &engine.closing).peakFrequency;
    Analysis::Pass pass;
    pass.sampleRate = engine.sampleRate;
    pass.channels = recording.channels();
    const EqChain::Gains gains{};
    eqEngine::Chain chain;
    EqChain::configure(chain, pass.channels, pass.sampleRate, gains, 30.0);
    EqChain::applyPlayback(chain, gains);
    result.bandLevel = analysisOf(engine).measureBand(chain, 2, pass, gains);
    result.recording = normalisedRecording(engine);
    // Cleared so the engine's later work is not told to stop.
    engine.closing.store(false);
    return result;
}

std::vector<std::vector<double>> eqEngineProbe::normalisedRecording(eqEngine& engine)
{
    const PassMemory::AnalysisInputs inputs = engine.memory.forAnalysis();
    // The normalisation writes into the engine's recording itself, so any later analysis of the
    // same pass sees the normalised audio.
    analysisOf(engine).normalise(inputs.meter);
    const Recording& r = inputs.recording;
    std::vector<std::vector<double>> out(r.channels());
    for (std::size_t chunk = 0; chunk < r.chunkCount(); ++chunk)
        for (int c = 0; c < r.channels(); ++c)
            out[c].insert(out[c].end(), r.channelData(chunk, c), r.channelData(chunk, c) + r.framesIn(chunk));
    return out;
}

int learnUntilAnalysisStarts(eqEngine& engine, ToneSource& source, int frames, int maxBlocks,
                             std::vector<eqEngineProbe::ChannelArrays>* heard)
{
    // Blocks count from 1, so a return of 1 means the first block fed handed the pass over.
    for (int b = 1; b <= maxBlocks; ++b)
    {
        const auto& block = source.next(frames);
        if (heard != nullptr)
            heard->push_back(block);
        engine.learn(source.pointers(), frames);
        if (eqEngineProbe::handedOver(engine))
            return b;
    }
    return -1;
}
