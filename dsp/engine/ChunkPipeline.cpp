/*
 * Runs each stage as a loop over chunk numbers, stage 0 on the calling thread and the others on
 * threads started for this call, all coordinated by one mutex, one condition variable and a count
 * of the chunks each stage has finished. A stage waits until the stage before it has finished the
 * chunk (stage 0 waits until the slot's previous chunk has left the last stage), works on the slot
 * outside the lock, then publishes its count and wakes every waiter. A stop or an exception sets
 * ended, which releases all waiters; the first exception is kept and thrown again once every
 * thread is joined.
 */
#include "ChunkPipeline.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

ChunkPipeline::ChunkPipeline(int channels, int framesPerChunk) : channelCount(channels), framesPerChunk(framesPerChunk)
{}

void ChunkPipeline::run(std::size_t count, const std::vector<Stage>& stages, const std::atomic<bool>& stop)
{
    const std::size_t stageCount = stages.size();
    if (stageCount == 0)
        return;
    // Two slots a stage: the first stage can fill a chunk while every later one works.
    if (slots.size() < 2 * stageCount)
    {
        // Slots only grow; when they do, every slot, old ones too, gets zeroed samples and fresh
        // channel pointers into them.
        slots.resize(2 * stageCount);
        for (Slot& slot : slots)
        {
            slot.samples.assign(static_cast<std::size_t>(channelCount) * static_cast<std::size_t>(framesPerChunk), 0.0);
            slot.channels.clear();
            for (int c = 0; c < channelCount; ++c)
                slot.channels.push_back(slot.samples.data() + static_cast<std::size_t>(c) * framesPerChunk);
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> finished(stageCount, 0); // chunks each stage has done
    bool ended = false;                               // a stage stopped early
    std::exception_ptr failure;

    // Stage s takes chunk j once stage s - 1 has done it; the first stage takes chunk j once the
    // last stage has released the slot's previous chunk.
    const auto runStage = [&](std::size_t s) {
        for (std::size_t j = 0; j < count; ++j)
        {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    // For example, with two stages and four slots, stage 0 takes chunks 0 to 3
                    // freely, and takes chunk 4 only once the last stage has finished chunk 0,
                    // whose slot it reuses.
                    return ended || (s == 0 ? j < finished[stageCount - 1] + slots.size() : finished[s - 1] > j);
                });
                if (ended)
                    return;
            }
            // A set stop ends the run the way a failure does, but leaves no exception to throw.
            bool failed = stop.load();
            if (!failed)
            {
                try
                {
                    stages[s](slots[j % slots.size()], j);
                }
                catch (...)
                {
                    std::lock_guard lock(mutex);
                    if (!failure)
                        failure = std::current_exception();
                    failed = true;
                }
            }
            {
                std::lock_guard lock(mutex);
                if (failed)
                    ended = true;
                else
                    finished[s] = j + 1;
            }
            changed.notify_all();
            if (failed)
                return;
        }
    };

    std::vector<std::thread> threads;
    try
    {
        for (std::size_t s = 1; s < stageCount; ++s)
            threads.emplace_back(runStage, s);
    }
    catch (...)
    {
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
        for (std::thread& t : threads)
            t.join();
        throw;
    }
    runStage(0);
    for (std::thread& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}
