// The editor bridge: the script texts it sends, how it opens and closes an editor, how it reads
// the page's messages and how it resizes the editor.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "IPlugInstance.h"
#include "IPlugVST3.h"
#include "RecordingWebView.h"
#include "support/decimal_comma_locale.h"

using namespace iplug;

namespace
{

// Three parameters to match LoggingPlug's indexes 0 to 2; the resize test clamps to these limits
// (width 266 to 2400, height 123 to 1110).
Config BridgeConfig()
{
    Config config;
    config.nParams = 3;
    config.nPresets = 1;
    config.channelIOStr = "2-2";
    config.pluginName = "Bridge";
    config.plugWidth = 800;
    config.plugHeight = 370;
    config.plugMinWidth = 266;
    config.plugMaxWidth = 2400;
    config.plugMinHeight = 123;
    config.plugMaxHeight = 1110;
    return config;
}

// A plug-in that logs every hook the bridge reaches.
class LoggingPlug : public IPlugVST3
{
  public:
    explicit LoggingPlug(const InstanceInfo& info) : IPlugVST3(info, BridgeConfig())
    {
        // The bool has its own off and on texts, and its description sent to the page then has an
        // empty label.
        GetParam(0)->InitBool("On", false, "", IParam::kFlagsNone, "", "off", "on");
        GetParam(1)->InitPercentage("Mix", 100., 0., 100.);
        GetParam(2)->InitFrequency("Cut", 20., 20., 20000., 0.1);
        // Runs on each opening, before OnUIOpen, and loads the page that the opening test finds in
        // LoadedDocuments.
        SetEditorInitFunc([this] {
            log.push_back("init");
            LoadHTML("<!DOCTYPE html><p>page</p>");
        });
    }
    void OnParamChange(int idx, EParamSource source, int offset) override
    {
        // The source is written as its integer value; changes from page messages log as 3 with
        // offset -1.
        log.push_back("change " + std::to_string(idx) + " " + std::to_string(source) + " " + std::to_string(offset));
    }
    bool OnMessage(int msgTag, int ctrlTag, int dataSize, const void* data) override
    {
        // Exactly dataSize bytes are copied, since the payload need not end in a NUL; null data
        // logs as null instead of bracketed bytes.
        std::string bytes = data ? std::string(static_cast<const char*>(data), static_cast<size_t>(dataSize)) : "";
        // NUL bytes become the character 0 so the payload reads as text; the SAMFUI expectations
        // show them as trailing 0s.
        for (auto& c : bytes)
            if (c == '\0')
                c = '0';
        log.push_back("message " + std::to_string(msgTag) + " " + std::to_string(ctrlTag) + " " +
                      std::to_string(dataSize) + (data ? " [" + bytes + "]" : " null"));
        return true;
    }
    bool OnKeyDown(const IKeyPress& key) override { return logKey("down", key); }
    bool OnKeyUp(const IKeyPress& key) override { return logKey("up", key); }
    void OnUIOpen() override { log.push_back("open"); }
    void OnUIClose() override { log.push_back("close"); }
    // The opening test clears this to check that an empty forwarding script is not registered.
    std::string GetKeyForwardingScript() const override { return forwarding; }

    std::vector<std::string> log;
    std::string forwarding = "/* forwarding */";

