#include "EditorServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string_view>

static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "EditorServer relies on members of cpp-httplib 0.11.4 that are no public interface");

namespace iplug
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "127.0.0.1";
constexpr size_t kMaxRequestsPerConnection = 100;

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

// The library's queue of connection tasks, run at once on the accepting thread: admitting a
// connection takes no time, and the workers are this server's own.
class RunAtOnce : public httplib::TaskQueue
{
  public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

} // namespace

EditorServer::EditorServer(WebServerTimeouts timeouts) : mTimeouts(timeouts)
{
    new_task_queue = [] { return new RunAtOnce; };
    // Reuse of an address in its wait state only: a port that another socket listens on is
    // reported as taken, not shared.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
}

EditorServer::~EditorServer()
{
    Stop();
    if (mWake >= 0)
        close(mWake);
}

int EditorServer::Bind(int port)
{
    mWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWake < 0)
        return 0;
    const int bound = port == 0 ? bind_to_any_port(kLoopback) : (bind_to_port(kLoopback, port) ? port : -1);
    return std::max(bound, 0);
}

bool EditorServer::Start()
{
    // Room for a browser's burst of connections while the accepting thread is busy.
    ::listen(svr_sock_, SOMAXCONN);
    mWatcher = std::thread([this] { Watch(); });
    for (int i = 0; i < BrowserWebView::kWorkers; ++i)
        mWorkers.emplace_back([this] { Work(); });
    mListener = std::thread([this] { listen_after_bind(); });
    // A stop before the server runs would not reach it.
    const auto deadline = Clock::now() + kStartBound;
    while (!is_running() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (is_running())
        return true;
    // Never running, it takes no stop: its listening socket, shut, ends it.
    ::shutdown(svr_sock_, SHUT_RDWR);
    Stop();
    return false;
}

void EditorServer::Stop()
{
    stop();
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
        for (int sock : mOpen)
            shutdown(sock, SHUT_RDWR);
    }
    mReadyToServe.notify_all();
    WakeWatcher();
    if (mListener.joinable())
        mListener.join();
    if (mWatcher.joinable())
        mWatcher.join();
    for (auto& worker : mWorkers)
        worker.join();
    mWorkers.clear();
}

bool EditorServer::process_and_close_socket(socket_t sock)
{
    {
        std::lock_guard lock(mMutex);
        if (mStopping || mOpen.size() >= static_cast<size_t>(BrowserWebView::kMaxConnections))
        {
            close(sock);
            return false;
        }
        mOpen.insert(sock);
        // The first request is due whole within the request time-out of the connection's opening.
        mWaiting.push_back({sock, Clock::now() + mTimeouts.request, 0, true});
    }
    WakeWatcher();
    return true;
}

void EditorServer::WakeWatcher()
{
    if (mWake >= 0)
        eventfd_write(mWake, 1);
}

void EditorServer::Watch()
{
    std::vector<pollfd> polled;
    std::unique_lock lock(mMutex);
    while (!mStopping)
    {
        // Only this thread takes connections out of mWaiting; others add them at its end.
        const size_t watched = mWaiting.size();
        polled.assign(1, pollfd{mWake, POLLIN, 0});
        Clock::time_point next = Clock::now() + std::chrono::seconds(60);
        for (const Connection& c : mWaiting)
        {
            polled.push_back({c.sock, POLLIN, 0});
            next = std::min(next, c.deadline);
        }
        lock.unlock();
        poll(polled.data(), polled.size(), RemainingMs(next) + 1);
        if (polled[0].revents & POLLIN)
        {
            eventfd_t ignored;
            eventfd_read(mWake, &ignored);
        }
        const auto now = Clock::now();
        std::vector<int> expired;
        lock.lock();
        size_t kept = 0;
        bool ready = false;
        for (size_t i = 0; i < mWaiting.size(); ++i)
        {
            Connection& c = mWaiting[i];
            if (i < watched && polled[i + 1].revents != 0)
            {
                if (c.fresh)
                    mReady.push_back(c);
                else // the next request is due whole within the request time-out of its first byte
                    mReady.push_back({c.sock, now + mTimeouts.request, c.served, false});
                ready = true;
            }
            else if (c.deadline <= now)
                expired.push_back(c.sock);
            else
                mWaiting[kept++] = c;
        }
        mWaiting.resize(kept);
        if (ready)
            mReadyToServe.notify_all();
        if (!expired.empty())
        {
            lock.unlock();
            for (int sock : expired)
                Close(sock);
            lock.lock();
        }
    }
    std::vector<Connection> left;
    left.swap(mWaiting);
    lock.unlock();
    for (const Connection& c : left)
        Close(c.sock);
}

void EditorServer::Work()
{
    std::unique_lock lock(mMutex);
    for (;;)
    {
        mReadyToServe.wait(lock, [&] { return mStopping || !mReady.empty(); });
        if (mReady.empty())
            return;
        const Connection c = mReady.front();
        mReady.pop_front();
        const bool stopping = mStopping;
        lock.unlock();
        if (stopping)
            Close(c.sock);
        else
            Serve(c);
        lock.lock();
    }
}

void EditorServer::Serve(Connection c)
{
    ConnectionStream stream(c.sock, mTimeouts.write);
    for (;;)
    {
        stream.StartRequest(c.deadline, BrowserWebView::kMaxRequestBytes);
        bool closed = false;
        const bool last = ++c.served == kMaxRequestsPerConnection;
        const bool ok = process_request(stream, last, closed, nullptr) && !closed && !stream.Failed();
        if (!ok || last)
            break;
        c.fresh = false;
        if (!stream.HasBuffered())
        {
            // Waits for its next request with no worker, for at most the idle time-out.
            c.deadline = Clock::now() + mTimeouts.idle;
            Park(c);
            return;
        }
        c.deadline = Clock::now() + mTimeouts.request; // a request sent before the answer
    }
    Close(c.sock);
}

void EditorServer::Park(const Connection& c)
{
    bool parked = false;
    {
        std::lock_guard lock(mMutex);
        if (!mStopping)
        {
            mWaiting.push_back(c);
            parked = true;
        }
    }
    if (parked)
        WakeWatcher();
    else
        Close(c.sock);
}

void EditorServer::Close(int sock)
{
    {
        std::lock_guard lock(mMutex);
        mOpen.erase(sock);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
}

} // namespace iplug
