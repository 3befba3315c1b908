#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "BrowserWebView.h"

namespace iplug
{

// The HTTP library's server as the editor's view runs it: on the loopback address, with its own
// handling of each connection and every open connection closed when it stops. The view registers
// its handlers on it before Start.
//
// Connections cost a worker only while a request arrives or is answered: at most
// BrowserWebView::kMaxConnections are open (the accepting thread closes the excess at once), and
// one thread watches those that wait, between requests, for their next, closing those that have
// sent no whole request within the time-outs; kWorkers threads serve the requests.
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
    // Stops taking connections, closes the open ones (which ends every request in progress) and
    // waits for the server's threads. Idempotent.
    void Stop();

    // How long Start waits for the server to run.
    static constexpr std::chrono::seconds kStartBound{10};

  private:
    using Clock = std::chrono::steady_clock;

    struct Connection
    {
        int sock = -1;
        Clock::time_point deadline; // for its next request to have come whole (while waiting: to begin)
        size_t served = 0;          // requests answered on it
        bool fresh = true;          // none has come yet: the first is due whole by the deadline
    };

    // Runs on the accepting thread: admits the connection to wait for its first request, or
    // closes it at once when kMaxConnections are open.
    bool process_and_close_socket(socket_t sock) override;
    void Watch();                   // the watching thread
    void Work();                    // each worker thread
    void Serve(Connection c);       // on a worker, until the connection waits or ends
    void Park(const Connection& c); // hands a connection back to the watching thread
    void Close(int sock);
    void WakeWatcher();

    const WebServerTimeouts mTimeouts;
    std::thread mListener;
    std::thread mWatcher;
    std::vector<std::thread> mWorkers;
    int mWake = -1; // an eventfd that wakes the watching thread

    std::mutex mMutex;
    std::condition_variable mReadyToServe;
    std::set<int> mOpen;              // every open connection, served or waiting
    std::vector<Connection> mWaiting; // watched for their next request
    std::deque<Connection> mReady;    // with bytes to read, for the workers
    bool mStopping = false;
};

} // namespace iplug
