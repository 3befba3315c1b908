// tarvik-host --editor: the run at real-time pace with the editor served to a real browser.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "EditorMode.h"
#include "HostRun.h"
#include "TarvikSorvelin.h"
#include "data_home.h"
#include "support/headless_chromium.h"
#include "support/waiting.h"

extern char** environ;

namespace fs = std::filesystem;

namespace
{

constexpr int kRate = 48000;
constexpr double kSeconds = 3.0;

void WriteTones(const fs::path& path)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const auto frames = static_cast<sf_count_t>(kSeconds * kRate);
    std::vector<double> samples(static_cast<size_t>(frames * 2));
    for (sf_count_t n = 0; n < frames; ++n)
    {
        const double t = static_cast<double>(n) / kRate;
        const double x = 0.2 * std::sin(2 * M_PI * 200 * t) + 0.1 * std::sin(2 * M_PI * 1600 * t) +
                         0.05 * std::sin(2 * M_PI * 6400 * t);
        samples[static_cast<size_t>(2 * n)] = samples[static_cast<size_t>(2 * n + 1)] = x;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(sf_writef_double(file, samples.data(), frames), frames);
    sf_close(file);
}

std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(FILE* text)
{
    std::rewind(text);
    std::vector<std::string> lines;
    char line[512];
    while (std::fgets(line, sizeof(line), text))
        lines.emplace_back(line);
    return lines;
}

class EditorModeRun : public testing::Test
{
  protected:
    void SetUp() override
    {
        WriteTones(dir / "in.wav");
        plain.input = (dir / "in.wav").string();
        plain.output = (dir / "plain.wav").string();
        plain.quiet = true;
        RunHost(plain);
        live = plain;
        live.output = (dir / "live.wav").string();
        text = std::tmpfile();
        ASSERT_NE(text, nullptr);
    }
    void TearDown() override
    {
        if (text)
            std::fclose(text);
    }

