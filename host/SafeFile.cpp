#include "SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace
{

std::string Reason(int error) { return std::strerror(error); }

// "cannot write the state file 'x.state': No space left on device"
std::runtime_error Failure(const char* verb, const std::string& what, const std::string& path, const std::string& why)
{
    return std::runtime_error(std::string("cannot ") + verb + " the " + what + " '" + path + "': " + why);
}

} // namespace

PendingFile::PendingFile(const std::string& destination, const std::string& what)
    : mDestination(destination), mWhat(what)
{
    std::error_code error;
    fs::path target(destination);
    const fs::file_status status = fs::status(target, error);
    if (fs::exists(status) && !fs::is_regular_file(status))
    {
        if (fs::is_directory(status))
            throw Failure("write", what, destination, "it is a folder");
        // Standard output, a pipe or a device: no rename is possible. The file is made in a
        // temporary folder (formats whose header is completed at the end need to seek) and copied
        // to the destination once complete.
        mDirectFd = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC);
        if (mDirectFd < 0)
            throw Failure("write", what, destination, Reason(errno));
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvik-host.XXXXXX";
        mFd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (mFd < 0)
            throw Failure("write", what, destination, "no temporary file in " + pattern + ": " + Reason(errno));
        ::unlink(pattern.c_str());
        mDirect = true;
        return;
    }
    if (fs::is_symlink(fs::symlink_status(target, error)))
        target = fs::canonical(target, error); // replace the file the link points to, keep the link

    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string base(".");
    base.append(target.filename().string()).append(".partXXXXXX");
    const std::string pattern = (folder / base).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    mFd = ::mkostemp(name.data(), O_CLOEXEC);
    if (mFd < 0)
        throw Failure("write", what, destination, Reason(errno));
    mTempPath = name.data();
    mDestination = target.string();
    // mkstemp makes the file private; give it the permissions a newly created file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(mFd, 0666 & ~mask);
}

PendingFile::~PendingFile() { Discard(); }

void PendingFile::WriteAll(const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t n = ::write(mFd, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Failure("write", mWhat, mDestination, Reason(n < 0 ? errno : ENOSPC));
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

void PendingFile::Commit()
{
    if (mDone)
        return;
    if (mDirect)
    {
        mDone = true;
        if (::lseek(mFd, 0, SEEK_SET) != 0)
            throw Failure("write", mWhat, mDestination, Reason(errno));
        const int temp = mFd;
        mFd = mDirectFd; // WriteAll's destination
        mDirectFd = temp;
        char buffer[65536];
        for (;;)
        {
            const ssize_t n = ::read(temp, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw Failure("write", mWhat, mDestination, Reason(errno));
            if (n == 0)
                break;
            WriteAll(buffer, static_cast<size_t>(n));
        }
        return;
    }
    if (::fsync(mFd) != 0 || ::close(mFd) != 0)
    {
        const int error = errno;
        mFd = -1;
        Discard();
        throw Failure("write", mWhat, mDestination, Reason(error));
    }
    mFd = -1;
    if (::rename(mTempPath.c_str(), mDestination.c_str()) != 0)
    {
        const int error = errno;
        Discard();
        throw Failure("write", mWhat, mDestination, Reason(error));
    }
    mDone = true;
}

void PendingFile::Discard()
{
    if (mFd >= 0)
        ::close(mFd);
    if (mDirectFd >= 0)
        ::close(mDirectFd);
    mFd = mDirectFd = -1;
    if (!mDone && !mTempPath.empty())
        ::unlink(mTempPath.c_str());
    mDone = true;
}

std::vector<char> ReadBounded(const std::string& path, size_t maxBytes, const std::string& what)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure("read", what, path, Reason(errno));
    std::vector<char> bytes;
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const int error = errno;
            ::close(fd);
            throw Failure("read", what, path, Reason(error));
        }
        if (n == 0)
            break;
        if (bytes.size() + static_cast<size_t>(n) > maxBytes)
        {
            ::close(fd);
            throw std::runtime_error("the " + what + " '" + path + "' is larger than " +
                                     std::to_string(maxBytes / 1024) + " KiB; it is not a " + what);
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error))
        return fs::equivalent(a, b, error);
    return fs::weakly_canonical(fs::absolute(a, error), error) == fs::weakly_canonical(fs::absolute(b, error), error);
}
