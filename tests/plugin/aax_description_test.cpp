// The AAX description, recorded by stand-ins of the host's description objects: the plug-in's
// values in the order they are handed over, and the failure paths.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TarvikSorvelinAAX.h"

using namespace iplug;
using namespace iplug::aax;

namespace
{

// Records every call as one line of text; failAt makes the call whose line starts with it fail.
struct Recorder
{
    // Every call lands here in the order made, from the package and from each descriptor it gave
    // out, so one list shows how the two kinds of call interleave.
    std::vector<std::string> calls;
    // Empty means no call fails; otherwise each line with this prefix fails, so "category" fails
    // only "category 0" and "create 1" fails "create 1 set" but not "create 0 set".
    std::string failAt;
    Result Call(const std::string& line)
    {
        calls.push_back(line);
        // rfind from position 0 matches only at the start, which makes it a prefix test.
        return !failAt.empty() && line.rfind(failAt, 0) == 0 ? -20001 : kSuccess;
    }
};

// Eight upper-case hex digits, zero padded: 0x10102 gives "00010102", the expected version line.
std::string Hex(uint32_t v)
{
    // Eight digits plus the terminating zero fit with room to spare.
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

// Writes each descriptor call as one line into the recorder of the package that made it.
class RecordingEffect : public IEffectDescriptor
{
  public:
    explicit RecordingEffect(Recorder& r) : recorder(r) {}
    Result AddName(const std::string& name) override { return recorder.Call("effect name " + name); }
    Result AddCategory(uint32_t category) override { return recorder.Call("category " + std::to_string(category)); }
    Result AddComponent(const ComponentSetup& c) override
    {
        // The three MIDI flags are joined with no separator, so "000" in the expected lines means
        // all three are 0.
        return recorder.Call("component stems " + std::to_string(c.inputStem) + "-" + std::to_string(c.outputStem) +
                             " aux " + std::to_string(c.auxOutputStems) + " ids " + Hex(c.manufacturerID) + " " +
                             Hex(c.productID) + " " + Hex(c.nativeTypeID) + " " + Hex(c.audioSuiteTypeID) + " midi " +
                             std::to_string(c.globalMidi) + std::to_string(c.midiInput) + std::to_string(c.midiOutput) +
                             " '" + c.midiInputName + "' " + Hex(c.midiInputChannelMask) + " '" + c.midiOutputName +
                             "' " + Hex(c.midiOutputChannelMask) + " transport " + std::to_string(c.transport));
    }
    Result AddCreationFunction(CreationKind kind, CreationFunction create) override
    {
        // Only whether a creation function was passed is kept: " set" or " none".
        return recorder.Call("create " + std::to_string(kind) + (create ? " set" : " none"));
    }
    Recorder& recorder;
};

class RecordingPackage : public IPackageDescription
{
  public:
    // The request is recorded even when no descriptor is given, so the failure test still sees
    // exactly one line.
    IEffectDescriptor* NewDescriptor() override
    {
        recorder.Call("new descriptor");
        if (!giveDescriptor)
            return nullptr;
        // The vector owns each descriptor; the caller gets a pointer that stays valid while the
        // package lives.
        effects.push_back(std::make_unique<RecordingEffect>(recorder));
        return effects.back().get();
    }
    Result AddEffect(const std::string& id, IEffectDescriptor* effect) override
    {
        // Reads effects.back(), so this must follow a NewDescriptor that returned one; the suffix
        // shows whether the descriptor just made is the one added.
        return recorder.Call("add effect " + id + (effect == effects.back().get() ? " (the new one)" : " (other)"));
    }
    Result AddPackageName(const std::string& name) override { return recorder.Call("package name " + name); }
    Result SetManufacturerName(const std::string& name) override { return recorder.Call("manufacturer " + name); }
    Result SetPackageVersion(uint32_t version) override { return recorder.Call("version " + Hex(version)); }

    // Declared before effects, so it is built first and destroyed after the descriptors that refer
    // to it.
    Recorder recorder;
    bool giveDescriptor = true;
    std::vector<std::unique_ptr<RecordingEffect>> effects;
};

void* MakeParameters() { return nullptr; }
void* MakeEditor() { return nullptr; }

// 'Tkvz' 546B767A, '5Lao' 354C616F, 'IEF1' 49454631, 'IEA1' 49454131.
const std::vector<std::string> kDescription = {
    "new descriptor",
    "effect name TarvikSorvelin",
    "package name TarvikSorvelin",
    "category 0",
    "component stems 1-1 aux 0 ids 546B767A 354C616F 49454631 49454131 midi 000 'TarvikSorvelin Midi' 00000001 "
    "'TarvikSorvelin Midi' 0000FFFF transport 1",
    "component stems 2-2 aux 0 ids 546B767A 354C616F 49454632 49454132 midi 000 'TarvikSorvelin Midi' 00000001 "
    "'TarvikSorvelin Midi' 0000FFFF transport 1",
    "create 0 set",
    "create 1 set",
    "add effect com.Tarvik.aax.TarvikSorvelin (the new one)",
    "manufacturer Tarvik",
    "version 00010102",
};

// The whole recording must match kDescription in length, content and order.
TEST(AAXDescription, ValuesInOrder)
{
    RecordingPackage package;
    EXPECT_EQ(DescribeTarvikSorvelinAAX(&package, MakeParameters, MakeEditor), kSuccess);
    EXPECT_EQ(package.recorder.calls, kDescription);
    // The first character lands in the high byte: 'I' is 0x49 at the top.
    EXPECT_EQ(FourCC("IEF1"), 0x49454631u);
}

TEST(AAXDescription, Failures)
{
    // No descriptor: the error and nothing described.
    RecordingPackage none;
    none.giveDescriptor = false;
    EXPECT_EQ(DescribeTarvikSorvelinAAX(&none, MakeParameters, MakeEditor), kErrorNullObject);
    EXPECT_EQ(none.recorder.calls, std::vector<std::string>{"new descriptor"});
    // A null package gets the same error and no recorder to check.
    EXPECT_EQ(DescribeTarvikSorvelinAAX(nullptr, MakeParameters, MakeEditor), kErrorNullObject);

    // A step that fails: the later steps still run, the effect is not added, the manufacturer and
    // version are set all the same, and the first failure is returned.
    for (const char* failing : {"category", "component stems 2-2", "create 1"})
    {
        SCOPED_TRACE(failing);
        RecordingPackage package;
        package.recorder.failAt = failing;
        // The failing call's code is what the description returns.
        EXPECT_EQ(DescribeTarvikSorvelinAAX(&package, MakeParameters, MakeEditor), -20001);
        std::vector<std::string> expected = kDescription;
        // kDescription has eleven lines, so end() - 3 is the "add effect" line at index 8;
        // manufacturer and version stay.
        expected.erase(expected.end() - 3); // no "add effect"
        EXPECT_EQ(package.recorder.calls, expected);
    }
}

TEST(AAXDescription, NameLinesAndConfigurations)
{
    // A name of two lines gives two names; a layout without type ids or stem format fails.
    const uint32_t native[] = {1, 2};
    const uint32_t audioSuite[] = {3, 4};
    EffectValues values;
    values.effectID = "id";
    values.nativeTypeIDs = native;
    values.audioSuiteTypeIDs = audioSuite;
    values.typeIDCount = 2;
    Config config;
    // The newline splits the name into two names, each given as an effect name and a package name.
    config.pluginName = "First\nSecond";
    config.mfrName = "M";
    config.channelIOStr = "1-1";
    RecordingPackage package;
    EXPECT_EQ(DescribeEffect(&package, config, values), kSuccess);
    // Skips the "new descriptor" line and takes the next four calls.
    EXPECT_EQ(std::vector<std::string>(package.recorder.calls.begin() + 1, package.recorder.calls.begin() + 5),
              (std::vector<std::string>{"effect name First", "package name First", "effect name Second",
                                        "package name Second"}));

    // "1-1 2-2 1-2" asks for three layouts while only two type ids are given.
    for (const char* io : {"1-1 2-2 1-2", "6-6"})
    {
        SCOPED_TRACE(io);
        config.channelIOStr = io;
        RecordingPackage refused;
        EXPECT_EQ(DescribeEffect(&refused, config, values), kErrorNullObject);
        for (const std::string& call : refused.recorder.calls)
            EXPECT_EQ(call.rfind("add effect", 0), std::string::npos);
        // No version was set in config, yet the version line still comes last, as zero.
        EXPECT_EQ(refused.recorder.calls.back(), "version 00000000");
    }
}

} // namespace
