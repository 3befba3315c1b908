/*
 * Checks that MakePlug holds the process-wide mutex from InstanceCreationMutex while it constructs
 * each plug-in. Four threads create 25 LockProbe objects each, and every probe must find the mutex
 * taken. At most one constructor may run at a time, and the mutex must be free once all creators
 * finish.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "IPlugInstance.h"

namespace
{

// Reports, from another thread, whether the creation lock is held while it is constructed.
struct LockProbe
{
    explicit LockProbe(const iplug::InstanceInfo&)
    {
        // The check runs on a new thread that is joined at once, because a try_lock by the
        // constructing thread on a mutex it may already own is undefined.
        std::thread other([this] {
            std::mutex& creation = iplug::InstanceCreationMutex();
            lockedDuringConstruction = !creation.try_lock();
            if (!lockedDuringConstruction)
                creation.unlock();
        });
        other.join();
        const int now = ++inConstruction;
        int seen = maxInConstruction.load();
        // Raises the shared maximum to now unless another probe has already recorded a higher
        // count; compare_exchange_weak reloads seen on each failure.
        while (now > seen && !maxInConstruction.compare_exchange_weak(seen, now))
        {}
        --inConstruction;
    }
    bool lockedDuringConstruction = false;
    static inline std::atomic<int> inConstruction{0};
    static inline std::atomic<int> maxInConstruction{0};
};

TEST(InstanceCreation, ConstructsUnderOneProcessWideLock)
{
    std::vector<std::thread> creators;
    std::atomic<int> locked{0};
    for (int t = 0; t < 4; ++t)
        creators.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                if (iplug::MakePlug<LockProbe>(iplug::InstanceInfo{})->lockedDuringConstruction)
                    ++locked;
        });
    for (auto& creator : creators)
        creator.join();
    EXPECT_EQ(locked.load(), 100);
    EXPECT_EQ(LockProbe::maxInConstruction.load(), 1);

    // Released afterwards.
    ASSERT_TRUE(iplug::InstanceCreationMutex().try_lock());
    iplug::InstanceCreationMutex().unlock();
}

} // namespace
