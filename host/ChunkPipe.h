#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Interleaved audio handed from one thread to another through a ring of chunks, so that reading,
// writing and metering run beside the playing thread instead of on its path. The producer fills
// a chunk and publishes it; the consumer takes chunks in order. Either side waits only when the
// ring is full (producer) or empty (consumer). Chunks keep their samples and the order of frames
// is kept exactly, so what passes through is what a single thread would have seen.
class ChunkRing
{
  public:
    struct Chunk
    {
        // Interleaved; left uninitialised, so that its pages are first touched (and zeroed by
        // the kernel) by the thread that fills it, not by the one that makes the ring.
        std::unique_ptr<double[]> samples;
        int frames = 0;
    };

    ChunkRing(int channels, int chunkFrames, int chunks) : mChannels(channels), mChunkFrames(chunkFrames)
    {
        mChunks.resize(static_cast<size_t>(chunks));
        for (Chunk& chunk : mChunks)
            chunk.samples.reset(new double[static_cast<size_t>(chunkFrames) * static_cast<size_t>(channels)]);
    }

    int Channels() const { return mChannels; }
    int ChunkFrames() const { return mChunkFrames; }

    // Producer: the chunk to fill next (frames 0), once the consumer has finished with it; nullptr
    // when the consumer has stopped taking chunks.
    Chunk* BeginFill()
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mProduced - mConsumed < mChunks.size() || mStopped; });
        if (mStopped)
            return nullptr;
        Chunk& chunk = mChunks[mProduced % mChunks.size()];
        chunk.frames = 0;
        return &chunk;
    }
    // Producer: hands the chunk from BeginFill over.
    void Publish()
    {
        Change([this] { ++mProduced; });
    }
    // Producer: no more chunks come.
    void Close()
    {
        Change([this] { mClosed = true; });
    }

    // Consumer: the next published chunk; nullptr once the ring is closed and empty, or stopped.
    Chunk* BeginTake()
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mProduced > mConsumed || mClosed || mStopped; });
        if (mProduced == mConsumed || mStopped)
            return nullptr;
        return &mChunks[mConsumed % mChunks.size()];
    }
    // Consumer: done with the chunk from BeginTake.
    void Release()
    {
        Change([this] { ++mConsumed; });
    }
    // Either side: no more chunks are taken; a waiting producer or consumer is let go.
    void Stop()
    {
        Change([this] { mStopped = true; });
    }

  private:
    // Changes the shared counts or flags, and wakes whoever waits on them.
    template <class Update> void Change(Update update)
    {
        {
            std::lock_guard lock(mMutex);
            update();
        }
        mChanged.notify_all();
    }

    const int mChannels;
    const int mChunkFrames;
    std::vector<Chunk> mChunks;
    std::mutex mMutex;
    std::condition_variable mChanged;
    uint64_t mProduced = 0, mConsumed = 0;
    bool mClosed = false, mStopped = false;
};

// The playing thread's audio goes to a thread of its own that passes each chunk to a function
// (metering, or writing a file). An exception the function throws ends the consuming; the next
// Add or Finish throws it again on the playing thread.
class ChunkSink
{
  public:
    using Consume = std::function<void(const double* interleaved, int frames)>;

    ChunkSink(int channels, Consume consume, int chunkFrames = 8192, int chunks = 4)
        : mRing(channels, chunkFrames, chunks), mConsume(std::move(consume))
    {
        mThread = std::thread([this] { Run(); });
    }
    // Unfinished (the run failed): what is still in the ring is dropped.
    ~ChunkSink()
    {
        if (mThread.joinable())
        {
            mRing.Stop();
            mThread.join();
        }
    }
    ChunkSink(const ChunkSink&) = delete;
    ChunkSink& operator=(const ChunkSink&) = delete;

    // frames of interleaved samples, copied.
    void Add(const double* in, int frames)
    {
        const int channels = mRing.Channels();
        while (frames > 0)
        {
            if (!mFilling && !(mFilling = mRing.BeginFill()))
                break; // the consumer failed: Finish reports it
            const int n = std::min(frames, mRing.ChunkFrames() - mFilling->frames);
            std::copy_n(in, static_cast<size_t>(n) * static_cast<size_t>(channels),
                        mFilling->samples.get() +
                            static_cast<size_t>(mFilling->frames) * static_cast<size_t>(channels));
            mFilling->frames += n;
            in += static_cast<size_t>(n) * static_cast<size_t>(channels);
            frames -= n;
            if (mFilling->frames == mRing.ChunkFrames())
            {
                mRing.Publish();
                mFilling = nullptr;
            }
        }
        if (mFailed.load(std::memory_order_acquire))
            Finish();
    }

