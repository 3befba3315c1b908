// The real-browser web view against Debian's Chromium, headless: small pages of our own check the
// order of start-up scripts, page scripts and script calls, the posted messages' texts and order,
// document replacement and the refusal of other origins. Plain clients on the loopback address
// check the token, the bounds on posted messages and the handling of slow and idle connections.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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

// The token of the view's address.
std::string TokenOf(const BrowserWebView& view)
{
    const std::string url = view.URL();
    return url.substr(url.find("?token=") + 7);
}

// The headers of a request of the view's own page: the token in its header.
httplib::Headers WithToken(const BrowserWebView& view, httplib::Headers headers = {})
{
    headers.emplace(BrowserWebView::kTokenHeader, TokenOf(view));
    return headers;
}

// A plain TCP connection to the view, for clients that misbehave.
class RawConnection
{
  public:
    explicit RawConnection(int port) : mSock(socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        mConnected = mSock >= 0 && connect(mSock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        timeval bound{30, 0}; // a send that finds no room fails instead of hanging the test
        setsockopt(mSock, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    }
    ~RawConnection()
    {
        if (mSock >= 0)
            close(mSock);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return mConnected; }
    int Socket() const { return mSock; }
    bool Send(const std::string& bytes)
    {
        return send(mSock, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // True when the server has closed the connection (or reset it); reads what it has sent.
    bool ClosedByServer()
    {
        char buffer[4096];
        for (;;)
        {
            const ssize_t n = recv(mSock, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0)
                continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        }
    }
    // Waits at most the given time for the server to close the connection, reading what it sends.
    bool WaitForClose(std::chrono::seconds bound)
    {
        timeval tv{1, 0};
        setsockopt(mSock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        const auto end = std::chrono::steady_clock::now() + bound;
        char buffer[4096];
        while (std::chrono::steady_clock::now() < end)
        {
            const ssize_t n = recv(mSock, buffer, sizeof(buffer), 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return true;
        }
        return false;
    }

  private:
    int mSock;
    bool mConnected = false;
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
        " f('http://127.0.0.1:" +
        std::to_string(signalServer.port) +
        "/posted', {mode: 'no-cors'});"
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

TEST_F(BrowserWebViewTest, RefusesRequestsWithoutTheTokenOtherHostsOriginsAndStaleDocuments)
{
    view.LoadHTML("<!DOCTYPE html><p>page</p>");
    const std::string port = std::to_string(view.Port());
    const std::string self = "http://127.0.0.1:" + port;
    const std::string token = TokenOf(view);
    ASSERT_EQ(token.size(), 48u); // 192 bits
    ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::string wrong = token;
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    const std::string tokenHeader = BrowserWebView::kTokenHeader;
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
        {"post from this origin", "POST", current, {{"Origin", self}, {tokenHeader, token}}, 204},
        {"post from localhost",
         "POST",
         current,
         {{"Host", "localhost:" + port}, {"Origin", "http://localhost:" + port}, {tokenHeader, token}},
         204},
        {"post with the token only in its query", "POST", current + "&token=" + token, {{"Origin", self}}, 403},
        {"post with the token in a cookie",
         "POST",
         current,
         {{"Origin", self}, {"Cookie", "tarvik-editor-" + port + "=" + token}},
         403},
        {"post with the token and one character more",
         "POST",
         current,
         {{"Origin", self}, {tokenHeader, token + "0"}},
         403},
        {"post with the token twice",
         "POST",
         current,
         {{"Origin", self}, {tokenHeader, token}, {tokenHeader, token}},
         403},
        {"post without the token", "POST", current, {{"Origin", self}}, 403},
        {"post with a wrong token", "POST", current, {{"Origin", self}, {tokenHeader, wrong}}, 403},
        {"post with a token cut short", "POST", current, {{"Origin", self}, {tokenHeader, token.substr(1)}}, 403},
        {"post with a wrong token in its query", "POST", current + "&token=" + wrong, {{"Origin", self}}, 403},
        {"post from another site", "POST", current, {{"Origin", "http://evil.example"}, {tokenHeader, token}}, 403},
        {"post from another port", "POST", current, {{"Origin", "http://127.0.0.1:1"}, {tokenHeader, token}}, 403},
        {"post from an opaque origin", "POST", current, {{"Origin", "null"}, {tokenHeader, token}}, 403},
        {"post without an origin", "POST", current, {{tokenHeader, token}}, 403},
        {"post through another host name",
         "POST",
         current,
         {{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}, {tokenHeader, token}},
         403},
        {"post for a stale document", "POST", "/post?doc=0", {{"Origin", self}, {tokenHeader, token}}, 410},
        {"post without a document", "POST", "/post", {{"Origin", self}, {tokenHeader, token}}, 410},
        {"page through another host name", "GET", "/", {{"Host", "evil.example"}, {tokenHeader, token}}, 403},
        {"page asked for by another site", "GET", "/", {{"Origin", "http://evil.example"}, {tokenHeader, token}}, 403},
        {"page without the token", "GET", "/", {}, 403},
        {"page with a wrong token", "GET", "/", {{tokenHeader, wrong}}, 403},
        {"page", "GET", "/", {{tokenHeader, token}}, 200},
        {"page at its address", "GET", "/?token=" + token, {}, 200},
        {"page at its address with one character more", "GET", "/?token=" + token + "0", {}, 403},
        {"page with the token in a cookie", "GET", "/", {{"Cookie", "tarvik-editor-" + port + "=" + token}}, 403},
        {"start-up script at its address", "GET", "/startup/0.js?doc=1&token=" + token, {}, 200},
        {"start-up script without the token", "GET", "/startup/0.js?doc=1", {}, 403},
        {"events without the token", "GET", "/events?doc=1", {}, 403},
        {"events of a stale document", "GET", "/events?doc=7", {{tokenHeader, token}}, 410},
        {"start-up script of a stale document", "GET", "/startup/0.js?doc=2", {{tokenHeader, token}}, 410},
        {"anything else", "GET", "/etc/passwd", {{tokenHeader, token}}, 404},
        {"anything else without the token", "GET", "/etc/passwd", {}, 403},
    };
    httplib::Client client("127.0.0.1", view.Port());
    int accepted = 0;
    int answered = 0; // 200 and 404 are no refusals
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto res = std::string(c.method) == "POST"
                       ? client.Post(c.path, c.headers, std::string(R"(["\")") + c.name + R"(\""])", "application/json")
                       : client.Get(c.path, c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        // No response, refusals included, may be shown in a frame.
        EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
        EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
        // Nor may a page of this server name its address, which holds the token, to another.
        EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
        accepted += c.status == 204;
        answered += c.status == 200 || c.status == 404;
    }
    view.Pump();
    EXPECT_EQ(recorder.messages, (std::vector<std::string>{R"("post from this origin")", R"("post from localhost")"}));
    EXPECT_EQ(view.RefusedRequests(), static_cast<int64_t>(cases.size()) - accepted - answered);
}

TEST_F(BrowserWebViewTest, ThePrintedAddressServesThePageAndSetsNoCookie)
{
    view.LoadHTML("<!DOCTYPE html><p>page</p>");
    const std::string url = view.URL();
    ASSERT_EQ(url, "http://127.0.0.1:" + std::to_string(view.Port()) + "/?token=" + TokenOf(view));
    httplib::Client client("127.0.0.1", view.Port());
    auto res = client.Get(url.substr(url.find("/?")));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("<p>page</p>"), std::string::npos);
    EXPECT_FALSE(res->has_header("Set-Cookie"));
}

TEST_F(BrowserWebViewTest, TheTokenReachesNoOtherServerOnThisHost)
{
    // Another account's server on another loopback port, to which the browser is lured once the
    // editor is open; its page then fetches from its own server with whatever the browser adds.
    httplib::Server other;
    std::mutex heard;
    httplib::Headers received;
    std::atomic<bool> fetched{false};
    other.Get("/", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(heard);
            received.insert(req.headers.begin(), req.headers.end());
        }
        res.set_content("<!DOCTYPE html><script>fetch('/own', {credentials: 'include'});</script>", "text/html");
    });
    other.Get("/own", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(heard);
            received.insert(req.headers.begin(), req.headers.end());
        }
        fetched = true;
        res.status = 204;
    });
    const ServerThread otherServer(other);
    ASSERT_GT(otherServer.port, 0);

