#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IByteChunk.h"

// The plug-in's state chunk: a signed 32-bit little-endian length N, then N bytes of compact JSON
//   {"bandslevel":[6 levels],"eqdata":[high-pass Hz or -1, 6 learned gains],
//    "params":[{"name":..,"value":..}, one per parameter],"version":"1.1.2"}
// These helpers write and check the text; TarvikSorvelin's state callbacks apply it.
namespace StateChunk
{

constexpr int kNumBands = 6;
constexpr const char* kVersion = "1.1.2";

// Bounds for values read back from a chunk: what the engine's analysis produces and plays safely.
// The high-pass is off (-1) for any negative value, otherwise 1 Hz (one FFT bin at the lowest
// rates) to 20 kHz (the top of the "High pass" parameter, which overrides it right after).
constexpr double kMinHighPassHz = 1.0;
constexpr double kMaxHighPassHz = 20000.0;
// Learned gain = band target (-27 to -36 LUFS) - band loudness, a reading at or above the -70 LUFS
// absolute gate: at most +43 dB; +-48 dB keeps that with room and keeps every band's filter sane.
constexpr double kMaxLearnedGainDb = 48.0;
constexpr double kMinLearnedGainDb = -48.0;
// Band loudness: minus infinity when the band had no reading, else -100 (meter failure) to 0 LUFS
// (the recording is normalised to -24 LUFS before the bands are measured).
constexpr double kMinLevelLufs = -100.0;
constexpr double kMaxLevelLufs = 0.0;

// What the engine holds of a learning pass.
struct EngineValues
{
    double highPassFrequency = -1.0;
    std::array<double, kNumBands> learnedGains{};
    std::array<double, kNumBands> levels{};
};

struct ParamValue
{
    std::string name;
    double value = 0.0;
};

// The compact JSON text, numbers as nlohmann/json writes doubles (a non-finite one as null).
std::string writeText(const std::vector<ParamValue>& params, const EngineValues& engine);

// Where a chunk read from startPos puts its text.
struct TextLocation
{
    int position = -1; // startPos + 4 + N; -1 when the length is unreadable, negative or overflows
    // The text (or what the chunk holds of it) begins, after white space, as a JSON value does.
    // A chunk in the framework's plain format never does: its first double, "Reset", is 0 or 1,
    // whose low four bytes read as a length of 0.
    bool isStateText = false;
    bool complete = false; // the chunk holds all N bytes
    std::string_view text; // the N bytes (when complete), cut at the first zero byte
};
TextLocation locateText(const iplug::IByteChunk& chunk, int startPos);

struct RestoredValues
{
    std::vector<std::optional<double>> params; // per parameter index; empty when the text names it not
    EngineValues engine;                       // limited to the bounds above
};

// Checks the whole text and returns every value it carries, or nothing when any part is unusable:
// not strict JSON, not an object, "params" not an array of objects with a string "name" (a named
// parameter's "value" a number), "eqdata" not 7 numbers, "bandslevel" not 6 numbers or nulls
// (null: no reading, minus infinity). Extra keys and elements are ignored; "version" is not read.
std::optional<RestoredValues> readText(std::string_view text, const std::vector<std::string>& paramNames);

} // namespace StateChunk
