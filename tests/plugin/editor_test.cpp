// The plug-in's editor side: what it sends when the editor opens and on idle ticks, how it
// answers the page's messages, the space key, and the page it loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "EditorPage.h"
#include "IPlugBase64.h"
#include "IPlugWindowMessages.h"
#include "RecordingWebView.h"
#include "data_home.h"
#include "plugin_support.h"
#include "support/bounded_call.h"
#include "support/decimal_comma_locale.h"
#include "support/file_names.h"
#include "support/file_size_limit.h"

namespace
{

namespace fs = std::filesystem;
using Scripts = std::vector<std::string>;
using iplug::WebViewEditorDelegate;

std::string spvfd(int idx, double v) { return WebViewEditorDelegate::FormatParameterValueScript(idx, v); }
std::string scvfd(int id, double v) { return WebViewEditorDelegate::FormatControlValueScript(id, v); }

// The decoded payload of a SAMFD script with the given tag, or "" when the script is another.
std::string payloadOf(const std::string& script, int tag)
{
    const std::string head = "SAMFD(" + std::to_string(tag) + ", ";
    if (script.rfind(head, 0) != 0)
        return {};
    const size_t open = script.find('"');
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(iplug::Base64Decode(script.substr(open + 1, script.size() - open - 3), bytes));
    std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\0'));
}

// The script that sends the page a message with the given tag and text, as the plug-in writes it.
std::string samfd(int tag, const std::string& text)
{
    const std::string data = iplug::Base64Encode(text.data(), text.size());
    return "SAMFD(" + std::to_string(tag) + ", " + std::to_string(data.size() + 1) + ", \"" + data + "\")";
}

// The plug-in's answer to a preset save: the name and whether it was saved.
std::string savedScript(const std::string& name, bool saved)
{
    return samfd(201, R"({"name":")" + name + R"(","saved":)" + (saved ? "true" : "false") + "}");
}

struct HostLog : iplug::IHostCallbacks
{
    bool ResizeView(int w, int h) override
    {
        resizes.push_back(std::to_string(w) + "x" + std::to_string(h));
        return true;
    }
    std::vector<std::string> resizes;
};

// One instance in the stand-in host with its editor open in a recording web view, in a fresh
// per-user folder.
struct Editor
{
    explicit Editor(bool open = true)
    {
        rig.plug->SetHostCallbacks(&host);
        if (open)
            rig.plug->OpenEditor(view, reinterpret_cast<iplug::WindowHandle>(0x51));
    }
    Scripts take() { return view.TakeEvaluated(); }
    // Sends a page message as the page's SAMFUI does.
    void pageMessage(int tag, const std::string& text)
    {
        const std::string data = iplug::Base64Encode(text.data(), text.size());
        view.PostFromPage(R"({"msg":"SAMFUI","msgTag":)" + std::to_string(tag) + R"(,"ctrlTag":-1,"data":")" + data +
                          "\"}");
    }
    TarvikSorvelin& plug() { return *rig.plug; }

