#include "BrowserWebView.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>

#include "EditorServer.h"

namespace iplug
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "127.0.0.1";
constexpr size_t kTokenBytes = 24;

// The page's end of the transport, run first at every document's creation. It makes the message
// channel, takes the script calls from the event stream and evaluates them in arrival order once
// the document has loaded (after every listener of the load event), and posts messages one request
// at a time so that they keep their order, posting a batch again until the plug-in takes it.
std::string TransportScript(int64_t generation)
{
    std::string doc = std::to_string(generation);
    return R"JS((function () {
  'use strict';
  var doc = )JS" +
           doc +
           R"JS(;
  // The token comes from this page's own address and travels in a header (with the event stream,
  // which can carry none, in the address as well); no cookie holds it.
  var token = new URLSearchParams(location.search).get('token') || '';
  var loaded = false, held = [], outbox = [], posting = false, pause = 0, link = 'reached';
  function run(script) {
    try { (0, eval)(script); } catch (e) { console.error(e); }
  }
  // Tells the page, with a 'webviewlink' event on the window, how its messages fare: 'reached'
  // (delivered), 'retrying' (the plug-in could not be reached or was busy: they wait, in order,
  // and go again) or 'refused' (the plug-in refused a batch, which is dropped).
  function report(state) {
    if (state === link) return;
    link = state;
    window.dispatchEvent(new CustomEvent('webviewlink', { detail: { state: state } }));
  }
  function flush() {
    if (posting || outbox.length === 0) return;
    posting = true;
    var batch = outbox;
    outbox = [];
    fetch('/post?doc=' + doc, { method: 'POST',
                                headers: { 'Content-Type': 'application/json', 'X-Tarvik-Token': token },
                                body: JSON.stringify(batch) })
      .then(function (res) { return res.ok ? 'reached' : res.status === 429 || res.status >= 500 ? 'retrying' : 'refused'; },
            function (e) { console.error(e); return 'retrying'; })
      .then(function (state) {
        if (state === 'retrying') {
          // The batch goes again before anything posted since, after a pause that grows to 2 s;
          // nothing is posted meanwhile.
          outbox = batch.concat(outbox);
          pause = Math.min(pause ? 2 * pause : 100, 2000);
          setTimeout(function () { posting = false; flush(); }, pause);
        } else {
          pause = 0;
          posting = false;
        }
        report(state);
        flush();
      });
  }
  function postMessage(value) {
    var text = JSON.stringify(value);
    outbox.push(text === undefined ? 'null' : text);
    flush();
  }
  window.chrome = window.chrome || {};
  window.chrome.webview = { postMessage: postMessage };
  var events = new EventSource('/events?doc=' + doc + '&token=' + encodeURIComponent(token));
  events.addEventListener('script', function (e) {
    var script = JSON.parse(e.data);
    if (loaded) run(script); else held.push(script);
  });
  events.addEventListener('navigate', function () { events.close(); location.replace('/?token=' + encodeURIComponent(token)); });
  events.addEventListener('superseded', function () { events.close(); });
  window.addEventListener('load', function () {
    setTimeout(function () {
      loaded = true;
      var early = held;
      held = [];
      early.forEach(run);
    }, 0);
  });
})();
)JS";
}

// Puts the start-up scripts' elements right after the document type, or first when there is none,
// so that they run before any script of the document. Each is a file of its own, so that one that
// fails does not stop the next and its top-level declarations are global.
// A script element can send no header: its address carries the token, as the page's own does.
std::string WithStartupScripts(const std::string& html, int64_t generation, size_t nScripts, const std::string& token)
{
    // An icon of its own, so that the browser asks for none at an address without the token.
    std::string tags = "<link rel=\"icon\" href=\"data:,\">";
    for (size_t i = 0; i < nScripts; ++i)
        tags += "<script src=\"/startup/" + std::to_string(i) + ".js?doc=" + std::to_string(generation) +
                "&amp;token=" + token + "\"></script>";
    size_t at = 0;
    size_t start = html.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && html.size() - start >= 9)
    {
        std::string head = html.substr(start, 9);
        for (char& c : head)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (head == "<!DOCTYPE")
        {
            size_t end = html.find('>', start);
            if (end != std::string::npos)
                at = end + 1;
        }
    }
    return html.substr(0, at) + tags + html.substr(at);
}

