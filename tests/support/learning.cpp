/*
 * Runs whole learning passes. learnUntilDone plays blocks through the caller's callback and checks
 * the engine's flags between blocks. waitUntilLearned only polls.
 */
#include "support/learning.h"

#include <thread>

namespace testkit
{

int64_t learnUntilDone(const eqEngine& engine, int64_t frame, int64_t maxFrames,
                       const std::function<int(int64_t frame)>& playBlock)
{
    const int64_t end = frame + maxFrames;
    // Stays at the epoch until an analysis is first seen running. From then on it holds that
    // deadline and is never cleared.
    std::chrono::steady_clock::time_point analysisBound{};
    while (engine.isLearning())
    {
        if (!engine.isAnalysisRunning())
        {
            // The frame limit is only checked while no analysis runs, so during an analysis only
            // the time bound or the callback can end the loop.
            if (frame >= end)
                break;
        }
        else if (analysisBound == std::chrono::steady_clock::time_point{})
            analysisBound = std::chrono::steady_clock::now() + kWaitBound;
        else if (std::chrono::steady_clock::now() > analysisBound)
            break;
        const int played = playBlock(frame);
        if (played < 0)
            break;
        frame += played;
        // Let the worker get on while it analyses.
        if (engine.isAnalysisRunning())
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return frame;
}

bool waitUntilLearned(const eqEngine& engine, std::chrono::milliseconds limit)
{
    return waitUntil([&] { return !engine.isLearning(); }, limit);
}

} // namespace testkit
