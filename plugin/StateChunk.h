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

// What a chunk may hold for the engine. The high-pass is off (-1) for any negative value, otherwise
// it is read as 1 Hz (one FFT bin at the lowest rates) to 20 kHz (the top of the "High pass"
// parameter, which overrides it right after); the high-pass never boosts.
constexpr double kMinHighPassHz = 1.0;
constexpr double kMaxHighPassHz = 20000.0;
// The learned gains and band levels an analysis can produce, with a small margin (the derivation
// is in StateChunk.cpp). A chunk holding any value outside them did not come from this plug-in
// and is refused whole. Levels: a reading (at or above the meter's -70 LUFS gate, up to
// kMaxLevelLufs), -100 (a reading that failed), minus infinity (no reading, written as null).
constexpr double kMinLevelLufs = -70.5;
constexpr double kMaxLevelLufs = 0.0;
constexpr double kFailedReadingLufs = -100.0;
// Learned gain of band 0..5: from its target - kMaxLevelLufs to its target + 70.5 dB (band 0:
// -27 to +43.5 dB; band 5: -36 to +34.5 dB).
double minLearnedGainDb(int band);
double maxLearnedGainDb(int band);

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
    EngineValues engine;                       // within the bounds above; the high-pass limited to its range
};

// Checks the whole text and returns every value it carries, or nothing when any part is unusable:
// not strict JSON, not an object, "params" not an array of objects with a string "name" (a named
// parameter's "value" a number), "eqdata" not 7 numbers, "bandslevel" not 6 numbers or nulls
// (null: no reading, minus infinity), a learned gain or level outside the bounds above, learned
// gains other than those an analysis derives from the levels beside them (StateChunk.cpp has the
// rule). Extra keys and elements are ignored; "version" is not read.
std::optional<RestoredValues> readText(std::string_view text, const std::vector<std::string>& paramNames);

} // namespace StateChunk
