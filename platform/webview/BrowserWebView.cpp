#include "BrowserWebView.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

namespace iplug
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "127.0.0.1";
constexpr size_t kTokenBytes = 24;
constexpr size_t kMaxRequestsPerConnection = 100;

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
  // The token comes from this page's own address and travels in a header (with the event stream,
  // which can carry none, in the address as well); no cookie holds it.
  var token = new URLSearchParams(location.search).get('token') || '';
  var loaded = false, held = [], outbox = [], posting = false;
  function run(script) {
    try { (0, eval)(script); } catch (e) { console.error(e); }
  }
  function flush() {
    if (posting || outbox.length === 0) return;
    posting = true;
    var batch = outbox;
    outbox = [];
    fetch('/post?doc=' + doc, { method: 'POST',
                                headers: { 'Content-Type': 'application/json', 'X-Tarvik-Token': token },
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

int RemainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until the socket can be read (or has been closed) or the deadline has passed.
bool WaitReadable(int sock, Clock::time_point deadline)
{
    for (;;)
    {
        pollfd p{sock, POLLIN, 0};
        const int n = poll(&p, 1, RemainingMs(deadline));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
        if (n == 0 && Clock::now() >= deadline)
            return false;
    }
}

// One client connection as the HTTP library reads and writes it, with this server's bounds: one
// request must arrive whole before a deadline and within a number of bytes, and each write must
// find room before the write time-out.
class ConnectionStream : public httplib::Stream
{
  public:
    ConnectionStream(int sock, std::chrono::milliseconds writeTimeout) : mSock(sock), mWriteTimeout(writeTimeout) {}

    // Bounds the reading of the next request.
    void StartRequest(Clock::time_point deadline, size_t maxBytes)
    {
        mDeadline = deadline;
        mBudget = maxBytes;
    }

    bool HasBuffered() const { return mBegin < mEnd; }
    // True once a read has failed: the connection can serve no further request.
    bool Failed() const { return mFailed; }

    bool is_readable() const override { return HasBuffered() || WaitReadable(mSock, mDeadline); }

    bool is_writable() const override
    {
        pollfd p{mSock, POLLOUT, 0};
        const int n = poll(&p, 1, static_cast<int>(mWriteTimeout.count()));
        if (n <= 0 || (p.revents & (POLLERR | POLLHUP)))
            return false;
        // A client that has closed its end is gone, though the socket still takes bytes.
        pollfd r{mSock, POLLIN, 0};
        if (poll(&r, 1, 0) > 0)
        {
            char c;
            if (recv(mSock, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                return false;
        }
        return true;
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (size == 0)
            return 0;
        if (mBudget == 0)
            return Fail(); // the request has grown past its bound
        while (!HasBuffered())
        {
            if (!WaitReadable(mSock, mDeadline))
                return Fail();
            const ssize_t n = recv(mSock, mBuffer, sizeof(mBuffer), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return Fail();
            mBegin = 0;
            mEnd = n > 0 ? static_cast<size_t>(n) : 0;
        }
        const size_t n = std::min({size, mEnd - mBegin, mBudget});
        std::copy_n(mBuffer + mBegin, n, ptr);
        mBegin += n;
        mBudget -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        const ssize_t n = send(mSock, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return 0;
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(getsockname, ip, port); }
    socket_t socket() const override { return mSock; }

  private:
    ssize_t Fail()
    {
        mFailed = true;
        return -1;
    }

    void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const
    {
        sockaddr_in addr{};
        socklen_t len = sizeof(addr);
        char text[INET_ADDRSTRLEN] = {};
        if (get(mSock, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.sin_family == AF_INET &&
            inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text)))
        {
            ip = text;
            port = ntohs(addr.sin_port);
        }
    }

    int mSock;
    std::chrono::milliseconds mWriteTimeout;
    Clock::time_point mDeadline = Clock::now();
    size_t mBudget = 0;
    char mBuffer[4096];
    size_t mBegin = 0, mEnd = 0;
    bool mFailed = false;
};

void NoStore(httplib::Response& res)
{
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
}
} // namespace

// The HTTP library's server, with this view's handling of each connection: its own time-outs and
// bounds, a fixed number of worker threads, and every open connection closed when it stops.
class EditorServer : public httplib::Server
{
  public:
    explicit EditorServer(WebServerTimeouts timeouts) : mTimeouts(timeouts)
    {
        new_task_queue = [] { return new httplib::ThreadPool(BrowserWebView::kWorkers); };
    }

    // Room for a browser's burst of connections while the accepting thread is busy.
    void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

    // Stops taking connections and closes the open ones, which ends every request in progress.
    void StopAll()
    {
        stop();
        std::lock_guard lock(mMutex);
        mStopping = true;
        for (int sock : mOpen)
            shutdown(sock, SHUT_RDWR);
    }

  private:
    bool process_and_close_socket(socket_t sock) override
    {
        {
            std::lock_guard lock(mMutex);
            if (mStopping)
            {
                close(sock);
                return false;
            }
            mOpen.insert(sock);
        }
        ConnectionStream stream(sock, mTimeouts.write);
        bool ok = true;
        for (size_t served = 0; ok && served < kMaxRequestsPerConnection; ++served)
        {
            if (!stream.HasBuffered() && !WaitReadable(sock, Clock::now() + mTimeouts.idle))
                break;
            stream.StartRequest(Clock::now() + mTimeouts.request, BrowserWebView::kMaxRequestBytes);
            bool closed = false;
            ok = process_request(stream, served + 1 == kMaxRequestsPerConnection, closed, nullptr) && !closed &&
                 !stream.Failed();
        }
        {
            std::lock_guard lock(mMutex);
            mOpen.erase(sock);
        }
        shutdown(sock, SHUT_RDWR);
        close(sock);
        return ok;
    }

    const WebServerTimeouts mTimeouts;
    std::mutex mMutex;
    std::set<int> mOpen;
    bool mStopping = false;
};

BrowserWebView::BrowserWebView(int port, WebServerTimeouts timeouts)
    : mServer(std::make_unique<EditorServer>(timeouts)), mToken(RandomToken())
{
    if (mToken.empty())
        return;
    httplib::Server& svr = *mServer;
    svr.set_payload_max_length(kMaxPostBytes);
    // No response may be shown in a frame, and no request leaving a page of this server names its
    // address (which holds the token).
    svr.set_default_headers({{"X-Frame-Options", "DENY"},
                             {"Content-Security-Policy", "frame-ancestors 'none'"},
                             {"Referrer-Policy", "no-referrer"}});
    // Reuse of an address in its wait state only: a port that another socket listens on is
    // reported as taken, not shared.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });

    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (IsAllowed(req, req.method == "POST"))
            return httplib::Server::HandlerResponse::Unhandled;
        {
            std::lock_guard lock(mMutex);
            ++mRefused;
        }
        res.status = 403;
        res.set_header("Connection", "close");
        res.set_content("Forbidden: open the editor at the address the program printed, with its token.\n",
                        "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Posts too large, refused by the library (the whole body) or below (a message).
    const httplib::Server::HandlerWithResponse countTooLarge = [this](const httplib::Request& req,
                                                                      httplib::Response& res) {
        if (req.method == "POST" && res.status == 413)
        {
            std::lock_guard lock(mMutex);
            ++mDroppedPosts;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    };
    svr.set_error_handler(countTooLarge);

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
        if (!IsCurrent(req))
        {
            ++mRefused;
            res.status = 410;
            return;
        }
        if (std::any_of(texts.begin(), texts.end(),
                        [](const std::string& text) { return text.size() > kMaxMessageBytes; }))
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
    });

    const int bound = port == 0 ? svr.bind_to_any_port(kLoopback) : (svr.bind_to_port(kLoopback, port) ? port : -1);
    if (bound <= 0)
        return;
    mPort = bound;
    mServer->WidenBacklog();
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
        mServer->StopAll();
        mServerThread.join();
    }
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