    TempDataHome home; // before the instance, which reads its preferences when made
    iplug::RecordingWebView view;
    HostLog host;
    plugtest::Rig rig;
};

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(EditorOpen, AFreshInstanceGetsTheWholePictureAndNoRefreshBeforeARateIsKnown)
{
    Editor e;
    const Scripts scripts = e.take();
    ASSERT_EQ(scripts.size(), 8u);
    EXPECT_EQ(payloadOf(scripts[0], -1).substr(0, 23), R"({"id":"params","params")");
    EXPECT_EQ(Scripts(scripts.begin() + 1, scripts.begin() + 5),
              (Scripts{"SPVFD(0, 0.000000)", "SPVFD(1, 0.500000)", "SPVFD(2, 1.000000)", "SPVFD(3, 0.000000)"}));
    const std::string info = payloadOf(scripts[5], -2);
    const size_t dateEnd = info.find("\",\"copyright\"");
    ASSERT_NE(dateEnd, std::string::npos) << info;
    EXPECT_EQ(info.substr(0, 14), R"({"buildDate":")");
    EXPECT_EQ(info.substr(dateEnd), R"(","copyright":"Copyright Tarvik. All rights reserved.","dark":0,)"
                                    R"("factoryPresets":["Empty"],"height":370,"manufacturer":"Tarvik",)"
                                    R"("name":"TarvikSorvelin","trackname":"","version":"1.1.2","width":800})");
    EXPECT_EQ(scripts[6], R"(SAMFD(200, 5, "W10="))");
    EXPECT_EQ(scripts[7], R"(SAMFD(50, 21, "eyJzdGF0dXMiOi0xfQ=="))");

    e.rig.host->TickIdle();
    EXPECT_EQ(e.take(), Scripts{});
    // The first tick after a rate is known takes the refresh the opening left pending.
    ASSERT_TRUE(e.rig.setup(48000., 512, 2));
    e.rig.host->TickIdle();
    EXPECT_EQ(e.take(), (Scripts{scvfd(100, 0), scvfd(101, 0), scvfd(102, 0), scvfd(103, 0), scvfd(104, 0),
                                 scvfd(105, 0), R"(SAMFD(50, 17, "eyJzdGF0dXMiOjB9"))"}));
    e.rig.host->TickIdle();
    EXPECT_EQ(e.take(), Scripts{});
}

TEST(EditorOpen, TrackAndPresetNamesTravelAsUtf8)
{
    const struct
    {
        const char* what;
        std::string trackName, sent;
    } cases[] = {
        {"UTF-8 unescaped",
         "Gitarre \xC3\x9C"
         "berblick",
         "Gitarre \xC3\x9C"
         "berblick"},
        {"Latin-1 bytes replaced", "Caf\xE9 \xFF", "Caf\xEF\xBF\xBD \xEF\xBF\xBD"},
        {"quotes escaped", "a\"b", "a\\\"b"},
    };
    for (const auto& c : cases)
    {
        Editor e(false);
        e.plug().SetTrackName(c.trackName);
        e.plug().OpenEditor(e.view);
        const Scripts scripts = e.take();
        ASSERT_GE(scripts.size(), 6u);
        EXPECT_NE(payloadOf(scripts[5], -2).find("\"trackname\":\"" + c.sent + "\""), std::string::npos) << c.what;
    }

    // Preset names: kept in UTF-8; a name that is not UTF-8 is left out, and the rest still go.
    Editor e(false);
    fs::create_directories(e.home.folder());
    for (const char* name : {"Caf\xC3\xA9.fxp", "Caf\xE9.fxp", ".fxp"})
        writeText(e.home.folder() / name, "x");
    e.plug().OpenEditor(e.view);
    const Scripts scripts = e.take();
    ASSERT_GE(scripts.size(), 7u);
    const std::string list = payloadOf(scripts[6], 200);
    EXPECT_TRUE(list == "[\"Caf\xC3\xA9\",\"\"]" || list == "[\"\",\"Caf\xC3\xA9\"]") << list;
}

