#include "support/learning.h"

#include <thread>

namespace testkit
{

int64_t learnUntilDone(const eqEngine& engine, int64_t frame, int64_t maxFrames,
                       const std::function<int(int64_t frame)>& playBlock)
{
    const int64_t end = frame + maxFrames;
    while (engine.isLearning() && frame < end)
    {
        const int played = playBlock(frame);
        if (played < 0)
            break;
        frame += played;
        // Let the worker get on while it analyses, so a pass ends within the bound.
        if (engine.isLearning() && engine.status() >= kStatusSettingHighPass)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return frame;
}

bool waitUntilLearned(const eqEngine& engine, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (engine.isLearning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !engine.isLearning();
}

} // namespace testkit
