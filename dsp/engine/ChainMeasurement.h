#pragma once

#include "Recording.h"
#include "eqBand.h"

#include <atomic>
#include <span>
#include <vector>

// The loudness of a recording heard through a chain of bands: every chunk of the recording runs
// through the bands in order, then through a LoudnessMeter. Where every band that takes part is a
// steady stereo section, a chunk goes through all of them and the meter's K-weighting in one loop,
// the two channels in the lanes of a vector, so that the recurrences of the sections overlap;
// otherwise (a band in a transition, one channel) each band filters a copy of the chunk in turn.
// Both give the samples each band's process() gives on the chunk, so the bands' transitions and
// their state after the pass are those of a chain that played the recording chunk by chunk.
//
// Threads: the analysis worker. The constructor and measure() allocate.
class ChainMeasurement
{
  public:
    ChainMeasurement(int channels, int chunkFrames);

    // Integrated loudness in LUFS (minus infinity when no block passes the gates); NaN when the
    // meter lost blocks. Stops at the next chunk once stop is set (the reading then is of the
    // chunks done). Throws std::bad_alloc.
    double measure(const Recording& recording, int sampleRate, std::span<eqBand* const> bands,
                   const std::atomic<bool>& stop);

  private:
    std::vector<double> buffer; // one chunk, channel after channel
    int channelCount;
    int chunkFrames;
};
