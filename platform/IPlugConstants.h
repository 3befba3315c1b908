#pragma once

namespace iplug
{

// Audio samples as the framework hands them to a plug-in: 64-bit floating point, one array per channel.
using sample = double;

// Where a parameter change comes from. kPresetRecall is what the framework's own preset and state
// loading passes.
enum EParamSource
{
    kReset = 0,
    kHost = 1,
    kPresetRecall = 2,
    kUI = 3,
    kDelegate = 4
};

// The hosts the framework tells apart by their names.
enum EHost
{
    kHostUnknown = 0,
    kHostLogic
};

// Period of the framework's idle timer: the plug-in's idle callback runs this often for the whole
// life of an instance.
inline constexpr int kIdleTimerMs = 50;

} // namespace iplug
