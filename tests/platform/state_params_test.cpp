// The framework's plain parameter format and the host's project state around a plug-in's state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "IPlugVST3.h"
#include "IPlugVST3State.h"

namespace
{

using namespace iplug;

Config testConfig()
{
    Config config;
    config.nParams = 4;
    config.channelIOStr = "1-1 2-2";
    config.pluginName = "StateTest";
    config.plugDoesChunks = true;
    return config;
}

// Four parameters like the product's, recording the notifications the framework sends.
class RecordingPlug : public IPlugVST3
{
  public:
    RecordingPlug() : IPlugVST3(InstanceInfo{}, testConfig())
    {
        GetParam(0)->InitBool("Reset", false);
        GetParam(1)->InitPercentage("Dark - Bright", 0., -100., 100.);
        GetParam(2)->InitPercentage("EQ Amount", 100., 0., 100.);
        GetParam(3)->InitFrequency("High pass", 20., 20., 20000., 0.1);
    }

    void OnParamChange(int idx, EParamSource source, int offset) override
    {
        calls.push_back("change " + std::to_string(idx) + " " + std::to_string(source) + " " + std::to_string(offset));
    }
    void OnParamChangeUI(int idx, EParamSource source) override
    {
        calls.push_back("ui " + std::to_string(idx) + " " + std::to_string(source));
    }

    // Current values in index order, for comparing whole parameter sets at once.
    std::vector<double> values() const
    {
        std::vector<double> v;
        for (int i = 0; i < NParams(); ++i)
            v.push_back(GetParam(i)->Value());
        return v;
    }

    std::vector<std::string> calls;
};

// A whole recall: for each parameter in turn, a change with offset -1 and then a UI update, with
// source 2 throughout.
const std::vector<std::string> kRecallNotification{"change 0 2 -1", "ui 0 2", "change 1 2 -1", "ui 1 2",
                                                   "change 2 2 -1", "ui 2 2", "change 3 2 -1", "ui 3 2"};

// Writes the prefix bytes, then each double as eight bytes, then the suffix bytes, so a case can
// place the values at any start and leave data after them.
IByteChunk chunkOf(const std::string& prefix, const std::vector<double>& doubles, const std::string& suffix = "")
{
    IByteChunk chunk;
    chunk.PutBytes(prefix.data(), static_cast<int>(prefix.size()));
    for (double d : doubles)
        chunk.Put(&d);
    chunk.PutBytes(suffix.data(), static_cast<int>(suffix.size()));
    return chunk;
}

// UnserializeParams returns start + 32, or -1 when it runs out. Values pass through each
// parameter's limits: 0.7 becomes 1 for the bool, 1 Hz clamps to 20, and NaN takes the default.
// When the chunk is short, the first missing parameter gets 0 and the rest keep their values; a
// negative start changes nothing. Every case still sends the full notification.
TEST(PlainParams, ReaderSetsThroughTheConstraintAndNotifies)
{
    const double nan = std::nan("");
    const struct
    {
        const char* what;
        IByteChunk chunk;
        int start;
        int position;
        std::vector<double> values; // after starting from 1, -50, 50, 500
    } cases[] = {
        {"four doubles", chunkOf("", {1.0, 25.5, 12.5, 1000.0}), 0, 32, {1.0, 25.5, 12.5, 1000.0}},
        {"after a header, data behind",
         chunkOf("hdr", {0.0, -12.0, 99.0, 20.0}, "tail"),
         3,
         35,
         {0.0, -12.0, 99.0, 20.0}},
        {"clamped and stepped", chunkOf("", {0.7, -1e9, 1e9, 1.0}), 0, 32, {1.0, -100.0, 100.0, 20.0}},
        {"NaN takes the default", chunkOf("", {nan, nan, nan, nan}), 0, 32, {0.0, 0.0, 100.0, 20.0}},
        {"short: 0 for the first missing, then stop", chunkOf("", {0.0, 30.0}, "abc"), 0, -1, {0.0, 30.0, 0.0, 500.0}},
        {"empty chunk", {}, 0, -1, {0.0, -50.0, 50.0, 500.0}},
        {"negative start reads nothing", chunkOf("", {0.0, 1.0, 2.0, 30.0}), -1, -1, {1.0, -50.0, 50.0, 500.0}},
    };
    for (const auto& c : cases)
    {
        RecordingPlug plug;
        const double start[] = {1.0, -50.0, 50.0, 500.0};
        for (int i = 0; i < 4; ++i)
            plug.GetParam(i)->Set(start[i]);
        EXPECT_EQ(plug.UnserializeParams(c.chunk, c.start), c.position) << c.what;
        EXPECT_EQ(plug.values(), c.values) << c.what;
        EXPECT_EQ(plug.calls, kRecallNotification) << c.what;
    }
}

// Four doubles follow the existing byte, so the third, EQ Amount at its default 100, lies at bytes
// 17 to 24; reading from offset 1 returns 33 and copies every value.
TEST(PlainParams, WriterAppendsOneLittleEndianDoublePerParameterAndReadsBack)
{
    RecordingPlug source;
    source.GetParam(1)->Set(-33.25);
    source.GetParam(3)->Set(1234.5);
    IByteChunk chunk = chunkOf("x", {});
    EXPECT_TRUE(source.SerializeParams(chunk));
    EXPECT_EQ(chunk.Size(), 1 + 32);
    double third = 0.0;
    EXPECT_EQ(chunk.Get(&third, 1 + 16), 1 + 24);
    EXPECT_EQ(third, 100.0);

    RecordingPlug target;
    EXPECT_EQ(target.UnserializeParams(chunk, 1), 33);
    EXPECT_EQ(target.values(), source.values());
}

// A plug-in whose state is a length-prefixed blob, to see where the framework looks for its word.
class BlobPlug : public RecordingPlug
{
  public:
    // The state is a 32-bit length followed by that many bytes, so saving "state" writes 5 and
    // then the five letters.
    bool SerializeState(IByteChunk& chunk) const override
    {
        const int32_t length = static_cast<int32_t>(blob.size());
        chunk.Put(&length);
        chunk.PutBytes(blob.data(), length);
        return true;
    }
    // Records each start offset it is given and returns the position after the blob, or -1 for a
    // missing or negative length; whether the blob fits is left to CanUnserializeState.
    int UnserializeState(const IByteChunk& chunk, int startPos) override
    {
        starts.push_back(startPos);
        int32_t length = 0;
        const int pos = chunk.Get(&length, startPos);
        return pos < 0 || length < 0 ? -1 : pos + length;
    }
    // Takes a blob that lies whole in the chunk.
    bool CanUnserializeState(const IByteChunk& chunk, int startPos) const override
    {
        int32_t length = 0;
        const int pos = chunk.Get(&length, startPos);
        // chunk.Size() - pos is the number of bytes after the length, so a length of 50 in a
        // 13-byte chunk, with 9 bytes left, is refused.
        return pos >= 0 && length >= 0 && length <= chunk.Size() - pos;
    }

