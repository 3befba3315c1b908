// The real-browser web view against Debian's Chromium, headless: small pages of our own check the
// order of start-up scripts, page scripts and script calls, the posted messages' texts and order,
// document replacement and the refusal of other origins.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BrowserWebView.h"
#include "support/headless_chromium.h"
#include "support/waiting.h"

namespace
{
using iplug::BrowserWebView;
using testkit::HeadlessChromium;
using namespace std::chrono_literals;

// Pumps the view on this thread until the condition holds, at most testkit::kWaitBound.
bool PumpUntil(BrowserWebView& view, const std::function<bool()>& done)
{
    return testkit::waitUntil([&] {
        view.Pump();
        return done();
    });
}

// A test server listening on a thread of its own, stopped and joined at the end of the scope.
struct ServerThread
{
    httplib::Server& server;
    std::thread thread;
    int port;
    explicit ServerThread(httplib::Server& s) : server(s), port(s.bind_to_any_port("127.0.0.1"))
    {
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~ServerThread()
    {
        if (port > 0)
            (void)testkit::waitUntil([&] { return server.is_running(); });
        server.stop();
        thread.join();
    }
};

// The bridge's own start-up script defines IPlugSendMsg on the page's message channel.
constexpr const char* kSendMsgScript = "window.startupLog = ['bridge'];"
                                       "var IPlugSendMsg = function (m) { window.chrome.webview.postMessage(m); };";

struct Recorder
{
    std::vector<std::string> messages;
    std::vector<std::thread::id> threads;

    void Attach(BrowserWebView& view)
    {
        view.SetMessageHandler([this](const std::string& text) {
            messages.push_back(text);
            threads.push_back(std::this_thread::get_id());
        });
    }
    bool Has(const std::string& text) const
    {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
};

class BrowserWebViewTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(view.IsServing());
        recorder.Attach(view);
    }