    view.AddScriptToExecuteOnDocumentCreated(kSendMsgScript);
    view.LoadHTML("<!DOCTYPE html><script>IPlugSendMsg('loaded')</script>");
    HeadlessChromium browser(view.URL());
    ASSERT_TRUE(browser.Started());
    ASSERT_TRUE(PumpUntil(view, [&] { return recorder.Has(R"("loaded")") && view.IsPageConnected(); }));
    // Reloaded, the page finds its token again: it is served, heard and takes the script calls.
    view.EvaluateJavaScript("location.reload()");
    ASSERT_TRUE(PumpUntil(view, [&] { return recorder.messages.size() == 2 && view.PageConnections() == 2; }));

    view.EvaluateJavaScript("location.href = 'http://127.0.0.1:" + std::to_string(otherServer.port) + "/';");
    ASSERT_TRUE(testkit::waitUntil([&] { return fetched.load(); }));
    std::lock_guard lock(heard);
    ASSERT_FALSE(received.empty());
    for (const auto& [name, value] : received)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(value.find(TokenOf(view)), std::string::npos);
    }
    EXPECT_EQ(recorder.messages, (std::vector<std::string>{R"("loaded")", R"("loaded")"}));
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
                   "fetch('http://127.0.0.1:" +
                   std::to_string(view.Port()) +
                   "/post?doc=1', {method: 'POST', mode: 'no-cors',"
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