// The refreshes after learning, under a locale with a decimal comma.
TEST(EditorIdle, RefreshesFollowTheRules)
{
    testkit::DecimalCommaLocale locale;
    ASSERT_TRUE(locale.active) << "the de_DE.UTF-8 locale is missing: run scripts/setup.sh";
    Editor e;
    ASSERT_TRUE(e.rig.setup(48000., 512, 2));
    e.rig.host->TickIdle();
    e.take();
    eqEngine& engine = e.rig.engine();

    // Learning: six zero gains, no levels, no high-pass; the status only when it changes.
    engine.setLevel(0, -20.);
    engine.reset();
    ASSERT_TRUE(engine.isLearning());
    TarvikSorvelinProbe::setRefresh(e.plug());
    e.rig.host->TickIdle();
    EXPECT_EQ(e.take(),
              (Scripts{scvfd(100, 0), scvfd(101, 0), scvfd(102, 0), scvfd(103, 0), scvfd(104, 0), scvfd(105, 0)}));

    // Learned: levels then gains, each truncated toward zero and saturated.
    const double inf = std::numeric_limits<double>::infinity();
    const double levels[6] = {-33.7, -42.0, -inf, 3e9, -0.9, -100.};
    const double gains[6] = {-0.4, 2.9, -12.25, 0., 7.99, -3.};
    for (int band = 0; band < 6; ++band)
    {
        engine.setLevel(band, levels[band]);
        engine.setLearnedGain(band, gains[band]);
    }
    engine.setHighPass(120.);
    e.plug().GetParam(kParamHighPass)->Set(120.);
    ASSERT_FALSE(engine.isLearning());
    e.rig.playBlock(plugtest::Sine(2, 512, 48000., 1000.)); // the gains take effect; ticks the idle timer
    e.take();
    for (int band = 0; band < 6; ++band)
        ASSERT_EQ(engine.appliedGain(band), gains[band]) << band;
    TarvikSorvelinProbe::setRefresh(e.plug());
    e.rig.host->TickIdle();
    EXPECT_EQ(e.take(),
              (Scripts{"SCVFD(90, -33.000000)", "SCVFD(91, -42.000000)", "SCVFD(92, -2147483648.000000)",
                       "SCVFD(93, 2147483647.000000)", "SCVFD(94, 0.000000)", "SCVFD(95, -100.000000)",
                       "SCVFD(100, 0.000000)", "SCVFD(101, 2.000000)", "SCVFD(102, -12.000000)", "SCVFD(103, 0.000000)",
                       "SCVFD(104, 7.000000)", "SCVFD(105, -3.000000)", R"(SAMFD(50, 17, "eyJzdGF0dXMiOjV9"))"}));

    // High-pass write-back: equal gives none; 123.4 from the host is kept by the engine as 123
    // and written back; off gives 20, re-sent on every refresh.
    auto highPassScripts = [&] {
        TarvikSorvelinProbe::setRefresh(e.plug());
        e.rig.host->TickIdle();
        Scripts found;
        for (const std::string& s : e.take())
            if (s.rfind("SPVFD(", 0) == 0 || s.rfind("SAMFD(", 0) == 0)
                found.push_back(s);
        return found;
    };
    EXPECT_EQ(highPassScripts(), Scripts{});
    e.rig.plug->SetParameterValueFromHost(kParamHighPass, e.plug().GetParam(kParamHighPass)->ToNormalized(123.4));
    EXPECT_EQ(engine.highPassFrequency(), 123.);
    const double normalized123 = std::log(123. / 20.) / std::log(1000.);
    EXPECT_EQ(highPassScripts(), Scripts{spvfd(3, normalized123)});
    EXPECT_EQ(e.plug().GetParam(kParamHighPass)->Value(), 123.);
    EXPECT_EQ(highPassScripts(), Scripts{});
    engine.setHighPass(-1.);
    EXPECT_EQ(highPassScripts(), Scripts{"SPVFD(3, 0.000000)"});
    EXPECT_EQ(highPassScripts(), Scripts{"SPVFD(3, 0.000000)"});
    EXPECT_EQ(e.plug().GetParam(kParamHighPass)->Value(), 20.);
    EXPECT_EQ(engine.highPassFrequency(), -1.);

    // No refresh is pending: nothing is sent; reopening sends the last status sent.
    e.rig.host->TickIdle();
    EXPECT_EQ(e.take(), Scripts{});
    e.plug().OpenEditor(e.view);
    const Scripts reopened = e.take();
    ASSERT_GE(reopened.size(), 8u);
    EXPECT_EQ(reopened[7], R"(SAMFD(50, 17, "eyJzdGF0dXMiOjV9"))");
}

