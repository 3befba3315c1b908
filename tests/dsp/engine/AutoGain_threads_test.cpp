// A meter reset on one thread while another thread feeds it: the feeding never touches a
// state that the reset destroys (meterMutex), and the measurement goes on afterwards.

#include "support/library_meters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

TEST(LoudnessMeterThreads, ResetWhileFeedingIsSerialised)
{
    for (bool perChannel : {false, true})
    {
        SCOPED_TRACE(perChannel ? "one state per channel" : "one state");
        AutoGainLUFSIntegrated meter(2, 48000);
        meter.setOneStatePerChannel(perChannel);
        // A -20 dBFS sine, and the same 12 dB louder for the feeding that the resets cross.
        std::vector<double> left(480), right(480), loudLeft(480), loudRight(480);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = right[i] = 0.1 * std::sin(0.13 * double(i));
            loudLeft[i] = loudRight[i] = 4.0 * left[i];
        }
        double* channels[2] = {left.data(), right.data()};
        double* loud[2] = {loudLeft.data(), loudRight.data()};

        // The feeder goes on until at least 20 resets were made while it fed.
        std::atomic<bool> done{false};
        std::atomic<int> resets{0};
        std::thread feeder([&] {
            for (int block = 0; block < 300 || resets.load() < 20; ++block)
                meter.addFrames(loud, 480);
            done = true;
        });
        while (!done)
        {
            meter.reset();
            ++resets;
        }
        feeder.join();

        // A reset leaves nothing of what was fed before it: 1 s of the -20 dBFS sine then reads
        // exactly as on a meter that never saw the louder feeding.
        AutoGainLUFSIntegrated fresh(2, 48000);
        fresh.setOneStatePerChannel(perChannel);
        meter.reset();
        for (int block = 0; block < 100; ++block)
        {
            meter.addFrames(channels, 480);
            fresh.addFrames(channels, 480);
        }
        EXPECT_TRUE(std::isfinite(fresh.loudness()));
        EXPECT_EQ(meter.loudness(), fresh.loudness());
    }
}
