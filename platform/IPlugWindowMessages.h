#pragma once

#include <cstdint>
#include <vector>

namespace iplug
{

// Windows messages as the editor posts them for the host. The stand-in has no window system: a
// posted message goes to a process-wide sink, in posting order, which a host's message loop (or
// a test) takes from.

using WindowHandle = void*; // a host window; nullptr: the posting thread's own message queue

inline constexpr unsigned kWmKeyDown = 0x0100; // WM_KEYDOWN
inline constexpr int kVirtualKeySpace = 0x20;  // VK_SPACE

struct PostedMessage
{
    WindowHandle window = nullptr;
    unsigned message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;

    bool operator==(const PostedMessage&) const = default;
};

// Queues a message and returns at once (never waits for it to be handled); true when queued.
// Any thread.
bool PostWindowMessage(WindowHandle window, unsigned message, uintptr_t wParam, intptr_t lParam);

// Takes every message posted so far, oldest first. Any thread.
std::vector<PostedMessage> TakePostedMessages();

} // namespace iplug