    std::string blob = "state";
    std::vector<int> starts;
};

// SaveHostState writes the state and then a four-byte little-endian bypass word. LoadHostState
// asks CanUnserializeState first; if it refuses, UnserializeState never runs and bypass stays off.
// Otherwise the state is read from 0 and the word just after it, where any non-zero value means
// bypassed, and fewer than four bytes there fails the load with bypass unchanged.
TEST(HostState, StateThenBypassWord)
{
    BlobPlug plug;
    plug.SetBypassed(true);
    IByteChunk saved;
    ASSERT_TRUE(SaveHostState(plug, saved));
    const std::vector<uint8_t> expected{5, 0, 0, 0, 's', 't', 'a', 't', 'e', 1, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(saved.GetData(), saved.GetData() + saved.Size()), expected);

    const struct
    {
        const char* what;
        std::vector<uint8_t> bytes;
        bool loaded;
        bool bypassed; // starting from false
        std::vector<int> starts;
    } cases[] = {
        {"as saved", expected, true, true, {0}},
        {"not bypassed", {0, 0, 0, 0, 0, 0, 0, 0}, true, false, {0}},
        {"any non-zero word", {2, 0, 0, 0, 'a', 'b', 0, 1, 0, 0}, true, true, {0}},
        {"word cut short", {5, 0, 0, 0, 's', 't', 'a', 't', 'e', 1, 0}, false, false, {0}},
        // Refused whole by the plug-in: nothing is restored and the word behind is not read.
        {"state past the end", {50, 0, 0, 0, 's', 't', 'a', 't', 'e', 1, 0, 0, 0}, false, false, {}},
        {"no state", {1, 0}, false, false, {}},
    };
    for (const auto& c : cases)
    {
        BlobPlug target;
        IByteChunk in;
        in.PutBytes(c.bytes.data(), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(LoadHostState(target, in), c.loaded) << c.what;
        EXPECT_EQ(target.GetBypassed(), c.bypassed) << c.what;
        EXPECT_EQ(target.starts, c.starts) << c.what;
    }
}

// This plug-in has no state override, so the save holds the four parameters as 32 bytes and then
// the bypass word; the load restores the values and clears the bypass, since the saved word is 0.
TEST(HostState, PlainStateRoundTrip)
{
    RecordingPlug source;
    source.GetParam(2)->Set(42.0);
    IByteChunk saved;
    ASSERT_TRUE(SaveHostState(source, saved));
    EXPECT_EQ(saved.Size(), 32 + 4);

    RecordingPlug target;
    target.SetBypassed(true);
    EXPECT_TRUE(LoadHostState(target, saved));
    EXPECT_EQ(target.values(), source.values());
    EXPECT_FALSE(target.GetBypassed());
}

} // namespace
