// The plug-in's state callbacks: the chunk a fresh instance writes, what a restore applies, and
// what it refuses or hands to the plain parameter reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "HostDriver.h"
#include "IPlugInstance.h"
#include "IPlugVST3State.h"
#include "StateChunk.h"
#include "TarvikSorvelin.h"
#include "eqEngine.h"
#include "support/state_texts.h"

namespace
{

using testkit::kFreshStateText;

using iplug::IByteChunk;

// A learned state: high-pass off in the chunk, one band with no reading, "Reset" saved on.
const std::string kLearnedText =
    R"({"bandslevel":[-28.5,-29.0,null,-46.25,-33.5,-70.0],"eqdata":[-1.0,1.5,-3.0,0.0,12.25,-0.5,0.0],)"
    R"("params":[{"name":"Reset","value":1.0},{"name":"Dark - Bright","value":-37.5},)"
    R"({"name":"EQ Amount","value":12.5},{"name":"High pass","value":110.0}],"version":"1.1.2"})";

std::unique_ptr<TarvikSorvelin> makePlug() { return iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{}); }

std::vector<uint8_t> bytesOf(const IByteChunk& chunk) { return {chunk.GetData(), chunk.GetData() + chunk.Size()}; }

IByteChunk chunkOf(const std::string& prefix, int32_t length, const std::string& text, const std::string& suffix = "")
{
    IByteChunk chunk;
    chunk.PutBytes(prefix.data(), static_cast<int>(prefix.size()));
    chunk.Put(&length);
    chunk.PutBytes(text.data(), static_cast<int>(text.size()));
    chunk.PutBytes(suffix.data(), static_cast<int>(suffix.size()));
    return chunk;
}

IByteChunk stateChunk(const std::string& text, const std::string& prefix = "", const std::string& suffix = "")
{
    return chunkOf(prefix, static_cast<int32_t>(text.size()), text, suffix);
}

std::vector<uint8_t> savedBytes(const TarvikSorvelin& plug)
{
    IByteChunk chunk;
    EXPECT_TRUE(plug.SerializeState(chunk));
    return bytesOf(chunk);
}

std::string savedText(const TarvikSorvelin& plug)
{
    const std::vector<uint8_t> bytes = savedBytes(plug);
    return std::string(bytes.begin() + 4, bytes.end());
}

std::vector<double> paramValues(const TarvikSorvelin& plug)
{
    std::vector<double> values;
    for (int i = 0; i < plug.NParams(); ++i)
        values.push_back(plug.GetParam(i)->Value());
    return values;
}

// Plays one loud block through a host set up beforehand; true when the output is the input,
// which is what a learning engine gives (an equalising one filters, if only by its high-pass).
bool passesAudioThrough(iplug::HostDriver& host)
{
    const int n = host.BlockSize();
    std::vector<double> left(n), right(n), outL(n), outR(n);
    for (int i = 0; i < n; ++i)
        left[i] = right[i] = 0.5 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0);
    const double* in[] = {left.data(), right.data()};
    double* out[] = {outL.data(), outR.data()};
    host.PlayBlock(in, out, n);
    return outL == left && outR == right;
}

TEST(StateSave, FreshInstanceWritesTheKnownChunkAndItsPreset)
{
    auto plug = makePlug();
    IByteChunk chunk;
    chunk.PutBytes("ab", 2);
    EXPECT_TRUE(plug->SerializeState(chunk));

    std::vector<uint8_t> expected{'a', 'b', 0x00, 0x01, 0x00, 0x00};
    expected.insert(expected.end(), kFreshStateText.begin(), kFreshStateText.end());
    EXPECT_EQ(bytesOf(chunk), expected);

    // The factory preset was made through the same callback while the instance was built.
    ASSERT_EQ(plug->NPresets(), 1);
    EXPECT_STREQ(plug->GetPresetName(0), "Empty");
    plug->GetParam(kParamEqAmount)->Set(40.0);
    EXPECT_TRUE(plug->RestorePreset("Empty"));
    EXPECT_EQ(plug->GetParam(kParamEqAmount)->Value(), 100.0);
}

