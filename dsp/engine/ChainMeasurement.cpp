#include "ChainMeasurement.h"

#include "LoudnessMeter.h"

#include <algorithm>
#include <array>
#include <limits>

// Built twice, and chosen by the processor at load time (an ifunc): with AVX encodings (three
// operands, no register copies) where it has them, the same operations in the same order either
// way. Not under a sanitiser, whose runtime is not up yet when the loader picks the build.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ALSO_BUILT_FOR_AVX __attribute__((target_clones("avx", "default")))
#else
#define ALSO_BUILT_FOR_AVX
#endif

namespace
{
using Lanes = LoudnessMeter::Lanes;
constexpr int kMaxSections = 8;

// N steady sections, left channel in lane 0 and right in lane 1, held in locals for the chunk:
// the arithmetic of Dsp::filterSeriesPair, one frame per call (which keeps each section's
// output, for the last frame of a chunk) or two.
template <int N> struct Series
{
    Series(const Dsp::Filter::SteadySection* left, const Dsp::Filter::SteadySection* right)
    {
        for (int k = 0; k < N; ++k)
        {
            const Dsp::Biquad& l = *left[k].section;
            const Dsp::Biquad& r = *right[k].section;
            a1[k] = Lanes{l.a1, r.a1};
            a2[k] = Lanes{l.a2, r.a2};
            b0[k] = Lanes{l.b0, r.b0};
            b1[k] = Lanes{l.b1, r.b1};
            b2[k] = Lanes{l.b2, r.b2};
            w1[k] = Lanes{left[k].state->w1, right[k].state->w1};
            w2[k] = Lanes{left[k].state->w2, right[k].state->w2};
            offset[k] = Lanes{*left[k].offset, *right[k].offset};
            y[k] = Lanes{0.0, 0.0};
        }
    }

    Lanes operator()(Lanes x)
    {
        for (int k = 0; k < N; ++k)
        {
            // w = x - a1 w1 - a2 w2 + offset; y = b0 w + b1 w1 + b2 w2 (left to right).
            offset[k] = -offset[k];
            const Lanes w = x - a1[k] * w1[k] - a2[k] * w2[k] + offset[k];
            y[k] = b0[k] * w + b1[k] * w1[k] + b2[k] * w2[k];
            w2[k] = w1[k];
            w1[k] = w;
            x = y[k];
        }
        return x;
    }

    // Two frames in order, as two calls would filter them, without storing each one's output: the
    // offset alternates, so the first frame adds its negation and the second the offset itself.
    void pair(Lanes& x0, Lanes& x1)
    {
        for (int k = 0; k < N; ++k)
        {
            const Lanes first = -offset[k];
            const Lanes w = x0 - a1[k] * w1[k] - a2[k] * w2[k] + first;
            x0 = b0[k] * w + b1[k] * w1[k] + b2[k] * w2[k];
            const Lanes v = x1 - a1[k] * w - a2[k] * w1[k] + offset[k];
            x1 = b0[k] * v + b1[k] * w + b2[k] * w1[k];
            w2[k] = w;
            w1[k] = v;
        }
    }

    // The sections' state back, and each one's output for the chunk's last frame.
    void store(const Dsp::Filter::SteadySection* left, const Dsp::Filter::SteadySection* right, double (*last)[2]) const
    {
        for (int k = 0; k < N; ++k)
        {
            left[k].state->w1 = w1[k][0];
            right[k].state->w1 = w1[k][1];
            left[k].state->w2 = w2[k][0];
            right[k].state->w2 = w2[k][1];
            *left[k].offset = offset[k][0];
            *right[k].offset = offset[k][1];
            last[k][0] = y[k][0];
            last[k][1] = y[k][1];
        }
    }

    Lanes a1[N], a2[N], b0[N], b1[N], b2[N], w1[N], w2[N], offset[N], y[N];
};

template <int N>
ALSO_BUILT_FOR_AVX void meterThrough(LoudnessMeter& meter, const Dsp::Filter::SteadySection* left,
                                     const Dsp::Filter::SteadySection* right, const double* a, const double* b,
                                     int frames, double (*last)[2])
{
    Series<N> series(left, right);
    meter.addStereo(a, b, frames, series);
    series.store(left, right, last);
}

// The joined sections and the meter over one stereo chunk.
void meterThroughSeries(LoudnessMeter& meter, const Dsp::Filter::SteadySection* left,
                        const Dsp::Filter::SteadySection* right, int count, const double* a, const double* b,
                        int frames, double (*last)[2])
{
    if (count == 0)
    {
        const auto same = [](Lanes x) { return x; };
        return meter.addStereo(a, b, frames, same);
    }
    switch (count)
    {
    case 1:
        meterThrough<1>(meter, left, right, a, b, frames, last);
        break;
    case 2:
        meterThrough<2>(meter, left, right, a, b, frames, last);
        break;
    case 3:
        meterThrough<3>(meter, left, right, a, b, frames, last);
        break;
    case 4:
        meterThrough<4>(meter, left, right, a, b, frames, last);
        break;
    case 5:
        meterThrough<5>(meter, left, right, a, b, frames, last);
        break;
    case 6:
        meterThrough<6>(meter, left, right, a, b, frames, last);
        break;
    case 7:
        meterThrough<7>(meter, left, right, a, b, frames, last);
        break;
    default:
        meterThrough<8>(meter, left, right, a, b, frames, last);
        break;
    }
}
} // namespace

