#include "PassMemory.h"

#include <new>
#include <utility>

PassMemory::PassMemory(std::size_t maxRecordingBytes, std::counting_semaphore<>& wake)
    : maxBytes(maxRecordingBytes), wakeWorker(wake)
{
    recording.setPopulator(&pages);
    spare.recording.setPopulator(&pages);
}

std::unique_ptr<LearningMeter> PassMemory::makeMeter(int channelCount, int sampleRate)
{
    std::unique_ptr<LearningMeter> made;
    try
    {
        made = std::make_unique<LearningMeter>(channelCount, sampleRate, kLearningMeterBlocks);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    made->restart();
    made->setGate(kMeterGateLufs);
    made->setTarget(kTargetLufs);
    made->updateGain();
    if (!made->isIntact())
        return nullptr;
    return made;
}

bool PassMemory::fits(const LearningMeter* candidate, int channelCount, int sampleRate)
{
    return candidate && candidate->channels() == channelCount && candidate->rate() == sampleRate;
}

void PassMemory::append(const double* const* channelData, int frames)
{
    recording.append(channelData, frames);
    if (recording.takePopulateRequest())
        wakeWorker.release();
    used = true;
}

LearningMeter* PassMemory::meterForFormat()
{
    if (!fits(meter.get(), channels, rate))
        meter = makeMeter(channels, rate);
    return meter.get();
}

void PassMemory::setFormat(int channelCount, int sampleRate)
{
    channels = channelCount;
    rate = sampleRate;
    wantedChannels.store(channelCount);
    wantedRate.store(sampleRate);
}

void PassMemory::fitSpareToFormat()
{
    // A ready spare belongs to this side: its meter is made again for the format here, as a
    // set-up may allocate. One the worker is filling follows the wanted format.
    if (ready.load(std::memory_order_acquire) && !fits(spare.meter.get(), channels, rate))
        if (auto made = makeMeter(channels, rate))
            spare.meter = std::move(made);
}

void PassMemory::refill()
{
    if (ready.load(std::memory_order_acquire))
        return;
    spare.spentMeter.reset();
    spare.meter.reset();
    spare.recording.release();
    int sampleRate = 0, channelCount = 0;
    // A set-up may change the format meanwhile: the spare is made for the latest one.
    while (sampleRate != wantedRate.load() || channelCount != wantedChannels.load())
    {
        sampleRate = wantedRate.load();
        channelCount = wantedChannels.load();
        spare.meter = makeMeter(channelCount, sampleRate);
    }
    if (!spare.meter)
        return;
    try
    {
        spare.recording.prepare(channelCount, maxBytes, kFramesMadeReady);
    }
    catch (const std::bad_alloc&)
    {
        return;
    }
    ready.store(true, std::memory_order_release);
}

bool PassMemory::take()
{
    if (!ready.load(std::memory_order_acquire))
        return false;
    recording.swap(spare.recording);
    if (fits(spare.meter.get(), channels, rate))
        std::swap(meter, spare.meter);
    else
        spare.spentMeter = std::move(meter); // the first recorded block makes one
    ready.store(false, std::memory_order_release);
    wakeWorker.release();
    used = false;
    givenUp = false;
    return true;
}

void PassMemory::startPass(int channelCount)
{
    if (used || !meter)
    {
        const bool tookSpare = take();
        // No spare ready: the chunks are kept for reuse, and a used meter starts over (no allocation).
        if (!tookSpare && used && meter)
        {
            meter->restart();
            meter->updateGain();
        }
    }
    used = false;
    givenUp = false;
    recording.start(channelCount, maxBytes);
}

void PassMemory::giveUp()
{
    meter.reset();
    recording.release();
    used = true;
    givenUp = true;
}