TEST_F(BrowserWebViewTest, PostsThatDoNotFitTheQueueAreDroppedWholeAndCounted)
{
    view.LoadHTML("<!DOCTYPE html><p>page</p>");
    const std::string self = "http://127.0.0.1:" + std::to_string(view.Port());
    httplib::Client client("127.0.0.1", view.Port());
    int next = 0;
    const auto batch = [&](size_t count) {
        nlohmann::json texts = nlohmann::json::array();
        for (size_t i = 0; i < count; ++i)
            texts.push_back(std::to_string(next++));
        return texts.dump();
    };
    const auto post = [&](const std::string& body) {
        auto res = client.Post("/post?doc=1", WithToken(view, {{"Origin", self}}), body, "application/json");
        return res ? res->status : -1;
    };
    const size_t max = BrowserWebView::kMaxInboxMessages;
    EXPECT_EQ(post(batch(max - 100)), 204);
    const int dropped = next;
    EXPECT_EQ(post(batch(101)), 429); // one too many: the whole post goes
    next = dropped + 101;
    EXPECT_EQ(post(batch(100)), 204); // fills the queue
    EXPECT_EQ(post(batch(1)), 429);
    EXPECT_EQ(post(nlohmann::json::array({std::string(BrowserWebView::kMaxMessageBytes + 1, 'x')}).dump()), 413);
    EXPECT_EQ(post("[\"" + std::string(BrowserWebView::kMaxPostBytes, 'x') + "\"]"), 413); // the library's bound
    EXPECT_EQ(view.DroppedPosts(), 4);

    // In order, without the dropped ones; at least one per call, however late.
    ASSERT_EQ(view.Pump(std::chrono::steady_clock::now() - 1s), max - 1);
    ASSERT_EQ(recorder.messages, std::vector<std::string>{"0"});
    EXPECT_EQ(view.Pump(std::chrono::steady_clock::now() + 60s), 0u);
    ASSERT_EQ(recorder.messages.size(), max);
    for (size_t i = 0; i < max; ++i)
    {
        const size_t sent = i < max - 100 ? i : i + 101;
        ASSERT_EQ(recorder.messages[i], std::to_string(sent));
    }
    // The queue taken, posts fit again.
    EXPECT_EQ(post(batch(max)), 204);
    EXPECT_EQ(view.DroppedPosts(), 4);
    view.Pump();

    // Its bytes are bounded as well: large messages fill it long before their count does.
    const std::string large = nlohmann::json(std::vector<std::string>(15, std::string(60000, 'y'))).dump();
    const size_t fit = BrowserWebView::kMaxInboxBytes / (15 * 60000);
    for (size_t i = 0; i < fit; ++i)
        ASSERT_EQ(post(large), 204);
    EXPECT_EQ(post(large), 429);
    EXPECT_EQ(view.DroppedPosts(), 5);
}

