/*
 * Builds a per-user data folder path from XDG_DATA_HOME, then HOME, then the password database,
 * and accepts only absolute values at each step.
 */
#include "IPlugPaths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace iplug
{
namespace
{

// An environment value that is set and absolute, else empty.
std::string AbsoluteEnv(const char* variable)
{
    const char* value = std::getenv(variable);
    // Only the first character is checked, so a value starting with "/" passes without being
    // tested for existence.
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeFolder()
{
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty())
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf can report no limit as -1, in which case a 16384-byte buffer is used.
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        home = found->pw_dir;
    return home;
}

std::string WithoutTrailingSlashes(std::string path)
{
    // Stops at one character so that "/" stays "/" instead of becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string UserDataPath(const std::string& name)
{
    std::string base = AbsoluteEnv("XDG_DATA_HOME");
    if (base.empty())
    {
        const std::string home = HomeFolder();
        if (home.empty())
            return {};
        base = WithoutTrailingSlashes(home) + "/.local/share";
    }
    base = WithoutTrailingSlashes(base);
    // A base of "/" would otherwise give "//name"; here it gives "/name".
    return (base == "/" ? std::string() : base) + "/" + name;
}

} // namespace iplug
