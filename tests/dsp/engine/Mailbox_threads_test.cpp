// The mailbox that hands prepared objects to the audio thread: the audio thread sees letters in
// the order they were posted, never one older than one it has had, and sees the last one posted;
// every letter is freed exactly once, whether taken, replaced, withdrawn or left at destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Mailbox.h"

namespace
{

std::atomic<long> alive{0};

// A numbered letter that counts the copies alive.
struct Numbered
{
    long number = 0;
    Numbered() { alive.fetch_add(1); }
    Numbered(const Numbered& other) : number(other.number) { alive.fetch_add(1); }
    Numbered& operator=(const Numbered&) = default;
    ~Numbered() { alive.fetch_sub(1); }
};

using Box = Mailbox<Numbered>;

std::unique_ptr<Box::Letter> letter(long number)
{
    auto made = std::make_unique<Box::Letter>();
    made->content.number = number;
    return made;
}

// Receives once; returns the number read, 0 when nothing was posted.
long receiveNumber(Box& box)
{
    long got = 0;
    box.receive([&](Numbered& n) { got = n.number; });
    return got;
}

TEST(Mailbox, oneThreadSeesTheLatestLetterOnceAndFreesEveryLetter)
{
    {
        Box box;
        EXPECT_EQ(receiveNumber(box), 0);
        box.post(letter(1));
        box.post(letter(2)); // replaces 1, unread
        EXPECT_EQ(alive.load(), 1);
        ASSERT_NE(box.unread(), nullptr);
        EXPECT_EQ(box.unread()->number, 2);
        EXPECT_EQ(box.withdraw()->content.number, 2); // taken back and freed here
        EXPECT_EQ(box.unread(), nullptr);
        EXPECT_EQ(receiveNumber(box), 0);
        box.post(letter(3));
        EXPECT_EQ(receiveNumber(box), 3);
        EXPECT_EQ(receiveNumber(box), 0); // taken once
        EXPECT_EQ(alive.load(), 1);       // given back, not yet freed
        box.freeReceived();
        EXPECT_EQ(alive.load(), 0);
        box.post(letter(4));
        EXPECT_EQ(receiveNumber(box), 4);
        box.post(letter(5)); // one given back and one unread at destruction
    }
    EXPECT_EQ(alive.load(), 0);
}

// A posting thread, the audio thread and a freeing thread at once (run under ThreadSanitizer).
TEST(Mailbox, lettersReachTheAudioThreadInOrderWhileOthersPostAndFree)
{
    constexpr long kLetters = 20000;
    {
        Box box;
        std::atomic<bool> posted{false};
        long last = 0, received = 0;
        bool inOrder = true;
        std::thread audio([&] {
            // Until the last letter has been seen; posted is read before receiving, so a letter
            // posted last is never missed.
            for (bool done = false; !done;)
            {
                done = posted.load();
                box.receive([&](Numbered& n) {
                    inOrder = inOrder && n.number > last;
                    last = n.number;
                    ++received;
                });
                if (last == kLetters)
                    break;
            }
        });
        std::thread freeing([&] {
            while (!posted.load())
                box.freeReceived();
        });
        for (long i = 1; i <= kLetters; ++i)
            box.post(letter(i));
        posted.store(true);
        audio.join();
        freeing.join();
        EXPECT_TRUE(inOrder);
        EXPECT_EQ(last, kLetters);
        EXPECT_GT(received, 0);
    }
    EXPECT_EQ(alive.load(), 0);
}

} // namespace