TEST_F(BrowserWebViewTest, MessagesAndPostsOfTheSizeLimitsAreTakenAndOneByteMoreIsNot)
{
    view.LoadHTML("<!DOCTYPE html><p>page</p>");
    const std::string self = "http://127.0.0.1:" + std::to_string(view.Port());
    // A post of the given size in bytes: messages of at most the message limit, the last padded
    // with spaces (which JSON ignores).
    const auto postOf = [](size_t bytes) {
        const size_t each = BrowserWebView::kMaxMessageBytes;
        std::string body = "[";
        while (bytes - body.size() > each + 4)
            body += (body.size() > 1 ? "," : "") + nlohmann::json(std::string(each - 1, 'p')).dump();
        body += body.size() > 1 ? "]" : "\"\"]";
        return body + std::string(bytes - body.size(), ' ');
    };
    struct Case
    {
        const char* name;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"a message of the limit", nlohmann::json::array({std::string(BrowserWebView::kMaxMessageBytes, 'm')}).dump(),
         204},
        {"a message one byte over",
         nlohmann::json::array({std::string(BrowserWebView::kMaxMessageBytes + 1, 'm')}).dump(), 413},
        {"a post of the limit", postOf(BrowserWebView::kMaxPostBytes), 204},
        {"a post one byte over", postOf(BrowserWebView::kMaxPostBytes + 1), 413},
    };
    httplib::Client client("127.0.0.1", view.Port());
    int64_t refused = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto res = client.Post("/post?doc=1", WithToken(view, {{"Origin", self}}), c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        refused += c.status != 204;
        EXPECT_EQ(view.DroppedPosts(), refused);
        const size_t before = recorder.messages.size();
        view.Pump();
        EXPECT_EQ(recorder.messages.size() - before, c.status == 204 ? nlohmann::json::parse(c.body).size() : 0u);
    }
    ASSERT_FALSE(recorder.messages.empty());
    EXPECT_TRUE(recorder.messages.front() == std::string(BrowserWebView::kMaxMessageBytes, 'm'));
}

