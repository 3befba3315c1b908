// The hidden temporary files of replacements: which a save removes as left behind by saves that
// were cut short, and which it leaves because a save may still be writing them (in a running
// process, another account's, or one in another process-id namespace).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <string>
#include <vector>

#include "FileIO.h"
#include "data_home.h"
#include "file_saver.h"
#include "support/file_names.h"
#include "support/process_place.h"

extern char** environ;

namespace
{

namespace fs = std::filesystem;

std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process id that names no process: a child's that has ended and been waited for.
pid_t EndedProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A file last written minutesAgo minutes ago.
void WriteAged(const fs::path& path, int minutesAgo)
{
    std::ofstream(path) << "left";
    const timespec then{std::time(nullptr) - 60 * minutesAgo, 0};
    const timespec times[2] = {then, then};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(TemporaryFiles, ASaveRemovesOnlyWhatNoSaveCanStillBeWriting)
{
    const std::string place = testkit::ProcessPlace();
    ASSERT_FALSE(place.empty()) << "no boot id or process-id namespace to read";
    const std::string ns = place.substr(33);
    std::string otherBoot = place;
    otherBoot[0] = otherBoot[0] == '0' ? '1' : '0';
    const std::string otherNamespace = place.substr(0, 33) + std::to_string(std::stoull(ns) + 1);
    const std::string ended = std::to_string(EndedProcess());
    const std::string self = std::to_string(getpid());
    const struct
    {
        const char* why;
        std::string name;
        int minutesAgo; // since it was last written
        bool removed;
    } cases[] = {
        {"a save killed outright here", ".tmp-" + place + "-" + ended + "-3", 0, true},
        {"a running save here", ".tmp-" + place + "-" + self + "-999999", 0, false},
        {"untouched for 11 minutes, its id running again", ".tmp-" + place + "-" + self + "-999998", 11, true},
        {"another process-id namespace (a container)", ".tmp-" + otherNamespace + "-" + ended + "-3", 0, false},
        {"another machine", ".tmp-" + otherBoot + "-" + ended + "-3", 9, false},
        {"another namespace, untouched for 11 minutes", ".tmp-" + otherNamespace + "-" + ended + "-4", 11, true},
        {"another machine, untouched for 11 minutes", ".tmp-" + otherBoot + "-" + ended + "-4", 11, true},
        {"no place (where /proc could not be read)", ".tmp-" + ended + "-3", 0, false},
        {"no place, untouched for 11 minutes", ".tmp-" + ended + "-4", 11, true},
        // Names of other forms, however old.
        {"no counter", ".tmp-" + place + "-" + ended, 60, false},
        {"no counter", ".tmp-" + ended, 60, false},
        {"a letter for the counter", ".tmp-" + ended + "-x", 60, false},
        {"a letter for the id", ".tmp-x-1", 60, false},
        {"not hidden", "tmp-" + ended + "-1", 60, false},
        {"a preset", "Old.fxp", 60, false},
    };
    TempDataHome home;
    const fs::path folder = home.root() / "presets";
    fs::create_directory(folder);
    for (const auto& c : cases)
        WriteAged(folder / c.name, c.minutesAgo);

    ASSERT_TRUE(iplug::ReplaceFile((folder / "Warm.fxp").string(), "new", 3));
    EXPECT_EQ(contents(folder / "Warm.fxp"), "new");
    std::vector<std::string> left{"Warm.fxp"};
    for (const auto& c : cases)
    {
        EXPECT_EQ(!fs::exists(folder / c.name), c.removed) << c.why << ": " << c.name;
        if (!c.removed)
            left.push_back(c.name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(testkit::FileNames(folder), left) << "the save's own temporary file stayed";
}

// kill answers EPERM for a process of another account: it runs, so its file stays. Process 1
// belongs to the superuser; the save runs under another account (nobody, when the test runs as
// the superuser).
TEST(TemporaryFiles, AFileOfAnotherAccountsRunningProcessStays)
{
    const std::string place = testkit::ProcessPlace();
    ASSERT_FALSE(place.empty()) << "no boot id or process-id namespace to read";
    TempDataHome home;
    const fs::path folder = home.root() / "presets";
    fs::create_directory(folder);
    fs::permissions(home.root(), fs::perms::all);
    fs::permissions(folder, fs::perms::all);
    const std::string theirs = ".tmp-" + place + "-1-0";
    std::ofstream(folder / theirs) << "being written";

    constexpr int kNoOtherAccount = 77;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        constexpr uid_t kNobody = 65534;
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(3);
        if (kill(1, 0) == 0 || errno != EPERM)
            _exit(kNoOtherAccount);
        _exit(iplug::ReplaceFile((folder / "Warm.fxp").string(), "new", 3) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoOtherAccount)
        GTEST_SKIP() << "process 1 is this account's: no running process of another account to try";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the save failed";
    EXPECT_EQ(testkit::FileNames(folder), (std::vector<std::string>{theirs, "Warm.fxp"}));
    EXPECT_EQ(contents(folder / theirs), "being written");
}

// Two savers in separate process-id namespaces, as in two containers sharing a folder, save into
// it at once, alternating between the same few names. Each sees the other's process ids name no
// process (or another one), yet no save fails and every file left is one a save wrote whole.
TEST(TemporaryFiles, SaversInTwoProcessIdNamespacesKeepEachOthersFiles)
{
    if (std::system("unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "'unshare --pid --fork --mount-proc' is not permitted here: no second process-id namespace";
    constexpr int kSaves = 300;
    TempDataHome home;
    const fs::path folder = home.root() / "presets";
    fs::create_directory(folder);

    // Both wait for their standard input to end, so they begin together. In each namespace a shell
    // (process 1) starts the saver after as many short-lived processes as its index, so that the
    // savers' process ids differ (2 and 3), as in containers that run different things.
    int start[2];
    ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
    const std::vector<std::string> tags{"A", "B"};
    std::vector<pid_t> savers;
    for (const std::string& tag : tags)
    {
        std::string script;
        for (size_t k = 0; k < savers.size(); ++k)
            script += "/bin/true; ";
        script += "exec 3<&0; \"$@\" <&3 3<&- & wait $!";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, start[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (home.root() / (tag + ".txt")).c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> words{
            "unshare", "--pid",           "--fork", "--mount-proc",         "sh", "-c", script,
            "sh",      TARVIK_FILE_SAVER, folder,   std::to_string(kSaves), tag};
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawnp(&pid, "unshare", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0)
            savers.push_back(pid);
    }
    close(start[0]);
    close(start[1]);
    ASSERT_EQ(savers.size(), tags.size());
    for (size_t i = 0; i < savers.size(); ++i)
    {
        int status = 0;
        ASSERT_EQ(waitpid(savers[i], &status, 0), savers[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << contents(home.root() / (tags[i] + ".txt"));
    }

    std::vector<std::string> names;
    for (int k = 0; k < testkit::kSaverNames; ++k)
        names.push_back(testkit::SaverFileName(k));
    EXPECT_EQ(testkit::FileNames(folder), names) << "a temporary file left behind, or a name never saved";
    for (const std::string& name : names)
    {
        const std::string text = contents(folder / name);
        const std::size_t space = text.find(' ');
        const std::size_t end = text.find('\n');
        ASSERT_LT(space, end) << name << ": " << text.substr(0, 40);
        const std::string tag = text.substr(0, space);
        const long i = std::strtol(text.c_str() + space + 1, nullptr, 10);
        EXPECT_EQ(testkit::SaverFileName(i), name);
        EXPECT_TRUE(text == testkit::SaverBytes(tag, i)) << name << " is not whole: " << text.size() << " bytes";
    }
}

} // namespace