TEST(StateRestore, AppliesEverythingAndReturnsTheEndOfTheText)
{
    auto plug = makePlug();
    iplug::HostDriver host(*plug);
    ASSERT_TRUE(host.Setup(44100.0, 256, 2));
    ASSERT_TRUE(passesAudioThrough(host)); // learning

    const IByteChunk chunk = stateChunk(kLearnedText, "hdr", "BYPS");
    EXPECT_EQ(plug->UnserializeState(chunk, 3), 3 + 4 + static_cast<int>(kLearnedText.size()));

    EXPECT_EQ(paramValues(*plug), (std::vector<double>{0.0, -37.5, 12.5, 110.0})); // "Reset" back to 0
    // Learned values as in the chunk; the high-pass on at "High pass" although the chunk had it off.
    const std::string expected =
        R"({"bandslevel":[-28.5,-29.0,null,-46.25,-33.5,-70.0],"eqdata":[110.0,1.5,-3.0,0.0,12.25,-0.5,0.0],)"
        R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":-37.5},)"
        R"({"name":"EQ Amount","value":12.5},{"name":"High pass","value":110.0}],"version":"1.1.2"})";
    EXPECT_EQ(savedText(*plug), expected);
    EXPECT_FALSE(passesAudioThrough(host)); // equalising, no new learning pass

    // What it saved, another instance restores to the same bytes.
    auto other = makePlug();
    const IByteChunk saved = stateChunk(expected);
    EXPECT_EQ(other->UnserializeState(saved, 0), saved.Size());
    EXPECT_EQ(savedBytes(*other), savedBytes(*plug));
}

TEST(StateRestore, FreshChunkRestoresAtPosition260WithTheHighPassAtItsParameter)
{
    auto source = makePlug();
    IByteChunk chunk;
    source->SerializeState(chunk);
    auto plug = makePlug();
    EXPECT_EQ(plug->UnserializeState(chunk, 0), 260);
    std::string expected = kFreshStateText;
    expected.replace(expected.find("[30.0,"), 6, "[20.0,");
    EXPECT_EQ(savedText(*plug), expected);
}

