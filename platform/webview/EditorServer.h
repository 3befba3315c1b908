#pragma once

#include <httplib.h>

#include <mutex>
#include <set>
#include <thread>

#include "BrowserWebView.h"

namespace iplug
{

// The HTTP library's server as the editor's view runs it: on the loopback address, with its own
// handling of each connection (the view's time-outs and bounds, a fixed number of worker threads)
// and every open connection closed when it stops. The view registers its handlers on it before
// Start.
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

    // Listens on 127.0.0.1 at the port (0: a free one) and serves on threads of its own, once
    // running. Returns the port, or 0 when it could not be taken or the server did not start.
    int Start(int port);
    // Stops taking connections, closes the open ones (which ends every request in progress) and
    // waits for the server's threads. Idempotent.
    void Stop();

    // How long Start waits for the server to run.
    static constexpr std::chrono::seconds kStartBound{10};

  private:
    bool process_and_close_socket(socket_t sock) override;

    const WebServerTimeouts mTimeouts;
    std::thread mListener;
    std::mutex mMutex;
    std::set<int> mOpen;
    bool mStopping = false;
};

} // namespace iplug
