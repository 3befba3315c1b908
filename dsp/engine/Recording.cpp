/*
 * Records multichannel audio into fixed-size chunks that form a ring, so the newest audio replaces
 * the oldest once the byte bound is reached. prepare() reserves one anonymous mapping for the
 * whole bound and touches the first chunks; append() fills the newest chunk, and openChunk()
 * either takes the next chunk or recycles the oldest. While appending, askForPagesAhead() hands
 * the next range of the mapping to a PagePopulator. Its run() on another thread commits those
 * pages, using the begin/bytes pair that request() publishes.
 */
#include "Recording.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>
#include <utility>

void PagePopulator::request(void* from, std::size_t length)
{
    // begin is stored relaxed before the release store of bytes, so a run() that acquires a
    // non-zero length also sees this begin.
    begin.store(static_cast<char*>(from), std::memory_order_relaxed);
    bytes.store(length, std::memory_order_release);
}

bool PagePopulator::run()
{
    // Exchanging with 0 consumes the request: a second run() with no new request sees 0 and
    // returns false.
    const std::size_t length = bytes.exchange(0, std::memory_order_acquire);
    char* from = begin.load(std::memory_order_relaxed);
    if (length == 0 || from == nullptr)
        return false;
    // A torn pair (a new request between the two loads) names memory of one mapping or none.
    madvise(from, length, MADV_POPULATE_WRITE);
    return true;
}

Recording::~Recording() { release(); }

void Recording::start(int channelsToRecord, std::size_t maxBytes)
{
    // Example: stereo gives 8192 / 2 = 4096 frames per chunk; three channels give 2730, leaving 2
    // samples of each chunk unused.
    channelCount = std::max(1, channelsToRecord);
    framesPerChunk = std::max(1, kChunkSamples / channelCount);
    // kChunkBytes is 8192 * 8 = 65536, so a 1 MiB bound gives 16 chunks.
    maxChunks = std::max<std::size_t>(1, maxBytes / kChunkBytes);
    // A reserved region cannot grow, so the bound is capped at the chunks it holds.
    if (region != nullptr)
        maxChunks = std::min(maxChunks, regionChunks);

    // Only the counters are reset; chunk pointers and the region stay for reuse.
    usedChunks = 0;
    oldest = 0;
    lastChunkFill = 0;
    totalFrames = 0;
}

void Recording::freeChunks()
{
    // With a region, every chunk points into it, so one munmap frees them all and no chunk is
    // deleted on its own.
    if (region != nullptr)
        munmap(region, regionChunks * kChunkBytes);
    else
        for (double* chunk : chunks)
            delete[] chunk;
    // The entries in chunks no longer point to memory after this; release() clears the table right
    // after.
    region = nullptr;
    regionChunks = 0;
    populatedChunks = 0;
}

void Recording::release()
{
    freeChunks();
    chunks.clear();
    chunks.shrink_to_fit();
    usedChunks = 0;
    oldest = 0;
    lastChunkFill = 0;
    totalFrames = 0;
}

