#include "SafeFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "FileIO.h"

namespace fs = std::filesystem;

namespace
{

std::string Reason(int error) { return std::strerror(error); }

// "cannot write the state file 'x.state': No space left on device"
std::runtime_error Failure(const char* verb, const std::string& what, const std::string& path, const std::string& why)
{
    return std::runtime_error(std::string("cannot ") + verb + " the " + what + " '" + path + "': " + why);
}

// The names of temporary files that the signals remove. Made on the heap and never freed, so that
// a signal during the program's exit still finds them.
struct TemporaryNames
{
    std::mutex mutex; // held while a name is made and registered, and by the removal for good
    std::multiset<std::string> names;
};
TemporaryNames& Temporaries()
{
    static TemporaryNames* names = new TemporaryNames;
    return *names;
}

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
sigset_t gMaskBefore; // the thread's mask before the signals were held

// Makes a file's name with make (which returns a descriptor or 0 when it made the name, -1 with
// errno set when not) and registers the name when it was made; the removal waits meanwhile, so no
// name is made that it misses.
int MakeRegistered(std::string& name, const std::function<int(std::string&)>& make)
{
    TemporaryNames& temporaries = Temporaries();
    std::lock_guard<std::mutex> lock(temporaries.mutex);
    const int fd = make(name);
    if (fd >= 0)
        temporaries.names.insert(name);
    return fd;
}

// Forgets a name that is gone (renamed or removed).
void Unregister(const std::string& name)
{
    TemporaryNames& temporaries = Temporaries();
    std::lock_guard<std::mutex> lock(temporaries.mutex);
    const auto found = temporaries.names.find(name);
    if (found != temporaries.names.end())
        temporaries.names.erase(found);
}

// The signal thread's work once a signal came: the names removed, then the signal again with its
// default action, which ends the process. The lock is kept, so no new name is made meanwhile.
[[noreturn]] void RemoveTemporariesAndEnd(int signal)
{
    TemporaryNames& temporaries = Temporaries();
    temporaries.mutex.lock();
    for (const std::string& name : temporaries.names)
        ::unlink(name.c_str());
    struct sigaction action
    {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal); // not reached: the default action of these signals ends the process
}

// Whether files may be made unnamed: they are named later through /proc/self/fd.
bool UnnamedFilesAllowed()
{
    const char* named = std::getenv("TARVIK_HOST_NAMED_TEMPORARIES");
    return !(named && *named) && ::access("/proc/self/fd", X_OK) == 0;
}

// An unnamed file in folder, or -1 with errno set. EOPNOTSUPP, EISDIR and EINVAL: the file
// system (or kernel) makes no unnamed files.
int OpenUnnamed(const std::string& folder, int flags) { return ::open(folder.c_str(), O_TMPFILE | flags, 0666); }

bool UnnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// A name beside the destination for a temporary file: ".NAME.part" and random letters.
std::string HiddenName(const fs::path& folder, const fs::path& target)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    std::string suffix;
    for (int i = 0; i < 10; ++i)
        suffix += kLetters[random() % (sizeof kLetters - 1)];
    std::string name = ".";
    name += target.filename().string();
    name += ".part";
    name += suffix;
    return (folder / name).string();
}

} // namespace

void RemoveTemporariesOnSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t signals;
        sigemptyset(&signals);
        for (int signal : kCleanedSignals)
        {
            struct sigaction old
            {};
            if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
                sigaddset(&signals, signal);
        }
        // Held back in this thread and, inherited, in every thread it starts: only sigwait takes them.
        pthread_sigmask(SIG_BLOCK, &signals, &gMaskBefore);
        std::thread([signals] {
            int signal = 0;
            while (sigwait(&signals, &signal) != 0)
                ;
            RemoveTemporariesAndEnd(signal);
        }).detach();
    });
}

void RestoreSignalMaskInChild() { sigprocmask(SIG_SETMASK, &gMaskBefore, nullptr); }

int CreateRegisteredFile(std::string& pattern, int suffixLength)
{
    return MakeRegistered(
        pattern, [suffixLength](std::string& name) { return ::mkostemps(name.data(), suffixLength, O_CLOEXEC); });
}

void RemoveRegisteredFile(const std::string& path)
{
    ::unlink(path.c_str());
    Unregister(path);
}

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
        CreateForDevice();
        return;
    }
    if (fs::is_symlink(fs::symlink_status(target, error)))
        target = fs::canonical(target, error); // replace the file the link points to, keep the link

    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // Failures to create are told under the name given; the file is committed under the target's.
    if (!CreateUnnamed(folder.string()))
        CreateNamed(folder.string(), target.filename().string());
    mDestination = target.string();
}

// Standard output, a pipe or a device: no rename is possible. The file is made in a temporary
// folder (formats whose header is completed at the end need to seek) and copied to the
// destination once complete.
void PendingFile::CreateForDevice()
{
    mDirectFd = ::open(mDestination.c_str(), O_WRONLY | O_CLOEXEC);
    if (mDirectFd < 0)
        throw Failure("write", mWhat, mDestination, Reason(errno));
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    mDirect = true;
    mFd = OpenUnnamed(folder, O_RDWR | O_CLOEXEC);
    if (mFd >= 0)
        return;
    // Without unnamed files: a named one, whose name goes at once.
    std::string pattern = folder + "/tarvik-host.XXXXXX";
    mFd = CreateRegisteredFile(pattern, 0);
    if (mFd < 0)
        throw Failure("write", mWhat, mDestination, "no temporary file in " + pattern + ": " + Reason(errno));
    RemoveRegisteredFile(pattern);
}

