// A headless Chromium (Debian's) showing one address, for tests of pages served here.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testkit
{

inline constexpr const char* kChromium = "/usr/bin/chromium";

// One headless Chromium showing a URL, in a process group of its own, with a fresh profile;
// ended (the group, by its id) and cleaned up at the end of the scope.
class HeadlessChromium
{
  public:
    // Spawns the browser at construction; Started() tells whether that worked.
    explicit HeadlessChromium(const std::string& url)
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
        // If it fails, the object stays unstarted with no profile to remove.
        char dir[] = "/tmp/tarvik-chromium-XXXXXX";
        if (!mkdtemp(dir))
            return;
        mProfile = dir;
        std::vector<std::string> args = {kChromium,
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--user-data-dir=" + mProfile,
                                         url};
        // posix_spawn takes a null-terminated array of char*. These point into args, which
        // outlives the spawn call.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Process group 0 puts the child in a new group whose id is its pid. The destructor can
        // then signal the browser and every helper it forks through -mPid.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // Standard output and error go to /dev/null, which keeps the browser's logging out of the
        // test output.
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // On failure mPid goes back to 0, so Started() is false and the destructor signals
        // nothing.
        if (posix_spawn(&mPid, kChromium, &files, &attr, argv.data(), environ) != 0)
            mPid = 0;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attr);
    }

    ~HeadlessChromium()
    {
        if (mPid > 0)
        {
            // Sends SIGTERM to the whole group, then polls up to 100 times, 50 ms apart (about 5
            // s), for the leader to exit.
            kill(-mPid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid(mPid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // If the leader is still running, the group is killed and the leader is reaped with a
            // blocking wait.
            if (waitpid(mPid, &status, WNOHANG) == 0)
            {
                kill(-mPid, SIGKILL);
                waitpid(mPid, &status, 0);
            }
        }
        if (!mProfile.empty())
        {
            std::error_code ec;
            // The error_code overload keeps a failed removal from throwing out of a destructor.
            std::filesystem::remove_all(mProfile, ec);
        }
    }

    bool Started() const { return mPid > 0; }

  private:
    pid_t mPid = 0;
    std::string mProfile;
};

} // namespace testkit
