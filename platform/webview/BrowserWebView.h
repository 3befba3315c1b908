#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IWebViewImpl.h"

namespace httplib
{
class DataSink;
struct Request;
struct Response;
} // namespace httplib

namespace iplug
{

class EditorServer;

// How long the server waits for a client, per connection.
struct WebServerTimeouts
{
    std::chrono::milliseconds idle{5000}; // for the next request on a kept-alive connection
    // For the whole of one request: the first from the connection's opening, the next from its
    // first byte.
    std::chrono::milliseconds request{3000};
    std::chrono::milliseconds write{5000}; // for each write to a client that does not read
};

// A web view shown in a real browser. It serves the current document over HTTP on the loopback
// address 127.0.0.1 and carries the bridge both ways:
// - script calls travel to the page as server-sent events, in the order made; the page evaluates
//   them from its load event on (those sent earlier wait for it), so the page's own scripts have
//   defined what the calls use;
// - the page posts with window.chrome.webview.postMessage (see IWebViewImpl); the posted values
//   reach the server as JSON texts, in posting order, and wait until the user-interface thread
//   calls Pump. A post that does not reach the server, or finds its queue full, goes again
//   before any later one; the page hears how its posts fare from a 'webviewlink' event on its
//   window, whose detail.state is 'reached', 'retrying' or 'refused' (the server refused the
//   post, which is dropped), sent when the state changes.
// Any browser that opens URL() shows the document; the latest page to connect receives the calls.
//
// Only this server's own page is served. Every request must carry the secret token of the address
// that URL() gives (at least 128 random bits): in the kTokenHeader header, which the page's scripts
// add to their requests, or, for a GET (the page itself, its start-up scripts and its event
// stream, which can carry no header), in the address's query. No cookie holds it: a browser sends
// cookies to every port of a host. Any other local process or user is refused (403), and no
// response lets a browser name its address to another server (Referrer-Policy). The Host header must
// name 127.0.0.1 or localhost with this port, and an Origin header, which a browser sends with
// every post and every request from another site, must be this origin. A post without an Origin
// header, or for a document that is no longer current, is refused as well. No response may be
// shown in a frame. A connection on which a request was refused for its token, Host or Origin is
// closed once the refusal is written.
//
// The server stays bounded: at most kMaxConnections connections are open and kWorkers requests
// are served at once. A connection holds no worker until its request's head has come whole (so a
// client that sends slowly holds none), nor while it waits for its next request. At the bound a
// new connection displaces the oldest one that has had no request admitted (any local account can
// reach the port; only the page has the token); when every open one has had one, the newcomer is
// closed at once. A connection is closed when its first request's head has not come whole within
// the request time-out of its opening, when it stays idle, when a request takes longer than the
// time-outs allow or its head grows past kMaxHeadBytes or the whole past kMaxRequestBytes, and
// when the view is destroyed.
// Posted messages wait in a queue of at most kMaxInboxMessages messages and kMaxInboxBytes; a
// post that does not fit, or that holds a message of more than kMaxMessageBytes, is dropped whole
// and counted (DroppedPosts).
//
// Threads: the public calls come from the user-interface thread (the destructor too). The server
// runs on threads of its own, which never call the message handler.
class BrowserWebView : public IWebViewImpl
{
  public:
    // Starts serving on 127.0.0.1 at the given port, or at a free one for port 0. IsServing()
    // tells whether the port could be taken (and a token drawn).
    explicit BrowserWebView(int port = 0, WebServerTimeouts timeouts = {});
    ~BrowserWebView() override;

    BrowserWebView(const BrowserWebView&) = delete;
    BrowserWebView& operator=(const BrowserWebView&) = delete;

