// A meter reset on one thread while another thread feeds it: the feeding never touches a
// state that the reset destroys (meterMutex), and the measurement goes on afterwards.

#include "AutoGain.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

TEST(LoudnessMeterThreads, ResetWhileFeedingIsSerialised)
{
    for (bool perChannel : {false, true})
    {
        AutoGainLUFSIntegrated meter(2, 48000);
        meter.setOneStatePerChannel(perChannel);
        std::vector<double> left(480), right(480);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = right[i] = 0.1 * std::sin(0.13 * double(i));
        double* channels[2] = {left.data(), right.data()};

        // The feeder goes on until the resets have really overlapped its feeding.
        std::atomic<bool> done{false};
        std::atomic<int> resets{0};
        std::thread feeder([&] {
            for (int block = 0; block < 300 || resets.load() < 20; ++block)
                meter.addFrames(channels, 480);
            done = true;
        });
        while (!done)
        {
            meter.reset();
            ++resets;
        }
        feeder.join();
        EXPECT_GE(resets.load(), 20);

        meter.reset();
        for (int block = 0; block < 100; ++block) // 1 s of a -20 dBFS sine
            meter.addFrames(channels, 480);
        EXPECT_TRUE(std::isfinite(meter.loudness())) << "per channel: " << perChannel;
    }
}
