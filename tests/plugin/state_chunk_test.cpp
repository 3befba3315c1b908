// The state chunk's text: how it is written, found in a byte chunk, checked and bounded.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "StateChunk.h"
#include "support/state_texts.h"

namespace
{

using testkit::kFreshStateText;

using namespace StateChunk;

// Bands with no reading are held as minus infinity; the texts write them as null and reading turns
// null back into `-kInf`.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The names `readText` matches against. Its `params` result has one optional per name, in this
// order. Matching is exact: the "reset" element in `UsableTextsAndWhatTheyCarry` is skipped.
const std::vector<std::string> kNames{"Reset", "Dark - Bright", "EQ Amount", "High pass"};

// Together with `freshEngine`, these values must write exactly `kFreshStateText`.
std::vector<ParamValue> freshParams()
{
    return {{"Reset", 0.0}, {"Dark - Bright", 0.0}, {"EQ Amount", 100.0}, {"High pass", 20.0}};
}

// The high-pass at 30 and every level at -48 LUFS. The fresh text shows the gains as 0.0, which is
// the "never learned" state `LearnedGainsThatDoNotFollowTheLevelsAreRefused` accepts.
EngineValues freshEngine()
{
    EngineValues engine;
    engine.highPassFrequency = 30.0;
    engine.levels.fill(-48.0);
    return engine;
}

// A chunk of prefix bytes, a little-endian length and the given bytes.
iplug::IByteChunk chunkOf(const std::string& prefix, int32_t length, const std::string& bytes)
{
    iplug::IByteChunk chunk;
    chunk.PutBytes(prefix.data(), static_cast<int>(prefix.size()));
    // The length is written apart from `bytes.size()`, so a case can claim fewer, more, zero or
    // negative bytes to test `locateText`'s bounds.
    chunk.Put(&length);
    chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
    return chunk;
}

// 256 bytes is the length of the known fresh text; any change in formatting or key order breaks
// both checks.
TEST(StateText, FreshValuesGiveTheKnownText)
{
    const std::string text = writeText(freshParams(), freshEngine());
    EXPECT_EQ(text, kFreshStateText);
    EXPECT_EQ(text.size(), 256u);
}

// Each case puts one value in the first level only.
TEST(StateText, NumbersAreWrittenShortestWithAWholeValueKeepingOneDecimal)
{
    const struct
    {
        double value;
        const char* written;
    } cases[] = {
        {-1.0, "-1.0"},         {20.0, "20.0"},         {0.0, "0.0"},
        {-0.0, "-0.0"},         {0.1, "0.1"},           {-23.456, "-23.456"},
        {0.0001, "0.0001"},     {1e-05, "1e-05"},       {123456789012345.0, "123456789012345.0"},
        {1e15, "1e+15"},        {2.5e-300, "2.5e-300"}, {1.0 / 3.0, "0.3333333333333333"},
        {std::nan(""), "null"}, {kInf, "null"},         {-kInf, "null"},
    };
    for (const auto& c : cases)
    {
        EngineValues engine = freshEngine();
        engine.levels[0] = c.value;
        // No params, so the text begins with the level array and its first comma ends the first
        // level. For example, -0.0 keeps its sign as "-0.0", 1e15 switches to an exponent, and NaN
        // and both infinities become "null".
        const std::string text = writeText({}, engine);
        EXPECT_EQ(text.substr(0, text.find(',')), std::string(R"({"bandslevel":[)") + c.written) << c.written;
    }
}

TEST(StateText, NamesAreRawUtf8AndInvalidUtf8IsAnError)
{
    // The embedded quotes come back escaped and the two UTF-8 bytes unescaped. A lone lead byte
    // \xC3 makes the writer throw `nlohmann::json::type_error` rather than write bad text.
    const std::string text = writeText({{"H\xC3\xB6he \"x\"", 1.5}}, freshEngine());
    EXPECT_NE(text.find(R"({"name":"H)"
                        "\xC3\xB6"
                        R"(he \"x\"","value":1.5})"),
              std::string::npos)
        << text;
    EXPECT_THROW(writeText({{"bad \xC3", 0.0}}, freshEngine()), nlohmann::json::type_error);
}

