// tarvik-host --editor: the run at real-time pace with the editor served to a real browser.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EditorMode.h"
#include "HostRun.h"
#include "TarvikSorvelin.h"
#include "data_home.h"
#include "support/headless_chromium.h"
#include "support/waiting.h"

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

TEST(EditorMode, PlaysAtRealTimePaceWithTheEditorLiveAndWritesWhatAPlainRunWrites)
{
    TempDataHome home;
    const fs::path dir = home.root();
    WriteTones(dir / "in.wav");

    HostOptions plain;
    plain.input = (dir / "in.wav").string();
    plain.output = (dir / "plain.wav").string();
    plain.quiet = true;
    RunHost(plain);

    HostOptions live = plain;
    live.output = (dir / "live.wav").string();
    FILE* text = std::tmpfile();
    ASSERT_NE(text, nullptr);
    EditorMode editor(text, false);
    ASSERT_TRUE(editor.IsServing());

    // The browser opens the address once the editor is open (at the second block); the page
    // asks for 800 x 600 at set-up, as the headless screen is less than 900 pixels high.
    std::unique_ptr<testkit::HeadlessChromium> browser;
    int blocks = 0;
    int tallest = 0;
    double mostAhead = -1e9; // audio played beyond the wall-clock time since the first block, in s
    std::chrono::steady_clock::time_point first, resizeDeadline;
    live.afterBlock = [&](TarvikSorvelin& plug, int64_t played) {
        const auto now = std::chrono::steady_clock::now();
        if (blocks == 0)
            first = now;
        const std::chrono::duration<double> wall = now - first;
        mostAhead = std::max(mostAhead, static_cast<double>(played) / kRate - wall.count());
        if (++blocks == 2)
        {
            browser = std::make_unique<testkit::HeadlessChromium>(editor.URL());
            // A host busy for a while: the page connects meanwhile; the run then catches up.
            const auto end = std::chrono::steady_clock::now() + testkit::kWaitBound;
            (void)testkit::waitUntil([&] { return editor.PageConnections() > 0; });
            resizeDeadline = end;
        }
        // A page slow to start (a loaded machine) is given time to ask for its size: the host's
        // user-interface thread handles its messages between blocks.
        if (blocks >= 2 && plug.GetViewHeight() != 600 && std::chrono::steady_clock::now() < resizeDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tallest = std::max(tallest, plug.GetViewHeight());
    };
    editor.Attach(live);
    RunHost(live);

    ASSERT_TRUE(browser && browser->Started());
    // Paced: never ahead of real time by more than the two blocks the comparison spans.
    EXPECT_LT(mostAhead, 0.05);
    EXPECT_GE(editor.PageConnections(), 1);
    EXPECT_EQ(editor.RefusedRequests(), 0);
    EXPECT_EQ(tallest, 600); // the page's request reached the plug-in while the audio played
    EXPECT_EQ(Contents(dir / "live.wav"), Contents(dir / "plain.wav"));

    std::rewind(text);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof(line), text), nullptr);
    EXPECT_EQ(std::string(line), "The editor is at " + editor.URL() + " (open it in a browser on this machine)\n");
    std::fclose(text);
}

} // namespace
