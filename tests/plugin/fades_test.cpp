// The product's two fades on their one curve: the engine's crossfade (the hand-over, a band's
// switch-in) and the format's bypass fade, each weight held to the closed form
// w = (1 - cos(pi t / T)) / 2, T = round(10 ms x rate), across sample rates, block splits, a
// reversal mid-fade and a new rate mid-fade.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "BypassFade.h"
#include "Crossfade.h"

namespace
{

// The weight the closed form gives t frames into a fade of T frames.
double ClosedForm(int t, int T) { return 0.5 - 0.5 * std::cos(std::numbers::pi * t / T); }

int FramesAt(double rate) { return static_cast<int>(std::lround(0.01 * rate)); }

enum class Path
{
    Straight, // from one end to the other and on past it
    Reversal, // turned back a third of the way in
    NewRate,  // a new sample rate at the first block boundary past half the fade
};

// Where a fade should be, frame by frame: the position t moves one frame towards the side asked
// for, within 0..T; the weight of a frame is that of the position it reaches.
struct Expected
{
    int t = 0;
    int T;
};

// Runs one fade through `frames` frames in blocks of `split`, moving towards the far side and
// (Reversal) back from frame `turn`; a new rate (NewRate) takes effect at block boundary `change`.
// play(at, n) plays the block of n frames from frame `at` and returns the weight of each frame (a
// negative one for a frame the fade hands back as past its end); newRate(e) gives the fade the new
// rate and moves e to where the fade should then be.
template <class Play, class NewRate>
void RunPath(Path path, int frames, int split, int turn, int change, Expected& e, Play&& play, NewRate&& newRate)
{
    for (int at = 0; at < frames; at += split)
    {
        const int n = std::min(split, frames - at);
        if (path == Path::NewRate && at == change)
            newRate(e);
        const std::vector<double> got = play(at, n);
        ASSERT_EQ(static_cast<int>(got.size()), n);
        for (int i = 0; i < n; ++i)
        {
            const bool back = path == Path::Reversal && at + i >= turn;
            e.t = back ? std::max(e.t - 1, 0) : std::min(e.t + 1, e.T);
            if (got[i] < 0.)
            {
                // The crossfade hands back the frames past its end: the fade must have ended there.
                ASSERT_EQ(e.t, back ? 0 : e.T) << "frame " << at + i << " of the block at " << at;
                continue;
            }
            ASSERT_NEAR(got[i], ClosedForm(e.t, e.T), 1e-15) << "frame " << at + i << ", t " << e.t << " of " << e.T;
        }
    }
}

TEST(Fades, FollowTheRaisedCosineThroughSplitsReversalsAndNewRates)
{
    const struct
    {
        int rate, newRate;
    } rates[] = {{8000, 96000},  {11025, 8000},  {22050, 88200},  {44100, 768000},
                 {48000, 44100}, {96000, 48000}, {192000, 11025}, {768000, 192000}};
    const int splits[] = {1, 3, 64, 255, 256, 257, 1000, 4096};
    for (const auto& r : rates)
        for (const int split : splits)
            for (const Path path : {Path::Straight, Path::Reversal, Path::NewRate})
            {
                SCOPED_TRACE(testing::Message() << r.rate << " Hz, blocks of " << split << ", path "
                                                << static_cast<int>(path) << " (new rate " << r.newRate << ")");
                const int T = FramesAt(r.rate);
                const int turn = T / 3 + 1;
                const int change = (T / 2 + split - 1) / split * split;
                const int frames = std::max(change, turn) + 2 * std::max(T, FramesAt(r.newRate)) + 7;

                // The crossfade, dry (0) to the equaliser's output (1), weights read from the mix.
                {
                    SCOPED_TRACE("crossfade");
                    Crossfade fade(r.rate);
                    fade.startAtDry();
                    Expected e{0, T};
                    std::vector<double> buffer;
                    RunPath(
                        path, frames, split, turn, change, e,
                        [&](int at, int n) {
                            buffer.assign(static_cast<size_t>(n), 0.0);
                            double* io[] = {buffer.data()};
                            std::vector<double> got(static_cast<size_t>(n), -1.0);
                            // A block in the part that goes back starts there: one direction a call.
                            const int splitAt = path == Path::Reversal && at < turn && turn < at + n ? turn - at : n;
                            for (const auto& [from, to] : {std::pair{0, splitAt}, std::pair{splitAt, n}})
                            {
                                if (from == to)
                                    continue;
                                const int direction = path == Path::Reversal && at + from >= turn ? -1 : +1;
                                double* part[] = {io[0] + from};
                                const int covered =
                                    fade.mix(part, to - from, 1, direction,
                                             [](double* const* chunk, int m) { std::fill_n(chunk[0], m, 1.0); });
                                std::copy_n(buffer.begin() + from, covered, got.begin() + from);
                            }
                            return got;
                        },
                        [&](Expected& x) {
                            fade.setSampleRate(r.newRate);
                            const int T2 = FramesAt(r.newRate);
                            x.t = x.t == x.T ? T2 : std::min(x.t, T2);
                            x.T = T2;
                        });
                }

                // The bypass fade, the plug-in's output (0) to its input (1), weights read from the mix.
                {
                    SCOPED_TRACE("bypass fade");
                    iplug::BypassFade fade;
                    fade.SetSampleRate(r.rate);
                    Expected e{0, T};
                    bool on = false;
                    RunPath(
                        path, frames, split, turn, change, e,
                        [&](int at, int n) {
                            std::vector<iplug::BypassFade::Switch> switches{{0, on}};
                            if (at == 0)
                                switches.push_back({0, on = true});
                            if (path == Path::Reversal && turn >= at && turn < at + n)
                                switches.push_back({turn - at, on = false});
                            std::vector<double> output(static_cast<size_t>(n), 0.0), input(static_cast<size_t>(n), 1.0);
                            const double* inputs[] = {input.data()};
                            double* outputs[] = {output.data()};
                            const int nSwitches = static_cast<int>(switches.size());
                            if (fade.BeginBlock(switches.data(), nSwitches))
                                fade.Mix(switches.data(), nSwitches, inputs, outputs, 1, n);
                            return output;
                        },
                        [&](Expected& x) {
                            // A new set-up starts the next block at its bypass, with no fade.
                            fade.SetSampleRate(r.newRate);
                            x.T = FramesAt(r.newRate);
                            x.t = on ? x.T : 0;
                        });
                }
                if (HasFatalFailure())
                    return;
            }
}

} // namespace
