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
#include <unordered_map>
#include <utility>

static_assert(std::string_view(CPPHTTPLIB_VERSION) == "0.11.4",
              "EditorServer relies on members of cpp-httplib 0.11.4 that are no public interface");

namespace iplug
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "127.0.0.1";
constexpr size_t kMaxRequestsPerConnection = 100;
constexpr size_t kReadBytes = 4096;

// What the admission check made of the request that the calling worker is serving.
enum class Verdict
{
    None, // the request did not reach it (malformed, or too long a head)
    Admitted,
    Refused,
};
thread_local Verdict tVerdict = Verdict::None;
thread_local uint64_t tServing = 0; // the connection whose request the calling worker serves

// True when the bytes hold a request's whole head: a line that is empty but for its CR LF ends it,
// as the HTTP library reads it.
bool HasWholeHead(std::string_view bytes, size_t from)
{
    return bytes.find("\n\r\n", from > 2 ? from - 2 : 0) != std::string_view::npos;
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
    // Starts with the bytes already read from the connection.
    ConnectionStream(int sock, std::chrono::milliseconds writeTimeout, std::string buffered)
        : mSock(sock), mWriteTimeout(writeTimeout), mBuffer(std::move(buffered))
    {}

    // Bounds the reading of the next request.
    void StartRequest(Clock::time_point deadline, size_t maxBytes)
    {
        mDeadline = deadline;
        mBudget = maxBytes;
    }

    bool HasBuffered() const { return mBegin < mBuffer.size(); }
    std::string_view Buffered() const { return std::string_view(mBuffer).substr(mBegin); }
    // The bytes read and not yet taken, which leave the stream.
    std::string TakeBuffered()
    {
        std::string rest = mBuffer.substr(mBegin);
        mBuffer.clear();
        mBegin = 0;
        return rest;
    }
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
            mBuffer.resize(kReadBytes);
            const ssize_t n = recv(mSock, mBuffer.data(), mBuffer.size(), MSG_DONTWAIT);
            mBuffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
            mBegin = 0;
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return Fail();
        }
        const size_t n = std::min({size, mBuffer.size() - mBegin, mBudget});
        std::copy_n(mBuffer.data() + mBegin, n, ptr);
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
    std::string mBuffer;
    size_t mBegin = 0;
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
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const bool admitted = !mAdmit || mAdmit(req, res);
        tVerdict = admitted ? Verdict::Admitted : Verdict::Refused;
        if (admitted)
        {
            // From here on, before its answer is written, no newcomer displaces the connection.
            std::lock_guard lock(mMutex);
            if (const auto open = mOpen.find(tServing); open != mOpen.end())
                open->second.admitted = true;
        }
        return admitted ? HandlerResponse::Unhandled : HandlerResponse::Handled;
    });
}

void EditorServer::SetAdmission(std::function<bool(const httplib::Request&, httplib::Response&)> admit)
{
    mAdmit = std::move(admit);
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
        for (const auto& [id, open] : mOpen)
            shutdown(open.sock, SHUT_RDWR);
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
        const bool full = mOpen.size() - mClosing >= static_cast<size_t>(BrowserWebView::kMaxConnections);
        if (mStopping || (full && !DisplaceOldest()))
        {
            close(sock);
            return false;
        }
        const uint64_t id = mNextId++;
        mOpen[id] = Open{sock};
        // The first request's head is due whole within the request time-out of the opening.
        mWaiting.push_back({sock, id, Clock::now() + mTimeouts.request, 0, true, {}});
    }
    WakeWatcher();
    return true;
}