// A post the view cannot take now goes again, before anything posted after it, until it is taken;
// one the view refuses is dropped. The page hears of both.
TEST_F(BrowserWebViewTest, ThePageRetriesAPostThatFindsNoRoomAndSaysSo)
{
    view.AddScriptToExecuteOnDocumentCreated(kSendMsgScript);
    view.LoadHTML("<!DOCTYPE html><body><script>"
                  "addEventListener('webviewlink', function (e) { IPlugSendMsg('link ' + e.detail.state); });"
                  "</script></body>");
    // Another post has filled the queue: the page's first ones find no room.
    httplib::Client client("127.0.0.1", view.Port());
    const std::string self = "http://127.0.0.1:" + std::to_string(view.Port());
    const std::string filler =
        nlohmann::json(std::vector<std::string>(BrowserWebView::kMaxInboxMessages, "\"filler\"")).dump();
    auto filled = client.Post("/post?doc=1", WithToken(view, {{"Origin", self}}), filler, "application/json");
    ASSERT_TRUE(filled);
    ASSERT_EQ(filled->status, 204);

    HeadlessChromium browser(view.URL());
    ASSERT_TRUE(browser.Started());
    view.EvaluateJavaScript("for (let i = 0; i < 5; ++i) IPlugSendMsg(i);");
    ASSERT_TRUE(testkit::waitUntil([&] { return view.DroppedPosts() >= 1; }));
    const auto pageMessages = [&] {
        std::vector<std::string> texts;
        std::copy_if(recorder.messages.begin(), recorder.messages.end(), std::back_inserter(texts),
                     [](const std::string& text) { return text != "\"filler\""; });
        return texts;
    };
    ASSERT_TRUE(PumpUntil(view, [&] { return recorder.Has(R"("link reached")"); }));
    EXPECT_EQ(recorder.messages.size() - pageMessages().size(), BrowserWebView::kMaxInboxMessages);
    EXPECT_EQ(pageMessages(),
              (std::vector<std::string>{"0", "1", "2", "3", "4", R"("link retrying")", R"("link reached")"}));

    // A batch with a message past the bound is refused whole: the page says so and goes on.
    recorder.messages.clear();
    view.EvaluateJavaScript("IPlugSendMsg('x'.repeat(" + std::to_string(BrowserWebView::kMaxMessageBytes + 1) + "))");
    ASSERT_TRUE(PumpUntil(view, [&] { return recorder.Has(R"("link reached")"); }));
    view.EvaluateJavaScript("IPlugSendMsg('after')");
    ASSERT_TRUE(PumpUntil(view, [&] { return recorder.Has(R"("after")"); }));
    EXPECT_EQ(recorder.messages, (std::vector<std::string>{R"("link refused")", R"("link reached")", R"("after")"}));
}

// Time-outs long enough that only the server's closing can end a connection within a test's bound.
constexpr iplug::WebServerTimeouts kPatient{std::chrono::minutes(5), std::chrono::minutes(5), std::chrono::minutes(5)};

// The descriptors this process has open.
size_t OpenDescriptors()
{
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST(BrowserWebViewConnections, IdleConnectionsLeaveRoomForThePage)
{
    // Fewer idle connections than workers, and many more (which once each held a worker until
    // its idle time-out, the page's request waiting behind them all).
    for (const int count : {BrowserWebView::kWorkers - 2, 300})
    {
        SCOPED_TRACE(count);
        BrowserWebView view(0, kPatient);
        ASSERT_TRUE(view.IsServing());
        view.LoadHTML("<!DOCTYPE html><p>page</p>");
        // Connections that send nothing, and one that has begun a request and stalls.
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < count; ++i)
        {
            idle.push_back(std::make_unique<RawConnection>(view.Port()));
            ASSERT_TRUE(idle.back()->Connected());
        }
        ASSERT_TRUE(idle.front()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
        httplib::Client client("127.0.0.1", view.Port());
        client.set_read_timeout(30s); // a guard: the time-outs that could free a worker are minutes
        const auto asked = std::chrono::steady_clock::now();
        auto res = client.Get("/", WithToken(view));
        RecordProperty("answered_ms_beside_" + std::to_string(count),
                       static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - asked)
                                            .count()));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // Served beside them: none was closed to make room.
        for (auto& c : idle)
            EXPECT_FALSE(c->ClosedByServer());
    }
}

// A request of the view's own page on a raw connection, kept alive.
std::string PageRequest(const BrowserWebView& view)
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(view.Port()) + "\r\n" + BrowserWebView::kTokenHeader +
           ": " + TokenOf(view) + "\r\n\r\n";
}