TEST(StateLocate, LengthAndPositionRules)
{
    // `position` is the offset just past the text, start + 4 + length, or -1 when that cannot be
    // reached or does not fit an int. Example: a prefix of "xyz", start 3, length 7 gives 3 + 4 +
    // 7 = 14, and the trailing "BYPS" is left unread.
    const std::string text = R"({"a":1})";
    // `isStateText` follows the first non-white byte: it holds for bytes that can begin a JSON
    // value, also after a byte-order mark, but not for a control byte, a leading zero byte or a
    // mark alone. `complete` says whether all `length` bytes are present.
    const struct
    {
        const char* what;
        iplug::IByteChunk chunk;
        int start;
        int position;
        bool isStateText;
        bool complete;
        std::string text;
    } cases[] = {
        {"empty chunk", {}, 0, -1, false, false, ""},
        {"negative start", chunkOf("", 7, text), -1, -1, false, false, ""},
        {"start near INT_MAX", chunkOf("", 7, text), INT_MAX - 1, -1, false, false, ""},
        {"fewer than 4 bytes left", chunkOf("", 7, text), 9, -1, false, false, ""},
        {"whole text", chunkOf("", 7, text), 0, 11, true, true, text},
        {"text after a prefix, bytes after it", chunkOf("xyz", 7, text + "BYPS"), 3, 14, true, true, text},
        {"length 0", chunkOf("", 0, text), 0, 4, false, true, ""},
        {"negative length never moves back", chunkOf("", -4, text), 0, -1, false, false, ""},
        {"most negative length", chunkOf("", INT32_MIN, text), 0, -1, false, false, ""},
        {"length past the end", chunkOf("", 100, text), 0, 104, true, false, ""},
        {"length past INT_MAX", chunkOf("", INT32_MAX, text), 0, -1, true, false, ""},
        {"length up to INT_MAX", chunkOf("", INT32_MAX - 4, text), 0, INT_MAX, true, false, ""},
        {"length past INT_MAX from a later start", chunkOf("ab", INT32_MAX - 5, text), 2, -1, true, false, ""},
        {"cut at a zero byte", chunkOf("", 9, std::string("{\"a\"\0:1}x", 9)), 0, 13, true, true, "{\"a\""},
        {"white space before the object", chunkOf("", 7, " \r\n{}  "), 0, 11, true, true, " \r\n{}  "},
        {"an array", chunkOf("", 5, "[1,2]"), 0, 9, true, true, "[1,2]"},
        {"a number", chunkOf("", 2, "-5"), 0, 6, true, true, "-5"},
        {"null", chunkOf("", 4, "null"), 0, 8, true, true, "null"},
        {"bytes that begin no JSON value", chunkOf("", 4, "\x01\x02{}"), 0, 8, false, true, "\x01\x02{}"},
        {"zero byte first", chunkOf("", 3, std::string("\0{}", 3)), 0, 7, false, true, ""},
        {"byte-order mark first", chunkOf("", 6, "\xEF\xBB\xBF {}"), 0, 10, true, true, "\xEF\xBB\xBF {}"},
        {"byte-order mark alone", chunkOf("", 3, "\xEF\xBB\xBF"), 0, 7, false, true, "\xEF\xBB\xBF"},
    };
    for (const auto& c : cases)
    {
        const TextLocation where = locateText(c.chunk, c.start);
        EXPECT_EQ(where.position, c.position) << c.what;
        EXPECT_EQ(where.isStateText, c.isStateText) << c.what;
        EXPECT_EQ(where.complete, c.complete) << c.what;
        EXPECT_EQ(std::string(where.text), c.text) << c.what;
    }
}