TEST(EditorIdle, TheLearnedHighPassSurvivesASaveAndRestoreOnceWrittenBack)
{
    TempDataHome home;
    plugtest::Rig source;
    ASSERT_TRUE(source.setup(48000., 512, 2));
    source.engine().setHighPass(920.); // as an analysis ends
    source.engine().setLearnedGain(0, 1.5);
    source.engine().setLevel(0, -28.5); // the level that gives it
    ASSERT_FALSE(source.engine().isLearning());
    source.playBlock(plugtest::Sine(2, 512, 48000., 1000.));
    source.host->TickIdle(); // writes the high-pass back
    EXPECT_EQ(source.plug->GetParam(kParamHighPass)->Value(), 920.);

    iplug::IByteChunk saved;
    ASSERT_TRUE(source.plug->SerializeState(saved));
    plugtest::Rig target;
    ASSERT_TRUE(target.setup(48000., 512, 2));
    ASSERT_EQ(target.plug->UnserializeState(saved, 0), saved.Size());
    EXPECT_EQ(target.engine().highPassFrequency(), 920.);
    EXPECT_EQ(target.plug->GetParam(kParamHighPass)->Value(), 920.);
}

TEST(EditorMessages, FactoryPresetsAndColourModes)
{
    const struct
    {
        const char* what;
        int tag;
        std::string payload;
        Scripts sent;
        double amount;           // "EQ Amount" afterwards, from 40
        int mode;                // colourMode afterwards, from 0
        const char* preferences; // preferences.json afterwards ("" when not written)
    } cases[] = {
        {"Empty",
         100,
         "Empty",
         {"SPVFD(0, 0.000000)", "SPVFD(1, 0.500000)", "SPVFD(2, 1.000000)", "SPVFD(3, 0.000000)"},
         100.,
         0,
         ""},
        {"empty in lower case", 100, "empty", {}, 40., 0, ""},
        {"no name", 100, "", {}, 40., 0, ""},
        {"light", 999, R"({"dark":"1"})", {}, 40., 1, R"({"dark":1})"},
        {"digits then letters", 999, R"({"dark":"2x"})", {}, 40., 2, R"({"dark":2})"},
        {"no range check", 999, R"({"dark":"7"})", {}, 40., 7, R"({"dark":7})"},
        {"not a number", 999, R"({"dark":"dark"})", {}, 40., 0, R"({"dark":0})"},
        {"beyond the int range", 999, R"({"dark":" -99999999999"})", {}, 40., INT_MIN, R"({"dark":-2147483648})"},
        {"a number, not a string", 999, R"({"dark":2})", {}, 40., 0, ""},
        {"not JSON", 999, R"({"dark":"2")", {}, 40., 0, ""},
        {"trailing text", 999, R"({"dark":"2"} x)", {}, 40., 0, ""},
        {"no member", 999, R"({"mode":"2"})", {}, 40., 0, ""},
        {"an array", 999, R"(["2"])", {}, 40., 0, ""},
        {"empty", 999, "", {}, 40., 0, ""},
        {"unknown tag 0", 0, "Empty", {}, 40., 0, ""},
        {"unknown tag 50", 50, "Empty", {}, 40., 0, ""},
        {"unknown tag 200", 200, "[]", {}, 40., 0, ""},
    };
    for (const auto& c : cases)
    {
        Editor e;
        e.rig.setParam(kParamEqAmount, 40.);
        e.take();
        EXPECT_TRUE(e.plug().OnMessage(c.tag, -1, static_cast<int>(c.payload.size()), c.payload.data())) << c.what;
        EXPECT_EQ(e.take(), c.sent) << c.what;
        EXPECT_EQ(e.plug().GetParam(kParamEqAmount)->Value(), c.amount) << c.what;
        EXPECT_EQ(TarvikSorvelinProbe::colourMode(e.plug()), c.mode) << c.what;
        EXPECT_EQ(readText(e.home.folder() / "preferences.json"), c.preferences) << c.what;
    }

    // The page's 12-byte payload without a zero byte after it; the next instance reads the mode.
    Editor e;
    e.pageMessage(999, R"({"dark":"1"})");
    EXPECT_EQ(readText(e.home.folder() / "preferences.json"), R"({"dark":1})");
    plugtest::Rig next;
    EXPECT_EQ(TarvikSorvelinProbe::colourMode(*next.plug), 1);
}