int64_t DocOf(const httplib::Request& req)
{
    if (!req.has_param("doc"))
        return -1;
    const std::string value = req.get_param_value("doc");
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(value);
}

// Random bytes from the kernel's generator, as hexadecimal; empty when it cannot give them.
std::string RandomToken()
{
    unsigned char bytes[kTokenBytes];
    size_t got = 0;
    while (got < sizeof(bytes))
    {
        const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += static_cast<size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes)
    {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

// Compares a secret in a time that does not depend on where the texts differ (their length is
// no secret).
bool SameSecret(std::string_view given, std::string_view secret)
{
    if (given.size() != secret.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < secret.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return difference == 0;
}

void NoStore(httplib::Response& res)
{
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
}
} // namespace

BrowserWebView::BrowserWebView(int port, WebServerTimeouts timeouts)
    : mServer(std::make_unique<EditorServer>(timeouts)), mToken(RandomToken())
{
    if (mToken.empty())
        return;
    EditorServer& svr = *mServer;
    svr.set_payload_max_length(kMaxPostBytes);
    // No response may be shown in a frame, and no request leaving a page of this server names its
    // address (which holds the token).
    svr.set_default_headers({{"X-Frame-Options", "DENY"},
                             {"Content-Security-Policy", "frame-ancestors 'none'"},
                             {"Referrer-Policy", "no-referrer"}});
    svr.SetAdmission([this](const httplib::Request& req, httplib::Response& res) { return Admit(req, res); });
    svr.set_error_handler(
        httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
            CountTooLarge(req, res);
            return httplib::Server::HandlerResponse::Unhandled;
        }));
    svr.Get("/", [this](const httplib::Request& req, httplib::Response& res) { ServePage(req, res); });
    svr.Get(R"(/startup/(\d{1,6})\.js)",
            [this](const httplib::Request& req, httplib::Response& res) { ServeStartupScript(req, res); });
    svr.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { ServeEvents(req, res); });
    svr.Post("/post", [this](const httplib::Request& req, httplib::Response& res) { TakePost(req, res); });
    // Known before the server's threads read it.
    mPort = svr.Bind(port);
    if (mPort > 0 && !svr.Start())
        mPort = 0;
}

BrowserWebView::~BrowserWebView()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    mServer->Stop();
}

bool BrowserWebView::Admit(const httplib::Request& req, httplib::Response& res)
{
    if (IsAllowed(req, req.method == "POST"))
        return true;
    {
        std::lock_guard lock(mMutex);
        ++mRefused;
    }
    res.status = 403;
    res.set_header("Connection", "close");
    res.set_content("Forbidden: open the editor at the address the program printed, with its token.\n",
                    "text/plain; charset=utf-8");
    return false;
}

void BrowserWebView::CountTooLarge(const httplib::Request& req, const httplib::Response& res)
{
    // Posts too large, refused by the library (the whole body) or by TakePost (a message).
    if (req.method == "POST" && res.status == 413)
    {
        std::lock_guard lock(mMutex);
        ++mDroppedPosts;
    }
}

bool BrowserWebView::RefuseStale(const httplib::Request& req, httplib::Response& res)
{
    if (IsCurrent(req))
        return false;
    ++mRefused;
    res.status = 410;
    return true;
}

void BrowserWebView::ServePage(const httplib::Request&, httplib::Response& res)
{
    std::shared_ptr<const Document> doc;
    {
        std::lock_guard lock(mMutex);
        doc = mDocument;
    }
    NoStore(res);
    if (!doc)
    {
        res.status = 404;
        return;
    }
    res.set_content(doc->html, "text/html; charset=utf-8");
}