// Reads what the server sends on the connection until it closes it or `count` answers have come;
// returns their status codes. A guard of 30 s ends the wait.
std::vector<int> ReadAnswers(int sock, size_t count)
{
    timeval tv{30, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::string got;
    std::vector<int> statuses;
    for (;;)
    {
        statuses.clear();
        for (size_t at = got.find("HTTP/1.1 "); at != std::string::npos; at = got.find("HTTP/1.1 ", at + 1))
            statuses.push_back(std::atoi(got.c_str() + at + 9));
        if (statuses.size() >= count)
            return statuses;
        char buffer[4096];
        const ssize_t n = recv(sock, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return statuses;
        got.append(buffer, static_cast<size_t>(n));
    }
}

TEST(BrowserWebViewConnections, AtTheBoundANewcomerDisplacesTheOldestConnectionWithNoAdmittedRequest)
{
    BrowserWebView view(0, kPatient);
    ASSERT_TRUE(view.IsServing());
    view.LoadHTML("<!DOCTYPE html><p>page</p>");
    const size_t before = OpenDescriptors();
    const size_t bound = BrowserWebView::kMaxConnections;
    // The oldest connection has had a request admitted; then others that send nothing fill the bound.
    RawConnection page(view.Port());
    ASSERT_TRUE(page.Connected());
    ASSERT_TRUE(page.Send(PageRequest(view)));
    ASSERT_EQ(ReadAnswers(page.Socket(), 1), std::vector<int>{200});
    std::vector<std::unique_ptr<RawConnection>> others;
    for (size_t i = 1; i < bound; ++i)
    {
        others.push_back(std::make_unique<RawConnection>(view.Port()));
        ASSERT_TRUE(others.back()->Connected());
    }
    // Each newcomer is kept and displaces the oldest of the others, in their order.
    constexpr size_t kNewcomers = 20;
    for (size_t i = 0; i < kNewcomers; ++i)
    {
        others.push_back(std::make_unique<RawConnection>(view.Port()));
        ASSERT_TRUE(others.back()->Connected());
        ASSERT_TRUE(others[i]->WaitForClose(30s)) << i;
    }
    for (size_t i = kNewcomers; i < others.size(); ++i)
        ASSERT_FALSE(others[i]->ClosedByServer()) << i;
    // The server holds one descriptor per connection it keeps (once it has closed the displaced
    // ones, which their clients may see a moment before), the test one per connection made.
    EXPECT_TRUE(testkit::waitUntil([&] { return OpenDescriptors() - before <= 1 + others.size() + bound; }));

    // The page is served while the bound stays full: on its own connection, and on a new one.
    ASSERT_TRUE(page.Send(PageRequest(view)));
    EXPECT_EQ(ReadAnswers(page.Socket(), 1), std::vector<int>{200});
    httplib::Client client("127.0.0.1", view.Port());
    client.set_read_timeout(30s);
    auto res = client.Get("/", WithToken(view));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(others[kNewcomers]->WaitForClose(30s));
}

TEST(BrowserWebViewConnections, ARequestThatWaitsForAWorkerIsDisplacedLast)
{
    BrowserWebView view(0, kPatient);
    ASSERT_TRUE(view.IsServing());
    view.LoadHTML("<!DOCTYPE html><p>page</p>");
    const std::string port = std::to_string(view.Port());
    // Admitted posts whose bodies have not come hold every worker.
    std::vector<std::unique_ptr<RawConnection>> busy;
    for (int i = 0; i < BrowserWebView::kWorkers; ++i)
    {
        busy.push_back(std::make_unique<RawConnection>(view.Port()));
        ASSERT_TRUE(busy.back()->Connected());
        ASSERT_TRUE(busy.back()->Send("POST /post?doc=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                      "\r\nOrigin: http://127.0.0.1:" + port + "\r\n" + BrowserWebView::kTokenHeader +
                                      ": " + TokenOf(view) +
                                      "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n"));
    }
    // The page's request, whole, waits for a worker; others that send nothing fill the bound.
    RawConnection page(view.Port());
    ASSERT_TRUE(page.Connected());
    ASSERT_TRUE(page.Send(PageRequest(view)));
    // The server has read the page's request (and the posts' heads) before anyone else connects.
    ASSERT_TRUE(testkit::waitUntil([&] { return view.RequestsRead() == BrowserWebView::kWorkers + 1; }));
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = BrowserWebView::kWorkers + 1; i < BrowserWebView::kMaxConnections; ++i)
    {
        idle.push_back(std::make_unique<RawConnection>(view.Port()));
        ASSERT_TRUE(idle.back()->Connected());
    }
    // A newcomer displaces the oldest of those that sent nothing, though the page's is older.
    RawConnection newcomer(view.Port());
    ASSERT_TRUE(newcomer.Connected());
    ASSERT_TRUE(idle.front()->WaitForClose(30s));
    EXPECT_FALSE(page.ClosedByServer());
    // The workers freed, the page is answered.
    for (auto& c : busy)
        ASSERT_TRUE(c->Send("[]"));
    EXPECT_EQ(ReadAnswers(page.Socket(), 1), std::vector<int>{200});
    for (auto& c : busy)
        EXPECT_EQ(ReadAnswers(c->Socket(), 1), std::vector<int>{204});
}

TEST(BrowserWebViewConnections, WhenEveryOpenConnectionHasHadARequestAdmittedANewcomerIsClosed)
{
    BrowserWebView view(0, kPatient);
    ASSERT_TRUE(view.IsServing());
    view.LoadHTML("<!DOCTYPE html><p>page</p>");
    std::vector<std::unique_ptr<RawConnection>> pages;
    for (int i = 0; i < BrowserWebView::kMaxConnections; ++i)
    {
        pages.push_back(std::make_unique<RawConnection>(view.Port()));
        ASSERT_TRUE(pages.back()->Connected());
        ASSERT_TRUE(pages.back()->Send(PageRequest(view)));
        ASSERT_EQ(ReadAnswers(pages.back()->Socket(), 1), std::vector<int>{200}) << i;
    }
    RawConnection newcomer(view.Port());
    ASSERT_TRUE(newcomer.Connected());
    EXPECT_TRUE(newcomer.WaitForClose(30s));
    for (auto& c : pages)
        ASSERT_FALSE(c->ClosedByServer());
}

TEST(BrowserWebViewConnections, ARefusedRequestClosesItsConnection)
{
    BrowserWebView view(0, kPatient);
    ASSERT_TRUE(view.IsServing());
    view.LoadHTML("<!DOCTYPE html><p>page</p>");
    const std::string host = "Host: 127.0.0.1:" + std::to_string(view.Port()) + "\r\n";
    const std::string token = std::string(BrowserWebView::kTokenHeader) + ": " + TokenOf(view) + "\r\n";
    struct Case
    {
        const char* name;
        std::string first;
        std::vector<int> answers; // to the first request and the page's, sent after it at once
        bool closed;
    };
    const std::vector<Case> cases = {
        {"admitted", "GET / HTTP/1.1\r\n" + host + token + "\r\n", {200, 200}, false},
        {"no token", "GET / HTTP/1.1\r\n" + host + "\r\n", {403}, true},
        {"wrong token", "GET /?token=" + std::string(48, '0') + " HTTP/1.1\r\n" + host + "\r\n", {403}, true},
        {"other host", "GET / HTTP/1.1\r\nHost: example.com\r\n" + token + "\r\n", {403}, true},
        {"other origin",
         "POST /post?doc=1 HTTP/1.1\r\n" + host + token + "Origin: http://example.com\r\nContent-Length: 2\r\n\r\n[]",
         {403},
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RawConnection conn(view.Port());
        ASSERT_TRUE(conn.Connected());
        ASSERT_TRUE(conn.Send(c.first + PageRequest(view)));
        EXPECT_EQ(ReadAnswers(conn.Socket(), 2), c.answers);
        EXPECT_EQ(conn.ClosedByServer(), c.closed);
    }
}

TEST(BrowserWebViewConnections, ClientsThatSendSlowlyHoldNoWorker)
{
    BrowserWebView view(0, kPatient);
    ASSERT_TRUE(view.IsServing());
    view.LoadHTML("<!DOCTYPE html><p>page</p>");
    // More than the workers, each with a head begun and stalled: none may hold a worker while its
    // head comes, the time-outs that would end them being minutes.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 2 * BrowserWebView::kWorkers; ++i)
    {
        slow.push_back(std::make_unique<RawConnection>(view.Port()));
        ASSERT_TRUE(slow.back()->Connected());
        ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(view.Port()) + "\r\nX-"));
    }
    for (auto& c : slow)
        ASSERT_TRUE(c->Send("Slow: 1"));
    httplib::Client client("127.0.0.1", view.Port());
    client.set_read_timeout(30s); // a guard: only the server's own time-outs could free a worker
    auto res = client.Get("/", WithToken(view));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Their heads, once whole, are served.
    for (auto& c : slow)
    {
        ASSERT_TRUE(c->Send("\r\n" + std::string(BrowserWebView::kTokenHeader) + ": " + TokenOf(view) + "\r\n\r\n"));
        EXPECT_EQ(ReadAnswers(c->Socket(), 1), std::vector<int>{200});
    }
}