TEST(EditorMessages, ResizeTakesWholePixelsWithinTheLimits)
{
    const struct
    {
        std::string payload;
        std::vector<std::string> resizes;
    } cases[] = {
        {R"({"x":1200,"y":555.5})", {"1200x555"}},
        {R"({"x":true,"y":-5})", {"266x123"}},
        {R"({"x":1e300,"y":-1e300})", {"2400x123"}},
        {R"({"x":1e400,"y":400})", {}},
        {R"({"x":99999999999999999999,"y":400})", {"2400x400"}},
        {R"({"x":1200})", {}},
        {R"({"x":"1200","y":400})", {}},
        {R"({"x":null,"y":400})", {}},
        {R"({"x":1200,"y":400}])", {}},
        {"[1200,400]", {}},
    };
    for (const auto& c : cases)
    {
        Editor e;
        e.pageMessage(-99, c.payload);
        EXPECT_EQ(e.host.resizes, c.resizes) << c.payload;
        // message -2 keeps the configured size
        if (!c.resizes.empty())
        {
            e.plug().OpenEditor(e.view);
            EXPECT_NE(payloadOf(e.take()[5], -2).find(R"("height":370)"), std::string::npos);
        }
    }
}

TEST(EditorMessages, UserPresetsSaveListAndLoadByName)
{
    Editor e;
    e.rig.setParam(kParamEqAmount, 40.);
    e.take();
    e.pageMessage(102, "Warm");
    EXPECT_TRUE(fs::is_regular_file(e.home.folder() / "Warm.fxp"));
    const std::string warm = samfd(200, R"(["Warm"])");
    EXPECT_EQ(e.take(), (Scripts{savedScript("Warm", true), warm}));
    e.pageMessage(102, "Warm"); // overwritten, listed once
    EXPECT_EQ(e.take(), (Scripts{savedScript("Warm", true), warm}));

    e.rig.setParam(kParamEqAmount, 90.);
    e.take();
    e.pageMessage(101, "Warm");
    EXPECT_EQ(e.plug().GetParam(kParamEqAmount)->Value(), 40.);
    EXPECT_EQ(e.take(),
              (Scripts{"SPVFD(0, 0.000000)", "SPVFD(1, 0.500000)", "SPVFD(2, 0.400000)", "SPVFD(3, 0.000000)"}));
    e.pageMessage(101, "Cold"); // no such file
    EXPECT_EQ(e.take(), Scripts{});

    // The empty name is a file named ".fxp", listed as "" and loaded back by "".
    e.pageMessage(102, "");
    EXPECT_TRUE(fs::is_regular_file(e.home.folder() / ".fxp"));
    const Scripts listed = e.take();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], savedScript("", true));
    const std::string names = payloadOf(listed[1], 200);
    EXPECT_TRUE(names == R"(["Warm",""])" || names == R"(["","Warm"])") << names;
    e.rig.setParam(kParamEqAmount, 90.);
    e.pageMessage(101, "");
    EXPECT_EQ(e.plug().GetParam(kParamEqAmount)->Value(), 40.);
}

