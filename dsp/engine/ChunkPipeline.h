#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

// Runs numbered chunks of audio through stages in order, each stage on a thread of its own (the
// first on the calling thread), so that stage s works on chunk j while stage s + 1 works on an
// earlier chunk. Every stage sees every chunk, in order, and a chunk is in one stage at a time:
// the results are those of one thread running every stage on each chunk in turn. Worker threads
// only: it starts threads and allocates.
class ChunkPipeline
{
  public:
    struct Slot
    {
        std::vector<double> samples;   // channel after channel, framesPerChunk each
        std::vector<double*> channels; // into samples
        int frames = 0;                // set by the first stage
    };
    using Stage = std::function<void(Slot& slot, std::size_t chunk)>;

    ChunkPipeline(int channels, int framesPerChunk);

    // Chunks 0 .. count - 1 through the stages. Ends early, with the chunks it has, once stop is
    // set; a stage that throws ends it too, and run throws that again once every stage has ended.
    void run(std::size_t count, const std::vector<Stage>& stages, const std::atomic<bool>& stop);

  private:
    std::vector<Slot> slots;
    int channelCount;
    int framesPerChunk;
};
