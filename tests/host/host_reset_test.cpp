// A RESET pressed on the editor page while the host plays: the report tells what the output
// went through, stretch by stretch, and the output bears it out.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "HostRun.h"
#include "RecordingWebView.h"
#include "Report.h"
#include "TarvikSorvelin.h"
#include "eqEngine.h"

namespace fs = std::filesystem;

namespace
{

// Sample rate of the generated track; the frame numbers below (6 s at 264600, the end at 14 *
// kRate) and Time's seconds are counted at this rate.
constexpr int kRate = 44100;

// Reads every frame as interleaved doubles; on a file it cannot open it records a failure and
// returns an empty vector, so the size comparison that follows fails instead of reading past an
// end.
std::vector<double> ReadAll(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path;
    if (!file)
        return {};
    std::vector<double> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_double(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

// Both channels carry the same sample: four tones at 0.08 each over noise seeded with 9, so every
// run writes the same input and the learnings fall on the same frames.
void WriteTrack(const fs::path& path, double seconds)
{
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    std::mt19937 random(9);
    std::normal_distribution<double> noise(0., 0.03);
    std::vector<double> samples;
    for (int i = 0; i < static_cast<int>(seconds * kRate); ++i)
    {
        double x = noise(random);
        for (double hz : {150., 700., 3000., 6500.})
            x += 0.08 * std::sin(2. * M_PI * hz * i / kRate);
        samples.push_back(x);
        samples.push_back(x);
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // In a void helper this assertion returns only from WriteTrack; the test goes on and fails
    // later on the missing file.
    ASSERT_NE(file, nullptr);
    sf_writef_double(file, samples.data(), static_cast<sf_count_t>(samples.size() / 2));
    sf_close(file);
}

// Frames as m:ss.s, matching the report's printed times so that the expected lines compare
// exactly: 264600 frames are 6.0 s, "%04.1f" pads that to "06.0", giving "0:06.0".
std::string Time(int64_t frames)
{
    const double seconds = static_cast<double>(frames) / kRate;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%04.1f", static_cast<int>(seconds / 60.), std::fmod(seconds, 60.));
    return text;
}

// Captures what PrintReport writes to a stream: written to a temporary file, rewound, then read
// back in 4096-byte pieces; empty when no temporary file can be made.
std::string Printed(const RunReport& report, bool json)
{
    FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (!file)
        return {};
    PrintReport(file, report, json);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

TEST(HostReset, TheReportTellsWhatEachStretchOfTheOutputWentThrough)
{
    const fs::path dir = fs::path(TARVIK_BINARY_DIR) / "tests" / "host_runs" / "Reset";
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteTrack(dir / "in.wav", 14.);

    HostOptions options;
    options.input = (dir / "in.wav").string();
    options.output = (dir / "out.wav").string();
    options.quiet = true;
    // The page as the host's user-interface thread sees it: the editor opened on a view without a
    // browser, and the RESET button's click (1, then 0) posted on its message channel.
    iplug::RecordingWebView view;
    int hostWindow = 0;
    bool opened = false;
    int64_t pressedAt = -1;
    bool learnedBeforePress = false;
    // Called after each block with the frames played so far: the editor is opened once, on the
    // first block, and the press comes on the first block that ends at or past 6 s.
    options.afterBlock = [&](TarvikSorvelin& plug, int64_t played) {
        if (!opened)
        {
            plug.OpenEditor(view, &hostWindow);
            opened = true;
        }
        if (pressedAt < 0 && played >= 6 * kRate)
        {
            // Taken before the press, so the run can show afterwards that the first learning had
            // already ended.
            learnedBeforePress = !plug.GetEngine().isLearning();
            // A click is the value 1 followed by 0 on the same parameter, posted as the page would
            // post them.
            ASSERT_TRUE(view.PostFromPage(R"({"msg":"SPVFUI","paramIdx":0,"value":1})"));
            ASSERT_TRUE(view.PostFromPage(R"({"msg":"SPVFUI","paramIdx":0,"value":0})"));
            // The frames played when the press was posted; the report must give this frame for the
            // reset, the start of the next block.
            pressedAt = played;
        }
    };
    const RunReport report = RunHost(options);
    ASSERT_TRUE(learnedBeforePress) << "the track is learned within 6 s";
    ASSERT_TRUE(report.learned) << "and learned again before its end";

    // Listening, equalised with the first learning, listening again from the RESET (taken at the
    // next block's start), equalised with the second.
    ASSERT_EQ(report.learnings.size(), 2u);
    ASSERT_EQ(report.resets.size(), 1u);
    EXPECT_EQ(report.resets[0].frame, pressedAt);
    const int64_t first = report.learnings[0].frame, second = report.learnings[1].frame;
    ASSERT_EQ(report.timeline.size(), 4u);
    // Each entry is from, to, equalised, and the index of the learning applied, or -1 for audio
    // passed unchanged.
    const std::vector<RunReport::Stretch> expected{{0, first, false, -1},
                                                   {first, pressedAt, true, 0},
                                                   {pressedAt, second, false, -1},
                                                   {second, 14 * kRate, true, 1}};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(report.timeline[i].from, expected[i].from) << i;
        EXPECT_EQ(report.timeline[i].to, expected[i].to) << i;
        EXPECT_EQ(report.timeline[i].equalised, expected[i].equalised) << i;
        EXPECT_EQ(report.timeline[i].learning, expected[i].learning) << i;
    }
    EXPECT_EQ(report.equalisedFrom, first);

    // The output bears it out: the stretches that passed unchanged are the input's samples once
    // the 10 ms crossfade from the equaliser has ended, the equalised ones are not (from their
    // first block on).
    const std::vector<double> in = ReadAll(dir / "in.wav"), out = ReadAll(dir / "out.wav");
    ASSERT_EQ(out.size(), in.size());
    // The crossfade length in frames: 10 ms at 44100 Hz rounds to 441.
    const int64_t fade = std::llround(eqEngine::kFadeSeconds * kRate);
    for (const RunReport::Stretch& stretch : report.timeline)
    {
        // An unchanged stretch after the first starts with the crossfade out of the equaliser, so
        // its comparison begins 441 frames in; the first stretch has no fade before it, and
        // equalised stretches are checked from their start.
        const int64_t settled = stretch.from == 0 || stretch.equalised ? stretch.from : stretch.from + fade;
        // Frame offsets are doubled to index the interleaved stereo samples.
        const auto from = in.begin() + settled * 2, to = in.begin() + stretch.to * 2;
        const bool same = std::equal(from, to, out.begin() + settled * 2);
        // The first 1024 interleaved samples, 512 frames, which the earlier comment calls the
        // stretch's first block.
        const bool firstBlockSame = std::equal(from, from + 1024, out.begin() + settled * 2);
        if (stretch.equalised)
            EXPECT_FALSE(firstBlockSame) << Time(stretch.from);
        else
            EXPECT_TRUE(same) << Time(stretch.from);
    }

    // Text: each stretch with its times, nothing claiming the audio before the second learning
    // passed unchanged.
    const std::string text = Printed(report, false);
    for (const std::string& line :
         {"RESET started the learning again at " + Time(pressedAt) + ". The output:",
          "  0:00.0 - " + Time(first) + "  passed through unchanged while the equaliser listened",
          "  " + Time(first) + " - " + Time(pressedAt) + "  equalised with what was learned at " + Time(first),
          "  " + Time(pressedAt) + " - " + Time(second) + "  passed through unchanged while the equaliser listened",
          "  " + Time(second) + " - 0:14.0  equalised with what was learned at " + Time(second),
          std::string("Each switch between equalised and unchanged audio is a 10 ms crossfade."),
          std::string("The tonal balance below is the last learning's.")})
        EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
    // The single-learning wording would be false here, since audio after the first learning was
    // equalised.
    EXPECT_EQ(text.find("before it the audio passed through unchanged"), std::string::npos) << text;

    // JSON: the same account.
    const nlohmann::json json = nlohmann::json::parse(Printed(report, true));
    EXPECT_EQ(json["equalised_from_frame"], first);
    EXPECT_EQ(json["learnings"][0]["frame"], first);
    EXPECT_EQ(json["learnings"][1]["frame"], second);
    EXPECT_EQ(json["resets"][0]["frame"], pressedAt);
    ASSERT_EQ(json["output_timeline"].size(), 4u);
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const nlohmann::json& stretch = json["output_timeline"][i];
        EXPECT_EQ(stretch["from_frame"], expected[i].from) << i;
        EXPECT_EQ(stretch["to_frame"], expected[i].to) << i;
        EXPECT_EQ(stretch["equalised"], expected[i].equalised) << i;
        // A stretch with no learning applied has a null "learning" member in the JSON, not -1.
        if (expected[i].learning < 0)
            EXPECT_TRUE(stretch["learning"].is_null()) << i;
        else
            EXPECT_EQ(stretch["learning"], expected[i].learning) << i;
    }
}

} // namespace
