// Dsp::filterSeriesPair: two channels through a series of steady sections in one pass.
#pragma once

#include "Filter.h"

namespace Dsp
{

// Filters channel a through left[0], left[1], ... and channel b through right[0], right[1], ...,
// sample by sample: each section with exactly the arithmetic of DirectFormII::processSample and
// its own alternating offset, so the outputs and states are bit-identical to filterBlock on
// each section in turn. Interleaving the sections lets their recurrences overlap, and the two
// channels share the lanes of a vector. last[k] receives each section's output for the block's
// final sample (left lane, right lane), for the caller's check of non-finite state.
void filterSeriesPair(const Filter::SteadySection* left, const Filter::SteadySection* right, int count, double* a,
                       double* b, int numSamples, double (*last)[2]);

} // namespace Dsp