void BrowserWebView::ServeStartupScript(const httplib::Request& req, httplib::Response& res)
{
    std::shared_ptr<const Document> doc;
    {
        std::lock_guard lock(mMutex);
        if (RefuseStale(req, res))
            return;
        doc = mDocument;
    }
    const size_t index = std::stoul(req.matches[1].str());
    NoStore(res);
    if (index >= doc->scripts.size())
    {
        res.status = 404;
        return;
    }
    res.set_content(doc->scripts[index], "text/javascript; charset=utf-8");
}

void BrowserWebView::ServeEvents(const httplib::Request& req, httplib::Response& res)
{
    int64_t streamId = 0;
    {
        std::lock_guard lock(mMutex);
        if (RefuseStale(req, res))
            return;
        streamId = mNextStreamId++;
        mActiveStream = streamId; // the latest page takes over
        ++mConnections;
    }
    mWake.notify_all();
    NoStore(res);
    const int64_t generation = DocOf(req);
    res.set_chunked_content_provider("text/event-stream",
                                     [this, streamId, generation](size_t, httplib::DataSink& sink) {
                                         ServeStream(generation, sink, streamId);
                                         return false;
                                     });
}

void BrowserWebView::TakePost(const httplib::Request& req, httplib::Response& res)
{
    NoStore(res);
    std::vector<std::string> texts;
    size_t bytes = 0;
    try
    {
        nlohmann::json batch = nlohmann::json::parse(req.body);
        if (!batch.is_array())
            throw std::invalid_argument("not an array");
        for (auto& item : batch)
        {
            texts.push_back(item.get<std::string>());
            bytes += texts.back().size();
        }
    }
    catch (const std::exception&)
    {
        res.status = 400;
        return;
    }
    std::lock_guard lock(mMutex);
    if (RefuseStale(req, res))
        return;
    if (std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return text.size() > kMaxMessageBytes; }))
    {
        res.status = 413;
        return;
    }
    if (mInbox.size() + texts.size() > kMaxInboxMessages || mInboxBytes + bytes > kMaxInboxBytes)
    {
        ++mDroppedPosts;
        res.status = 429;
        return;
    }
    for (auto& text : texts)
        mInbox.push_back(std::move(text));
    mInboxBytes += bytes;
    res.status = 204;
}

std::string BrowserWebView::URL() const
{
    return "http://" + std::string(kLoopback) + ":" + std::to_string(mPort) + "/?token=" + mToken;
}

int64_t BrowserWebView::RefusedRequests() const
{
    std::lock_guard lock(mMutex);
    return mRefused;
}

int64_t BrowserWebView::RequestsRead() const { return mServer->RequestsRead(); }

int64_t BrowserWebView::DroppedPosts() const
{
    std::lock_guard lock(mMutex);
    return mDroppedPosts;
}

bool BrowserWebView::IsPageConnected() const
{
    std::lock_guard lock(mMutex);
    return mActiveStream != 0;
}

int64_t BrowserWebView::PageConnections() const
{
    std::lock_guard lock(mMutex);
    return mConnections;
}

bool BrowserWebView::LostScripts() const
{
    std::lock_guard lock(mMutex);
    return mLost;
}

bool BrowserWebView::IsAllowed(const httplib::Request& req, bool requireOrigin) const
{
    // Names of this server only: a page of another site reaching it through a name that
    // resolves to the loopback address carries that name here.
    const std::string port = std::to_string(mPort);
    const std::string host = req.get_header_value("Host");
    if (host != std::string(kLoopback) + ":" + port && host != "localhost:" + port)
        return false;
    if (req.has_header("Origin") ? req.get_header_value("Origin") != "http://" + host : requireOrigin)
        return false;
    return HasToken(req);
}

bool BrowserWebView::HasToken(const httplib::Request& req) const
{
    // From the header that the page's scripts add, or from the address of a page, script or event
    // stream, which cannot carry one; never from a cookie, which the browser would hand to every
    // server on this host, whatever its port.
    if (req.has_header(kTokenHeader))
        return req.get_header_value_count(kTokenHeader) == 1 && SameSecret(req.get_header_value(kTokenHeader), mToken);
    return req.method == "GET" && req.get_param_value_count("token") == 1 &&
           SameSecret(req.get_param_value("token"), mToken);
}

