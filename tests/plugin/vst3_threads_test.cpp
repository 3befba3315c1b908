// A host's threads at once: the audio thread processes through the VST 3 interface while the
// main thread saves and loads the project state and reads and sets parameters.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "TarvikSorvelinVST3.h"
#include "plugin_support.h"
#include "support/state_texts.h"
#include "vst3_support.h"

using namespace vst3test;

namespace
{

// Same layout as vst3test::HostState with the bypass word fixed at 0: a 4-byte little-endian
// length, the text, then four zero bytes.
std::vector<uint8_t> HostState(const std::string& text)
{
    std::vector<uint8_t> bytes;
    const auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(static_cast<uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    put(0);
    return bytes;
}

TEST(VST3Threads, StateAndParametersWhileProcessing)
{
    IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    {
        // The inner scope destroys the instance before the factory is released at the end.
        Instance instance(factory);
        RecordingHandler handler;
        instance.controller->setComponentHandler(&handler);
        ASSERT_TRUE(instance.Prepare(48000., 256, 2));

        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        bool finite = true;
        // Loops until stop is set, and runs at least 8 blocks even if stop comes early.
        std::thread audio([&] {
            const plugtest::Planar music = plugtest::Music(2, 256 * 32, 48000.);
            Block<float> block(2, 256);
            for (int n = 0; !stop.load() || n < 8; ++n)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        block.in[c][i] = static_cast<float>(music[c][(n % 32) * 256 + i]);
                ParamChanges changes;
                // Parameter 1 cycles through 0, 0.1 … 0.9, one step per block.
                changes.Set(1, (n % 10) / 10.);
                ProcessData& data = block.Data(256);
                data.inputParameterChanges = &changes;
                instance.processor->process(data);
                // finite is written only on the audio thread. It is read after join, which orders
                // the two accesses.
                for (const auto& channel : block.out)
                    for (float s : channel)
                        finite = finite && std::isfinite(s);
                blocks.fetch_add(1);
            }
        });

        const std::vector<uint8_t> fresh = HostState(testkit::kFreshStateText);
        for (int round = 0; round < 40; ++round)
        {
            MemoryStream saved;
            EXPECT_EQ(instance.component->getState(&saved), kResultOk);
            // Odd rounds reload the state just saved, and even rounds load the fresh state text.
            MemoryStream load(round % 2 ? saved.data : fresh);
            EXPECT_EQ(instance.component->setState(&load), kResultOk);
            instance.controller->setParamNormalized(2, (round % 5) / 5.);
            String128 text{};
            instance.controller->getParamStringByValue(3, instance.controller->getParamNormalized(3), text);
            // The audio thread must keep up, at round*2 blocks by this round. Round 0 passes at
            // once, and a timeout is reported as a stalled audio thread.
            if (!testkit::waitUntil([&] { return blocks.load() >= round * 2; }))
            {
                ADD_FAILURE() << "the audio thread stopped playing, round " << round;
                break;
            }
        }
        stop.store(true);
        audio.join();
        EXPECT_TRUE(finite);
        EXPECT_EQ(handler.restarts.size(), 0u); // never called back from inside setState
        // The handler lives on this scope's stack, so it is detached before it goes away.
        instance.controller->setComponentHandler(nullptr);
    }
    factory->release();
}

} // namespace
