// Where this process's ids mean this process, read as a test's independent reference.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace testkit
{

// This boot's id without its dashes, a dash, and the number of this process's process-id
// namespace; empty when either cannot be read.
inline std::string ProcessPlace()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string boot, hex;
    std::getline(in, boot);
    for (const char c : boot)
        if (c != '-')
            hex += c;
    struct stat ns;
    if (hex.size() != 32 || stat("/proc/self/ns/pid", &ns) != 0)
        return {};
    return hex + "-" + std::to_string(ns.st_ino);
}

} // namespace testkit
