#include "BrowserWebView.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

namespace iplug
{
namespace
{
constexpr const char* kLoopback = "127.0.0.1";
constexpr size_t kMaxPostBytes = 16u << 20;

// The page's end of the transport, run first at every document's creation. It makes the message
// channel, takes the script calls from the event stream and evaluates them in arrival order once
// the document has loaded (after every listener of the load event), and posts messages one request
// at a time so that they keep their order.
std::string TransportScript(int64_t generation)
{
    std::string doc = std::to_string(generation);
    return R"JS((function () {
  'use strict';
  var doc = )JS" +
           doc +
           R"JS(;
  var loaded = false, held = [], outbox = [], posting = false;
  function run(script) {
    try { (0, eval)(script); } catch (e) { console.error(e); }
  }
  function flush() {
    if (posting || outbox.length === 0) return;
    posting = true;
    var batch = outbox;
    outbox = [];
    fetch('/post?doc=' + doc, { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                body: JSON.stringify(batch) })
      .catch(function (e) { console.error(e); })
      .then(function () { posting = false; flush(); });
  }
  function postMessage(value) {
    var text = JSON.stringify(value);
    outbox.push(text === undefined ? 'null' : text);
    flush();
  }
  window.chrome = window.chrome || {};
  window.chrome.webview = { postMessage: postMessage };
  var events = new EventSource('/events?doc=' + doc);
  events.addEventListener('script', function (e) {
    var script = JSON.parse(e.data);
    if (loaded) run(script); else held.push(script);
  });
  events.addEventListener('navigate', function () { events.close(); location.replace('/'); });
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
std::string WithStartupScripts(const std::string& html, int64_t generation, size_t nScripts)
{
    std::string tags;
    for (size_t i = 0; i < nScripts; ++i)
        tags +=
            "<script src=\"/startup/" + std::to_string(i) + ".js?doc=" + std::to_string(generation) + "\"></script>";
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

void NoStore(httplib::Response& res)
{
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
}
} // namespace

BrowserWebView::BrowserWebView(int port) : mServer(std::make_unique<httplib::Server>())
{
    httplib::Server& svr = *mServer;
    svr.set_payload_max_length(kMaxPostBytes);
    // Reuse of an address in its wait state only: a port that another socket listens on is
    // reported as taken, not shared.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });

    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (IsAllowed(req, req.method == "POST"))
            return httplib::Server::HandlerResponse::Unhandled;
        std::lock_guard lock(mMutex);
        ++mRefused;
        res.status = 403;
        return httplib::Server::HandlerResponse::Handled;
    });

    svr.Get("/", [this](const httplib::Request&, httplib::Response& res) {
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
    });

    svr.Get(R"(/startup/(\d{1,6})\.js)", [this](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<const Document> doc;
        {
            std::lock_guard lock(mMutex);
            if (!IsCurrent(req))
            {
                ++mRefused;
                res.status = 410;
                return;
            }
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
    });

    svr.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        int64_t streamId = 0;
        {
            std::lock_guard lock(mMutex);
            if (!IsCurrent(req))
            {
                ++mRefused;
                res.status = 410;
                return;
            }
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
    });

    svr.Post("/post", [this](const httplib::Request& req, httplib::Response& res) {
        NoStore(res);
        std::vector<std::string> texts;
        try
        {
            nlohmann::json batch = nlohmann::json::parse(req.body);
            if (!batch.is_array())
                throw std::invalid_argument("not an array");
            for (auto& item : batch)
                texts.push_back(item.get<std::string>());
        }
        catch (const std::exception&)
        {
            res.status = 400;
            return;
        }
        std::lock_guard lock(mMutex);
        if (!IsCurrent(req))
        {
            ++mRefused;
            res.status = 410;
            return;
        }
        for (auto& text : texts)
            mInbox.push_back(std::move(text));
        res.status = 204;
    });

    const int bound = port == 0 ? svr.bind_to_any_port(kLoopback) : (svr.bind_to_port(kLoopback, port) ? port : -1);
    if (bound <= 0)
        return;
    mPort = bound;
    mServerThread = std::thread([this] { mServer->listen_after_bind(); });
    // A stop before the server runs would not reach it.
    while (!mServer->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

BrowserWebView::~BrowserWebView()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    if (mServerThread.joinable())
    {
        mServer->stop();
        mServerThread.join();
    }
}

std::string BrowserWebView::URL() const
{
    return "http://" + std::string(kLoopback) + ":" + std::to_string(mPort) + "/";
}

int64_t BrowserWebView::RefusedRequests() const
{
    std::lock_guard lock(mMutex);
    return mRefused;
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
    if (!req.has_header("Origin"))
        return !requireOrigin;
    const std::string origin = req.get_header_value("Origin");
    return origin == "http://" + host;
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
        doc->html = WithStartupScripts(html, doc->generation, doc->scripts.size());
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
    }
    for (const auto& text : arrived)
        if (mHandler)
            mHandler(text);
}

} // namespace iplug