TEST(BrowserWebViewConnections, AConnectionThatSendsNoRequestIsCutOffAtTheRequestTimeOut)
{
    // Idle connections may wait minutes for a next request, but a first one is due at once.
    BrowserWebView view(0, {std::chrono::minutes(5), 1s, std::chrono::minutes(5)});
    ASSERT_TRUE(view.IsServing());
    RawConnection silent(view.Port());
    ASSERT_TRUE(silent.Connected());
    EXPECT_TRUE(silent.WaitForClose(30s));
}

TEST(BrowserWebViewConnections, ARequestThatTricklesInIsCutOffAtItsTimeOut)
{
    BrowserWebView view(0, {std::chrono::minutes(5), 1s, std::chrono::minutes(5)});
    ASSERT_TRUE(view.IsServing());
    view.LoadHTML("<!DOCTYPE html><p>page</p>");
    RawConnection slow(view.Port());
    ASSERT_TRUE(slow.Connected());
    // A byte every 100 ms: each read is quick, the request never ends.
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(view.Port()) + "\r\nX-Slow: ";
    bool cut = false;
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (size_t i = 0; !cut && std::chrono::steady_clock::now() < end; ++i)
    {
        cut = !slow.Send(i < head.size() ? head.substr(i, 1) : "x") || slow.ClosedByServer();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(cut);
}

TEST(BrowserWebViewConnections, AHeadThatNeverEndsIsCutOffAtItsSize)
{
    BrowserWebView view(0, kPatient);
    ASSERT_TRUE(view.IsServing());
    RawConnection greedy(view.Port());
    ASSERT_TRUE(greedy.Connected());
    ASSERT_TRUE(greedy.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(view.Port()) + "\r\n"));
    const std::string line = "X-More: " + std::string(1000, 'x') + "\r\n";
    size_t sent = 0;
    while (sent < 64 * BrowserWebView::kMaxRequestBytes && greedy.Send(line))
        sent += line.size();
    EXPECT_LT(sent, 64 * BrowserWebView::kMaxRequestBytes);
    EXPECT_TRUE(greedy.WaitForClose(30s));
}

TEST(BrowserWebViewConnections, DestroyingTheViewClosesEveryConnection)
{
    auto view = std::make_unique<BrowserWebView>(0, kPatient);
    ASSERT_TRUE(view->IsServing());
    view->LoadHTML("<!DOCTYPE html><p>page</p>");
    RawConnection idle(view->Port()), stalled(view->Port()), stream(view->Port());
    ASSERT_TRUE(idle.Connected() && stalled.Connected() && stream.Connected());
    ASSERT_TRUE(stalled.Send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(stream.Send("GET /events?doc=1&token=" + TokenOf(*view) +
                            " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(view->Port()) + "\r\n\r\n"));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!view->IsPageConnected() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(view->IsPageConnected());

    // Destroyed on a thread of its own, so that a destructor that hangs fails the test.
    auto done = std::make_shared<std::promise<void>>();
    auto destroyed = done->get_future();
    std::thread([v = std::move(view), done]() mutable {
        v.reset();
        done->set_value();
    }).detach();
    ASSERT_EQ(destroyed.wait_for(30s), std::future_status::ready);
    for (RawConnection* c : {&idle, &stalled, &stream})
        EXPECT_TRUE(c->WaitForClose(5s));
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