bool BrowserWebView::IsCurrent(const httplib::Request& req) const
{
    return mDocument && !mStopping && DocOf(req) == mDocument->generation;
}

void BrowserWebView::ServeStream(int64_t generation, httplib::DataSink& sink, int64_t streamId)
{
    // Asks the browser to retry soon when the stream breaks.
    if (!sink.write("retry: 500\n\n", 12))
        return;
    std::unique_lock lock(mMutex);
    for (;;)
    {
        mWake.wait_for(lock, std::chrono::seconds(1), [&] {
            return mStopping || !mDocument || mDocument->generation != generation || mActiveStream != streamId ||
                   !mPendingScripts.empty();
        });
        std::string out;
        bool last = false;
        if (mStopping)
            break;
        if (!mDocument || mDocument->generation != generation)
        {
            out = "event: navigate\ndata: \n\n";
            last = true;
        }
        else if (mActiveStream != streamId)
        {
            out = "event: superseded\ndata: \n\n";
            last = true;
        }
        else if (mPendingScripts.empty())
        {
            out = ":\n\n"; // a comment, so that a page that has gone is noticed
        }
        else
        {
            for (const auto& script : mPendingScripts)
            {
                out += "event: script\ndata: ";
                out += nlohmann::json(script).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                out += "\n\n";
            }
            mPendingScripts.clear();
            mPendingBytes = 0;
        }
        lock.unlock();
        const bool written = sink.write(out.data(), out.size());
        lock.lock();
        if (!written || last)
            break;
    }
    if (mActiveStream == streamId)
        mActiveStream = 0;
    lock.unlock();
    sink.done();
}

void BrowserWebView::AddScriptToExecuteOnDocumentCreated(const std::string& script)
{
    mRegisteredScripts.push_back(script);
}

void BrowserWebView::SetMessageHandler(MessageHandler handler) { mHandler = std::move(handler); }

void BrowserWebView::LoadHTML(const std::string& html)
{
    {
        std::lock_guard lock(mMutex);
        auto doc = std::make_shared<Document>();
        doc->generation = mDocument ? mDocument->generation + 1 : 1;
        doc->scripts.push_back(TransportScript(doc->generation));
        doc->scripts.insert(doc->scripts.end(), mRegisteredScripts.begin(), mRegisteredScripts.end());
        doc->html = WithStartupScripts(html, doc->generation, doc->scripts.size(), mToken);
        mDocument = std::move(doc);
        mPendingScripts.clear();
        mPendingBytes = 0;
        mConnections = 0;
        mLost = false;
    }
    mWake.notify_all();
}

void BrowserWebView::EvaluateJavaScript(const std::string& script)
{
    {
        std::lock_guard lock(mMutex);
        if (!mDocument)
            return;
        mPendingScripts.push_back(script);
        mPendingBytes += script.size();
        while (mPendingBytes > kMaxPendingBytes)
        {
            mPendingBytes -= mPendingScripts.front().size();
            mPendingScripts.pop_front();
            mLost = true;
        }
    }
    mWake.notify_all();
}

void BrowserWebView::Pump()
{
    std::deque<std::string> arrived;
    {
        std::lock_guard lock(mMutex);
        arrived.swap(mInbox);
        mInboxBytes = 0;
    }
    for (const auto& text : arrived)
        if (mHandler)
            mHandler(text);
}

size_t BrowserWebView::Pump(std::chrono::steady_clock::time_point until)
{
    for (bool first = true;; first = false)
    {
        std::string text;
        {
            std::lock_guard lock(mMutex);
            if (mInbox.empty())
                return 0;
            if (!first && Clock::now() >= until)
                return mInbox.size();
            text = std::move(mInbox.front());
            mInbox.pop_front();
            mInboxBytes -= text.size();
        }
        if (mHandler)
            mHandler(text);
    }
}

} // namespace iplug