// Replaces the first occurrence of from in the fresh text.
std::string freshWith(const std::string& from, const std::string& to)
{
    // Every unusable or usable variant below is built from the fresh text by one substitution. The
    // expectation reports a pattern that is not in the fresh text instead of letting a case
    // silently test something else.
    std::string text = kFreshStateText;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// The params member exactly as in the fresh text, trailing comma included. Replacing it with ""
// removes the member and still leaves valid JSON.
const std::string kFreshParams = R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":0.0},)"
                                 R"({"name":"EQ Amount","value":100.0},{"name":"High pass","value":20.0}],)";

// Each case must give no value at all. A flaw in one member, even a param element, rejects the
// whole state rather than only that part.
TEST(StateRead, UnusableTextsAreRefusedWhole)
{
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "{bandslevel}"},
        {"truncated", kFreshStateText.substr(0, 200)},
        {"trailing characters", kFreshStateText + "x"},
        {"two values", kFreshStateText + "{}"},
        {"comment", "/* c */" + kFreshStateText},
        {"array", "[1,2,3]"},
        {"number", "5"},
        {"null", "null"},
        {"number overflow", freshWith("[30.0", "[1e400")},
        {"invalid UTF-8", freshWith("\"version\":\"1.1.2\"", "\"version\":\"\xC3\x28\"")},
        {"params an object with members", freshWith(kFreshParams, R"("params":{"a":1},)")},
        {"params a string", freshWith(kFreshParams, R"("params":"Reset",)")},
        {"params a number", freshWith(kFreshParams, R"("params":1,)")},
        {"params a boolean", freshWith(kFreshParams, R"("params":true,)")},
        {"element not an object", freshWith(R"({"name":"Reset","value":0.0})", "null")},
        {"element without name", freshWith(R"("name":"Reset",)", "")},
        {"name not a string", freshWith(R"("name":"Reset")", R"("name":0)")},
        {"matching value a boolean", freshWith(R"("Reset","value":0.0)", R"("Reset","value":false)")},
        {"matching value a string", freshWith(R"("Reset","value":0.0)", R"("Reset","value":"0")")},
        {"matching value null", freshWith(R"("Reset","value":0.0)", R"("Reset","value":null)")},
        {"matching value missing", freshWith(R"("Reset","value":0.0)", R"("Reset")")},
        {"eqdata missing", freshWith(R"("eqdata":[30.0,0.0,0.0,0.0,0.0,0.0,0.0],)", "")},
        {"eqdata short", freshWith(R"([30.0,0.0,0.0,0.0,0.0,0.0,0.0])", "[30.0,1.0,2.0]")},
        {"eqdata null", freshWith(R"([30.0,0.0,0.0,0.0,0.0,0.0,0.0])", "null")},
        {"eqdata an object", freshWith(R"([30.0,0.0,0.0,0.0,0.0,0.0,0.0])", R"({"0":30})")},
        {"eqdata with a null gain", freshWith(R"([30.0,0.0,0.0,)", "[30.0,0.0,null,")},
        {"eqdata with a string", freshWith(R"([30.0,)", R"(["30",)")},
        {"bandslevel missing", freshWith(R"("bandslevel":[-48.0,-48.0,-48.0,-48.0,-48.0,-48.0],)", "")},
        {"bandslevel short", freshWith("[-48.0,-48.0,-48.0,-48.0,-48.0,-48.0]", "[-48.0,-48.0]")},
        {"bandslevel with a boolean", freshWith("[-48.0,", "[true,")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(readText(c.text, kNames).has_value()) << c.what << ": " << c.text;
}

// `P(4)` is four empty optionals: no known param restored, while the engine values still come
// through.
TEST(StateRead, UsableTextsAndWhatTheyCarry)
{
    using P = std::vector<std::optional<double>>;
    const std::vector<double> fresh{-48, -48, -48, -48, -48, -48};
    const struct
    {
        const char* what;
        std::string text;
        P params;
        double highPass;
        std::vector<double> levels;
    } cases[] = {
        {"the fresh text", kFreshStateText, {0.0, 0.0, 100.0, 20.0}, 30.0, fresh},
        {"params missing", freshWith(kFreshParams, ""), P(4), 30.0, fresh},
        {"params null", freshWith(kFreshParams, R"("params":null,)"), P(4), 30.0, fresh},
        {"params an empty object", freshWith(kFreshParams, R"("params":{},)"), P(4), 30.0, fresh},
        {"params empty", freshWith(kFreshParams, R"("params":[],)"), P(4), 30.0, fresh},
        {"unknown names skipped whatever their value",
         freshWith(kFreshParams, R"("params":[{"name":"Gain","value":"x"},{"name":"reset"},)"
                                 R"({"name":"EQ Amount","value":25}],)"),
         {std::nullopt, std::nullopt, 25.0, std::nullopt},
         30.0,
         fresh},
        {"the later of two elements wins",
         freshWith(kFreshParams, R"("params":[{"name":"High pass","value":100},{"name":"High pass","value":250.5}],)"),
         {std::nullopt, std::nullopt, std::nullopt, 250.5},
         30.0,
         fresh},
        {"integers and extra members",
         freshWith(kFreshParams, R"("params":[{"value":1,"name":"Reset","x":[]}],)"),
         {1.0, std::nullopt, std::nullopt, std::nullopt},
         30.0,
         fresh},
        {"version missing, extra keys and elements",
         R"({"zzz":{},"bandslevel":[-48,-48,-48,-48,-48,-48,7],"eqdata":[30,0,0,0,0,0,0,"x"]})", P(4), 30.0, fresh},
        {"white space around", " \n" + kFreshStateText + "\t ", {0.0, 0.0, 100.0, 20.0}, 30.0, fresh},
        {"null levels are bands with no reading",
         freshWith("[-48.0,-48.0,-48.0,-48.0,-48.0,-48.0]", "[null,-32.0,null,-100.0,-34.0,null]"),
         {0.0, 0.0, 100.0, 20.0},
         30.0,
         {-kInf, -32, -kInf, -100, -34, -kInf}},
        {"high-pass off", freshWith("[30.0,", "[-1.0,"), {0.0, 0.0, 100.0, 20.0}, -1.0, fresh},
    };
    for (const auto& c : cases)
    {
        const auto restored = readText(c.text, kNames);
        ASSERT_TRUE(restored.has_value()) << c.what << ": " << c.text;
        EXPECT_EQ(restored->params, c.params) << c.what;
        EXPECT_EQ(restored->engine.highPassFrequency, c.highPass) << c.what;
        EXPECT_EQ(std::vector<double>(restored->engine.levels.begin(), restored->engine.levels.end()), c.levels)
            << c.what;
    }
}

// A text with the given levels and learned gains (a non-finite level written as null).
std::string engineText(const std::array<double, kNumBands>& levels, const std::array<double, kNumBands>& gains,
                       double highPass = 30.0)
{
    // eqdata holds the high-pass first, then one gain per band, so kNumBands + 1 numbers.
    nlohmann::json eqdata = nlohmann::json::array({highPass});
    for (double gain : gains)
        eqdata.push_back(gain);
    // No params member; `readText` treats a missing one as all names absent.
    return nlohmann::json{{"bandslevel", levels}, {"eqdata", eqdata}}.dump();
}

// A text in which one band has the given learned gain and level, and the others no reading.
std::string engineText(int band, double gain, double level, double highPass = 30.0)
{
    // The other bands get zero gain and a minus-infinity level, so the texts write null for them,
    // the state of a band with no reading.
    std::array<double, kNumBands> levels, gains{};
    levels.fill(-kInf);
    levels[band] = level;
    gains[band] = gain;
    return engineText(levels, gains, highPass);
}

// With only one band measured, that band is first and its gain must be target minus level. The
// band targets are -27, -32, -33, -34, -34 and -36 LUFS. Example: band 0 at -70.5 LUFS gives -27 -
// (-70.5) = 43.5 dB, accepted, while -70.50000001 is refused.
TEST(StateRead, LearnedGainsAndLevelsAnAnalysisCannotGiveAreRefused)
{
    const double kNaN = std::nan("");
    const struct
    {
        int band;
        double gain;
        double level;
        bool accepted;
    } cases[] = {
        // Gains (target - level for the one band measured): band target - 0 LUFS up to band
        // target + 70.5 dB.
        {0, 43.5, -70.5, true},
        {0, 43.50000001, -70.50000001, false},
        {0, 48.0, -75.0, false},
        {0, -27.0, 0.0, true},
        {0, -27.00000001, 0.00000001, false},
        {1, 38.5, -70.5, true},
        {1, 38.6, -70.6, false},
        {2, 37.5, -70.5, true},
        {3, -34.0, 0.0, true},
        {3, -34.1, 0.1, false},
        {4, 36.5, -70.5, true},
        {5, 34.5, -70.5, true},
        {5, 34.6, -70.6, false},
        {5, 43.0, -79.0, false},
        {5, -36.0, 0.0, true},
        {5, -36.1, 0.1, false},
        {2, -1e300, 1e300, false},
        {2, 1e300, -1e300, false},
        // Levels: a reading of -70.5 to 0 LUFS, a failed reading (-100), or none (null).
        {1, -32.0, 0.0, true},
        {1, -32.001, 0.001, false},
        {1, 38.5, -70.5, true},
        {1, 38.6, -70.6, false},
        {1, 0.0, -100.0, true},
        {1, 0.0, -99.0, false},
        {1, 0.0, -1e300, false},
        {1, 0.0, 1e300, false},
        {1, 0.0, -kInf, true},
        {1, 0.0, kNaN, true}, // written as null: no reading
    };
    for (const auto& c : cases)
    {
        const std::string text = engineText(c.band, c.gain, c.level);
        const auto restored = readText(text, kNames);
        ASSERT_EQ(restored.has_value(), c.accepted) << text;
        if (c.accepted)
        {
            // Accepted values come back unchanged. A NaN level was dumped as null, so it reads
            // back as minus infinity.
            EXPECT_EQ(restored->engine.learnedGains[c.band], c.gain) << text;
            EXPECT_EQ(restored->engine.levels[c.band], std::isnan(c.level) ? -kInf : c.level) << text;
        }
    }
}

// The learned gains are checked together with the levels, as an analysis writes them: target -
// level for a band measured more than 10 dB above the band measured first (any measured band may
// have been first), 0 dB for one at or below that or without a reading (null, or -100 for a reading
// that failed); a state that never learned holds 0 dB and -48 LUFS everywhere.
TEST(StateRead, LearnedGainsThatDoNotFollowTheLevelsAreRefused)
{
    using Bands = std::array<double, kNumBands>;
    const double kNaN = std::nan("");
    // Band 0 measured first at -30 LUFS: bands 2 to 4 at or below -40 LUFS keep 0 dB.
    const Bands windowLevels{-30.0, -35.0, -40.0, -40.5, -50.0, -kInf};
    // Worked window example: band 0 is first at -30 LUFS. Band 1 at -35 is within 10 dB and gets
    // -32 - (-35) = 3 dB. Band 2 at -40 sits exactly 10 dB below, so it keeps 0.
    const struct
    {
        const char* what;
        Bands levels, gains;
        bool accepted;
    } cases[] = {
        {"as learned, bands 2 to 5 outside the window", windowLevels, {3.0, 3.0, 0.0, 0.0, 0.0, 0.0}, true},
        {"a band 10 dB below the first with its gain", windowLevels, {3.0, 3.0, 7.0, 0.0, 0.0, 0.0}, false},
        {"a band further below with its gain", windowLevels, {3.0, 3.0, 0.0, 0.0, 16.0, 0.0}, false},
        {"a band inside the window at 0 dB", windowLevels, {3.0, 0.0, 0.0, 0.0, 0.0, 0.0}, false},
        {"a band without a reading with a gain", windowLevels, {3.0, 3.0, 0.0, 0.0, 0.0, 1.0}, false},
        {"the quietest band measured first: every band learns",
         {-40.0, -35.0, -31.0, -45.0, -37.5, -36.0},
         {13.0, 3.0, -2.0, 11.0, 3.5, 0.0},
         true},
        {"one gain 0.001 dB off",
         {-40.0, -35.0, -31.0, -45.0, -37.5, -36.0},
         {13.0, 3.0, -2.0, 11.0, 3.501, 0.0},
         false},
        {"levels and gains typed in a few digits",
         {-30.1, -35.2, -36.3, -37.4, -38.5, -39.6},
         {3.1, 3.2, 3.3, 3.4, 4.5, 3.6},
         true},
        {"a failed reading at +43.5 dB",
         {-100.0, -40.0, -40.0, -40.0, -40.0, -40.0},
         {43.5, 8.0, 7.0, 6.0, 6.0, 4.0},
         false},
        {"a failed reading at 0 dB", {-100.0, -40.0, -40.0, -40.0, -40.0, -40.0}, {0.0, 8.0, 7.0, 6.0, 6.0, 4.0}, true},
        {"no reading at +43.5 dB", {kNaN, -40.0, -40.0, -40.0, -40.0, -40.0}, {43.5, 8.0, 7.0, 6.0, 6.0, 4.0}, false},
        {"-26.5 LUFS at +43.5 dB", {-26.5, -40.0, -40.0, -40.0, -40.0, -40.0}, {43.5, 0.0, 0.0, 0.0, 0.0, 0.0}, false},
        {"-26.5 LUFS at -0.5 dB", {-26.5, -40.0, -40.0, -40.0, -40.0, -40.0}, {-0.5, 0.0, 0.0, 0.0, 0.0, 0.0}, true},
        {"no band with a reading, no gains", {kNaN, -100.0, kNaN, kNaN, -100.0, kNaN}, {}, true},
        {"no band with a reading, one gain",
         {kNaN, -100.0, kNaN, kNaN, -100.0, kNaN},
         {0.0, 0.0, 0.0, 0.0, 0.0, -1.0},
         false},
        {"never learned", {-48.0, -48.0, -48.0, -48.0, -48.0, -48.0}, {}, true},
        {"never learned but one gain",
         {-48.0, -48.0, -48.0, -48.0, -48.0, -48.0},
         {0.0, 0.0, 1.0, 0.0, 0.0, 0.0},
         false},
        {"one level not the unlearned one", {-48.0, -48.0, -48.0, -47.0, -48.0, -48.0}, {}, false},
    };
    for (const auto& c : cases)
    {
        // Empty `gains` braces mean every gain is 0. Accepted gains must come back as written.
        const auto restored = readText(engineText(c.levels, c.gains), kNames);
        EXPECT_EQ(restored.has_value(), c.accepted) << c.what;
        if (restored)
        {
            EXPECT_EQ(restored->engine.learnedGains, c.gains) << c.what;
        }
    }
}

// Any negative value becomes -1 (off). Values from 0 up to 1 become 1, values above 20000 become
// 20000, and values in between such as 150.9 stay unrounded. 2147483648, beyond an int32, is
// clamped like any other large value.
TEST(StateRead, TheHighPassIsLimitedToItsRange)
{
    const struct
    {
        double read;
        double restored;
    } cases[] = {
        {-1.0, -1.0},       {-0.5, -1.0},     {-1e300, -1.0},          {0.0, 1.0}, {0.4, 1.0}, {150.9, 150.9},
        {19999.0, 19999.0}, {1e300, 20000.0}, {2147483648.0, 20000.0},
    };
    for (const auto& c : cases)
    {
        // Band 0 has zero gain and no reading, so every other band is null and only the high-pass
        // varies between cases.
        const auto restored = readText(engineText(0, 0.0, -kInf, c.read), kNames);
        ASSERT_TRUE(restored.has_value()) << c.read;
        EXPECT_EQ(restored->engine.highPassFrequency, c.restored) << c.read;
    }
}

TEST(StateRead, WhatIsWrittenReadsBackToTheSameText)
{
    EngineValues learned;
    learned.highPassFrequency = 110.0;
    // The digits are odd on purpose, to test shortest number writing. Band 3 at -45.68 LUFS is the
    // quietest and so first, which puts bands 0, 2 and 5 inside its 10 dB window. Bands 1 and 4
    // have no reading.
    learned.levels = {-28.0, -kInf, -30.0, -45.678901234567, std::nan(""), -33.333333333333336};
    // As the analysis derives them (band 3 measured first): target - level, 0 dB without a reading.
    const std::array<double, kNumBands> targets{-27.0, -32.0, -33.0, -34.0, -34.0, -36.0};
    for (int band : {0, 2, 3, 5})
        learned.learnedGains[band] = targets[band] - learned.levels[band];
    const std::vector<ParamValue> params{
        {"Reset", 0.0}, {"Dark - Bright", -37.5}, {"EQ Amount", 12.5}, {"High pass", 110.0}};
    const std::string text = writeText(params, learned);

    const auto restored = readText(text, kNames);
    ASSERT_TRUE(restored.has_value()) << text;
    std::vector<ParamValue> again;
    // `value()` would throw for a missing param. All four names were written, so each comes back
    // present.
    for (size_t i = 0; i < kNames.size(); ++i)
        again.push_back({kNames[i], restored->params[i].value()});
    // Writing again must match byte for byte, so the shortest-digit form read back yields the same
    // doubles.
    EXPECT_EQ(writeText(again, restored->engine), text);
    EXPECT_EQ(restored->engine.levels[1], -kInf);
    // The NaN level was written as null and so reads back as minus infinity, the same as band 1.
    EXPECT_EQ(restored->engine.levels[4], -kInf);
}

} // namespace
