#include "engine_probe_support.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

eqEngineProbe::Decision eqEngineProbe::detect(const Recording& recording, int sampleRate)
{
    const auto d = eqEngine::detectHighPass(recording, sampleRate);
    const Action action = d.action == eqEngine::HighPassDecision::Action::SwitchOff  ? Action::SwitchOff
                          : d.action == eqEngine::HighPassDecision::Action::SwitchOn ? Action::SwitchOn
                                                                                     : Action::Keep;
    return {d.peakFrequency, action, d.frequency};
}

int64_t eqEngineProbe::recordedFrames(eqEngine& engine)
{
    std::lock_guard lock(engine.engineMutex);
    return engine.recording.frames();
}

int eqEngineProbe::recordedChannels(eqEngine& engine)
{
    std::lock_guard lock(engine.engineMutex);
    return engine.recording.channels();
}

double eqEngineProbe::lastRoundedLoudness(eqEngine& engine)
{
    std::lock_guard lock(engine.engineMutex);
    return engine.lastRoundedLoudness;
}

double eqEngineProbe::peakFrequency(eqEngine& engine)
{
    std::lock_guard lock(engine.engineMutex);
    return engine.peakFrequency;
}

std::vector<std::vector<double>> eqEngineProbe::normalisedRecording(eqEngine& engine)
{
    std::lock_guard lock(engine.engineMutex);
    engine.normaliseRecording();
    const Recording& r = engine.recording;
    std::vector<std::vector<double>> out(r.channels());
    for (std::size_t chunk = 0; chunk < r.chunkCount(); ++chunk)
        for (int c = 0; c < r.channels(); ++c)
            out[c].insert(out[c].end(), r.channelData(chunk, c), r.channelData(chunk, c) + r.framesIn(chunk));
    return out;
}

void eqEngineProbe::withEngineLocked(eqEngine& engine, const std::function<void()>& f)
{
    std::lock_guard lock(engine.engineMutex);
    f();
}

ToneSource::ToneSource(int rate, int channels, std::vector<std::pair<double, double>> parts)
    : sampleRate(rate), components(std::move(parts)), block(channels), channelPointers(channels)
{}

std::vector<std::vector<double>>& ToneSource::next(int frames)
{
    for (std::size_t c = 0; c < block.size(); ++c)
    {
        block[c].resize(frames);
        channelPointers[c] = block[c].data();
    }
    for (int i = 0; i < frames; ++i)
    {
        const double n = static_cast<double>(position + i);
        double s = 0.0;
        for (const auto& [hz, amplitude] : components)
            s += hz == 0.0 ? amplitude : amplitude * std::sin(2.0 * std::numbers::pi * hz * n / sampleRate);
        for (auto& channel : block)
            channel[i] = s;
    }
    position += frames;
    return block;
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

void waitUntilLearned(const eqEngine& engine)
{
    while (engine.isLearning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
