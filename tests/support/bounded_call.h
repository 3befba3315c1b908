// Calls that must not block: a test fails, rather than hangs, when one does.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace testkit
{

// Runs call on a thread of its own and waits for it at most a minute (a generous bound: the calls
// tested return at once unless they block). When it has not returned by then, release is called
// to unblock it (for a FIFO, by opening its other end) and the thread is waited for. Returns
// whether call returned within the bound.
inline bool returnsWithinBound(const std::function<void()>& call, const std::function<void()>& release)
{
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread thread([&] {
        call();
        done.set_value();
    });
    const bool inTime = returned.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    if (!inTime)
        release();
    thread.join();
    return inTime;
}

} // namespace testkit
