// Bands built and set on several threads at once: the random offsets drawn at each build and
// the process-wide apply mutex are safe to share, and every band comes out usable.

#include "eqBand.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

TEST(BandThreads, BandsBuildAndApplyOnSeveralThreadsAtOnce)
{
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<double> peaks(kThreads, 0.0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &peaks] {
            eqBand band;
            band.setChannels(1);
            band.setEnabled(true);
            band.setType(kindBandShelf);
            for (int round = 0; round < 20; ++round)
            {
                band.setSampleRate(44100 + 100 * t);
                band.setFrequency(200 + 50 * round);
                band.setQ(0.5 + 0.01 * round);
                band.setGain(round % 2 ? 6.0 : -6.0);
                std::vector<double> x(256);
                for (size_t i = 0; i < x.size(); ++i)
                    x[i] = std::sin(0.05 * double(i));
                double* channels[1] = {x.data()};
                band.process(channels, 256);
                for (double v : x)
                    peaks[t] = std::max(peaks[t], std::isfinite(v) ? std::abs(v) : 1e9);
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (double peak : peaks)
    {
        EXPECT_GT(peak, 0.1);
        EXPECT_LT(peak, 4.0);
    }
}
