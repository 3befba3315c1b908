// Bounded waits for the tests. The bounds only cap how long a broken build makes a test wait
// before it fails: they are far beyond what any step takes on a machine loaded at four times
// its cores, so no verdict depends on the machine's speed.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace testkit
{

inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::minutes(2);

// Polls the condition until it holds, at most `bound`; returns whether it held.
template <class Condition>
[[nodiscard]] bool waitUntil(Condition&& condition, std::chrono::milliseconds bound = kWaitBound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// Runs body on a thread of its own and waits for it, at most `bound`. A body still running then
// cannot be joined or abandoned safely: the program ends with a failure naming `what`.
inline void returnsWithin(const char* what, const std::function<void()>& body,
                          std::chrono::milliseconds bound = kWaitBound)
{
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread thread([&returned, &body] {
        body();
        returned.set_value();
    });
    if (done.wait_for(bound) != std::future_status::ready)
    {
        std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what,
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    thread.join();
}

} // namespace testkit
