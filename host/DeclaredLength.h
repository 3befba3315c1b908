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
// is not audio. A length no header can hold (a W64 chunk smaller than its own header, a CAF size
// below -1 or negative frame count, 2^63 frames or more) is damage whatever the file holds.
struct Declared
{
    std::optional<int64_t> frames; // never negative
    std::string damage;            // why the header's length cannot be right; empty when it can
};
Declared DeclaredFrames(const std::string& path, const SF_INFO& info);

// Why libsndfile, which opened a file as info, reads its samples otherwise than its header
// declares them: a W64 whose format chunk declares floating-point, A-law or u-law samples that
// libsndfile takes for integers (as 1.2.0 does in the extensible layout). Empty for any other file.
std::string MisreadSamples(const std::string& path, const SF_INFO& info);

// What a CAF file of fixed-size frames declares and holds when its data chunk runs past the end
// of the file (libsndfile opens no such file), or why its declared length cannot be right;
// nothing for any other file.
struct CutShort
{
    int64_t declared;
    int64_t held;
    int sampleRate;
    std::string damage; // when set, the lengths above mean nothing
};
std::optional<CutShort> CafCutShort(const std::string& path);
