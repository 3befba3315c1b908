// Driving an engine through whole learning passes, shared by the engine and plug-in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "eqEngine.h"
#include "support/waiting.h"

namespace testkit
{

// Plays blocks until the engine has finished learning, pausing briefly between blocks while the
// analysis worker runs. playBlock(frame) plays the block starting at that frame and returns its
// length, or a negative number to stop (after reporting a failure). Gives up when listening has
// taken maxFrames, or when an analysis has run for kWaitBound (its blocks are not counted: how
// many pass while the worker runs depends on the machine). Returns the frame after the last
// block played.
int64_t learnUntilDone(const eqEngine& engine, int64_t frame, int64_t maxFrames,
                       const std::function<int(int64_t frame)>& playBlock);

// Waits (polling) until the engine no longer learns, at most `limit`; true when it has finished.
[[nodiscard]] bool waitUntilLearned(const eqEngine& engine, std::chrono::milliseconds limit = kWaitBound);

} // namespace testkit
