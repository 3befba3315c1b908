#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

// Output formats by file name extension, among those the installed libsndfile can write.

// The extensions (lower case, without the dot) libsndfile can write here, sorted.
std::vector<std::string> WritableExtensions();

// Whether the output name's extension names a format that can be written. An empty extension
// means the input's own container.
bool KnownOutputExtension(const std::string& path);

// The format to write path in for audio of in's rate and channels: the extension's container
// (the input's when there is none), in floating point where the container holds it (the
// equaliser may lift peaks above full scale; a float WAV in the extensible layout), else the
// input's own sample format, else 24 or 16 bits, else the container's codec. Throws
// std::runtime_error when there is none.
SF_INFO OutputInfo(const std::string& path, const SF_INFO& in);

// A short name of a file's format, such as "WAV, 16-bit PCM".
std::string DescribeFormat(int format);

// Whether a sample format stores integers (values beyond full scale are clipped).
bool ClipsAtFullScale(int format);

// The message for an input that libsndfile cannot open, error being its reason. A CAF file cut
// short is called damaged, with what it holds and what its header declares; for an input that is
// not a regular file (a pipe, a device) the message names the formats read only from a file.
std::string CannotOpenInput(const std::string& path, const std::string& error);

// Why an input libsndfile opened as info cannot be read through a pipe, read once without
// seeking (libsndfile opens a CAF or RF64 file there but loses its audio); empty when it can be,
// and for any input that can seek.
std::string PipeProblem(const std::string& path, const SF_INFO& info);
