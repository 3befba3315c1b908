#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// Gated integrated loudness (ITU-R BS.1770-4, EBU R128) of everything fed since the last
// restart: K-weighting, mean square over 400 ms blocks every 100 ms, an absolute gate at
// -70 LUFS and a relative gate 10 LU below the mean of the blocks above it.
//
// Each channel's mean square is kept as running sums of 100 ms sub-blocks, so a step costs the
// same whatever the block length; the energies of the blocks above the absolute gate go to a
// store made at construction, so feeding, reading and restarting never allocate. A store that
// fills up stops the measurement: the meter is then no longer intact, and its reading stays where
// it was.
//
// Threads: one thread at a time (the learning meter on the audio thread, a band meter on the
// analysis worker). Only the constructor allocates.
class LoudnessMeter
{
  public:
    static constexpr int kMaxChannels = 8;

    // Allocates the block store for maxBlocks gating blocks (throws std::bad_alloc). Channels
    // beyond kMaxChannels are not measured; a rate below 16 Hz or no channel measures nothing.
    LoudnessMeter(int channels, int sampleRate, std::size_t maxBlocks);

    // Throws away everything measured; allocates nothing.
    void restart();
    // Makes room for maxBlocks gating blocks in all, keeping those stored; a meter that had found
    // its store full stays not intact. Allocates (throws std::bad_alloc): never on the audio thread.
    void reserve(std::size_t maxBlocks);
    // Feeds frames of the channels (non-interleaved); allocates nothing.
    void addFrames(const double* const* channels, int frames);
    // Two lanes of doubles: left and right of one frame.
    using Lanes = double __attribute__((vector_size(16)));
    // Two channels: each frame's lanes first go through pre (Lanes(Lanes), called once per frame
    // in order, or pre.pair(Lanes&, Lanes&) on two frames in order where it has one), then through
    // the meter, both channels at once; the same readings as addFrames of pre's output. The
    // caller's filters and the K-weighting overlap in one loop.
    template <class Pre>
    [[gnu::always_inline]] inline void addStereo(const double* left, const double* right, int frames, Pre& pre);
    // Integrated loudness in LUFS: minus infinity before any block passes the gates.
    double integrated() const;

    // Gating blocks completed: the first after 400 ms, then one per 100 ms.
    uint64_t blocksCompleted() const { return blocksDone; }
    // False once a block found the store full.
    bool isIntact() const { return intact; }
    std::size_t capacity() const { return storeCapacity; }
    // Gating blocks for a number of frames at a rate; with one more, a store this large never fills.
    static std::size_t blocksFor(int64_t frames, int sampleRate);
    // Frames of a 100 ms step at a rate, rounded to the nearest frame.
    static int stepFrames(int sampleRate) { return (sampleRate + 5) / 10; }

  private:
    void addChannel(int c, const double* x, int n);
    // A state that has decayed below the normal range is silence: no denormal arithmetic.
    void flushDenormals(int c);
    // Ends a 100 ms sub-block: the block of the last four is gated and stored once there are four.
    void endSubBlock();

    // K-weighting: the high shelf and the high-pass of BS.1770 as one fourth-order section.
    std::array<double, 5> b{};
    std::array<double, 5> a{};
    std::array<std::array<double, 5>, kMaxChannels> state{};
    std::array<double, kMaxChannels> weight{};
    // Sums of squares per channel: the sub-block being filled and the last three ended.
    std::array<double, kMaxChannels> partial{};
    std::array<std::array<double, 3>, kMaxChannels> ended{};
    int channelCount = 0;
    int step = 0;   // frames per sub-block; 0 when nothing is measured
    int filled = 0; // frames in the sub-block being filled
    uint64_t subBlocksDone = 0;
    uint64_t blocksDone = 0;
    // Energies of the blocks above the absolute gate, in order, and their running sum.
    std::unique_ptr<double[]> store;
    std::size_t storeCapacity = 0;
    std::size_t stored = 0;
    double storedSum = 0.0;
    bool intact = true;
};

template <class Pre> inline void LoudnessMeter::addStereo(const double* left, const double* right, int frames, Pre& pre)
{
    if (step == 0 || !intact)
    {
        // Nothing measured; pre still sees every frame.
        for (int i = 0; i < frames; ++i)
            pre(Lanes{left[i], right[i]});
        return;
    }
    const Lanes b0{b[0], b[0]}, b1{b[1], b[1]}, b2{b[2], b[2]}, b3{b[3], b[3]}, b4{b[4], b[4]};
    const Lanes a1{a[1], a[1]}, a2{a[2], a[2]}, a3{a[3], a[3]}, a4{a[4], a[4]};
    Lanes v1{state[0][1], state[1][1]}, v2{state[0][2], state[1][2]}, v3{state[0][3], state[1][3]},
        v4{state[0][4], state[1][4]};
    int done = 0;
    while (done < frames)
    {
        const int n = std::min(frames - done, step - filled);
        Lanes sum{partial[0], partial[1]};
        const int end = done + n;
        int i = done;
        // Two frames a step where pre takes pairs (never the call's last frame, which pre sees alone).
        if constexpr (requires(Lanes x) { pre.pair(x, x); })
            for (const int pairsEnd = end == frames ? end - 1 : end; i + 2 <= pairsEnd; i += 2)
            {
                Lanes x0{left[i], right[i]}, x1{left[i + 1], right[i + 1]};
                pre.pair(x0, x1);
                const Lanes u0 = x0 - a1 * v1 - a2 * v2 - a3 * v3 - a4 * v4;
                const Lanes y0 = b0 * u0 + b1 * v1 + b2 * v2 + b3 * v3 + b4 * v4;
                const Lanes u1 = x1 - a1 * u0 - a2 * v1 - a3 * v2 - a4 * v3;
                const Lanes y1 = b0 * u1 + b1 * u0 + b2 * v1 + b3 * v2 + b4 * v3;
                v4 = v2;
                v3 = v1;
                v2 = u0;
                v1 = u1;
                sum += y0 * y0;
                sum += y1 * y1;
            }
        for (; i < end; ++i)
        {
            // As addFrames, lane by lane.
            const Lanes x = pre(Lanes{left[i], right[i]});
            const Lanes v0 = x - a1 * v1 - a2 * v2 - a3 * v3 - a4 * v4;
            const Lanes y = b0 * v0 + b1 * v1 + b2 * v2 + b3 * v3 + b4 * v4;
            v4 = v3;
            v3 = v2;
            v2 = v1;
            v1 = v0;
            sum += y * y;
        }
        partial[0] = sum[0];
        partial[1] = sum[1];
        filled += n;
        done += n;
        if (filled == step)
        {
            endSubBlock();
            if (!intact)
                break;
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        state[c] = {0.0, v1[c], v2[c], v3[c], v4[c]};
        flushDenormals(c);
    }
    if (!intact)
        for (int i = done; i < frames; ++i)
            pre(Lanes{left[i], right[i]});
}
