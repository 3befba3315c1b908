// tarvik-host ended from outside: whatever the signal and the moment, the output folder holds
// nothing new afterwards, under any name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/file_names.h"

extern char** environ;

namespace fs = std::filesystem;

namespace
{

const std::string kHost = TARVIK_BINARY_DIR "/host/tarvik-host";
constexpr auto kPatience = std::chrono::seconds(120); // bound of every wait (a loaded machine)

// Noise with a few tones, stereo float: long enough that a run takes a while to write it.
void WriteInput(const fs::path& path, double seconds)
{
    constexpr int kRate = 44100;
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0., 0.05);
    const auto frames = static_cast<sf_count_t>(seconds * kRate);
    std::vector<double> samples(static_cast<size_t>(frames * 2));
    for (sf_count_t i = 0; i < frames; ++i)
    {
        const double x = 0.2 * std::sin(2. * M_PI * 330. * static_cast<double>(i) / kRate) + noise(random);
        samples[static_cast<size_t>(2 * i)] = samples[static_cast<size_t>(2 * i + 1)] = x;
    }
    ASSERT_EQ(sf_writef_double(file, samples.data(), frames), frames);
    sf_close(file);
}

// A run of the program in a folder, its text to files in another.
class Child
{
  public:
    // extraEnv: "NAME=value" entries that replace those of the same name.
    Child(const fs::path& dir, const fs::path& textDir, const std::vector<std::string>& args, bool namedTemporaries,
          const std::vector<std::string>& extraEnv = {})
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (textDir / "out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (textDir / "err.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        std::vector<std::string> words{kHost};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> replaced = extraEnv;
        replaced.emplace_back("TARVIK_HOST_NAMED_TEMPORARIES=");
        const auto isReplaced = [&](const std::string& entry) {
            return std::any_of(replaced.begin(), replaced.end(), [&](const std::string& r) {
                return entry.compare(0, r.find('=') + 1, r, 0, r.find('=') + 1) == 0;
            });
        };
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (!isReplaced(*e))
                env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        if (namedTemporaries)
            env.emplace_back("TARVIK_HOST_NAMED_TEMPORARIES=1");
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        mStarted = posix_spawn(&mPid, kHost.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        if (mStarted && !mStatus)
        {
            ::kill(mPid, SIGKILL);
            Wait();
        }
    }

    bool Started() const { return mStarted; }
    pid_t Pid() const { return mPid; }
    // The exit status once the program has ended; nothing while it runs.
    std::optional<int> Poll()
    {
        int status = 0;
        if (!mStatus && ::waitpid(mPid, &status, WNOHANG) == mPid)
            mStatus = status;
        return mStatus;
    }
    // Waits (bounded) for the end; the status, or nothing when it did not end in time.
    std::optional<int> Wait()
    {
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (!Poll() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return mStatus;
    }

  private:
    pid_t mPid = -1;
    bool mStarted = false;
    std::optional<int> mStatus;
};

// No core file while it lives, from a program it starts either: SIGQUIT's default action writes
// one where the limit allows, into the folder whose names the tests check.
class NoCoreFiles
{
  public:
    NoCoreFiles()
    {
        getrlimit(RLIMIT_CORE, &mOld);
        rlimit none = mOld;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &none);
    }
    ~NoCoreFiles() { setrlimit(RLIMIT_CORE, &mOld); }
    NoCoreFiles(const NoCoreFiles&) = delete;
    NoCoreFiles& operator=(const NoCoreFiles&) = delete;

  private:
    rlimit mOld{};
};

// Ignores a signal while it lives, as nohup or a shell does before it starts a program, which
// inherits that.
class IgnoredSignal
{
  public:
    explicit IgnoredSignal(int signal) : mSignal(signal)
    {
        struct sigaction ignore
        {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(signal, &ignore, &mOld);
    }
    ~IgnoredSignal() { sigaction(mSignal, &mOld, nullptr); }
    IgnoredSignal(const IgnoredSignal&) = delete;
    IgnoredSignal& operator=(const IgnoredSignal&) = delete;

  private:
    int mSignal;
    struct sigaction mOld
    {};
};

// The size of the file the program holds open in dir other than the input, or -1 when it holds
// none (yet). An unnamed file shows as "dir/#inode (deleted)".
long long PendingOutputSize(pid_t pid, const fs::path& dir)
{
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error))
    {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error)
            continue;
        const std::string text = target.string();
        if (text.rfind(dir.string() + "/", 0) != 0 || target.filename() == "in.wav")
            continue;
        struct stat info
        {};
        if (::stat(entry.path().c_str(), &info) == 0)
            return static_cast<long long>(info.st_size);
    }
    return -1;
}

