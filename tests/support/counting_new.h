#pragma once

// Replaces the program's global operator new and delete with ones that count, while asked to,
// the allocations made on the calling thread's behalf (single-threaded tests). Include it in ONE
// source file of a test program: the replacements are the program's allocator.
//
//   const long made = allocationsOf([&] { recording.append(block, frames); });

#include <cstdlib>
#include <new>

// New takes from malloc and delete gives back to free, which the compiler cannot see when it
// inlines a new-expression.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace counting_new
{
inline long allocations = 0;
inline bool counting = false;
} // namespace counting_new

void* operator new(std::size_t size)
{
    if (counting_new::counting)
        ++counting_new::allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting_new::counting)
        ++counting_new::allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// The allocations made by the calls in body.
template <typename Body> long allocationsOf(Body&& body)
{
    counting_new::allocations = 0;
    counting_new::counting = true;
    body();
    counting_new::counting = false;
    return counting_new::allocations;
}