std::string learnedWith(const std::string& from, const std::string& to)
{
    std::string text = kLearnedText;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// An instance that has restored the learned state and equalises with it.
struct Restored
{
    Restored() : plug(makePlug()), host(*plug)
    {
        EXPECT_TRUE(host.Setup(44100.0, 256, 2));
        plug->UnserializeState(stateChunk(kLearnedText), 0);
        before = savedBytes(*plug);
    }
    std::unique_ptr<TarvikSorvelin> plug;
    iplug::HostDriver host;
    std::vector<uint8_t> before;
};

TEST(StateRestore, AnUnusableTextInThisFormatChangesNothing)
{
    struct Case
    {
        const char* what;
        IByteChunk chunk;
        int position;
    };
    // A chunk holding the whole text, and the position after it.
    const auto whole = [](const char* what, const std::string& text, const std::string& suffix = "") {
        return Case{what, stateChunk(text, "", suffix), 4 + static_cast<int>(text.size())};
    };
    const int n = static_cast<int>(kLearnedText.size());
    std::string everyBandAt48 =
        learnedWith("[-1.0,1.5,-3.0,0.0,12.25,-0.5,0.0]", "[-1.0,48.0,48.0,48.0,48.0,48.0,48.0]");
    everyBandAt48.replace(everyBandAt48.find(R"("value":-37.5)"), 13, R"("value":100.0)");
    const Case cases[] = {
        {"truncated", chunkOf("", n, kLearnedText.substr(0, 150)), 4 + n},
        {"length past INT_MAX", chunkOf("", INT32_MAX, kLearnedText), -1},
        whole("cut at a zero byte", learnedWith(R"("eqdata")", std::string("\0", 1) + R"("eqdata")")),
        whole("not JSON", learnedWith(R"("eqdata":)", R"("eqdata")")),
        whole("trailing characters", kLearnedText + "}", "BYPS"),
        whole("params a string", learnedWith(R"("params":[)", R"("params":"x","y":[)")),
        whole("a matching value a boolean", learnedWith(R"("Reset","value":1.0)", R"("Reset","value":true)")),
        whole("an element without a name", learnedWith(R"("name":"EQ Amount",)", "")),
        whole("eqdata short", learnedWith(R"(0.0,12.25,-0.5,0.0])", "0.0]")),
        whole("bandslevel missing", learnedWith(R"("bandslevel")", R"("levels")")),
        whole("every band at +48 dB, fully bright", everyBandAt48),
        whole("band 5 just above its largest gain", learnedWith("-0.5,0.0]", "-0.5,34.6]")),
        whole("a level above 0 LUFS", learnedWith("-28.5,", "0.5,")),
        whole("an array", "[" + kLearnedText + "]"),
        whole("null", "null"),
    };
    for (const auto& c : cases)
    {
        Restored r;
        const std::vector<double> params = paramValues(*r.plug);
        r.plug->GetParam(kParamReset)->Set(0.0);
        EXPECT_EQ(r.plug->UnserializeState(c.chunk, 0), c.position) << c.what;
        EXPECT_EQ(paramValues(*r.plug), params) << c.what;
        EXPECT_EQ(savedBytes(*r.plug), r.before) << c.what;
        EXPECT_FALSE(passesAudioThrough(r.host)) << c.what << ": a new learning pass began";
    }
}

TEST(StateRestore, OtherChunksGoToThePlainParameterReader)
{
    IByteChunk plain;
    for (double value : {0.0, 10.0, 20.0, 300.0})
        plain.Put(&value);
    const struct
    {
        const char* what;
        IByteChunk chunk;
        int start;
        int position;
        std::vector<double> params; // from the learned state's 0, -37.5, 12.5, 110
    } cases[] = {
        // A plain chunk's first double is "Reset", 0 or 1: its low four bytes read as length 0.
        // The position is where the plain reader stopped: after the last parameter it read.
        {"plain parameters", plain, 0, 32, {0.0, 10.0, 20.0, 300.0}},
        {"fewer than 4 bytes", plain, 29, -1, {0.0, -37.5, 12.5, 110.0}},
        {"negative start", plain, -1, -1, {0.0, -37.5, 12.5, 110.0}},
        {"negative length", chunkOf("", -8, std::string(40, '\0')), 0, 32, {0.0, 0.0, 0.0, 20.0}},
        {"bytes that are no JSON", chunkOf("", 6, "\x7f\x01{}{}", std::string(40, '\0')), 0, 32, {}},
    };
    for (const auto& c : cases)
    {
        Restored r;
        EXPECT_EQ(r.plug->UnserializeState(c.chunk, c.start), c.position) << c.what;
        if (!c.params.empty())
        {
            EXPECT_EQ(paramValues(*r.plug), c.params) << c.what;
        }
        // The learned values stay.
        const std::string before(r.before.begin() + 4, r.before.begin() + 4 + 60);
        EXPECT_EQ(savedText(*r.plug).substr(0, 60), before) << c.what;
    }
}

// The parameters and the high-pass are limited to their ranges; the largest gains an analysis
// gives (every band read at -70.5 LUFS) play finite and within the bound of the chain's impulse
// response (+101.5 dB at 48 kHz).
TEST(StateRestore, ParametersAndTheHighPassAreLimitedAndTheLargestGainsPlayWithinTheirBound)
{
    const std::string largest = R"({"bandslevel":[-70.5,-70.5,-70.5,-70.5,-70.5,-70.5],)"
                                R"("eqdata":[1e300,43.5,38.5,37.5,36.5,36.5,34.5],)"
                                R"("params":[{"name":"High pass","value":1e308},{"name":"EQ Amount","value":-5}]})";
    auto plug = makePlug();
    iplug::HostDriver host(*plug);
    ASSERT_TRUE(host.Setup(48000.0, 256, 2));
    ASSERT_GT(plug->UnserializeState(stateChunk(largest), 0), 0);

    const std::string text = savedText(*plug);
    EXPECT_NE(text.find(R"("bandslevel":[-70.5,-70.5,-70.5,-70.5,-70.5,-70.5])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("eqdata":[20000.0,43.5,38.5,37.5,36.5,36.5,34.5])"), std::string::npos) << text;
    EXPECT_EQ(paramValues(*plug), (std::vector<double>{0.0, 0.0, 0.0, 20000.0}));

    // Full amount and a low high-pass, so the largest gains are what plays.
    plug->GetParam(kParamEqAmount)->Set(100.0);
    plug->OnParamChange(kParamEqAmount, iplug::kUI, -1);
    plug->GetParam(kParamHighPass)->Set(20.0);
    plug->OnParamChange(kParamHighPass, iplug::kUI, -1);
    const int n = host.BlockSize();
    std::vector<double> in(n), out(n);
    double peak = 0.0;
    for (int block = 0; block < 40; ++block)
    {
        for (int i = 0; i < n; ++i)
            in[i] = 1e-5 * std::sin(2.0 * M_PI * 800.0 * (block * n + i) / 48000.0);
        const double* ins[] = {in.data(), in.data()};
        double* outs[] = {out.data(), out.data()};
        host.PlayBlock(ins, outs, n);
        for (double x : out)
        {
            ASSERT_TRUE(std::isfinite(x));
            peak = std::max(peak, std::fabs(x));
        }
    }
    EXPECT_GT(peak, 1e-5 * std::pow(10.0, 90.0 / 20.0)); // the chain's peak at 800 Hz is +97 dB
    EXPECT_LT(peak, 1e-5 * std::pow(10.0, 101.5 / 20.0));
}

TEST(StateRestore, HostProjectStateCarriesTheBypassWordBehindTheChunk)
{
    auto source = makePlug();
    source->GetParam(kParamDarkBright)->Set(5.0);
    source->SetBypassed(true);
    IByteChunk project;
    ASSERT_TRUE(iplug::SaveHostState(*source, project));
    EXPECT_EQ(project.Size(), 260 + 4);

    auto target = makePlug();
    EXPECT_TRUE(iplug::LoadHostState(*target, project));
    EXPECT_TRUE(target->GetBypassed());
    EXPECT_EQ(target->GetParam(kParamDarkBright)->Value(), 5.0);
}

// A project saved in the framework's plain format (one double per parameter, then the bypass
// word) comes back with its own bypass word, whatever "Reset" holds.
TEST(StateRestore, PlainProjectStateReadsItsBypassWordWhereItLies)
{
    for (const double reset : {0.0, 1.0})
        for (const int32_t bypass : {0, 1})
        {
            IByteChunk project;
            for (double value : {reset, 10.0, 20.0, 300.0})
                project.Put(&value);
            project.Put(&bypass);
            auto target = makePlug();
            target->SetBypassed(bypass == 0);
            EXPECT_TRUE(iplug::LoadHostState(*target, project));
            EXPECT_EQ(target->GetBypassed(), bypass != 0) << "Reset " << reset << ", bypass " << bypass;
            EXPECT_EQ(target->GetParam(kParamHighPass)->Value(), 300.0);
        }
}

// A text that begins with a UTF-8 byte-order mark is read as JSON, not handed to the plain reader.
TEST(StateRestore, TextAfterAByteOrderMarkIsReadAsJson)
{
    auto plug = makePlug();
    const std::string text = "\xEF\xBB\xBF" + kLearnedText;
    EXPECT_EQ(plug->UnserializeState(stateChunk(text), 0), 4 + static_cast<int>(text.size()));
    EXPECT_EQ(plug->GetParam(kParamReset)->Value(), 0.0);
    EXPECT_EQ(plug->GetParam(kParamDarkBright)->Value(), -37.5);
    EXPECT_EQ(plug->GetEngine().learnedGain(3), 12.25);
}

// A learned high-pass that is off is saved as -1 with "High pass" at its bottom, and comes back
// off; with "High pass" anywhere else the parameter wins, as for any restore.
TEST(StateRestore, HighPassSavedOffComesBackOff)
{
    for (const double param : {20.0, 150.0})
    {
        SCOPED_TRACE(param);
        auto source = makePlug();
        const std::string text =
            learnedWith(R"("High pass","value":110.0)", R"("High pass","value":)" + std::to_string(param));
        ASSERT_GT(source->UnserializeState(stateChunk(text), 0), 0);
        IByteChunk saved;
        source->SerializeState(saved);
        auto target = makePlug();
        ASSERT_GT(target->UnserializeState(saved, 0), 0);
        const double expected = param == 20.0 ? -1.0 : param;
        EXPECT_EQ(source->GetEngine().highPassFrequency(), expected);
        EXPECT_EQ(target->GetEngine().highPassFrequency(), expected);
        EXPECT_EQ(savedBytes(*target), bytesOf(saved));
    }
}

} // namespace