// An unnamed file in the destination's folder, when the file system makes them; false when it
// does not (or the tests ask for named files).
bool PendingFile::CreateUnnamed(const std::string& folder)
{
    if (!UnnamedFilesAllowed())
        return false;
    // Created with 0666 less the umask, as a newly created file.
    mFd = OpenUnnamed(folder, O_WRONLY | O_CLOEXEC);
    if (mFd >= 0)
    {
        mUnnamed = true;
        return true;
    }
    if (!UnnamedUnsupported(errno))
        throw Failure("write", mWhat, mDestination, Reason(errno));
    return false;
}

// A hidden file beside the destination, registered for removal on a signal.
void PendingFile::CreateNamed(const std::string& folder, const std::string& filename)
{
    std::string name = (fs::path(folder) / ("." + filename + ".partXXXXXX")).string();
    mFd = CreateRegisteredFile(name, 0);
    if (mFd < 0)
        throw Failure("write", mWhat, mDestination, Reason(errno));
    mTempPath = name;
    // mkstemp makes the file private; give it the permissions a newly created file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(mFd, 0666 & ~mask);
}

PendingFile::~PendingFile() { Discard(); }

void PendingFile::WriteAll(const void* data, size_t size)
{
    if (!iplug::WriteAll(mFd, data, size))
        throw Failure("write", mWhat, mDestination, Reason(errno));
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
    if (mUnnamed)
    {
        CommitUnnamed();
        return;
    }
    const int fd = mFd;
    mFd = -1;
    const bool committed = iplug::CommitReplacement(fd, mTempPath, mDestination);
    const int error = errno;
    Unregister(mTempPath); // renamed, or removed
    mDone = true;
    if (!committed)
        throw Failure("write", mWhat, mDestination, Reason(error));
}

void PendingFile::CommitUnnamed()
{
    const auto fail = [this](int error) {
        Discard();
        return Failure("write", mWhat, mDestination, Reason(error));
    };
    if (::fsync(mFd) != 0)
        throw fail(errno);
    // The unnamed file is linked in through its descriptor's name in /proc. With no file at the
    // destination it gets that name at once; over an existing file it is linked under a hidden
    // name beside it first and renamed over it, so the destination is the old file or the new,
    // never neither. Only for that moment has the new file a second name, which is registered.
    const std::string self = "/proc/self/fd/" + std::to_string(mFd);
    const fs::path target(mDestination);
    const std::string folder = (target.has_parent_path() ? target.parent_path() : fs::path(".")).string();
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, mDestination.c_str(), AT_SYMLINK_FOLLOW) != 0)
    {
        if (errno != EEXIST)
            throw fail(errno);
        std::string hidden;
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt)
        {
            hidden = HiddenName(folder, target);
            const int linked = MakeRegistered(hidden, [&self](std::string& name) {
                return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            });
            error = linked == 0 ? 0 : errno;
        }
        if (error != 0)
            throw fail(error);
        const bool renamed = ::rename(hidden.c_str(), mDestination.c_str()) == 0;
        const int failure = errno;
        if (!renamed)
            ::unlink(hidden.c_str());
        Unregister(hidden);
        if (!renamed)
            throw fail(failure);
    }
    iplug::SyncFolder(folder);
    mDone = true;
    const int closed = ::close(mFd);
    const int error = errno;
    mFd = -1;
    if (closed != 0)
        throw Failure("write", mWhat, mDestination, Reason(error));
}

void PendingFile::Discard()
{
    if (mFd >= 0)
        ::close(mFd);
    if (mDirectFd >= 0)
        ::close(mDirectFd);
    mFd = mDirectFd = -1;
    if (!mDone && !mTempPath.empty())
        RemoveRegisteredFile(mTempPath);
    mDone = true;
}

std::vector<char> ReadBounded(const std::string& path, size_t maxBytes, const std::string& what)
{
    std::string bytes;
    const iplug::FileRead read = iplug::ReadRegularFile(path, maxBytes, bytes);
    switch (read.outcome)
    {
    case iplug::FileRead::kRead:
        break;
    case iplug::FileRead::kNotRegular:
        throw Failure("read", what, path, "it is not a regular file");
    case iplug::FileRead::kTooLarge:
        throw std::runtime_error("the " + what + " '" + path + "' is larger than " + std::to_string(maxBytes / 1024) +
                                 " KiB; it is not a " + what);
    case iplug::FileRead::kCannotOpen:
    case iplug::FileRead::kCannotRead:
        throw Failure("read", what, path, Reason(read.error));
    }
    return std::vector<char>(bytes.begin(), bytes.end());
}

bool SameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error))
        return fs::equivalent(a, b, error);
    return fs::weakly_canonical(fs::absolute(a, error), error) == fs::weakly_canonical(fs::absolute(b, error), error);
}
