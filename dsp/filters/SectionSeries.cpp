#include "Filter.h"

namespace Dsp
{
namespace
{

using Lanes = double __attribute__((vector_size(16)));

// N sections, coefficients and states held in locals for the block loop.
template <int N>
void runSeries(const Filter::SteadySection* left, const Filter::SteadySection* right, double* a, double* b, int n,
               double (*last)[2])
{
    Lanes a1[N], a2[N], b0[N], b1[N], b2[N], w1[N], w2[N], offset[N], y[N];
    for (int k = 0; k < N; ++k)
    {
        const Biquad& l = *left[k].section;
        const Biquad& r = *right[k].section;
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
    for (int t = 0; t < n; ++t)
    {
        Lanes x = {a[t], b[t]};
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
        a[t] = x[0];
        b[t] = x[1];
    }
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

} // namespace

void filterSeriesPair(const Filter::SteadySection* left, const Filter::SteadySection* right, int count, double* a,
                      double* b, int numSamples, double (*last)[2])
{
    constexpr int kGroup = 6;
    // Longer series run in groups, each over the whole block: a section depends only on its own
    // state and its input, so the result is the same.
    while (count > 0)
    {
        const int k = count < kGroup ? count : kGroup;
        switch (k)
        {
        case 1:
            runSeries<1>(left, right, a, b, numSamples, last);
            break;
        case 2:
            runSeries<2>(left, right, a, b, numSamples, last);
            break;
        case 3:
            runSeries<3>(left, right, a, b, numSamples, last);
            break;
        case 4:
            runSeries<4>(left, right, a, b, numSamples, last);
            break;
        case 5:
            runSeries<5>(left, right, a, b, numSamples, last);
            break;
        default:
            runSeries<kGroup>(left, right, a, b, numSamples, last);
            break;
        }
        left += k;
        right += k;
        last += k;
        count -= k;
    }
}

} // namespace Dsp