  private:
    // Logs the key code, its UTF-8 text and S, C and A as letters or dashes, and reports the key
    // as handled.
    bool logKey(const char* what, const IKeyPress& key)
    {
        log.push_back(std::string("key ") + what + " " + std::to_string(key.VK) + " " + key.utf8 + " " +
                      (key.S ? "S" : "-") + (key.C ? "C" : "-") + (key.A ? "A" : "-"));
        return true;
    }
};

// Records each host callback the plug-in makes, in order; answer is what ResizeView returns, so a
// test can have a resize refused.
struct HostLog : IHostCallbacks
{
    void BeginEdit(int idx) override { log.push_back("begin " + std::to_string(idx)); }
    void EndEdit(int idx) override { log.push_back("end " + std::to_string(idx)); }
    void PerformEdit(int idx, double v) override
    {
        log.push_back("edit " + std::to_string(idx) + " " + std::to_string(v));
    }
    bool ResizeView(int w, int h) override
    {
        log.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
        return answer;
    }
    std::vector<std::string> log;
    bool answer = true;
};

struct Editor
{
    // The plug-in keeps a pointer to host; members are destroyed in reverse order, so plug goes
    // first, before host and view.
    Editor() : plug(MakePlug<LoggingPlug>(InstanceInfo{})) { plug->SetHostCallbacks(&host); }
    RecordingWebView view; // outlives the plug-in, which lets it go when it ends
    HostLog host;
    std::unique_ptr<LoggingPlug> plug;
};

TEST(EditorBridge, ScriptTextsHaveTheirExactFormat)
{
    // Named strings keep alive the buffers whose data() the format calls read.
    const std::string empty = "[]";
    const std::string status = R"({"status":-1})";
    const std::string two = "ab";
    // Numbers print with six decimals, rounding the last, so 0.0000015 gives 0.000002. In SAMFD
    // the middle number is the encoded text's length plus one: 2 bytes (4 characters) give 5, 13
    // bytes (20 characters) give 21, and no data gives 1.
    const struct
    {
        std::string script, expected;
    } cases[] = {
        {WebViewEditorDelegate::FormatParameterValueScript(0, 0.), "SPVFD(0, 0.000000)"},
        {WebViewEditorDelegate::FormatParameterValueScript(2, 0.5), "SPVFD(2, 0.500000)"},
        {WebViewEditorDelegate::FormatParameterValueScript(3, 1. / 3.), "SPVFD(3, 0.333333)"},
        {WebViewEditorDelegate::FormatParameterValueScript(1, 0.0000015), "SPVFD(1, 0.000002)"},
        {WebViewEditorDelegate::FormatControlValueScript(90, -33.), "SCVFD(90, -33.000000)"},
        {WebViewEditorDelegate::FormatControlValueScript(100, 1234567.25), "SCVFD(100, 1234567.250000)"},
        {WebViewEditorDelegate::FormatControlValueScript(-7, -2147483648.), "SCVFD(-7, -2147483648.000000)"},
        {WebViewEditorDelegate::FormatArbitraryMsgScript(200, 2, empty.data()), R"(SAMFD(200, 5, "W10="))"},
        {WebViewEditorDelegate::FormatArbitraryMsgScript(50, 13, status.data()),
         R"(SAMFD(50, 21, "eyJzdGF0dXMiOi0xfQ=="))"},
        {WebViewEditorDelegate::FormatArbitraryMsgScript(-2, 2, two.data()), R"(SAMFD(-2, 5, "YWI="))"},
        {WebViewEditorDelegate::FormatArbitraryMsgScript(1, 0, nullptr), R"(SAMFD(1, 1, ""))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.script, c.expected);

    // The same under a locale whose decimal separator is a comma.
    testkit::DecimalCommaLocale locale;
    // Without the locale the comma checks would prove nothing, so the test stops here.
    ASSERT_TRUE(locale.active) << "the de_DE.UTF-8 locale is missing: run scripts/setup.sh";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%f", 0.5);
    ASSERT_STREQ(probe, "0,500000"); // the locale is in force for the C library
    // The scripts still use a point, so their numbers do not follow the C locale.
    for (const auto& [script, expected] :
         {std::pair{WebViewEditorDelegate::FormatParameterValueScript(2, 0.5), std::string("SPVFD(2, 0.500000)")},
          std::pair{WebViewEditorDelegate::FormatControlValueScript(90, -33.7), std::string("SCVFD(90, -33.700000)")}})
        EXPECT_EQ(script, expected);
}

TEST(EditorBridge, OpeningLoadsThePageThenDescribesTheParametersThenCallsTheHook)
{
    Editor e;
    // After opening, Evaluated holds only the descriptions, so this earlier send reached nothing.
    e.plug->SendParameterValueFromDelegate(0, 1.); // closed: dropped
    e.plug->OpenEditor(e.view, reinterpret_cast<WindowHandle>(0x1234));

    // The order is the message-posting function, the keydown listener, the plug-in's forwarding
    // script, then the keyup listener.
    ASSERT_EQ(e.view.DocumentScripts().size(), 4u);
    EXPECT_EQ(e.view.DocumentScripts()[0], "function IPlugSendMsg(m) { window.chrome.webview.postMessage(m); }");
    EXPECT_NE(e.view.DocumentScripts()[1].find("'keydown'"), std::string::npos);
    EXPECT_EQ(e.view.DocumentScripts()[2], "/* forwarding */");
    EXPECT_NE(e.view.DocumentScripts()[3].find("'keyup'"), std::string::npos);
    EXPECT_EQ(e.view.LoadedDocuments(), std::vector<std::string>{"<!DOCTYPE html><p>page</p>"});
    EXPECT_EQ(e.plug->log, (std::vector<std::string>{"init", "open"}));
    EXPECT_EQ(e.plug->GetHostWindow(), reinterpret_cast<WindowHandle>(0x1234));

    // Message -1, keys sorted, compact; the bool showing a named value has no label.
    const std::string descriptions =
        R"({"id":"params","params":[)"
        R"({"default":0.0,"displayType":0,"id":0,"label":"","max":1.0,"min":0.0,"name":"On","rate":"control","step":1.0,"type":"bool"},)"
        R"({"default":100.0,"displayType":0,"id":1,"label":"%","max":100.0,"min":0.0,"name":"Mix","rate":"control","step":1.0,"type":"float"},)"
        R"({"default":20.0,"displayType":1,"id":2,"label":"Hz","max":20000.0,"min":20.0,"name":"Cut","rate":"control","step":0.1,"type":"float"}]})";
    // On opening, the only script evaluated is the parameter descriptions, sent as arbitrary
    // message -1 with the JSON's byte count as its length.
    EXPECT_EQ(e.view.Evaluated(), std::vector<std::string>{WebViewEditorDelegate::FormatArbitraryMsgScript(
                                      -1, static_cast<int>(descriptions.size()), descriptions.data())});

    // Without a forwarding script three scripts are registered; a second opening of the same
    // view closes the first.
    e.plug->forwarding.clear();
    RecordingWebView second;
    e.plug->OpenEditor(second);
    EXPECT_EQ(second.DocumentScripts().size(), 3u);
    EXPECT_FALSE(e.view.HasHandler());
    EXPECT_EQ(e.plug->log, (std::vector<std::string>{"init", "open", "close", "init", "open"}));

    e.plug->CloseEditor();
    e.plug->CloseEditor();
    EXPECT_FALSE(second.HasHandler());
    EXPECT_FALSE(e.plug->IsEditorOpen());
    EXPECT_EQ(e.plug->GetHostWindow(), nullptr);
    const size_t evaluated = second.Evaluated().size();
    // Once closed, sends and LoadHTML reach no view: the evaluated count and the single loaded
    // document stay as they were.
    e.plug->SendParameterValueFromDelegate(0, 1.);
    e.plug->SendControlValueFromDelegate(90, 1.);
    e.plug->SendArbitraryMsgFromDelegate(50, 2, "{}");
    e.plug->LoadHTML("<p>late</p>");
    EXPECT_EQ(second.Evaluated().size(), evaluated);
    EXPECT_EQ(second.LoadedDocuments().size(), 1u);
    EXPECT_EQ(e.plug->log.back(), "close");
}

// Each case gets a fresh, opened editor and posts one page message, then compares both logs and
// all three values; ignored messages leave the values at their defaults.
TEST(EditorBridge, PageMessagesReachTheirHooks)
{
    // SPVFUI values are normalized: 0.25 on Mix gives 25, 0.7 on the bool steps to 1 and the host
    // gets 1.0, 1.5 clamps to 1, and 0.5 on Cut gives about 632.456 while the host gets 0.5. Bad
    // indexes, string values and missing fields are ignored. For SAMFUI, a missing ctrlTag becomes
    // -1 and empty data arrives as null with size 0. Bad padding or characters, missing data and a
    // msgTag beyond int range are rejected. Key messages need keyCode, while the other fields
    // default to empty or false.
    const struct
    {
        const char* message;
        std::vector<std::string> plugLog, hostLog;
        // Defaults to the values the three Init calls give.
        double paramValue[3] = {0., 100., 20.};
    } cases[] = {
        {R"({"msg":"SPVFUI","paramIdx":1,"value":0.25})", {"change 1 3 -1"}, {"edit 1 0.250000"}, {0., 25., 20.}},
        {R"({"msg":"SPVFUI","paramIdx":0,"value":0.7})", {"change 0 3 -1"}, {"edit 0 1.000000"}, {1., 100., 20.}},
        {R"({"msg":"SPVFUI","paramIdx":1,"value":1.5})", {"change 1 3 -1"}, {"edit 1 1.000000"}, {0., 100., 20.}},
        {R"({"msg":"SPVFUI","paramIdx":2,"value":0.5})", {"change 2 3 -1"}, {"edit 2 0.500000"}, {0., 100., 632.45553}},
        {R"({"msg":"SPVFUI","paramIdx":3,"value":0.5})", {}, {}},
        {R"({"msg":"SPVFUI","paramIdx":-1,"value":0.5})", {}, {}},
        {R"({"msg":"SPVFUI","paramIdx":"1","value":0.5})", {}, {}},
        {R"({"msg":"SPVFUI","paramIdx":1.5,"value":0.5})", {}, {}},
        {R"({"msg":"SPVFUI","paramIdx":1,"value":"0.5"})", {}, {}},
        {R"({"msg":"SPVFUI","paramIdx":1})", {}, {}},
        {R"({"msg":"BPCFUI","paramIdx":2})", {}, {"begin 2"}},
        {R"({"msg":"EPCFUI","paramIdx":2})", {}, {"end 2"}},
        {R"({"msg":"EPCFUI","paramIdx":7})", {}, {}},
        {R"({"msg":"SAMFUI","msgTag":102,"ctrlTag":-1,"data":"V2FybQ=="})", {"message 102 -1 6 [Warm00]"}, {}},
        {R"({"msg":"SAMFUI","msgTag":999,"ctrlTag":-1,"data":"eyJkYXJrIjoiMSJ9"})",
         {R"(message 999 -1 12 [{"dark":"1"}])"},
         {}},
        {R"({"msg":"SAMFUI","msgTag":-99,"data":"QQ=="})", {"message -99 -1 3 [A00]"}, {}},
        {R"({"msg":"SAMFUI","msgTag":100,"ctrlTag":5,"data":""})", {"message 100 5 0 null"}, {}},
        {R"({"msg":"SAMFUI","msgTag":100,"data":"QQ="})", {}, {}},
        {R"({"msg":"SAMFUI","msgTag":100,"data":"Q!=="})", {}, {}},
        {R"({"msg":"SAMFUI","msgTag":100,"data":"Q=Q="})", {}, {}},
        {R"({"msg":"SAMFUI","msgTag":100})", {}, {}},
        {R"({"msg":"SAMFUI","msgTag":4294967396,"data":""})", {}, {}},
        {R"({"msg":"SKPFUI","keyCode":32,"utf8":" ","S":false,"C":true,"A":false,"isUp":false})",
         {"key down 32   -C-"},
         {}},
        {R"({"msg":"SKPFUI","keyCode":65,"utf8":"a","S":true,"C":false,"A":true,"isUp":true})",
         {"key up 65 a S-A"},
         {}},
        {R"({"msg":"SKPFUI","keyCode":32})", {"key down 32  ---"}, {}},
        {R"({"msg":"SKPFUI","utf8":" "})", {}, {}},
        {R"({"msg":"SMMFUI","statusByte":144,"dataByte1":60,"dataByte2":100})", {}, {}},
        {R"({"msg":"SSMFUI","data":0})", {}, {}},
        {R"({"msg":"spvfui","paramIdx":1,"value":0.25})", {}, {}},
        {R"("kp32")", {}, {}},
        {R"({"msg":"SPVFUI","paramIdx":1,"value":0.25} x)", {}, {}},
        {R"([{"msg":"SPVFUI","paramIdx":1,"value":0.25}])", {}, {}},
        {"", {}, {}},
    };
    for (const auto& c : cases)
    {
        Editor e;
        e.plug->OpenEditor(e.view);
        e.plug->log.clear();
        // The post itself must succeed, even for messages the bridge is expected to ignore.
        ASSERT_TRUE(e.view.PostFromPage(c.message));
        EXPECT_EQ(e.plug->log, c.plugLog) << c.message;
        EXPECT_EQ(e.host.log, c.hostLog) << c.message;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(e.plug->GetParam(i)->Value(), c.paramValue[i], 1e-4) << c.message << " parameter " << i;
    }
}

// Sizes clamp to the limits first, then scale: 1001 x 401 at 1.25 gives 1251.25 x 501.25, sent as
// 1251 x 501, and 2400 x 1110 at 2 gives 4800 x 2220, above the maxima.
TEST(EditorBridge, ResizeClampsToTheLimitsThenScales)
{
    const struct
    {
        double scale;
        int width, height;
        std::string hostCall;
    } cases[] = {
        {1., 1200, 555, "resize 1200x555"},        {1., 10, 5000, "resize 266x1110"},
        {1., INT_MAX, INT_MIN, "resize 2400x123"}, {1.25, 1001, 401, "resize 1251x501"},
        {2., 2400, 1110, "resize 4800x2220"},
    };
    for (const auto& c : cases)
    {
        Editor e;
        e.plug->OpenEditor(e.view);
        e.plug->SetScreenScale(c.scale);
        EXPECT_TRUE(e.plug->EditorResizeFromUI(c.width, c.height));
        // The host gets the clamped, scaled size, and afterwards the view size equals what the
        // host was sent.
        EXPECT_EQ(e.host.log, std::vector<std::string>{c.hostCall});
        EXPECT_EQ("resize " + std::to_string(e.plug->GetViewWidth()) + "x" + std::to_string(e.plug->GetViewHeight()),
                  c.hostCall);
    }
    Editor refused;
    refused.host.answer = false;
    // When the host refuses, EditorResizeFromUI reports false.
    EXPECT_FALSE(refused.plug->EditorResizeFromUI(300, 200));
}

} // namespace