    BrowserWebView view;
    Recorder recorder;
};

TEST_F(BrowserWebViewTest, StartupScriptsRunFirstAndCallsAreEvaluatedInOrderAfterTheLoad)
{
    view.AddScriptToExecuteOnDocumentCreated(kSendMsgScript);
    view.AddScriptToExecuteOnDocumentCreated("startupLog.push('second'); let declaredByStartup = 'global';");
    // An image that takes a while keeps the document from its load event.
    httplib::Server slow;
    slow.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(300ms);
        res.status = 404;
    });
    const ServerThread slowServer(slow);
    const int slowPort = slowServer.port;
    ASSERT_GT(slowPort, 0);

    view.LoadHTML("<!doctype html><html lang=\"en\" data-theme=\"kept\"><head><meta charset=\"utf-8\">"
                  "<script>startupLog.push('page:' + declaredByStartup);"
                  "function record(x) { startupLog.push(x); }"
                  "addEventListener('load', function () { record('load'); });</script></head>"
                  "<body><img src=\"http://127.0.0.1:" +
                  std::to_string(slowPort) + "/slow\"><script>record('body')</script></body></html>");
    // Calls made before any browser connected wait for the page and run after its load event.
    for (int i = 0; i < 200; ++i)
        view.EvaluateJavaScript("record(" + std::to_string(i) + ")");
    view.EvaluateJavaScript("IPlugSendMsg({log: startupLog, theme: document.documentElement.dataset.theme,"
                            " lang: document.documentElement.lang, compat: document.compatMode})");

    HeadlessChromium browser(view.URL());
    ASSERT_TRUE(browser.Started());
    ASSERT_TRUE(PumpUntil(view, [&] { return !recorder.messages.empty(); }));

    std::string expected = R"({"log":["bridge","second","page:global","body","load")";
    for (int i = 0; i < 200; ++i)
        expected += "," + std::to_string(i);
    expected += R"(],"theme":"kept","lang":"en","compat":"CSS1Compat"})";
    EXPECT_EQ(recorder.messages.front(), expected);
    EXPECT_EQ(recorder.threads.front(), std::this_thread::get_id());

    // Calls made while the page is connected: still in order, text intact both ways.
    ASSERT_TRUE(view.IsPageConnected());
    recorder.messages.clear();
    view.EvaluateJavaScript("IPlugSendMsg('kp32')");
    view.EvaluateJavaScript("IPlugSendMsg({name: 'Café \\u{1F600} \\u0416', nested: {n: 1.5, t: true}})");
    view.EvaluateJavaScript("IPlugSendMsg('line\\nbreak \"quoted\" </script>')");
    view.EvaluateJavaScript("for (let i = 0; i < 300; ++i) IPlugSendMsg(i);");
    view.EvaluateJavaScript("IPlugSendMsg(undefined)");
    ASSERT_TRUE(PumpUntil(view, [&] { return recorder.messages.size() >= 304; }));

    std::vector<std::string> want = {
        R"("kp32")", "{\"name\":\"Caf\xC3\xA9 \xF0\x9F\x98\x80 \xD0\x96\",\"nested\":{\"n\":1.5,\"t\":true}}",
        R"("line\nbreak \"quoted\" </script>")"};
    for (int i = 0; i < 300; ++i)
        want.push_back(std::to_string(i));
    want.push_back("null");
    EXPECT_EQ(recorder.messages, want);
    for (auto id : recorder.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(BrowserWebViewTest, MessagesWaitForPump)
{
    // A server of the test's own hears from the page once the post that carries "after" has been
    // answered: both messages have reached the view's server by then.
    httplib::Server signal;
    std::atomic<bool> posted{false};
    signal.Get("/posted", [&](const httplib::Request&, httplib::Response& res) {
        posted = true;
        res.status = 204;
    });
    const ServerThread signalServer(signal);
    ASSERT_GT(signalServer.port, 0);
    view.AddScriptToExecuteOnDocumentCreated(kSendMsgScript);
    view.AddScriptToExecuteOnDocumentCreated(
        "(function () { var f = window.fetch; window.fetch = function (url, options) {"
        " return f.apply(this, arguments).then(function (r) {"
        " if (options && String(options.body).indexOf('after') >= 0)"
        " f('http://127.0.0.1:" + std::to_string(signalServer.port) + "/posted', {mode: 'no-cors'});"
        " return r; }); }; })();");
    view.LoadHTML("<!DOCTYPE html><body><script>IPlugSendMsg('loaded')</script></body>");
    HeadlessChromium browser(view.URL());
    ASSERT_TRUE(browser.Started());
    view.EvaluateJavaScript("fetch('/').then(function () { IPlugSendMsg('after'); })");
    ASSERT_TRUE(testkit::waitUntil([&] { return posted.load(); }));
    EXPECT_TRUE(recorder.messages.empty()); // nothing is delivered outside Pump
    ASSERT_TRUE(PumpUntil(view, [&] { return recorder.messages.size() == 2; }));
    EXPECT_EQ(recorder.messages, (std::vector<std::string>{R"("loaded")", R"("after")"}));
}

TEST_F(BrowserWebViewTest, LoadingAnotherDocumentSendsThePageThereAndDropsTheOldCalls)
{
    view.AddScriptToExecuteOnDocumentCreated(kSendMsgScript);
    view.LoadHTML("<!DOCTYPE html><title>one</title><script>IPlugSendMsg('one')</script>");
    HeadlessChromium browser(view.URL());
    ASSERT_TRUE(browser.Started());
    ASSERT_TRUE(PumpUntil(view, [&] { return recorder.Has(R"("one")") && view.IsPageConnected(); }));

    // A script registered now applies to the next document only.
    view.AddScriptToExecuteOnDocumentCreated("startupLog.push('late');");
    view.EvaluateJavaScript("IPlugSendMsg('old call')");
    view.LoadHTML("<!DOCTYPE html><title>two</title><script>IPlugSendMsg(startupLog.join())</script>");
    view.EvaluateJavaScript("IPlugSendMsg(document.title)");
    ASSERT_TRUE(PumpUntil(view, [&] { return recorder.Has(R"("two")"); }));
    EXPECT_TRUE(recorder.Has(R"("bridge,late")"));
    // The call made for the first document after it was replaced may or may not have run there,
    // but never in the second one, which posts only its own two messages.
    const auto twoAt = std::find(recorder.messages.begin(), recorder.messages.end(), R"("bridge,late")");
    EXPECT_EQ(std::count(twoAt, recorder.messages.end(), R"("old call")"), 0);

    // Scripts forgotten are not run for the next document.
    view.ClearScriptsToExecuteOnDocumentCreated();
    view.AddScriptToExecuteOnDocumentCreated(kSendMsgScript);
    view.LoadHTML("<!DOCTYPE html><title>three</title><script>IPlugSendMsg('3:' + startupLog.join())</script>");
    ASSERT_TRUE(PumpUntil(view, [&] { return recorder.Has(R"("3:bridge")"); }));
}

TEST_F(BrowserWebViewTest, RefusesOtherHostsOriginsAndStaleDocuments)
{
    view.LoadHTML("<!DOCTYPE html><p>page</p>");
    const std::string self = "http://127.0.0.1:" + std::to_string(view.Port());
    struct Case
    {
        const char* name;
        const char* method;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const std::string current = "/post?doc=1";
    const std::vector<Case> cases = {
        {"post from this origin", "POST", current, {{"Origin", self}}, 204},
        {"post from localhost",
         "POST",
         current,
         {{"Host", "localhost:" + std::to_string(view.Port())},
          {"Origin", "http://localhost:" + std::to_string(view.Port())}},
         204},
        {"post from another site", "POST", current, {{"Origin", "http://evil.example"}}, 403},
        {"post from another port", "POST", current, {{"Origin", "http://127.0.0.1:1"}}, 403},
        {"post from an opaque origin", "POST", current, {{"Origin", "null"}}, 403},
        {"post without an origin", "POST", current, {}, 403},
        {"post through another host name",
         "POST",
         current,
         {{"Host", "evil.example:" + std::to_string(view.Port())},
          {"Origin", "http://evil.example:" + std::to_string(view.Port())}},
         403},
        {"post for a stale document", "POST", "/post?doc=0", {{"Origin", self}}, 410},
        {"post without a document", "POST", "/post", {{"Origin", self}}, 410},
        {"page through another host name", "GET", "/", {{"Host", "evil.example"}}, 403},
        {"page asked for by another site", "GET", "/", {{"Origin", "http://evil.example"}}, 403},
        {"page", "GET", "/", {}, 200},
        {"events of a stale document", "GET", "/events?doc=7", {}, 410},
        {"start-up script of a stale document", "GET", "/startup/0.js?doc=2", {}, 410},
        {"anything else", "GET", "/etc/passwd", {}, 404},
    };
    httplib::Client client("127.0.0.1", view.Port());
    int accepted = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto res = std::string(c.method) == "POST"
                       ? client.Post(c.path, c.headers, std::string(R"(["\")") + c.name + R"(\""])", "application/json")
                       : client.Get(c.path, c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.status == 204)
            ++accepted;
    }
    view.Pump();
    EXPECT_EQ(recorder.messages, (std::vector<std::string>{R"("post from this origin")", R"("post from localhost")"}));
    EXPECT_EQ(view.RefusedRequests(), static_cast<int64_t>(cases.size()) - accepted - 2); // 200 and 404 are no refusals
}

