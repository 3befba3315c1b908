#pragma once

#include <atomic>
#include <memory>
#include <utility>

// A lock-free mailbox that hands objects to the audio thread: other threads post a letter, the
// audio thread takes it at a block start, uses it and gives it back, and other threads free what
// was given back.
//
// Threads. post and withdraw: any thread but the audio thread, serialised among themselves by
// the caller; they allocate nothing (the letter is made by the caller) and free a replaced letter.
// receive: the audio thread only; takes no lock, allocates and frees nothing. freeReceived: any
// thread but the audio thread, concurrently with the others. Destruction: while no other thread
// uses the mailbox.
template <typename T> class Mailbox
{
  public:
    struct Letter
    {
        T content{};
        Letter* next = nullptr; // in the list of letters given back
    };

    Mailbox() = default;
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;
    ~Mailbox()
    {
        delete pending.exchange(nullptr);
        freeReceived();
    }

    // Takes back the letter the audio thread has not taken yet (null when none).
    std::unique_ptr<Letter> withdraw()
    {
        return std::unique_ptr<Letter>(pending.exchange(nullptr, std::memory_order_acq_rel));
    }
    // Leaves a letter for the audio thread; one it has not taken yet is replaced and freed.
    void post(std::unique_ptr<Letter> letter) { delete pending.exchange(letter.release(), std::memory_order_acq_rel); }
    // Audio thread: takes the posted letter, if any, calls use(content) on it and gives it back;
    // returns whether there was one.
    template <typename Use> bool receive(Use&& use)
    {
        Letter* letter = pending.exchange(nullptr, std::memory_order_acq_rel);
        if (letter == nullptr)
            return false;
        use(letter->content);
        // Lock-free push onto the list that other threads free.
        letter->next = received.load(std::memory_order_relaxed);
        while (
            !received.compare_exchange_weak(letter->next, letter, std::memory_order_release, std::memory_order_relaxed))
        {}
        return true;
    }
    // Frees the letters the audio thread has given back.
    void freeReceived()
    {
        Letter* letter = received.exchange(nullptr, std::memory_order_acquire);
        while (letter != nullptr)
            delete std::exchange(letter, letter->next);
    }
    // The letter waiting for the audio thread (null when none), for inspection while the audio
    // thread and the posting threads are idle.
    const T* unread() const
    {
        const Letter* letter = pending.load();
        return letter != nullptr ? &letter->content : nullptr;
    }

  private:
    std::atomic<Letter*> pending{nullptr};
    std::atomic<Letter*> received{nullptr};
};