    bool IsServing() const { return mPort > 0; }
    int Port() const { return mPort; }
    // The address of the document with its token, "http://127.0.0.1:<port>/?token=<hex>". It is
    // the key to the editor: show it to the user only.
    std::string URL() const;
    // How many requests were refused for their token, Host or Origin header or a stale document.
    int64_t RefusedRequests() const;
    // How many requests the server has read whole (their heads), whatever became of them.
    int64_t RequestsRead() const;
    // How many posts of page messages were dropped (too large, or the queue was full).
    int64_t DroppedPosts() const;
    // True while a page of the current document is connected to receive script calls.
    bool IsPageConnected() const;
    // How many times a page connected to receive the current document's script calls: more than
    // one means the page was reloaded or opened again, and it missed the calls sent before.
    int64_t PageConnections() const;
    // True when script calls for the current document were dropped because no page took them
    // in time (more than kMaxPendingBytes waited).
    bool LostScripts() const;

    // The header in which the page's scripts send the token.
    static constexpr const char* kTokenHeader = "X-Tarvik-Token";
    static constexpr size_t kMaxPendingBytes = 8u << 20;
    static constexpr int kWorkers = 32;
    static constexpr int kMaxConnections = 512;
    static constexpr size_t kMaxPostBytes = 1u << 20;
    static constexpr size_t kMaxHeadBytes = 64u << 10;
    static constexpr size_t kMaxRequestBytes = kMaxPostBytes + kMaxHeadBytes; // with the request's head
    static constexpr size_t kMaxMessageBytes = 64u << 10;
    static constexpr size_t kMaxInboxMessages = 4096;
    static constexpr size_t kMaxInboxBytes = 8u << 20;

    void AddScriptToExecuteOnDocumentCreated(const std::string& script) override;
    // Forgets the registered scripts, for a host that opens an editor in this view again.
    void ClearScriptsToExecuteOnDocumentCreated() { mRegisteredScripts.clear(); }
    void SetMessageHandler(MessageHandler handler) override;
    // A page showing an earlier document is sent to the new one.
    void LoadHTML(const std::string& html) override;
    // Dropped while no document is loaded.
    void EvaluateJavaScript(const std::string& script) override;
    void Pump() override;
    // Delivers as Pump does, but stops once `until` has passed, after at least one message: the
    // others wait for the next call. Returns how many wait.
    size_t Pump(std::chrono::steady_clock::time_point until);

  private:
    struct Document
    {
        int64_t generation = 0;
        std::string html;                 // with the start-up scripts' elements inserted
        std::vector<std::string> scripts; // [0] is the transport, then the registered ones
    };

    // The server's handlers, on its threads. Admit runs before every other and refuses (403) a
    // request without the token or from another site; the others serve the routes.
    bool Admit(const httplib::Request& req, httplib::Response& res);
    void CountTooLarge(const httplib::Request& req, const httplib::Response& res);
    void ServePage(const httplib::Request& req, httplib::Response& res);
    void ServeStartupScript(const httplib::Request& req, httplib::Response& res);
    void ServeEvents(const httplib::Request& req, httplib::Response& res);
    void TakePost(const httplib::Request& req, httplib::Response& res);

    bool IsAllowed(const httplib::Request& req, bool requireOrigin) const;
    bool HasToken(const httplib::Request& req) const;
    bool IsCurrent(const httplib::Request& req) const; // caller holds mMutex
    // Answers 410 (and counts the refusal) when the request is for a document that is no longer
    // the current one; the caller holds mMutex.
    bool RefuseStale(const httplib::Request& req, httplib::Response& res);
    void ServeStream(int64_t generation, httplib::DataSink& sink, int64_t streamId);

    std::unique_ptr<EditorServer> mServer;
    int mPort = 0;
    std::string mToken; // hexadecimal

    // User-interface thread only.
    std::vector<std::string> mRegisteredScripts;
    MessageHandler mHandler;

    // Shared with the server's threads, under mMutex.
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::shared_ptr<const Document> mDocument;
    std::deque<std::string> mPendingScripts; // for the current document, not yet sent
    size_t mPendingBytes = 0;
    int64_t mConnections = 0; // streams opened for the current document
    bool mLost = false;
    std::deque<std::string> mInbox; // posted message texts, not yet delivered
    size_t mInboxBytes = 0;
    int64_t mDroppedPosts = 0;
    int64_t mActiveStream = 0; // the stream that receives script calls (0: none)
    int64_t mNextStreamId = 1;
    bool mStopping = false;
    int64_t mRefused = 0;
};

} // namespace iplug
