// The recording's memory goes back when a listening pass ends, by whatever route, and is freed
// by the worker thread, never by the audio thread: only what the next pass's first blocks need
// stays, made ready.
#include "engine_probe_support.h"
#include "eqEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

namespace
{

constexpr int kRate = 48000;
constexpr int kBlock = 512;

// A stereo tone rising 0.15 dB a second from -75 dBFS: its rounded loudness changes well within
// the settling time, so a pass listens for as long as it is fed.
class RisingTone
{
  public:
    double** next()
    {
        for (int i = 0; i < kBlock; ++i, ++position)
        {
            const double t = static_cast<double>(position) / kRate;
            left[i] = std::pow(10.0, (-75.0 + 0.15 * t) / 20.0) * std::sin(2.0 * std::numbers::pi * 700.0 * t);
            right[i] = 0.8 * left[i];
        }
        return pointers;
    }

  private:
    std::vector<double> left = std::vector<double>(kBlock), right = std::vector<double>(kBlock);
    double* pointers[2] = {left.data(), right.data()};
    int64_t position = 0;
};

void onAnotherThread(const std::function<void()>& call) { std::thread(call).join(); }

TEST(eqEngineMemory, aPassThatEndsGivesItsRecordingBack)
{
    const std::array<double, eqEngine::kBandCount> gains{1, -2, 0, 3, 0, -1}, levels{-30, -31, -32, -33, -34, -35};
    const struct
    {
        const char* what;
        std::function<void(eqEngine&, RisingTone&)> endPass; // the audio thread's next block included
    } routes[] = {
        {"a reset on the audio thread", [](eqEngine& e, RisingTone&) { e.reset(); }},
        {"a state restored on another thread",
         [&](eqEngine& e, RisingTone& tone) {
             onAnotherThread([&] { e.restoreState(120.0, gains, levels); });
             e.process(tone.next(), kBlock);
         }},
        {"a learned gain set on another thread",
         [](eqEngine& e, RisingTone& tone) {
             onAnotherThread([&] { e.setLearnedGain(2, 1.5); });
             e.process(tone.next(), kBlock);
         }},
        {"a high-pass set on another thread",
         [](eqEngine& e, RisingTone& tone) {
             onAnotherThread([&] { e.setHighPass(80.0); });
             e.process(tone.next(), kBlock);
         }},
        {"a new sample rate", [](eqEngine& e, RisingTone&) { e.setSampleRate(2 * kRate); }},
    };
    const std::size_t madeReady = 2 * Recording::kChunkBytes; // the first 8192 frames
    for (const auto& route : routes)
    {
        eqEngine engine;
        engine.setSampleRate(kRate);
        RisingTone tone;
        for (int block = 0; block < 10 * kRate / kBlock; ++block) // 10 s of listening
            engine.learn(tone.next(), kBlock);
        ASSERT_TRUE(eqEngineProbe::listening(engine)) << route.what;
        const std::size_t held = eqEngineProbe::recordingBytes(engine);
        ASSERT_GT(held, std::size_t{7'000'000}) << route.what;
        // The next pass's memory, which the worker makes after the first pass took the first, is
        // ready: without it an ended pass keeps its chunks for reuse until a spare is.
        ASSERT_TRUE(testkit::waitUntil([&] { return eqEngineProbe::spareReady(engine); })) << route.what;

        // Given back on the very call (or audio block) that ends the pass.
        route.endPass(engine, tone);
        EXPECT_LE(eqEngineProbe::recordingBytes(engine), madeReady) << route.what;
        // The worker frees it before it makes the next spare ready.
        ASSERT_TRUE(testkit::waitUntil([&] { return eqEngineProbe::spareReady(engine); })) << route.what;
        EXPECT_LE(eqEngineProbe::spareBytes(engine), madeReady) << route.what;
    }
}

} // namespace
