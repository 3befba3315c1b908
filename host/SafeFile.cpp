#include "SafeFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>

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

// Names of temporary files that SIGINT, SIGTERM and SIGHUP remove. A slot is taken by one
// PendingFile; its name is armed while the file exists under it. The handler reads only these.
// Pending files are made on one thread, the files' thread: the first to make one.
constexpr int kSlots = 8;
struct TemporaryName
{
    std::atomic<bool> taken{false};
    std::atomic<bool> armed{false};
    char path[PATH_MAX] = {};
};
TemporaryName gTemporaries[kSlots];
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
pthread_t gFilesThread;

extern "C" void RemoveTemporariesAndEnd(int signal)
{
    // A signal sent to the process lands on any thread not holding it back, also while the files'
    // thread holds it back to create a file and arm its name. Only the files' thread removes them:
    // the signal is passed on to it and waits there until the name is armed.
    if (!pthread_equal(pthread_self(), gFilesThread))
    {
        const int error = errno;
        pthread_kill(gFilesThread, signal);
        errno = error;
        return;
    }
    for (TemporaryName& name : gTemporaries)
        if (name.armed.load(std::memory_order_acquire))
            ::unlink(name.path);
    // The default action, raised again: held back until the handler returns, it then ends the
    // process as the signal would have.
    struct sigaction action
    {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

// Installed once, by the files' thread, for the signals that are not ignored (nohup keeps SIGHUP
// ignored).
void InstallSignalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gFilesThread = pthread_self();
        struct sigaction action
        {};
        action.sa_handler = RemoveTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        for (int signal : kCleanedSignals)
            sigaddset(&action.sa_mask, signal);
        for (int signal : kCleanedSignals)
        {
            struct sigaction old
            {};
            if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
                ::sigaction(signal, &action, nullptr);
        }
    });
}

int TakeSlot()
{
    for (int i = 0; i < kSlots; ++i)
        if (!gTemporaries[i].taken.exchange(true))
            return i;
    return -1; // more pending files than slots: their names are not removed on a signal
}

void Arm(int slot, const std::string& path)
{
    if (slot < 0 || path.size() >= PATH_MAX)
        return;
    std::memcpy(gTemporaries[slot].path, path.c_str(), path.size() + 1);
    gTemporaries[slot].armed.store(true, std::memory_order_release);
}

void Disarm(int slot)
{
    if (slot >= 0)
        gTemporaries[slot].armed.store(false, std::memory_order_release);
}

void ReleaseSlot(int slot)
{
    if (slot < 0)
        return;
    Disarm(slot);
    gTemporaries[slot].taken.store(false);
}

// The cleaned signals held back on the files' thread for a scope: a file is created and its name
// armed with none of them handled in between.
class SignalsHeld
{
  public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : kCleanedSignals)
            sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &mPrevious);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &mPrevious, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t mPrevious;
};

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

PendingFile::PendingFile(const std::string& destination, const std::string& what)
    : mDestination(destination), mWhat(what)
{
    InstallSignalHandlers();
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
        const std::string folder = tmp && *tmp ? tmp : "/tmp";
        mDirect = true;
        mFd = OpenUnnamed(folder, O_RDWR | O_CLOEXEC);
        if (mFd >= 0)
            return;
        std::string pattern = folder + "/tarvik-host.XXXXXX";
        {
            SignalsHeld held;
            mFd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (mFd >= 0)
                ::unlink(pattern.c_str());
        }
        if (mFd < 0)
            throw Failure("write", what, destination, "no temporary file in " + pattern + ": " + Reason(errno));
        return;
    }
    if (fs::is_symlink(fs::symlink_status(target, error)))
        target = fs::canonical(target, error); // replace the file the link points to, keep the link

    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    mDestination = target.string();
    if (UnnamedFilesAllowed())
    {
        // Created with 0666 less the umask, as a newly created file.
        mFd = OpenUnnamed(folder.string(), O_WRONLY | O_CLOEXEC);
        if (mFd >= 0)
        {
            mUnnamed = true;
            return;
        }
        if (!UnnamedUnsupported(errno))
            throw Failure("write", what, destination, Reason(errno));
    }

    std::string base(".");
    base.append(target.filename().string()).append(".partXXXXXX");
    const std::string pattern = (folder / base).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    mSlot = TakeSlot();
    {
        SignalsHeld held;
        mFd = ::mkostemp(name.data(), O_CLOEXEC);
        if (mFd >= 0)
            Arm(mSlot, name.data());
    }
    if (mFd < 0)
    {
        const int failure = errno;
        ReleaseSlot(mSlot);
        mSlot = -1;
        throw Failure("write", what, destination, Reason(failure));
    }
    mTempPath = name.data();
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
    if (mUnnamed)
    {
        CommitUnnamed();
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
    ReleaseSlot(mSlot);
    mSlot = -1;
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
    // never neither. Only for that moment has the new file a second name, which the signal
    // handler knows.
    const std::string self = "/proc/self/fd/" + std::to_string(mFd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, mDestination.c_str(), AT_SYMLINK_FOLLOW) != 0)
    {
        if (errno != EEXIST)
            throw fail(errno);
        const fs::path target(mDestination);
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        mSlot = TakeSlot();
        std::string hidden;
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt)
        {
            hidden = HiddenName(folder, target);
            SignalsHeld held;
            Arm(mSlot, hidden);
            error = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, hidden.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
            if (error != 0)
                Disarm(mSlot);
        }
        if (error != 0)
            throw fail(error);
        if (::rename(hidden.c_str(), mDestination.c_str()) != 0)
        {
            const int error = errno;
            ::unlink(hidden.c_str());
            throw fail(error);
        }
    }
    mDone = true;
    const int closed = ::close(mFd);
    const int error = errno;
    mFd = -1;
    ReleaseSlot(mSlot);
    mSlot = -1;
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
        ::unlink(mTempPath.c_str());
    ReleaseSlot(mSlot);
    mSlot = -1;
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