    // Hands over what is left and waits until every chunk has been consumed; throws what the
    // function threw.
    void Finish()
    {
        if (mThread.joinable())
        {
            if (mFilling && mFilling->frames > 0)
                mRing.Publish();
            mFilling = nullptr;
            mRing.Close();
            mThread.join();
        }
        if (mError)
            std::rethrow_exception(mError);
    }

  private:
    void Run()
    {
        while (ChunkRing::Chunk* chunk = mRing.BeginTake())
        {
            try
            {
                mConsume(chunk->samples.get(), chunk->frames);
            }
            catch (...)
            {
                mError = std::current_exception();
                mFailed.store(true, std::memory_order_release);
                mRing.Stop();
                return;
            }
            mRing.Release();
        }
    }

    ChunkRing mRing;
    Consume mConsume;
    ChunkRing::Chunk* mFilling = nullptr; // the playing thread's
    std::exception_ptr mError;            // written before mFailed is set, read after the join
    std::atomic<bool> mFailed{false};
    std::thread mThread;
};

// Audio read ahead on a thread of its own: the function fills up to the frames asked for and
// returns how many it read (0 or less at the end), and the playing thread takes them in blocks of
// any size, exactly as if it read them itself.
class ChunkSource
{
  public:
    using Produce = std::function<int64_t(double* interleaved, int frames)>;

    ChunkSource(int channels, Produce produce, int chunkFrames = 8192, int chunks = 4)
        : mRing(channels, chunkFrames, chunks), mProduce(std::move(produce))
    {
        mThread = std::thread([this] { Run(); });
    }
    ~ChunkSource()
    {
        mRing.Stop();
        if (mThread.joinable())
            mThread.join();
    }
    ChunkSource(const ChunkSource&) = delete;
    ChunkSource& operator=(const ChunkSource&) = delete;

    // Up to frames interleaved frames into out; fewer only where the input ends. Throws what the
    // function threw, once every frame before it has been taken.
    int Read(double* out, int frames)
    {
        const int channels = mRing.Channels();
        int done = 0;
        while (done < frames)
        {
            if (!mTaking)
            {
                mTaking = mRing.BeginTake();
                mTaken = 0;
                if (!mTaking)
                {
                    // The end: where the function threw, that is thrown here, after the frames
                    // it gave before.
                    if (mError && done == 0)
                        std::rethrow_exception(mError);
                    break;
                }
            }
            const int n = std::min(frames - done, mTaking->frames - mTaken);
            std::copy_n(mTaking->samples.get() + static_cast<size_t>(mTaken) * static_cast<size_t>(channels),
                        static_cast<size_t>(n) * static_cast<size_t>(channels),
                        out + static_cast<size_t>(done) * static_cast<size_t>(channels));
            done += n;
            mTaken += n;
            if (mTaken == mTaking->frames)
            {
                mRing.Release();
                mTaking = nullptr;
            }
        }
        return done;
    }

  private:
    // Every chunk but the last is filled whole, whatever size the function's reads come in.
    void Run()
    {
        const size_t channels = static_cast<size_t>(mRing.Channels());
        bool ended = false;
        while (!ended)
        {
            ChunkRing::Chunk* chunk = mRing.BeginFill();
            if (!chunk)
                break;
            while (chunk->frames < mRing.ChunkFrames())
            {
                int64_t got = 0;
                try
                {
                    got = mProduce(chunk->samples.get() + static_cast<size_t>(chunk->frames) * channels,
                                   mRing.ChunkFrames() - chunk->frames);
                }
                catch (...)
                {
                    mError = std::current_exception(); // published by Close, below
                }
                if (got <= 0)
                {
                    ended = true;
                    break;
                }
                chunk->frames += static_cast<int>(got);
            }
            if (chunk->frames > 0)
                mRing.Publish();
        }
        mRing.Close();
    }

    ChunkRing mRing;
    Produce mProduce;
    ChunkRing::Chunk* mTaking = nullptr; // the playing thread's
    int mTaken = 0;
    std::exception_ptr mError; // written by the reading thread before it closes the ring
    std::thread mThread;
};