enum class Moment
{
    Learning, // --learn-first, its output file created, the first pass playing
    Writing,  // several megabytes of the output written
};

struct InterruptCase
{
    const char* name;
    int signal;
    Moment moment;
    bool namedTemporaries; // as on a file system without unnamed files
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class HostInterrupted : public testing::TestWithParam<InterruptCase>
{
  protected:
    void SetUp() override
    {
        root = fs::path(TARVIK_BINARY_DIR) / "tests" / "host_interrupts" /
               testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root);
        dir = root / "folder";
        text = root / "text";
        fs::create_directories(dir);
        fs::create_directories(text);
    }
    fs::path root, dir, text;
};

TEST_P(HostInterrupted, LeavesNoFileUnderAnyName)
{
    const InterruptCase& c = GetParam();
    NoCoreFiles noCores;
    WriteInput(dir / "in.wav", 60.); // 21 MB; the output as large
    std::vector<std::string> args{"--save-state", "s.state", "--save-preset", "p.fxp", "in.wav", "out.wav"};
    if (c.moment == Moment::Learning)
        args.insert(args.begin(), "--learn-first");
    Child child(dir, text, args, c.namedTemporaries);
    ASSERT_TRUE(child.Started());

    // The moment: polled, never guessed from a fixed sleep.
    const long long wanted = c.moment == Moment::Learning ? 0 : 4 << 20;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    long long size = -1;
    while ((size = PendingOutputSize(child.Pid(), dir)) < wanted && !child.Poll() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(child.Poll()) << "the run ended before the moment came";
    ASSERT_GE(size, wanted) << "the moment did not come in time";
    if (!c.namedTemporaries)
    {
        EXPECT_EQ(testkit::FileNames(dir), std::vector<std::string>{"in.wav"})
            << "the files being written have no name";
    }

    ASSERT_EQ(::kill(child.Pid(), c.signal), 0);
    const std::optional<int> status = child.Wait();
    ASSERT_TRUE(status) << "the run did not end";
    // Ended by the signal itself, as its default action ends a process.
    ASSERT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status);
    EXPECT_EQ(WTERMSIG(*status), c.signal);
    EXPECT_EQ(testkit::FileNames(dir), std::vector<std::string>{"in.wav"});
}

