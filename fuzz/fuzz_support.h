// What the fuzz targets share: a private per-user data folder for the whole run, and a check
// that aborts with a message.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzkit
{

// Points XDG_DATA_HOME at a new temporary folder (removed at exit), so that instances read and
// write their preferences and presets there, never in the user's own folder. Returns it.
inline const std::filesystem::path& privateDataHome()
{
    static const std::filesystem::path home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvik-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(privateDataHome(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return home;
}

inline void require(bool ok, const char* target, const char* what)
{
    if (!ok)
    {
        std::fprintf(stderr, "%s broke: %s\n", target, what);
        std::abort();
    }
}

} // namespace fuzzkit
