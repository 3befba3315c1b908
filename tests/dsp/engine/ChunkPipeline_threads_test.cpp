// The staged run of the band measurement: each stage sees every chunk once and in order, a
// chunk's samples pass from stage to stage intact, and a stop or a failing stage ends the run
// without leaving a stage waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "ChunkPipeline.h"

namespace
{

// Stage 0 writes chunk j's samples, later stages add 1 to each; the last stage keeps what it got.
struct Recorder
{
    std::vector<std::vector<std::size_t>> seen; // per stage, the chunks in the order it saw them
    std::vector<double> out;                    // the last stage's samples, chunk after chunk

    std::vector<ChunkPipeline::Stage> stages(std::size_t count)
    {
        seen.assign(count, {});
        std::vector<ChunkPipeline::Stage> list;
        for (std::size_t s = 0; s < count; ++s)
            list.push_back([this, s, count](ChunkPipeline::Slot& slot, std::size_t chunk) {
                seen[s].push_back(chunk);
                if (s == 0)
                {
                    slot.frames = static_cast<int>(chunk % 5) + 1; // chunks of different lengths
                    for (double* channel : slot.channels)
                        for (int i = 0; i < slot.frames; ++i)
                            channel[i] = 1000.0 * static_cast<double>(chunk) + i + (channel - slot.channels[0]);
                }
                else
                    for (double* channel : slot.channels)
                        for (int i = 0; i < slot.frames; ++i)
                            channel[i] += 1.0;
                if (s + 1 == count)
                    for (double* channel : slot.channels)
                        out.insert(out.end(), channel, channel + slot.frames);
            });
        return list;
    }
};

TEST(ChunkPipeline, EveryStageSeesEveryChunkInOrderAsOneThreadWould)
{
    struct Case
    {
        std::size_t stages, chunks;
    };
    for (const Case c : {Case{1, 7}, Case{2, 1}, Case{3, 50}, Case{4, 9}, Case{3, 0}})
    {
        SCOPED_TRACE(testing::Message() << c.stages << " stages, " << c.chunks << " chunks");
        std::atomic<bool> stop{false};
        Recorder staged, alone;
        ChunkPipeline pipeline(2, 8);
        pipeline.run(c.chunks, staged.stages(c.stages), stop);
        // The reference: one thread, every stage on each chunk in turn, in one slot.
        ChunkPipeline single(2, 8);
        const auto stages = alone.stages(c.stages);
        for (std::size_t j = 0; j < c.chunks; ++j)
            single.run(1, {[&](ChunkPipeline::Slot& slot, std::size_t) {
                               for (const auto& stage : stages)
                                   stage(slot, j);
                           }},
                       stop);
        EXPECT_EQ(staged.out, alone.out);
        for (std::size_t s = 0; s < c.stages; ++s)
        {
            std::vector<std::size_t> inOrder(c.chunks);
            for (std::size_t j = 0; j < c.chunks; ++j)
                inOrder[j] = j;
            EXPECT_EQ(staged.seen[s], inOrder) << "stage " << s;
        }
    }
}

TEST(ChunkPipeline, AStopOrAFailingStageEndsTheRun)
{
    ChunkPipeline pipeline(1, 4);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> lastSeen{0};
    const auto count = [&](ChunkPipeline::Slot&, std::size_t chunk) { lastSeen = chunk; };
    const auto stopAt10 = [&](ChunkPipeline::Slot&, std::size_t chunk) {
        if (chunk == 10)
            stop = true;
    };
    pipeline.run(1000, {stopAt10, count, count}, stop);
    EXPECT_LT(lastSeen.load(), 20u) << "the run went on after the stop";

    stop = false;
    const auto failAt5 = [](ChunkPipeline::Slot&, std::size_t chunk) {
        if (chunk == 5)
            throw std::runtime_error("no memory");
    };
    for (int failing = 0; failing < 3; ++failing)
    {
        std::vector<ChunkPipeline::Stage> stages{count, count, count};
        stages[static_cast<std::size_t>(failing)] = failAt5;
        EXPECT_THROW(pipeline.run(1000, stages, stop), std::runtime_error) << "stage " << failing;
    }
}

} // namespace
