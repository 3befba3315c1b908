#include "FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>

namespace iplug
{
namespace
{

constexpr char kTempPrefix[] = ".tmp-";

// Closes fd, keeping errno from before.
void CloseKeepingErrno(int fd)
{
    const int error = errno;
    close(fd);
    errno = error;
}

// The digits of text from pos up to the first other character: their value, and pos past them;
// -1 when there are none or too many.
long long TakeNumber(const std::string& text, std::size_t& pos)
{
    const std::size_t start = pos;
    long long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 12)
        value = value * 10 + (text[pos++] - '0');
    return pos == start || (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ? -1 : value;
}

// Where a process id names a process: this boot of this machine (the kernel draws a random id at
// each start) and the process-id namespace (its number is unique among those of one boot), as
// "BOOT-NAMESPACE" with the boot id's 32 hexadecimal digits. Empty when either cannot be read.
// Read at each call: a process forked into another namespace has another place.
std::string ProcessPlace()
{
    std::string boot;
    if (!ReadRegularFile("/proc/sys/kernel/random/boot_id", 64, boot))
        return {};
    std::string hex;
    for (const char c : boot)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            hex += c;
        else if (c != '-' && c != '\n')
            return {};
    struct stat ns;
    if (hex.size() != 32 || stat("/proc/self/ns/pid", &ns) != 0)
        return {};
    return hex + "-" + std::to_string(static_cast<unsigned long long>(ns.st_ino));
}

// A name ReplaceFile gives its temporary files: ".tmp-PLACE-PID-N", or ".tmp-PID-N" where the
// place is unknown (and in files of earlier versions).
struct TemporaryName
{
    std::string place; // empty for the form without
    pid_t pid = 0;
};

// The place and process id in a name of either form; nothing for any other name.
std::optional<TemporaryName> ParseTemporaryName(const std::string& name)
{
    constexpr std::size_t prefix = sizeof kTempPrefix - 1;
    if (name.compare(0, prefix, kTempPrefix) != 0)
        return std::nullopt;
    std::size_t pos = prefix;
    TemporaryName parsed;
    const std::size_t hexEnd = name.find_first_not_of("0123456789abcdef", pos);
    if (hexEnd == pos + 32 && name[hexEnd] == '-')
    {
        pos = hexEnd + 1;
        if (TakeNumber(name, pos) < 0 || pos >= name.size() || name[pos] != '-')
            return std::nullopt;
        parsed.place = name.substr(prefix, pos - prefix);
        ++pos;
    }
    const long long pid = TakeNumber(name, pos);
    if (pid <= 0 || pid > INT32_MAX || pos >= name.size() || name[pos] != '-')
        return std::nullopt;
    ++pos;
    if (TakeNumber(name, pos) < 0 || pos != name.size())
        return std::nullopt;
    parsed.pid = static_cast<pid_t>(pid);
    return parsed;
}

// Removes the temporary files in folder that no save can still be writing: a process killed while
// it saved never removes its own. A file is removed when its name holds this place and its process
// no longer runs (kill answers ESRCH; EPERM is a live process of another account), or when it has
// been untouched for kStaleAfter by the folder's own clock (now: the time a file written there just
// now was given). A process id of another place (a container, another machine sharing the folder)
// means nothing here, so such a file is left alone until it is that old.
void RemoveStaleTemporaries(const std::string& folder, const std::string& place, const timespec& now)
{
    constexpr time_t kStaleAfter = 10 * 60; // seconds; a save takes milliseconds
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    const int error = errno;
    while (const dirent* entry = readdir(dir))
    {
        const std::optional<TemporaryName> name = ParseTemporaryName(entry->d_name);
        if (!name)
            continue;
        bool stale = !place.empty() && name->place == place && kill(name->pid, 0) != 0 && errno == ESRCH;
        struct stat status;
        if (!stale && fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            stale = now.tv_sec - status.st_mtim.tv_sec > kStaleAfter;
        if (stale)
            unlinkat(dirfd(dir), entry->d_name, 0); // the name itself, never what a link points to
    }
    closedir(dir);
    errno = error;
}

} // namespace

FileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& out)
{
    FileRead result;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {FileRead::kCannotOpen, errno};
    struct stat status;
    if (fstat(fd, &status) != 0)
        result = {FileRead::kCannotRead, errno};
    else if (!S_ISREG(status.st_mode))
        result = {FileRead::kNotRegular, 0};
    std::string text;
    if (result)
    {
        // One byte past the bound tells a file that is too large, whatever its size said at the open.
        text.resize(maxBytes + 1);
        std::size_t got = 0;
        while (got < text.size())
        {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                result = {FileRead::kCannotRead, errno};
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (result && got > maxBytes)
            result = {FileRead::kTooLarge, 0};
        text.resize(got);
    }
    close(fd);
    if (result)
        out = std::move(text);
    return result;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder)
{
    const int error = errno;
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        fsync(dir);
        close(dir);
    }
    errno = error;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool CommitReplacement(int fd, const std::string& temp, const std::string& path)
{
    bool ok = fsync(fd) == 0;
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
    SyncFolder(FolderOf(path));
    return true;
}

bool ReplaceFile(const std::string& path, const void* bytes, std::size_t size)
{
    const std::string folder = FolderOf(path);
    const std::string place = ProcessPlace();
    // A short hidden name, whatever the length of the final one; never a name the folder lists as
    // a preset. O_EXCL: a name left by a writer that died is never reused, nor a link followed.
    static std::atomic<unsigned> counter{0};
    const std::string stem = folder + "/" + kTempPrefix + (place.empty() ? "" : place + "-") + std::to_string(getpid());
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temp = stem + "-" + std::to_string(counter++);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); // the user's default permissions
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    if (!WriteAll(fd, bytes, size))
    {
        CloseKeepingErrno(fd);
        const int error = errno;
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    // The file just written tells the folder's time (its server's, over a network); without it no
    // file counts as old.
    struct stat written;
    RemoveStaleTemporaries(folder, place, fstat(fd, &written) == 0 ? written.st_mtim : timespec{});
    return CommitReplacement(fd, temp, path);
}

} // namespace iplug
