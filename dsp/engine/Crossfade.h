#pragma once

#include <algorithm>
#include <array>

#include "RaisedCosine.h"

// The equal-gain crossfade between the dry signal and the equaliser's output: the raised cosine
// (RaisedCosine.h) over kSeconds, moved one step per frame towards either end, the equaliser
// running throughout.
//
// Threads. The audio thread only, or the set-up thread while no block runs; allocates nothing
// (the dry frames are kept a chunk at a time in a buffer of its own).
class Crossfade
{
  public:
    static constexpr double kSeconds = 0.01;
    static constexpr int kMaxChannels = 2;

    // Frames of the crossfade at a sample rate.
    static int framesAt(int rate) { return RaisedCosine::framesFor(kSeconds, rate); }

    explicit Crossfade(int rate) : length(framesAt(rate)) {}

    // A new sample rate keeps both ends where they are.
    void setSampleRate(int rate)
    {
        const int frames = framesAt(rate);
        if (position != kNoBlockYet)
            position = position == length ? frames : std::min(position, frames);
        length = frames;
    }
    // The first block starts at one end without a fade; later calls change nothing.
    void startAtWet()
    {
        if (position == kNoBlockYet)
            position = length;
    }
    void startAtDry()
    {
        if (position == kNoBlockYet)
            position = 0;
    }
    // The next block starts at one end without a fade again, as the first block does.
    void restart() { position = kNoBlockYet; }
    // Whether a block has played since construction or the last restart.
    bool started() const { return position != kNoBlockYet; }
    // Puts the fade at one end at once.
    void settleAt(bool wet) { position = wet ? length : 0; }
    // Whether any of the equaliser's output is heard (false before the first block).
    bool wetAudible() const { return position > 0; }
    bool atDry() const { return position == 0; }
    bool atWet() const { return position == length; }

    // Mixes the dry block with the equaliser's output while moving the fade by direction (+1
    // towards the equaliser, -1 towards dry) one step per frame; wet(chunk, n) runs the equaliser
    // in place. Returns the frames it covered, which end where the fade reaches its end or the
    // block ends.
    template <typename Wet> int mix(double* const* io, int frames, int channels, int direction, Wet&& wet)
    {
        const RaisedCosine curve(length);
        const int end = direction > 0 ? length : 0;
        int p0 = position;
        int done = 0;
        while (done < frames && p0 != end)
        {
            const int left = direction > 0 ? length - p0 : p0;
            const int n = std::min({frames - done, left, kChunkFrames});
            double* chunk[kMaxChannels];
            for (int c = 0; c < channels; ++c)
            {
                chunk[c] = io[c] + done;
                std::copy_n(chunk[c], n, dryChunk[c].data());
            }
            wet(chunk, n);
            for (int c = 0; c < channels; ++c)
            {
                const double* dry = dryChunk[c].data();
                double* y = chunk[c];
                for (int i = 0, p = p0; i < n; ++i)
                {
                    p += direction;
                    const double w = curve(p); // dry x (1 - w) + wet x w
                    y[i] = (1.0 - w) * dry[i] + w * y[i];
                }
            }
            p0 += direction * n;
            done += n;
        }
        position = p0;
        return done;
    }

  private:
    static constexpr int kNoBlockYet = -1;
    static constexpr int kChunkFrames = 256;
    // Frames faded towards the equaliser, 0 (dry) to length (fully equalised); kNoBlockYet until
    // the first block.
    int position = kNoBlockYet;
    int length = 1;
    std::array<std::array<double, kChunkFrames>, kMaxChannels> dryChunk{};
};