TEST(EditorMessages, UnsafePresetNamesWriteAndReadNothing)
{
    const std::string tooLong(252, 'a'); // 252 + ".fxp" is one byte more than a file name may have
    const std::string longest(251, 'a');
    const struct
    {
        const char* what;
        std::string name;
    } cases[] = {
        {"parent folders", "../../x"},
        {"parent folder", "../x"},
        {"a slash", "a/b"},
        {"an absolute path", "/tmp/x"},
        {"a backslash", "a\\b"},
        {"a control character", "a\x01z"},
        {"a newline", "a\nb"},
        {"delete", "a\x7f"},
        {"a C1 control", "a\xC2\x85z"},
        {"dot", "."},
        {"dot dot", ".."},
        {"Latin-1", "Caf\xE9"},
        {"cut UTF-8", "a\xC3"},
        {"too long", tooLong},
    };
    for (const auto& c : cases)
    {
        Editor e;
        fs::create_directories(e.home.root() / "a");
        e.take();
        e.pageMessage(102, c.name);
        // Nothing was written anywhere under the data home, but the list still went out.
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(e.home.root()))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        EXPECT_EQ(files, std::vector<fs::path>{}) << c.what;
        const Scripts answer = e.take();
        ASSERT_EQ(answer.size(), 2u) << c.what;
        EXPECT_NE(payloadOf(answer[0], 201).find(R"("saved":false})"), std::string::npos) << c.what;
        EXPECT_EQ(answer[1], samfd(200, "[]")) << c.what;
    }

    // The longest allowed name is saved; a load by an unsafe name reads nothing, even where a
    // file is found at the path it would make.
    Editor e;
    e.pageMessage(102, longest);
    EXPECT_TRUE(fs::is_regular_file(e.home.folder() / (longest + ".fxp")));
    e.rig.setParam(kParamEqAmount, 40.);
    e.plug().SavePresetAsFXP((e.home.root() / "x.fxp").c_str());
    e.rig.setParam(kParamEqAmount, 90.);
    e.take();
    e.pageMessage(101, "../x");
    EXPECT_EQ(e.plug().GetParam(kParamEqAmount)->Value(), 90.);
    EXPECT_EQ(e.take(), Scripts{});
}

// Regular files named ".fxp" only, through a link too: what a load can read.
TEST(UserFiles, ListingKeepsFxpFilesOnly)
{
    Editor e(false);
    fs::create_directories(e.home.folder() / "Old.fxp");
    for (const char* name : {"Warm.fxp", "Warm.FXP", "notes.txt", "a.fxp.bak", "fxp"})
        writeText(e.home.folder() / name, "x");
    writeText(e.home.root() / "elsewhere", "x");
    fs::create_symlink(e.home.root() / "elsewhere", e.home.folder() / "Link.fxp");
    fs::create_symlink(e.home.root() / "gone", e.home.folder() / "Gone.fxp");
    fs::create_symlink(e.home.folder() / "Old.fxp", e.home.folder() / "Folder.fxp");
    ASSERT_EQ(mkfifo((e.home.folder() / "Pipe.fxp").c_str(), 0600), 0);
    e.plug().scanUserPresets();
    std::vector<std::string> names = TarvikSorvelinProbe::userPresetNames(e.plug());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Link", "Warm"}));

    // A missing folder is created and lists nothing.
    fs::remove_all(e.home.folder());
    e.plug().scanUserPresets();
    EXPECT_TRUE(fs::is_directory(e.home.folder()));
    EXPECT_EQ(TarvikSorvelinProbe::userPresetNames(e.plug()), std::vector<std::string>{});
}

// A save that fails part way (at the file size limit, as on a full disk) leaves the old preset
// byte for byte and nothing new; the page is told the save failed, and gets the list all the same.
TEST(UserFiles, AFailedSaveLeavesTheOldPresetWholeAndTheListGoesOut)
{
    Editor e;
    e.rig.setParam(kParamEqAmount, 40.);
    e.pageMessage(102, "Warm");
    const std::string old = readText(e.home.folder() / "Warm.fxp");
    ASSERT_GT(old.size(), 60u);
    e.rig.setParam(kParamEqAmount, 90.);
    e.take();
    {
        testkit::FileSizeLimit limit(100);
        e.pageMessage(102, "Warm");
        e.pageMessage(102, "Cold");
    }
    EXPECT_EQ(readText(e.home.folder() / "Warm.fxp"), old);
    const std::string warm = samfd(200, R"(["Warm"])");
    EXPECT_EQ(e.take(), (Scripts{savedScript("Warm", false), warm, savedScript("Cold", false), warm}));
    EXPECT_EQ(testkit::FileNames(e.home.folder()), std::vector<std::string>{"Warm.fxp"});
}

