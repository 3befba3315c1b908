// The worker hands its measured chain to playback with its results. A state restore or a single
// learned gain that arrives after the worker has published and before the audio thread's next
// block replaces the results waiting for that block, but not the chain: playback continues on
// the bands the measurement left.
#include "engine_probe_support.h"
#include "eqEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

using testkit::Planar;

constexpr int kBlock = 512;

struct Played
{
    Planar out;
    const void* measuredChain = nullptr; // the chain the worker published
    const void* playingChain = nullptr;  // the chain playback used afterwards
};

// Learns from a steady two-tone until the worker has published, runs `between`, then plays 200
// blocks of the same two-tone.
Played LearnThenPlay(const std::function<void(eqEngine&)>& between)
{
    eqEngine engine;
    ToneSource source(44100, 2, {{150.0, 0.3}, {2500.0, 0.1}});
    EXPECT_GT(learnUntilAnalysisStarts(engine, source, kBlock, 3000), 0);
    EXPECT_TRUE(waitUntilLearned(engine));
    Played played;
    played.measuredChain = eqEngineProbe::pendingChain(engine);
    between(engine);
    played.out.assign(2, {});
    for (int b = 0; b < 200; ++b)
    {
        Planar& block = source.next(kBlock);
        engine.process(source.pointers(), kBlock);
        for (int c = 0; c < 2; ++c)
            played.out[c].insert(played.out[c].end(), block[c].begin(), block[c].end());
    }
    played.playingChain = eqEngineProbe::playingChain(engine);
    return played;
}

TEST(eqEngineHandover, restoreOrLearnedGainBeforeTheNextBlockKeepsTheMeasuredChain)
{
    const Played alone = LearnThenPlay([](eqEngine&) {});
    ASSERT_NE(alone.measuredChain, nullptr);
    EXPECT_EQ(alone.playingChain, alone.measuredChain);

    // Each arrival sets the values the pass learned, so the output must not change at all.
    const std::pair<std::string, std::function<void(eqEngine&)>> arrivals[] = {
        {"state restore",
         [](eqEngine& engine) {
             std::array<double, eqEngine::kBandCount> gains{}, levels{};
             for (int i = 0; i < eqEngine::kBandCount; ++i)
             {
                 gains[i] = engine.learnedGain(i);
                 levels[i] = engine.level(i);
             }
             engine.restoreState(engine.highPassFrequency(), gains, levels);
         }},
        {"single learned gain", [](eqEngine& engine) { engine.setLearnedGain(2, engine.learnedGain(2)); }},
    };
    for (const auto& [name, arrive] : arrivals)
    {
        SCOPED_TRACE(name);
        const Played played = LearnThenPlay(arrive);
        ASSERT_NE(played.measuredChain, nullptr);
        EXPECT_EQ(played.playingChain, played.measuredChain);
        EXPECT_TRUE(played.out == alone.out);
    }
}

} // namespace
