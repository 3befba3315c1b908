#include "IPlugPaths.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string HomeFolder()
{
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty())
        return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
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
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Writes all of size bytes, retrying after interruptions and short writes.
bool WriteAll(int fd, const char* bytes, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Closes fd, keeping errno from before.
void CloseKeepingErrno(int fd)
{
    const int error = errno;
    close(fd);
    errno = error;
}

} // namespace

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status;
    bool ok = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    std::string text;
    if (ok)
    {
        // One byte past the bound tells a file that is too large, whatever its size said at the open.
        text.resize(maxBytes + 1);
        std::size_t got = 0;
        while (ok && got < text.size())
        {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            ok = n >= 0;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        ok = ok && got <= maxBytes;
        text.resize(got);
    }
    close(fd);
    if (ok)
        out = std::move(text);
    return ok;
}

bool ReplaceFile(const std::string& path, const void* bytes, std::size_t size)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // A short hidden name, whatever the length of the final one; never a name the folder lists as
    // a preset. O_EXCL: a name left by a writer that died is never reused, nor a link followed.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temp = folder + "/.tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); // the user's default permissions
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, static_cast<const char*>(bytes), size) && fsync(fd) == 0;
    if (!ok)
        CloseKeepingErrno(fd);
    ok = ok && close(fd) == 0 && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
    {
        const int error = errno;
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    // The rename itself reaches the disk with the folder's entries.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        fsync(dir);
        close(dir);
    }
    return true;
}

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
    return (base == "/" ? std::string() : base) + "/" + name;
}

} // namespace iplug
