#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Commits memory pages ahead of a thread that will write them, from another thread, so that the
// writer's first write faults no page. The writer asks for a range (lock-free, no system call);
// a helper thread commits it with MADV_POPULATE_WRITE, which leaves what the pages hold as it is:
// a range asked for once its mapping has gone costs an error code and nothing else.
class PagePopulator
{
  public:
    // The writer's thread: replaces the range waiting to be committed.
    void request(void* begin, std::size_t bytes);
    // The helper thread: commits the range asked for last, if any; false when none was waiting.
    bool run();

  private:
    std::atomic<char*> begin{nullptr};
    std::atomic<std::size_t> bytes{0};
};

// The audio of one learning pass, one run of doubles per channel, kept in chunks of a fixed
// size so that growing it never moves what is already recorded: each appended block costs at
// most one chunk allocation, whatever the length so far.
//
// It holds at most a given number of bytes of samples, whatever the rate and channel count: once
// full, the oldest chunk is dropped and its memory reused, so the recording keeps the most
// recent audio. Chunk memory is kept for reuse
// when a new pass starts; only release() and destruction free it.
//
// A prepared recording reserves address space for its whole bound at once (no memory is committed
// until a page is first written) and takes its chunks from it, so that appending never calls the
// allocator; only one that could not reserve it, or was never prepared, allocates chunks as it grows.
//
// Not thread-safe: one thread at a time (the engine hands it from the audio thread to the
// analysis worker).
class Recording
{
  public:
    // Samples per chunk, over all channels: 64 KiB of doubles, small enough to come from the
    // heap rather than a fresh mapping.
    static constexpr int kChunkSamples = 1 << 13;

    Recording() = default;
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Empties the recording for a new pass of the given channel count (at least 1), holding at
    // most maxBytes of chunks (at least one chunk). Allocated chunks are kept for reuse.
    void start(int channels, std::size_t maxBytes);
    // Empties the recording and frees every chunk.
    void release();
    // start(), then reserves the chunk table and the address space for the bound and touches the
    // chunks for the first `frames` frames, so that appending calls no allocator and the first
    // frames fault no page (not the audio thread; throws std::bad_alloc, leaving what it had made).
    void prepare(int channels, std::size_t maxBytes, int frames);
    // Exchanges two recordings, chunks and all, without allocating (each keeps its populator).
    void swap(Recording& other) noexcept;
    // A prepared recording then asks it to commit the pages of the next chunks (kChunksAhead) before
    // appending reaches them; set while no other thread uses either.
    void setPopulator(PagePopulator* helper) { populator = helper; }
    // True once since an append asked the populator for pages: its helper thread should run it.
    bool takePopulateRequest() { return std::exchange(populateAsked, false); }
    static constexpr std::size_t kChunksAhead = 64;

    // Appends frames of each channel. Prepared, it allocates nothing (a chunk's first pages are
    // committed as they are written); otherwise it allocates a chunk when the last one is full. If
    // memory cannot be had, the rest of the block is dropped and false returned.
    bool append(const double* const* channels, int frames);

    int channels() const { return channelCount; }
    int64_t frames() const { return totalFrames; }
    // The most frames the bound lets it keep.
    int64_t maxFrames() const { return static_cast<int64_t>(maxChunks) * framesPerChunk; }
    // Frames per full chunk for the current channel count.
    int chunkFrames() const { return framesPerChunk; }
    std::size_t chunkCount() const { return usedChunks; }
    // Recorded frames in chunk i: chunkFrames() for all chunks but the last.
    int framesIn(std::size_t chunk) const;
    // The samples of one channel in chunk i (0 is the oldest).
    double* channelData(std::size_t chunk, int channel) { return chunks[slot(chunk)] + channel * framesPerChunk; }
    const double* channelData(std::size_t chunk, int channel) const
    {
        return chunks[slot(chunk)] + channel * framesPerChunk;
    }
    // Inspection: the start of the address space a prepared recording reserved (null when none);
    // chunk i of a recording that has not wrapped lies kChunkSamples * i doubles after it.
    const double* reservedSpace() const { return region; }
    // Bytes held by allocated chunks (used or kept for reuse).
    std::size_t allocatedBytes() const { return chunks.size() * kChunkBytes; }
    static constexpr std::size_t kChunkBytes = kChunkSamples * sizeof(double);

  private:
    // Makes room for one more chunk at the end; false when memory cannot be had.
    bool openChunk();
    // A prepared recording: asks its populator for the pages of the chunks ahead of the one opened.
    void askForPagesAhead();
    // Position in chunks of the i-th oldest chunk: the first usedChunks form a ring from oldest.
    std::size_t slot(std::size_t i) const { return (oldest + i) % usedChunks; }

    // Frees the chunks: unmaps the reserved space, or deletes chunks allocated one by one.
    void freeChunks();

    std::vector<double*> chunks; // owned; the first usedChunks hold the recording
    // The reserved address space of a prepared recording, regionChunks chunks long; chunks then
    // point into it, in order.
    double* region = nullptr;
    std::size_t regionChunks = 0;
    std::size_t populatedChunks = 0; // of the region, committed or asked for
    PagePopulator* populator = nullptr;
    bool populateAsked = false;
    std::size_t usedChunks = 0;
    std::size_t oldest = 0;
    std::size_t maxChunks = 1;
    int channelCount = 1;
    int framesPerChunk = kChunkSamples;
    int lastChunkFill = 0; // frames in the last used chunk
    int64_t totalFrames = 0;
};