// A link placed in the folder under a preset's name is replaced by the saved preset; the file it
// pointed to is never written.
TEST(UserFiles, SavingOverALinkReplacesTheLinkOnly)
{
    Editor e;
    writeText(e.home.root() / "outside.txt", "not a preset");
    fs::create_symlink(e.home.root() / "outside.txt", e.home.folder() / "Warm.fxp");
    e.pageMessage(102, "Warm");
    EXPECT_EQ(readText(e.home.root() / "outside.txt"), "not a preset");
    EXPECT_FALSE(fs::is_symlink(e.home.folder() / "Warm.fxp"));
    EXPECT_GT(readText(e.home.folder() / "Warm.fxp").size(), 60u);
}

// A preset name that is a FIFO or a device is refused at once, never waited on or read on.
TEST(UserFiles, LoadingAPresetThatIsNoRegularFileReturnsAtOnce)
{
    Editor e;
    ASSERT_EQ(mkfifo((e.home.folder() / "Pipe.fxp").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", e.home.folder() / "Zeros.fxp");
    e.take();
    for (const std::string name : {"Pipe", "Zeros"})
    {
        const fs::path path = e.home.folder() / (name + ".fxp");
        ASSERT_TRUE(testkit::returnsWithinBound([&] { e.pageMessage(101, name); },
                                                [&] { close(open(path.c_str(), O_WRONLY | O_NONBLOCK)); }))
            << name << ": the load blocked";
        EXPECT_EQ(e.take(), Scripts{}) << name;
    }
}

// preferences.json is read only when it is a regular file of at most 64 KiB; anything else reads
// as no preferences, at once.
TEST(UserFiles, PreferencesThatAreNoSmallRegularFileReadAsNone)
{
    const std::string padded = R"({"dark":2})" + std::string(64 * 1024 - 10, ' ');
    const struct
    {
        const char* what;
        std::function<void(const fs::path&)> make;
        int mode;
    } cases[] = {
        {"64 KiB", [&](const fs::path& p) { writeText(p, padded); }, 2},
        {"one byte more", [&](const fs::path& p) { writeText(p, padded + " "); }, 0},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, 0},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 0},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, 0},
    };
    for (const auto& c : cases)
    {
        TempDataHome home;
        fs::create_directories(home.folder());
        const fs::path path = home.folder() / "preferences.json";
        c.make(path);
        std::optional<plugtest::Rig> rig;
        ASSERT_TRUE(testkit::returnsWithinBound([&] { rig.emplace(); },
                                                [&] { close(open(path.c_str(), O_WRONLY | O_NONBLOCK)); }))
            << c.what << ": the read blocked";
        EXPECT_EQ(TarvikSorvelinProbe::colourMode(*rig->plug), c.mode) << c.what;
    }
}

TEST(UserFiles, PreferencesGiveTheColourMode)
{
    const struct
    {
        const char* contents; // nullptr: no file
        int mode;
    } cases[] = {
        {nullptr, 0},
        {R"({"dark":2})", 2},
        {R"({"dark":2.9})", 2},
        {R"({"dark":-3})", -3},
        {R"({"dark":true})", 1},
        {R"({"dark":"2"})", 0},
        {R"({"dark":null})", 0},
        {R"({"dark":[2]})", 0},
        {"5", 0},
        {"[]", 0},
        {"", 0},
        {R"({"dark":2} x)", 0},
        {R"({"dark":1e300})", INT_MAX},
        {R"({"dark":-1e300})", INT_MIN},
        {R"({"dark":9223372036854775807})", INT_MAX},
        {R"({"dark":18446744073709551615})", INT_MAX},
        {R"({"dark":-9223372036854775808})", INT_MIN},
    };
    testkit::DecimalCommaLocale locale; // 2.9 is read with its point all the same
    ASSERT_TRUE(locale.active);
    for (const auto& c : cases)
    {
        TempDataHome home;
        if (c.contents)
        {
            fs::create_directories(home.folder());
            writeText(home.folder() / "preferences.json", c.contents);
        }
        plugtest::Rig rig;
        EXPECT_EQ(TarvikSorvelinProbe::colourMode(*rig.plug), c.mode) << (c.contents ? c.contents : "no file");
        EXPECT_TRUE(fs::is_directory(home.folder()));
    }
}