INSTANTIATE_TEST_SUITE_P(Table, HostInterrupted,
                         testing::Values(InterruptCase{"IntWhileLearning", SIGINT, Moment::Learning, false},
                                         InterruptCase{"TermWhileLearning", SIGTERM, Moment::Learning, false},
                                         InterruptCase{"HupWhileLearning", SIGHUP, Moment::Learning, false},
                                         InterruptCase{"KillWhileLearning", SIGKILL, Moment::Learning, false},
                                         InterruptCase{"IntWhileWriting", SIGINT, Moment::Writing, false},
                                         InterruptCase{"TermWhileWriting", SIGTERM, Moment::Writing, false},
                                         InterruptCase{"HupWhileWriting", SIGHUP, Moment::Writing, false},
                                         InterruptCase{"KillWhileWriting", SIGKILL, Moment::Writing, false},
                                         InterruptCase{"QuitWhileWriting", SIGQUIT, Moment::Writing, false},
                                         // Named temporary files: removed on the signals that can be caught.
                                         InterruptCase{"NamedIntWhileLearning", SIGINT, Moment::Learning, true},
                                         InterruptCase{"NamedTermWhileWriting", SIGTERM, Moment::Writing, true},
                                         InterruptCase{"NamedHupWhileWriting", SIGHUP, Moment::Writing, true},
                                         InterruptCase{"NamedIntWhileWriting", SIGINT, Moment::Writing, true},
                                         InterruptCase{"NamedQuitWhileLearning", SIGQUIT, Moment::Learning, true},
                                         InterruptCase{"NamedQuitWhileWriting", SIGQUIT, Moment::Writing, true}),
                         [](const testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

// An output that replaces an earlier file at its name: the new file in one step, and no other
// name left behind, in both forms of temporary file.
TEST(HostReplaces, AnEarlierOutputWhole)
{
    const fs::path dir = fs::path(TARVIK_BINARY_DIR) / "tests" / "host_interrupts" / "Replaces";
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteInput(dir / "in.wav", 1.);
    for (const bool named : {false, true})
    {
        std::ofstream(dir / "out.wav") << "an earlier result";
        std::ofstream(dir / "s.state") << "an earlier state";
        Child child(dir, dir.parent_path(), {"-q", "--save-state", "s.state", "in.wav", "out.wav"}, named);
        ASSERT_TRUE(child.Started());
        const std::optional<int> status = child.Wait();
        ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << named;
        EXPECT_EQ(testkit::FileNames(dir), (std::vector<std::string>{"in.wav", "out.wav", "s.state"})) << named;
        SF_INFO info{};
        SNDFILE* file = sf_open((dir / "out.wav").c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << named;
        sf_close(file);
        EXPECT_EQ(info.frames, 44100) << named;
        EXPECT_GT(fs::file_size(dir / "s.state"), 100u) << named;
        // A newly created file's permissions: 0666 less the umask.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(static_cast<mode_t>(fs::status(dir / "out.wav").permissions()), 0666 & ~mask) << named;
        fs::remove(dir / "out.wav");
    }
}

// The page that leads the desktop's browser to the editor's address holds the token: a run ended
// by a signal while it waits for the page removes it as a finished run does.
TEST(HostInterruptedInEditorMode, LeavesNoOpeningPage)
{
    NoCoreFiles noCores;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
    {
        const fs::path root = fs::path(TARVIK_BINARY_DIR) / "tests" / "host_interrupts" / "EditorPage";
        fs::remove_all(root);
        const fs::path dir = root / "folder", runtime = root / "runtime", bin = root / "bin";
        for (const fs::path& folder : {dir, runtime, bin})
            fs::create_directories(folder);
        WriteInput(dir / "in.wav", 1.);
        // A desktop whose browser opener does nothing: the run waits for a page that never comes.
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 0\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        Child child(dir, root, {"--editor", "in.wav", "out.wav"}, false,
                    {"DISPLAY=:99", "XDG_RUNTIME_DIR=" + runtime.string(),
                     "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin")});
        ASSERT_TRUE(child.Started());

        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (testkit::FileNames(runtime).empty() && !child.Poll() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(child.Poll()) << "the run ended before it wrote the opening page";
        const std::vector<std::string> pages = testkit::FileNames(runtime);
        ASSERT_EQ(pages.size(), 1u) << "no opening page in time";
        EXPECT_TRUE(pages[0].starts_with("tarvik-editor-") && pages[0].ends_with(".html")) << pages[0];

        ASSERT_EQ(::kill(child.Pid(), signal), 0);
        const std::optional<int> status = child.Wait();
        ASSERT_TRUE(status) << "the run did not end";
        ASSERT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status);
        EXPECT_EQ(WTERMSIG(*status), signal);
        EXPECT_EQ(testkit::FileNames(runtime), std::vector<std::string>{}) << strsignal(signal);
        EXPECT_EQ(testkit::FileNames(dir), std::vector<std::string>{"in.wav"}) << strsignal(signal);
    }
}

// A run started with a signal ignored (nohup ignores SIGHUP; a shell ignores SIGINT and SIGQUIT in
// what it starts in the background) goes on ignoring it. The kernel drops an ignored signal when
// it is sent; one held back to be taken later would be taken before a SIGTERM sent after it (the
// lower number first) and end the run. So the run is ended by that SIGTERM, and only by it.
TEST(HostStartedWithASignalIgnored, GoesOnIgnoringIt)
{
    NoCoreFiles noCores;
    const fs::path root = fs::path(TARVIK_BINARY_DIR) / "tests" / "host_interrupts" / "Ignored";
    fs::remove_all(root);
    const fs::path dir = root / "folder";
    fs::create_directories(dir);
    WriteInput(dir / "in.wav", 60.);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT})
    {
        std::optional<Child> child;
        {
            IgnoredSignal ignored(signal);
            child.emplace(dir, root, std::vector<std::string>{"--learn-first", "in.wav", "out.wav"}, true);
        }
        ASSERT_TRUE(child->Started());
        const auto end = std::chrono::steady_clock::now() + kPatience;
        while (PendingOutputSize(child->Pid(), dir) < 0 && !child->Poll() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_FALSE(child->Poll()) << "the run ended before it began its output";

        ASSERT_EQ(::kill(child->Pid(), signal), 0);
        ASSERT_EQ(::kill(child->Pid(), SIGTERM), 0);
        const std::optional<int> status = child->Wait();
        ASSERT_TRUE(status) << "the run did not end";
        ASSERT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status);
        EXPECT_EQ(WTERMSIG(*status), SIGTERM)
            << "ended by " << strsignal(WTERMSIG(*status)) << ", ignored at the start";
        EXPECT_EQ(testkit::FileNames(dir), std::vector<std::string>{"in.wav"}) << strsignal(signal);
    }
}

} // namespace