TEST_F(BrowserWebViewTest, APageOfAnotherOriginInTheBrowserCannotPost)
{
    // The other origin is a second view on another port; its page tries a post that needs no
    // permission from the target (a "simple" request, sent without asking first).
    view.LoadHTML("<!DOCTYPE html><p>target</p>");
    BrowserWebView other;
    ASSERT_TRUE(other.IsServing());
    Recorder otherRecorder;
    otherRecorder.Attach(other);
    other.AddScriptToExecuteOnDocumentCreated(kSendMsgScript);
    other.LoadHTML("<!DOCTYPE html><script>"
                   "fetch('" +
                   view.URL() +
                   "post?doc=1', {method: 'POST', mode: 'no-cors',"
                   " headers: {'Content-Type': 'text/plain'}, body: '[\"\\\\\"forged\\\\\"\"]'})"
                   ".then(function () { IPlugSendMsg('sent'); }, function () { IPlugSendMsg('failed'); });"
                   "</script>");
    HeadlessChromium browser(other.URL());
    ASSERT_TRUE(browser.Started());
    ASSERT_TRUE(PumpUntil(other, [&] { return !otherRecorder.messages.empty(); }));
    EXPECT_EQ(otherRecorder.messages.front(), R"("sent")"); // the request did reach the target
    view.Pump();
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(view.RefusedRequests(), 1);
}

TEST(BrowserWebView, APortInUseIsReported)
{
    BrowserWebView first;
    ASSERT_TRUE(first.IsServing());
    BrowserWebView second(first.Port());
    EXPECT_FALSE(second.IsServing());
    EXPECT_EQ(second.Port(), 0);
}

} // namespace
