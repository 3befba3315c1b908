#pragma once

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <string>

// The number of frames an input file's header declares, when that number is exact: the data
// chunk of a WAV (RIFF, RIFX, RF64) or W64, the frame count of an AIFF or AIFC, the data size of
// an AU file, the data chunk or packet table of a CAF file, and otherwise the count libsndfile
// gives for a seekable file (a FLAC file's stream information, for one). Nothing for what holds
// no exact length: Ogg and MPEG files (their lengths are estimates), inputs read once (pipes),
// and the placeholder sizes (0, 0xFFFFFFFF, a CAF data size of -1) that tools writing to a stream
// put in the header. A file that ends before this many frames could be read, or whose data cannot
// be decoded up to there, is damaged; what follows them (a chunk after the data, bytes appended)
// is not audio.
std::optional<int64_t> DeclaredFrames(const std::string& path, const SF_INFO& info);

// What a CAF file of fixed-size frames declares and holds when its data chunk runs past the end
// of the file (libsndfile opens no such file); nothing for any other file.
struct CutShort
{
    int64_t declared;
    int64_t held;
    int sampleRate;
};
std::optional<CutShort> CafCutShort(const std::string& path);