bool EditorServer::DisplaceOldest()
{
    // A request that has come whole may be the page's: displaced only when no other is left.
    auto oldest = std::find_if(mOpen.begin(), mOpen.end(), [](const auto& entry) {
        return !entry.second.admitted && !entry.second.closing && !entry.second.requested;
    });
    if (oldest == mOpen.end())
        oldest = std::find_if(mOpen.begin(), mOpen.end(),
                              [](const auto& entry) { return !entry.second.admitted && !entry.second.closing; });
    if (oldest == mOpen.end())
        return false;
    const uint64_t id = oldest->first;
    const auto hasId = [id](const Connection& c) { return c.id == id; };
    if (const auto waiting = std::find_if(mWaiting.begin(), mWaiting.end(), hasId); waiting != mWaiting.end())
        mWaiting.erase(waiting);
    else if (const auto ready = std::find_if(mReady.begin(), mReady.end(), hasId); ready != mReady.end())
        mReady.erase(ready);
    else
    {
        // A worker holds it: shut, it fails there, and the worker closes it.
        oldest->second.closing = true;
        ++mClosing;
        shutdown(oldest->second.sock, SHUT_RDWR);
        return true;
    }
    CloseLocked(id, oldest->second.sock);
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
    std::vector<uint64_t> polledIds;
    std::unique_lock lock(mMutex);
    while (!mStopping)
    {
        polled.assign(1, pollfd{mWake, POLLIN, 0});
        polledIds.clear();
        Clock::time_point next = Clock::now() + std::chrono::seconds(60);
        for (const Connection& c : mWaiting)
        {
            polled.push_back({c.sock, POLLIN, 0});
            polledIds.push_back(c.id);
            next = std::min(next, c.deadline);
        }
        lock.unlock();
        poll(polled.data(), polled.size(), RemainingMs(next) + 1);
        if (polled[0].revents & POLLIN)
        {
            eventfd_t ignored;
            eventfd_read(mWake, &ignored);
        }
        // Connections may have been displaced or added meanwhile: matched by their ids.
        std::unordered_map<uint64_t, short> readable;
        for (size_t i = 0; i < polledIds.size(); ++i)
            if (polled[i + 1].revents != 0)
                readable.emplace(polledIds[i], polled[i + 1].revents);
        lock.lock();
        const auto now = Clock::now();
        size_t kept = 0;
        bool ready = false;
        for (size_t i = 0; i < mWaiting.size(); ++i)
        {
            Connection& c = mWaiting[i];
            if (readable.count(c.id) != 0)
            {
                if (!c.begun)
                {
                    // The next request is due whole within the request time-out of its first byte.
                    c.begun = true;
                    c.deadline = now + mTimeouts.request;
                }
                if (!ReadHead(c))
                {
                    CloseLocked(c.id, c.sock);
                    continue;
                }
                if (HasWholeHead(c.head, 0))
                {
                    if (const auto open = mOpen.find(c.id); open != mOpen.end())
                        open->second.requested = true;
                    mRequestsRead.fetch_add(1, std::memory_order_relaxed);
                    mReady.push_back(std::move(c));
                    ready = true;
                    continue;
                }
            }
            if (c.deadline <= now)
                CloseLocked(c.id, c.sock);
            else if (kept != i)
                mWaiting[kept++] = std::move(c);
            else
                ++kept;
        }
        mWaiting.resize(kept);
        if (ready)
            mReadyToServe.notify_all();
    }
    std::vector<Connection> left;
    left.swap(mWaiting);
    for (const Connection& c : left)
        CloseLocked(c.id, c.sock);
}

bool EditorServer::ReadHead(Connection& c)
{
    char bytes[kReadBytes];
    for (;;)
    {
        const ssize_t n = recv(c.sock, bytes, sizeof(bytes), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true;
        if (n <= 0)
            return false; // closed by the client, or failed
        const size_t from = c.head.size();
        c.head.append(bytes, static_cast<size_t>(n));
        if (HasWholeHead(c.head, from))
            return true;
        if (c.head.size() > BrowserWebView::kMaxHeadBytes)
            return false;
    }
}

void EditorServer::Work()
{
    std::unique_lock lock(mMutex);
    for (;;)
    {
        mReadyToServe.wait(lock, [&] { return mStopping || !mReady.empty(); });
        if (mReady.empty())
            return;
        Connection c = std::move(mReady.front());
        mReady.pop_front();
        const bool stopping = mStopping;
        lock.unlock();
        if (stopping)
            Close(c);
        else
            Serve(std::move(c));
        lock.lock();
    }
}

void EditorServer::Serve(Connection c)
{
    ConnectionStream stream(c.sock, mTimeouts.write, std::move(c.head));
    for (;;)
    {
        stream.StartRequest(c.deadline, BrowserWebView::kMaxRequestBytes);
        bool closed = false;
        const bool last = ++c.served == kMaxRequestsPerConnection;
        tVerdict = Verdict::None;
        tServing = c.id;
        const bool ok = process_request(stream, last, closed, nullptr) && !closed && !stream.Failed();
        const Verdict verdict = tVerdict;
        // A connection whose request was not admitted serves no other.
        if (!ok || last || verdict != Verdict::Admitted)
            break;
        if (!HasWholeHead(stream.Buffered(), 0))
        {
            c.head = stream.TakeBuffered();
            // Waits for its next request with no worker: for at most the idle time-out, or the
            // request time-out once a part of it has come.
            c.begun = !c.head.empty();
            c.deadline = Clock::now() + (c.begun ? mTimeouts.request : mTimeouts.idle);
            Park(std::move(c));
            return;
        }
        c.deadline = Clock::now() + mTimeouts.request; // a request sent before the answer
    }
    Close(c);
}

void EditorServer::Park(Connection c)
{
    bool parked = false;
    {
        std::lock_guard lock(mMutex);
        const auto open = mOpen.find(c.id);
        if (!mStopping && open != mOpen.end() && !open->second.closing)
        {
            mWaiting.push_back(c);
            parked = true;
        }
    }
    if (parked)
        WakeWatcher();
    else
        Close(c);
}

void EditorServer::Close(const Connection& c)
{
    std::lock_guard lock(mMutex);
    CloseLocked(c.id, c.sock);
}

void EditorServer::CloseLocked(uint64_t id, int sock)
{
    if (const auto open = mOpen.find(id); open != mOpen.end())
    {
        mClosing -= open->second.closing ? 1 : 0;
        mOpen.erase(open);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
}

} // namespace iplug
