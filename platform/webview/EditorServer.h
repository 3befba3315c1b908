#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrowserWebView.h"

namespace iplug
{

// The HTTP library's server as the editor's view runs it: on the loopback address, with its own
// handling of each connection and every open connection closed when it stops. The view registers
// its handlers on it before Start.
//
// Connections cost a worker only while a request is answered: one thread watches every connection
// that waits for a request and reads each request's head as its bytes come, and only a request
// whose head has come whole is handed to one of kWorkers threads; so a client that sends slowly
// holds no worker. Connections are closed that have sent no whole head within the time-outs, and
// those whose request was refused. At most BrowserWebView::kMaxConnections are open: at the bound
// a newcomer displaces the oldest connection that has not yet had a request admitted (one whose
// request has yet to be checked only when no other is left), so that clients without the token
// cannot keep the page's own connections out.
//
// It takes over the library's handling of a connection (process_and_close_socket) and reads
// requests with the library's process_request: members that are no public interface, as version
// 0.11.4 has them. The build accepts that version only.
//
// Threads: Start and Stop from the view's owner; the handlers run on the server's own threads.
class EditorServer : public httplib::Server
{
  public:
    explicit EditorServer(WebServerTimeouts timeouts);
    ~EditorServer() override;

    EditorServer(const EditorServer&) = delete;
    EditorServer& operator=(const EditorServer&) = delete;

    // Binds to 127.0.0.1 at the port (0: a free one). Returns the port, or 0 when it could not be
    // taken.
    int Bind(int port);
    // Serves on threads of its own, once bound. False when the server did not start (within
    // kStartBound), its threads stopped.
    bool Start();
    // Decides for each request, before its body is read or any other handler runs, whether it may
    // be served; a refusal leaves its answer in the response. The connection of a refused request
    // is closed once that answer is written; one with an admitted request is never displaced.
    // Called on the server's threads; set before Start.
    void SetAdmission(std::function<bool(const httplib::Request&, httplib::Response&)> admit);
    // Stops taking connections, closes the open ones (which ends every request in progress) and
    // waits for the server's threads. Idempotent.
    void Stop();

    // How many requests have come whole so far, admitted or not (any thread).
    int64_t RequestsRead() const { return mRequestsRead.load(std::memory_order_relaxed); }

    // How long Start waits for the server to run.
    static constexpr std::chrono::seconds kStartBound{10};

  private:
    using Clock = std::chrono::steady_clock;

    struct Connection
    {
        int sock = -1;
        uint64_t id = 0;            // in opening order
        Clock::time_point deadline; // for its next request's head to have come whole (idle: to begin)
        size_t served = 0;          // requests answered on it
        bool begun = true;          // the deadline is the request's, not the idle one
        std::string head;           // the bytes of its next request read so far
    };

    // What the server knows of each open connection, wherever it is.
    struct Open
    {
        int sock = -1;
        bool admitted = false;  // a request on it was admitted: never displaced
        bool requested = false; // a request's head has come whole, perhaps one that will be admitted
        bool closing = false;   // displaced while a worker held it, which closes it
    };

    // Runs on the accepting thread: admits the connection to wait for its first request, making
    // room at the bound, or closes it at once when no room can be made.
    bool process_and_close_socket(socket_t sock) override;
    bool DisplaceOldest();        // caller holds mMutex
    void Watch();                 // the watching thread
    bool ReadHead(Connection& c); // on the watching thread with mMutex held; false: close it
    void Work();                  // each worker thread
    void Serve(Connection c);     // on a worker, until the connection waits or ends
    void Park(Connection c);      // hands a connection back to the watching thread
    void Close(const Connection& c);
    void CloseLocked(uint64_t id, int sock); // caller holds mMutex
    void WakeWatcher();

    const WebServerTimeouts mTimeouts;
    std::thread mListener;
    std::thread mWatcher;
    std::vector<std::thread> mWorkers;
    int mWake = -1; // an eventfd that wakes the watching thread

    std::function<bool(const httplib::Request&, httplib::Response&)> mAdmit;

    std::mutex mMutex;
    std::condition_variable mReadyToServe;
    std::map<uint64_t, Open> mOpen; // every open connection, oldest first
    size_t mClosing = 0;            // of them, displaced and not yet closed
    uint64_t mNextId = 1;
    std::vector<Connection> mWaiting; // watched for their next request
    std::deque<Connection> mReady;    // with a whole head, for the workers
    bool mStopping = false;
    std::atomic<int64_t> mRequestsRead{0};
};

} // namespace iplug
