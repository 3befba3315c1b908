#pragma once

#include <memory>
#include <mutex>

#include "IPlugConfig.h"

namespace iplug
{

// The process-wide lock around instance creation (created on first use, released at process exit).
std::mutex& InstanceCreationMutex();

// The framework's instance creation: one plug-in object, constructed under the process-wide lock.
template <class Plugin> std::unique_ptr<Plugin> MakePlug(const InstanceInfo& info)
{
    std::lock_guard<std::mutex> lock(InstanceCreationMutex());
    return std::make_unique<Plugin>(info);
}

} // namespace iplug