ChainMeasurement::ChainMeasurement(int channels, int frames)
    : buffer(static_cast<std::size_t>(std::max(channels, 1)) * static_cast<std::size_t>(std::max(frames, 1))),
      channelCount(std::max(channels, 1)), chunkFrames(std::max(frames, 1))
{}

double ChainMeasurement::measure(const Recording& recording, int sampleRate, std::span<eqBand* const> bands,
                                 const std::atomic<bool>& stop)
{
    const int channels = std::min(recording.channels(), channelCount);
    LoudnessMeter meter(channels, sampleRate, LoudnessMeter::blocksFor(recording.frames(), sampleRate) + 1);
    std::array<double*, LoudnessMeter::kMaxChannels> io{};
    for (int c = 0; c < channels && c < LoudnessMeter::kMaxChannels; ++c)
        io[c] = buffer.data() + static_cast<std::size_t>(c) * chunkFrames;

    for (std::size_t chunk = 0; chunk < recording.chunkCount() && !stop.load(); ++chunk)
    {
        const int frames = std::min(recording.framesIn(chunk), chunkFrames);
        if (channels == 2 && bands.size() <= kMaxSections)
        {
            Dsp::Filter::SteadySection left[kMaxSections], right[kMaxSections];
            eqBand* joined[kMaxSections];
            int count = 0;
            bool steady = true;
            for (eqBand* band : bands)
            {
                const eqBand::SeriesRole role = band->joinSeries(left[count], right[count]);
                if (role == eqBand::SeriesRole::Join)
                    joined[count++] = band;
                steady = steady && role != eqBand::SeriesRole::Refuse;
            }
            if (steady)
            {
                double last[kMaxSections][2];
                meterThroughSeries(meter, left, right, count, recording.channelData(chunk, 0),
                                   recording.channelData(chunk, 1), frames, last);
                for (int k = 0; k < count; ++k)
                    joined[k]->endSeriesBlock(last[k], frames);
                continue;
            }
        }
        // Changes a band applied while joining are not applied again by its process().
        for (int c = 0; c < channels; ++c)
            std::copy_n(recording.channelData(chunk, c), frames, io[c]);
        for (eqBand* band : bands)
            band->process(io.data(), frames);
        meter.addFrames(io.data(), frames);
    }
    return meter.isIntact() ? meter.integrated() : std::numeric_limits<double>::quiet_NaN();
}