void Recording::prepare(int channelsToRecord, std::size_t maxBytes, int frames)
{
    start(channelsToRecord, maxBytes);
    // Reserving the bound lets openChunk's push_back, up to maxChunks, run without reallocating.
    chunks.reserve(maxChunks);
    // The region is only reserved while nothing exists yet: a recording that already holds heap
    // chunks keeps allocating them.
    if (region == nullptr && chunks.empty())
    {
        // Address space only: MAP_NORESERVE commits nothing, and small pages keep a first write cheap.
        void* space = mmap(nullptr, maxChunks * kChunkBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // On failure region stays null, and chunks come from new[] instead.
        if (space != MAP_FAILED)
        {
            madvise(space, maxChunks * kChunkBytes, MADV_NOHUGEPAGE);
            region = static_cast<double*>(space);
            regionChunks = maxChunks;
        }
    }
    // This is ceil(frames / framesPerChunk), at least 1 and capped at the bound. Example: 10000
    // stereo frames give 9999 / 4096 + 1 = 3, and 0 frames give 1.
    const std::size_t wanted =
        std::min(maxChunks, static_cast<std::size_t>(std::max(frames, 1) - 1) / framesPerChunk + 1);
    while (chunks.size() < wanted)
    {
        if (region != nullptr)
        {
            double* chunk = region + chunks.size() * kChunkSamples;
            std::fill_n(chunk, kChunkSamples, 0.0); // its pages are touched here
            chunks.push_back(chunk);
            // Marks the touched prefix, so askForPagesAhead() asks only for the chunks after it.
            populatedChunks = chunks.size();
        }
        else
            chunks.push_back(new double[kChunkSamples]()); // zeroed: its pages are touched here
    }
}

void Recording::swap(Recording& other) noexcept
{
    chunks.swap(other.chunks);
    std::swap(region, other.region);
    std::swap(regionChunks, other.regionChunks);
    std::swap(populatedChunks, other.populatedChunks);
    std::swap(usedChunks, other.usedChunks);
    std::swap(oldest, other.oldest);
    std::swap(maxChunks, other.maxChunks);
    std::swap(channelCount, other.channelCount);
    std::swap(framesPerChunk, other.framesPerChunk);
    std::swap(lastChunkFill, other.lastChunkFill);
    std::swap(totalFrames, other.totalFrames);
}

// Only the newest chunk can be partly filled.
int Recording::framesIn(std::size_t chunk) const { return chunk + 1 == usedChunks ? lastChunkFill : framesPerChunk; }

bool Recording::openChunk()
{
    // Advancing oldest makes the old oldest slot the newest. Example: with 4 used chunks and
    // oldest 0, oldest becomes 1 and slot(3) = (1 + 3) % 4 = 0.
    if (usedChunks == maxChunks)
    {
        // Full: the oldest chunk becomes the newest.
        oldest = (oldest + 1) % usedChunks;
        // The recycled chunk was full, since a chunk is opened only when the last one is full.
        totalFrames -= framesPerChunk;
        lastChunkFill = 0;
        return true;
    }
    // When usedChunks is below chunks.size(), a kept chunk is reused and neither branch runs.
    if (usedChunks == chunks.size() && region != nullptr)
        chunks.push_back(region + chunks.size() * kChunkSamples); // within the capacity reserved for the bound
    else if (usedChunks == chunks.size())
    {
        // nothrow makes a failed allocation return false instead of throwing.
        double* chunk = new (std::nothrow) double[kChunkSamples];
        if (chunk == nullptr)
            return false;
        // push_back can still throw when the table must grow; the chunk is then deleted so it does
        // not leak.
        try
        {
            chunks.push_back(chunk);
        }
        catch (const std::bad_alloc&)
        {
            delete[] chunk;
            return false;
        }
    }
    ++usedChunks;
    lastChunkFill = 0;
    askForPagesAhead();
    return true;
}

void Recording::askForPagesAhead()
{
    // Half the chunks asked for ahead used (the first chunk opened uses the prepared ones): the
    // next ones are asked for, while the writes go to chunks already committed.
    if (region == nullptr || populator == nullptr || usedChunks + kChunksAhead / 2 < populatedChunks ||
        populatedChunks >= regionChunks)
        return;
    // Example: after prepare touched 3 chunks, the first opened chunk asks for chunks 3 to 65. The
    // next request waits until usedChunks + 32 reaches 65, at 33 used, and then asks for 65 to 97.
    const std::size_t from = std::max(populatedChunks, usedChunks);
    const std::size_t to = std::min(regionChunks, usedChunks + kChunksAhead);
    if (from >= to)
        return;
    populator->request(region + from * kChunkSamples, (to - from) * kChunkBytes);
    populatedChunks = to;
    // Seen once by takePopulateRequest(), which then clears it.
    populateAsked = true;
}

bool Recording::append(const double* const* source, int frames)
{
    int done = 0;
    while (done < frames)
    {
        // If opening fails, the frames copied earlier in this block stay recorded.
        if ((usedChunks == 0 || lastChunkFill == framesPerChunk) && !openChunk())
            return false;
        // Splits the block at chunk boundaries: n is what still fits in the newest chunk.
        const int n = std::min(frames - done, framesPerChunk - lastChunkFill);
        double* chunk = chunks[slot(usedChunks - 1)];
        for (int c = 0; c < channelCount; ++c)
            std::copy_n(source[c] + done, n, chunk + c * framesPerChunk + lastChunkFill);
        lastChunkFill += n;
        totalFrames += n;
        done += n;
    }
    return true;
}