    TempDataHome home;
    const fs::path dir = home.root();
    HostOptions plain, live;
    FILE* text = nullptr;
};

TEST_F(EditorModeRun, WaitsForThePageThenPlaysAtRealTimePaceWithTheEditorLiveAndWritesWhatAPlainRunWrites)
{
    // The browser is handed the address once the editor is open, through the opening page as
    // the desktop's browser is; the page asks for 800 x 600 at set-up, as the headless screen is
    // less than 900 pixels high.
    std::unique_ptr<testkit::HeadlessChromium> browser;
    fs::path openingPage;
    fs::perms openingPagePerms{};
    EditorMode editor(text, [&](const std::string& url) {
        openingPage = EditorMode::WriteOpeningPage(url);
        openingPagePerms = fs::status(openingPage).permissions();
        browser = std::make_unique<testkit::HeadlessChromium>("file://" + openingPage.string());
    });
    ASSERT_TRUE(editor.IsServing());

    int blocks = 0;
    int tallest = 0;
    int64_t connectionsAtFirstBlock = -1;
    double mostAhead = -1e9; // audio played beyond the wall-clock time since the first block, in s
    std::chrono::steady_clock::time_point first, resizeDeadline;
    live.afterBlock = [&](TarvikSorvelin& plug, int64_t played) {
        const auto now = std::chrono::steady_clock::now();
        if (blocks++ == 0)
        {
            first = now;
            connectionsAtFirstBlock = editor.PageConnections();
            resizeDeadline = now + testkit::kWaitBound;
        }
        const std::chrono::duration<double> wall = now - first;
        mostAhead = std::max(mostAhead, static_cast<double>(played) / kRate - wall.count());
        // A page slow to start (a loaded machine) is given time to ask for its size: the host's
        // user-interface thread handles its messages between blocks.
        if (plug.GetViewHeight() != 600 && std::chrono::steady_clock::now() < resizeDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tallest = std::max(tallest, plug.GetViewHeight());
    };
    editor.Attach(live);
    RunHost(live);

    ASSERT_TRUE(browser && browser->Started());
    EXPECT_EQ(openingPagePerms, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(openingPage);
    EXPECT_GE(connectionsAtFirstBlock, 1); // no audio before the page was there
    // Paced: never ahead of real time by more than the two blocks the comparison spans.
    EXPECT_LT(mostAhead, 0.05);
    EXPECT_EQ(editor.RefusedRequests(), 0);
    EXPECT_EQ(tallest, 600); // the page's request reached the plug-in while the audio played
    EXPECT_EQ(Contents(dir / "live.wav"), Contents(dir / "plain.wav"));

    EXPECT_EQ(Lines(text), (std::vector<std::string>{
                               "The editor is at " + editor.URL() + " (open it in a browser on this machine)\n",
                               "Waiting for the page to connect before playing (at most 60 s) ...\n",
                               "The page is connected: playing\n"}));
}

TEST_F(EditorModeRun, APageThatNeverConnectsIsWaitedForOnlyUntilTheTimeOut)
{
    std::string opened;
    EditorMode editor(
        text, [&](const std::string& url) { opened = url; }, std::chrono::milliseconds(100));
    ASSERT_TRUE(editor.IsServing());
    editor.Attach(live);
    RunHost(live);
    EXPECT_EQ(opened, editor.URL());
    EXPECT_EQ(editor.PageConnections(), 0);
    EXPECT_EQ(Contents(dir / "live.wav"), Contents(dir / "plain.wav"));
    EXPECT_EQ(Lines(text), (std::vector<std::string>{
                               "The editor is at " + editor.URL() + " (open it in a browser on this machine)\n",
                               "Waiting for the page to connect before playing (at most 0.1 s) ...\n",
                               "No page connected within 0.1 s: playing without it (the address still works)\n"}));
}

TEST_F(EditorModeRun, MessagesPastTheQueuesBoundAreDroppedWithAWarning)
{
    // A client with the token posts more messages at once than the queue holds.
    int status = 0;
    EditorMode editor(
        text,
        [&](const std::string& url) {
            const std::string token = url.substr(url.find("?token=") + 7);
            const std::string port = url.substr(17, url.find('/', 17) - 17);
            nlohmann::json batch = nlohmann::json::array();
            for (size_t i = 0; i <= iplug::BrowserWebView::kMaxInboxMessages; ++i)
                batch.push_back(R"({"msg":"flood"})");
            httplib::Client client("127.0.0.1", std::stoi(port));
            auto res = client.Post(
                "/post?doc=1", {{"Origin", "http://127.0.0.1:" + port}, {iplug::BrowserWebView::kTokenHeader, token}},
                batch.dump(), "application/json");
            status = res ? res->status : -1;
        },
        std::chrono::milliseconds(100));
    editor.Attach(live);
    RunHost(live);
    EXPECT_EQ(status, 429);
    const auto lines = Lines(text);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "tarvik-host: warning: the editor page sent more messages than the host could take; the "
                         "excess was dropped\n"),
              1);
    EXPECT_EQ(Contents(dir / "live.wav"), Contents(dir / "plain.wav"));
}

// tarvik-host itself, its standard error read as it runs.
class HostProcess
{
  public:
    HostProcess(const std::vector<std::string>& args, const fs::path& out)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        mErr = fds[0];
        std::vector<std::string> all = {TARVIK_BINARY_DIR "/host/tarvik-host"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // No display: nothing is opened in a desktop browser.
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0)
                env.push_back(*e);
        env.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&files, fds[0]);
        posix_spawn_file_actions_addclose(&files, fds[1]);
        if (posix_spawn(&mPid, argv[0], &files, nullptr, argv.data(), env.data()) != 0)
            mPid = 0;
        posix_spawn_file_actions_destroy(&files);
        close(fds[1]);
    }
    ~HostProcess()
    {
        if (mPid > 0)
        {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
        if (mErr >= 0)
            close(mErr);
    }

    bool Started() const { return mPid > 0; }
    const std::string& Err() const { return mErrText; }

    // Reads standard error until it holds the text, or ends, or the time is up.
    bool ReadErrUntil(const std::string& text, std::chrono::seconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (mErrText.find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
        {
            pollfd p{mErr, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = read(mErr, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            mErrText.append(buffer, static_cast<size_t>(n));
        }
        return mErrText.find(text) != std::string::npos;
    }
    // Reads standard error to its end and waits for the exit status, at most the given time.
    int Finish(std::chrono::seconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        ReadErrUntil(std::string(1, '\0'), bound); // to the end: standard error holds no NUL
        int status = 0;
        while (waitpid(mPid, &status, WNOHANG) != mPid)
        {
            if (std::chrono::steady_clock::now() >= end)
                return -1; // still running: the destructor ends it
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        mPid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t mPid = 0;
    int mErr = -1;
    std::string mErrText;
};

TEST_F(EditorModeRun, TheProgramPrintsTheAddressOnStandardErrorWithJsonAndPlaysOnceThePageHasConnected)
{
    HostProcess host({"--editor", "--json", (dir / "in.wav").string(), (dir / "live.wav").string()}, dir / "out.json");
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.ReadErrUntil(")\n", std::chrono::seconds(60))) << host.Err();
    const std::string prefix = "The editor is at http://127.0.0.1:";
    ASSERT_EQ(host.Err().rfind(prefix, 0), 0u) << host.Err();
    const size_t portEnd = host.Err().find('/', prefix.size());
    const int port = std::stoi(host.Err().substr(prefix.size(), portEnd - prefix.size()));
    const std::string token = host.Err().substr(portEnd + 8, 48);
    ASSERT_EQ(host.Err().substr(portEnd, 8), "/?token=");

    // A page's own connection: the address, then the document's event stream.
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/?token=" + token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(host.ReadErrUntil("The page is connected", std::chrono::seconds(0)));
    res = client.Get("/events?doc=1&token=" + token, [](const char*, size_t) { return false; });
    EXPECT_TRUE(host.ReadErrUntil("The page is connected: playing\n", std::chrono::seconds(60))) << host.Err();

    ASSERT_EQ(host.Finish(std::chrono::seconds(120)), 0) << host.Err();
    const nlohmann::json report = nlohmann::json::parse(Contents(dir / "out.json"), nullptr, false);
    EXPECT_TRUE(report.is_object()) << Contents(dir / "out.json");
    EXPECT_EQ(Contents(dir / "live.wav"), Contents(dir / "plain.wav"));
}

// Another account on the machine, as a real second user: it can neither read the page that leads
// the browser to the address nor drive the editor without the token (with it, it could: the
// refusals are the token's doing, not a failure to connect). Needs root to act as "nobody".
TEST(EditorModeSecondUser, AnotherAccountCanNeitherReadTheAddressNorDriveTheEditor)
{
    if (geteuid() != 0 || std::system("id nobody >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "acting as another account needs root and the account nobody";
    FILE* text = std::tmpfile();
    ASSERT_NE(text, nullptr);
    {
        EditorMode editor(
            text, [](const std::string&) {}, std::chrono::milliseconds(1));
        ASSERT_TRUE(editor.IsServing());
        const std::string page = EditorMode::WriteOpeningPage(editor.URL());
        ASSERT_FALSE(page.empty());
        const char* script = R"(
import sys, urllib.request, urllib.error
url, page = sys.argv[1], sys.argv[2]
base = url.split("?")[0]
try:
    open(page).read()
    print("read the opening page", end=" ")
except PermissionError:
    pass
def status(target, data=None):
    request = urllib.request.Request(target, data=data, headers={"Origin": base.rstrip("/")})
    try:
        return urllib.request.urlopen(request, timeout=60).status
    except urllib.error.HTTPError as e:
        return e.code
print(status(base), status(base + "post?doc=1", b"[]"), status(url), end="")
)";
        const std::string command = "timeout 120 runuser -u nobody -- /usr/bin/python3 -c '" + std::string(script) +
                                    "' '" + editor.URL() + "' '" + page + "' 2>&1";
        FILE* child = popen(command.c_str(), "r");
        ASSERT_NE(child, nullptr);
        std::string output;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, child))
            output += buffer;
        const int status = pclose(child);
        std::filesystem::remove(page);
        EXPECT_EQ(status, 0) << output;
        // The page and a message without the token: refused; the address with it: admitted (no
        // editor is open yet, so there is no page to serve).
        EXPECT_EQ(output, "403 403 404");
    }
    std::fclose(text);
}

} // namespace