TEST(UserFiles, PreferencesAreReplacedWholeNotRewrittenInPlace)
{
    TempDataHome home;
    fs::create_directories(home.folder());
    const fs::path path = home.folder() / "preferences.json";
    writeText(path, R"({"dark":2,"more":"an older and longer text"})");
    const fs::path kept = home.root() / "kept.json";
    fs::create_hard_link(path, kept); // sees what happens to the old file's contents

    plugtest::Rig rig;
    ASSERT_EQ(TarvikSorvelinProbe::colourMode(*rig.plug), 2);
    rig.plug->writePreferences(1);
    EXPECT_EQ(readText(path), R"({"dark":1})");
    // The old file was never truncated or written: the new text came in by a rename.
    EXPECT_EQ(readText(kept), R"({"dark":2,"more":"an older and longer text"})");
    EXPECT_EQ(testkit::FileNames(home.folder()), std::vector<std::string>{"preferences.json"});
}

TEST(SpaceKey, ForwardedToTheThreadQueueThenTheHostWindow)
{
    Editor e;
    iplug::TakePostedMessages();
    ASSERT_EQ(e.view.DocumentScripts().size(), 4u);
    EXPECT_EQ(e.view.DocumentScripts()[2], "document.addEventListener('keydown', function(e) { if(e.keyCode == 32 && "
                                           "document.activeElement.type != \"text\") { IPlugSendMsg('kp32'); }});");
    const auto window = reinterpret_cast<iplug::WindowHandle>(0x51);
    const iplug::PostedMessage toQueue{nullptr, 0x0100, 0x20, 0};
    const iplug::PostedMessage toWindow{window, 0x0100, 0x20, 0};

    // From the page: the key listener's SKPFUI, then the forwarding script's "kp32".
    const struct
    {
        const char* what;
        std::vector<std::string> posts;
        std::vector<iplug::PostedMessage> posted;
    } cases[] = {
        {"space",
         {R"({"msg":"SKPFUI","keyCode":32,"utf8":" ","S":false,"C":false,"A":false,"isUp":false})", R"("kp32")"},
         {toQueue, toWindow}},
        {"letter A", {R"({"msg":"SKPFUI","keyCode":65,"utf8":"a","S":false,"C":false,"A":false,"isUp":false})"}, {}},
        {"space released",
         {R"({"msg":"SKPFUI","keyCode":32,"utf8":" ","S":false,"C":false,"A":false,"isUp":true})"},
         {}},
        {"the string KP32", {R"("KP32")"}, {}},
        {"an object holding kp32", {R"({"kp32":1})"}, {}},
        {"kp32 with spaces", {R"( "kp32")"}, {}},
    };
    for (const auto& c : cases)
    {
        for (const std::string& post : c.posts)
            e.view.PostFromPage(post);
        EXPECT_EQ(iplug::TakePostedMessages(), c.posted) << c.what;
    }

    // From the host's view.
    iplug::IKeyPress space;
    space.VK = 0x20;
    iplug::IKeyPress letter;
    letter.VK = 0x41;
    EXPECT_TRUE(e.plug().OnKeyDown(space));
    EXPECT_FALSE(e.plug().OnKeyDown(letter));
    EXPECT_TRUE(e.plug().OnKeyUp(space));
    EXPECT_TRUE(e.plug().OnKeyUp(letter));
    EXPECT_EQ(iplug::TakePostedMessages(), std::vector<iplug::PostedMessage>{toQueue});
}

TEST(EditorPage, EveryOpeningDecodesTheEmbeddedDocument)
{
    Editor e;
    e.plug().OpenEditor(e.view);
    const std::string document = readText(TARVIK_EDITOR_DOCUMENT_PATH);
    ASSERT_EQ(e.view.LoadedDocuments().size(), 2u);
    for (const std::string& loaded : e.view.LoadedDocuments())
    {
        EXPECT_EQ(loaded.size(), kEditorPageSize);
        EXPECT_EQ(loaded, document);
        EXPECT_EQ(loaded.rfind("<!DOCTYPE html", 0), 0u);
    }
}

} // namespace
