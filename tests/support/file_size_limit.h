// Failure injection for file writes.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace testkit
{

// Lets files grow to at most `bytes` while it lives: a write past that fails (EFBIG) as on a full
// disk, for any user, the superuser included. Process-wide: for tests that write no other files
// meanwhile.
class FileSizeLimit
{
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        mOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &mOld);
        rlimit limit = mOld;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &mOld);
        std::signal(SIGXFSZ, mOldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit mOld{};
    void (*mOldHandler)(int) = nullptr;
};

} // namespace testkit
