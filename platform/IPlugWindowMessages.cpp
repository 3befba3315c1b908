/*
 * Collects posted window messages in one process-wide, mutex-guarded list; posting threads append
 * to it and a reader drains it all at once.
 */
#include "IPlugWindowMessages.h"

#include <mutex>
#include <utility>

namespace iplug
{
namespace
{

struct Sink
{
    std::mutex mutex;
    std::vector<PostedMessage> messages;
};

Sink& TheSink()
{
    static Sink sink;
    return sink;
}

} // namespace

bool PostWindowMessage(WindowHandle window, unsigned message, uintptr_t wParam, intptr_t lParam)
{
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.messages.push_back({window, message, wParam, lParam});
    return true;
}

std::vector<PostedMessage> TakePostedMessages()
{
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.mutex);
    // Swaps in an empty vector under the lock, so each message goes to exactly one taker and none
    // is lost between the read and the clear.
    return std::exchange(sink.messages, {});
}

} // namespace iplug
