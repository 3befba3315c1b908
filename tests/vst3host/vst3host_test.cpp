// The TarvikSorvelin VST 3 bundle as a host we did not write sees it: JUCE's VST 3 hosting scans
// the bundle, creates instances and drives them as a workstation's offline render does. The
// equalised audio is checked against the stand-in host program's output for the same input,
// and the instances against the checks hosts and plug-in validators make.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "vst3host_support.h"

namespace
{

using namespace vst3host;

constexpr double kTolerance = 1e-6;
// Long enough for a fresh instance to learn in one pass (the loudness settles within a few seconds).
constexpr double kLearnSeconds = 8.;

// Normalised "High pass" for 1000 Hz: ln(1000 / 20) / ln(20000 / 20).
const float kHighPass1kHz = static_cast<float>(std::log(50.) / std::log(1000.));

std::string Join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// The plug-in's own state inside JUCE's state document, unprintable bytes as dots.
std::string StateText(const juce::MemoryBlock& state)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    if (!xml)
        return "(not a JUCE state)\n";
    std::string text;
    for (auto* child : xml->getChildIterator())
    {
        juce::MemoryBlock bytes;
        bytes.fromBase64Encoding(child->getAllSubText());
        text += child->getTagName().toStdString() + ": ";
        for (size_t i = 0; i < bytes.getSize(); ++i)
        {
            const char ch = static_cast<char>(bytes[i]);
            text += ch >= 32 && ch < 127 ? ch : '.';
        }
        text += "\n";
    }
    return text;
}

// Every test also fails when JUCE's hosting asserted on something the plug-in did.
class Vst3Host : public ::testing::Test
{
  public:
    void SetUp() override { TakeAssertions(); }
    void TearDown() override
    {
        const auto assertions = TakeAssertions();
        EXPECT_TRUE(assertions.empty()) << Join(assertions);
    }

    // Block sizes from 1 to the largest, in an order that is the same on every run.
    static Instance::BlockSizes VariableBlocks(int largest)
    {
        auto rng = std::make_shared<std::minstd_rand>(7);
        return [rng, largest](int64_t) {
            const int pick = static_cast<int>((*rng)() % 8);
            if (pick == 0)
                return 1;
            if (pick == 1)
                return largest;
            return 1 + static_cast<int>((*rng)() % static_cast<unsigned>(largest));
        };
    }

    // The state of an instance that learned kLearnSeconds of test audio at 48 kHz (made once).
    static const juce::MemoryBlock& LearnedState()
    {
        static const juce::MemoryBlock state = [] {
            Instance learner(48000, 512);
            EXPECT_TRUE(learner.Valid()) << learner.Error();
            if (!learner.Valid())
                return juce::MemoryBlock{};
            const Audio learn = MakeTestSignal(48000, kLearnSeconds, 2, 2);
            learner.Render(learn);
            return learner.GetState();
        }();
        return state;
    }

    // A new instance that restored the learned state before the host prepared it.
    static std::unique_ptr<Instance> Restored(double rate, int block, const juce::MemoryBlock& state = LearnedState())
    {
        auto instance = std::make_unique<Instance>(rate, block, 2, &state);
        EXPECT_TRUE(instance->Valid()) << instance->Error();
        return instance;
    }
};

// ---- Scan ----

TEST_F(Vst3Host, ScanFindsOneEffectClassWithItsNames)
{
    juce::OwnedArray<juce::PluginDescription> types;
    Format().findAllTypesForFile(types, GetPaths().bundle);
    ASSERT_EQ(types.size(), 1);
    const juce::PluginDescription& d = *types[0];
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_EQ(d.name, "TarvikSorvelin");
    EXPECT_EQ(d.manufacturerName, "Tarvik");
    EXPECT_EQ(d.category, "Fx|Equalizer");
    EXPECT_EQ(d.version, "1.1.2");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);
}

// What a validator reads from the factory itself, through the module functions a Linux host calls.
TEST_F(Vst3Host, ModuleFactoryDescribesTheClass)
{
    using namespace Steinberg;
    const std::string library = GetPaths().bundle + "/Contents/x86_64-linux/TarvikSorvelin.so";
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using EntryFn = bool (*)(void*);
    using ExitFn = bool (*)();
    auto moduleEntry = reinterpret_cast<EntryFn>(dlsym(handle, "ModuleEntry"));
    auto moduleExit = reinterpret_cast<ExitFn>(dlsym(handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactoryProc>(dlsym(handle, "GetPluginFactory"));
    ASSERT_TRUE(moduleEntry && moduleExit && getFactory);
    ASSERT_TRUE(moduleEntry(handle));

    IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    IPluginFactory* again = getFactory();
    EXPECT_EQ(again, factory);

    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Tarvik");
    EXPECT_GT(std::strlen(info.url), 0u);
    EXPECT_GT(std::strlen(info.email), 0u);
    EXPECT_EQ(info.flags, 16);
    ASSERT_EQ(factory->countClasses(), 1);

    PClassInfo classInfo{};
    ASSERT_EQ(factory->getClassInfo(0, &classInfo), kResultOk);
    EXPECT_STREQ(classInfo.category, "Audio Module Class");
    EXPECT_STREQ(classInfo.name, "TarvikSorvelin");
    EXPECT_EQ(classInfo.cardinality, 0x7FFFFFFF);
    // On this platform all four words of the class identifier are stored big-endian.
    const unsigned char expectedCid[16] = {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E,
                                           0x54, 0x6B, 0x76, 0x7A, 0x35, 0x4C, 0x61, 0x6F};
    EXPECT_EQ(std::memcmp(classInfo.cid, expectedCid, 16), 0);

    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2_iid, reinterpret_cast<void**>(&factory2)), kResultOk);
    PClassInfo2 info2{};
    ASSERT_EQ(factory2->getClassInfo2(0, &info2), kResultOk);
    EXPECT_EQ(info2.classFlags, 2u);
    EXPECT_STREQ(info2.subCategories, "Fx|Equalizer");
    EXPECT_STREQ(info2.vendor, "");
    EXPECT_STREQ(info2.version, "1.1.2");
    EXPECT_STREQ(info2.sdkVersion, "VST 3.7.12");
    factory2->release();

    IPluginFactory3* factory3 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory3_iid, reinterpret_cast<void**>(&factory3)), kResultOk);
    PClassInfoW infoW{};
    ASSERT_EQ(factory3->getClassInfoUnicode(0, &infoW), kResultOk);
    EXPECT_EQ(
        juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(infoW.name))),
        "TarvikSorvelin");
    EXPECT_EQ(std::memcmp(infoW.cid, expectedCid, 16), 0);
    factory3->release();

    again->release();
    factory->release();
    EXPECT_TRUE(moduleExit());
    dlclose(handle);
}

// ---- Rendering against the stand-in host ----

// Instances of several set-ups live side by side (their passes interleaved); each learns in a
// first pass of the audio and equalises a second pass, as the stand-in host does with
// --learn-first, stopping in between as a workstation does before an export (a block of silence,
// then processing taken down and prepared again); one equalises its second pass in blocks of
// varying size. Automation in the first
// block: "Dark - Bright" and "EQ Amount" as the stand-in host's options, and "High pass", which
// must not change a learning pass.
TEST_F(Vst3Host, OfflineRenderEqualsTheStandInHost)
{
    struct Case
    {
        const char* name;
        int rate;
        int block;
        int channels;
        std::map<std::string, float> automation; // normalised values, set in the first block
        std::vector<std::string> options;        // the stand-in host's equivalents
        bool variableBlocks = false;             // equalising pass in blocks of 1 to block frames
    };
    const std::vector<Case> cases = {
        {"44k1-64-stereo", 44100, 64, 2, {{"High pass", kHighPass1kHz}}, {}},
        {"48k-512-stereo",
         48000,
         512,
         2,
         {{"Dark - Bright", 0.25f}, {"EQ Amount", 0.625f}},
         {"--dark-bright", "-50", "--amount", "62.5"}},
        {"48k-64-mono", 48000, 64, 1, {{"Dark - Bright", 0.75f}}, {"--dark-bright", "50"}},
        {"44k1-512-mono", 44100, 512, 1, {{"EQ Amount", 0.5f}}, {"--amount", "50"}},
        {"48k-variable-stereo", 48000, 512, 2, {}, {}, true},
    };

    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<Audio> inputs;
    for (const Case& c : cases)
    {
        instances.push_back(std::make_unique<Instance>(c.rate, c.block, c.channels));
        ASSERT_TRUE(instances.back()->Valid()) << c.name << ": " << instances.back()->Error();
        inputs.push_back(MakeTestSignal(c.rate, kLearnSeconds, c.channels, 3));
    }

    std::vector<Audio> learning;
    for (size_t i = 0; i < cases.size(); ++i)
        learning.push_back(instances[i]->Render(inputs[i], {}, [&](int64_t start) {
            if (start == 0)
                for (const auto& [name, value] : cases[i].automation)
                    instances[i]->Automate(name, value);
        }));

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        instances[i]->Render(MakeSilence(c.rate, static_cast<double>(c.block) / c.rate, c.channels));
        instances[i]->Release();
        instances[i]->Prepare(c.rate, c.block);
    }

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].name);
        const Case& c = cases[i];
        const Audio equalised =
            instances[i]->Render(inputs[i], c.variableBlocks ? VariableBlocks(c.block) : Instance::BlockSizes{});

        std::vector<std::string> options = {"--block-size", std::to_string(c.block), "--learn-first"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        std::string log;
        const Audio reference = RunReferenceHost(inputs[i], options, c.name, log);
        ASSERT_EQ(reference.NumFrames(), inputs[i].NumFrames()) << log;

        // While learning the audio passes unchanged; the first two seconds are always learning.
        const int twoSeconds = 2 * c.rate;
        EXPECT_EQ(MaxDifference(learning[i].Slice(0, twoSeconds), inputs[i].Slice(0, twoSeconds)), 0.);
        EXPECT_GT(MaxDifference(reference, inputs[i]), 1e-3) << "the stand-in host did not equalise:\n" << log;
        const double difference = MaxDifference(equalised, reference);
        EXPECT_LE(difference, kTolerance);
        std::printf("%s: largest difference to the stand-in host %g\n", c.name, difference);
    }
}

// One pass, learning and then equalising, as a workstation's offline render plays a track: the
// block that hands the pass to the analysis waits for it and stays dry, so the equaliser starts
// on the very sample where the stand-in host's report says it does, at each block size.
TEST_F(Vst3Host, OfflineRenderStartsEqualisingWhereTheStandInHostDoes)
{
    const auto firstChange = [](const Audio& out, const Audio& in) {
        for (int i = 0; i < in.NumFrames(); ++i)
            for (int c = 0; c < in.NumChannels(); ++c)
                if (out.channels[static_cast<size_t>(c)][static_cast<size_t>(i)] !=
                    in.channels[static_cast<size_t>(c)][static_cast<size_t>(i)])
                    return i;
        return -1;
    };
    const Audio input = MakeTestSignal(48000, kLearnSeconds, 2, 5);
    for (int block : {512, 480})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        Instance instance(48000, block);
        ASSERT_TRUE(instance.Valid()) << instance.Error();
        const Audio rendered = instance.Render(input);

        std::string log;
        const std::string name = "one-pass-" + std::to_string(block);
        const Audio reference = RunReferenceHost(input, {"--block-size", std::to_string(block), "--json"}, name, log);
        ASSERT_EQ(reference.NumFrames(), input.NumFrames()) << log;
        const juce::var report = juce::JSON::parse(juce::String(log.substr(std::min(log.find('{'), log.size()))));
        ASSERT_TRUE(report["equalised_from_frame"].isInt() || report["equalised_from_frame"].isInt64()) << log;
        const int equalisedFrom = static_cast<int>(static_cast<juce::int64>(report["equalised_from_frame"]));

        // The hand-over ends a block; everything before it passes unchanged in both hosts.
        EXPECT_EQ(equalisedFrom % block, 0);
        EXPECT_GT(equalisedFrom, 0);
        EXPECT_LT(equalisedFrom, input.NumFrames() - block);
        const int first = firstChange(rendered, input);
        EXPECT_EQ(first, firstChange(reference, input));
        EXPECT_GE(first, equalisedFrom);
        EXPECT_LT(first, equalisedFrom + 48000 / 100); // within the fade's 10 ms
        EXPECT_LE(MaxDifference(rendered, reference), kTolerance);
        std::printf("block %d: the stand-in host reports equalising from frame %d; first changed sample %d\n", block,
                    equalisedFrom, first);
    }
}

// ---- State ----

// A project saved after learning and opened again: a new instance restores the state and
// equalises exactly as the instance that saved it does after the host's next processing set-up
// and a second of silence (a set-up at the same rate keeps the filters' history, which the
// silence lets die away; the restored instance starts from rest at its settings); in fixed and in
// variable blocks. The host also reads back the state it handed over, and the parameters the
// state carries.
void CheckRestoreContinues(std::optional<float> userHighPass)
{
    const Audio play = MakeTestSignal(48000, 3., 2, 4);
    Instance original(48000, 512);
    ASSERT_TRUE(original.Valid()) << original.Error();
    original.Render(MakeTestSignal(48000, kLearnSeconds, 2, 2), {}, [&](int64_t start) {
        if (start == 0)
        {
            original.Automate("Dark - Bright", 0.375f);
            original.Automate("EQ Amount", 0.875f);
        }
    });
    if (userHighPass)
    {
        original.Automate("High pass", *userHighPass);
        original.Render(play.Slice(0, 512));
    }
    // The host's user interface runs for a moment before the project is saved.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    const juce::MemoryBlock state = original.GetState();
    original.Release();
    original.Prepare(48000, 512);
    original.Render(MakeSilence(48000, 1., 2));
    const Audio expected = original.Render(play);
    ASSERT_GT(MaxDifference(expected, play), 1e-3) << "the original instance did not learn";

    for (bool variableBlocks : {false, true})
    {
        SCOPED_TRACE(variableBlocks ? "variable blocks" : "fixed blocks");
        Instance restored(48000, 512, 2, &state, /*prepare=*/false);
        ASSERT_TRUE(restored.Valid()) << restored.Error();
        EXPECT_EQ(restored.GetState(), state) << StateText(restored.GetState()) << "differs from\n" << StateText(state);
        // The host's copy of each parameter, read again after the restore, is what the saving
        // plug-in held (its "High pass" follows the engine, and its host was not told).
        for (auto* parameter : original.Plugin().getParameters())
        {
            const juce::String name = parameter->getName(128);
            auto* other = restored.Parameter(name);
            ASSERT_NE(other, nullptr) << name;
            EXPECT_NEAR(other->getValue(), original.OwnValue(name), 1e-6) << name;
        }
        restored.Prepare(48000, 512);
        const Audio got =
            restored.Render(play, variableBlocks ? Vst3Host::VariableBlocks(512) : Instance::BlockSizes{});
        EXPECT_LE(MaxDifference(got, expected), kTolerance);
    }
}

// Saved after the user moved "High pass" (to 79.6 Hz).
TEST_F(Vst3Host, RestoredStateContinuesTheEqualisation) { CheckRestoreContinues(0.2f); }

// Saved as learned: the high-pass the plug-in found must be in the state, although no idle
// timer runs for a plug-in without an editor view (the state restore sets the high-pass from
// "High pass" last).
TEST_F(Vst3Host, RestoredStateKeepsTheLearnedHighPass) { CheckRestoreContinues({}); }

// ---- Automation of each parameter during equalisation ----

TEST_F(Vst3Host, AutomationTakesEffectAtTheBlockItArrivesIn)
{
    const Audio play = MakeTestSignal(48000, 4., 2, 5);
    const int block = 512;
    const int at = 100 * block; // about one second in
    const Audio plain = Restored(48000, block)->Render(play);
    ASSERT_GT(MaxDifference(plain, play), 1e-3);

    struct Case
    {
        const char* name;
        float value;
    };
    const Case cases[] = {
        {"Reset", 1.f}, {"Dark - Bright", 1.f}, {"EQ Amount", 0.f}, {"High pass", kHighPass1kHz}, {"Bypass", 1.f}};
    std::map<std::string, Audio> outputs;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto instance = Restored(48000, block);
        ASSERT_NE(instance->Parameter(c.name), nullptr);
        const Audio out = instance->Render(play, {}, [&](int64_t start) {
            if (start == at)
                instance->Automate(c.name, c.value);
        });
        // Nothing changes before the block that carries the change; that block changes.
        EXPECT_EQ(MaxDifference(out.Slice(0, at), plain.Slice(0, at)), 0.);
        EXPECT_GT(MaxDifference(out.Slice(at, block), plain.Slice(at, block)), 0.);
        outputs[c.name] = out;
    }

    const int rest = play.NumFrames() - at;
    // "Reset" starts learning again: once the equaliser has faded out over 10 ms, the audio
    // passes unchanged (for at least the two seconds the loudness needs to settle); so does it
    // once the bypass has faded over its 10 ms.
    const int fade = 48000 / 100;
    EXPECT_EQ(MaxDifference(outputs["Reset"].Slice(at + fade, 2 * 48000), play.Slice(at + fade, 2 * 48000)), 0.);
    EXPECT_EQ(MaxDifference(outputs["Bypass"].Slice(at + fade, rest - fade), play.Slice(at + fade, rest - fade)), 0.);
    // A high-pass at 1 kHz takes the 60 Hz tone down by far more than the learned filters do.
    const int from = at + 48000 / 2;
    EXPECT_LT(ToneAmplitude(outputs["High pass"], 60., from, play.NumFrames()),
              0.1 * ToneAmplitude(plain, 60., from, play.NumFrames()));
    // With no amount, the bands are flat: the output is closer to the input than the equalised one.
    EXPECT_LT(MaxDifference(outputs["EQ Amount"].Slice(from, play.NumFrames() - from),
                            play.Slice(from, play.NumFrames() - from)),
              MaxDifference(plain.Slice(from, play.NumFrames() - from), play.Slice(from, play.NumFrames() - from)));
}

// A block of no frames carries parameter changes all the same.
TEST_F(Vst3Host, EmptyBlockCarriesParameterChanges)
{
    auto instance = Restored(44100, 256);
    const Audio play = MakeTestSignal(44100, 1., 2, 6);
    instance->Automate("Reset", 1.f);
    juce::AudioBuffer<float> empty(2, 0);
    instance->ProcessBlock(empty);
    EXPECT_EQ(MaxDifference(instance->Render(play), play), 0.) << "the reset did not start a new learning pass";
}

// A plug-in without an editor view has no idle timer on Linux: the high-pass it learned reaches
// the host with the process call's output parameter changes, so the plug-in's own "High pass"
// (which the host sets from them) shows it before any state is taken.
TEST_F(Vst3Host, LearnedHighPassReachesTheHostWithoutAStateSave)
{
    Instance instance(48000, 512);
    ASSERT_TRUE(instance.Valid()) << instance.Error();
    EXPECT_EQ(instance.OwnValue("High pass"), 0.) << "a new instance's high-pass is at its bottom";
    instance.Render(MakeTestSignal(48000, kLearnSeconds, 2, 2));
    // The host hands the reported values to the plug-in on its message thread, on a timer.
    double reported = instance.OwnValue("High pass");
    for (int i = 0; i < 600 && reported == 0.; ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        reported = instance.OwnValue("High pass");
    }
    // Taking the state runs the refresh, which sets "High pass" to what the engine learned.
    instance.GetState();
    const double learned = instance.OwnValue("High pass");
    ASSERT_GT(learned, 0.) << "this signal's high-pass is on";
    EXPECT_NEAR(reported, learned, 1e-6);
}

// ---- Silence ----

TEST_F(Vst3Host, SilenceStaysSilent)
{
    const Audio silence = MakeSilence(44100, 3., 2);
    // Learning: silence passes exactly as it is.
    Instance fresh(44100, 256);
    ASSERT_TRUE(fresh.Valid()) << fresh.Error();
    EXPECT_EQ(Peak(fresh.Render(silence)), 0.);
    // Equalising from rest, and after audio once the filters have rung out: nothing above
    // -120 dBFS (the filters' anti-denormal offset of 1e-8 is all that is left).
    EXPECT_LT(Peak(Restored(44100, 256)->Render(silence)), 1e-6);
    auto playing = Restored(44100, 256);
    playing->Render(MakeTestSignal(44100, 1., 2, 8));
    const Audio after = playing->Render(silence);
    EXPECT_TRUE(AllFinite(after));
    EXPECT_LT(Peak(after.Slice(44100, 2 * 44100)), 1e-6);
}

// ---- Validator checks ----

// Suspend and resume at other rates and block sizes, with and without a release in between:
// each resumed instance equalises as one prepared for that set-up from the start, once the 10 ms
// fade from the input has ended (it was playing sound when it was suspended).
TEST_F(Vst3Host, SuspendAndResumeStartAfresh)
{
    struct Case
    {
        double rate;
        int block;
        bool release;
    };
    const Case cases[] = {{44100, 64, true}, {48000, 512, false}, {96000, 1024, true}, {44100, 512, false}};
    auto instance = Restored(48000, 512);
    instance->Render(MakeTestSignal(48000, 1., 2, 9));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.block << (c.release ? ", released" : ""));
        if (c.release)
            instance->Release();
        instance->Prepare(c.rate, c.block);
        const Audio play = MakeTestSignal(static_cast<int>(c.rate), 1., 2, 10);
        const Audio expected = Restored(c.rate, c.block)->Render(play);
        const int fade = static_cast<int>(std::lround(0.01 * c.rate)), rest = play.NumFrames() - fade;
        EXPECT_LE(MaxDifference(instance->Render(play).Slice(fade, rest), expected.Slice(fade, rest)), kTolerance);
        EXPECT_GT(MaxDifference(expected, play), 1e-3);
    }
}

TEST_F(Vst3Host, BusLayoutsAreMonoOrStereoOnBothSides)
{
    Instance instance(48000, 512);
    ASSERT_TRUE(instance.Valid()) << instance.Error();
    juce::AudioPluginInstance& plugin = instance.Plugin();
    EXPECT_EQ(plugin.getBusCount(true), 1);
    EXPECT_EQ(plugin.getBusCount(false), 1);
    instance.Release();

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool supported;
    };
    const Case cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::createLCR(), Set::createLCR(), false},
        {Set::create5point1(), Set::create5point1(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((c.in.getDescription() + " to " + c.out.getDescription()).toStdString());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(plugin.checkBusesLayoutSupported(layout), c.supported);
        EXPECT_EQ(plugin.setBusesLayout(layout), c.supported);
        if (c.supported)
        {
            // The plug-in reports the arrangement it accepted and processes it.
            EXPECT_EQ(plugin.getMainBusNumInputChannels(), c.in.size());
            EXPECT_EQ(plugin.getMainBusNumOutputChannels(), c.out.size());
            instance.Prepare(48000, 512);
            const Audio play = MakeTestSignal(48000, 0.5, c.in.size(), 11);
            EXPECT_EQ(MaxDifference(instance.Render(play), play), 0.);
            instance.Release();
        }
    }
}

TEST_F(Vst3Host, ParametersDescribeThemselvesAndRoundTripTheirTexts)
{
    Instance instance(48000, 512);
    ASSERT_TRUE(instance.Valid()) << instance.Error();
    const int continuous = juce::AudioProcessor::getDefaultNumParameterSteps();
    struct Case
    {
        const char* name;
        const char* label;
        int steps;
        float defaultValue;
        float value;      // a normalised value
        const char* text; // its display text
    };
    const Case cases[] = {
        {"Reset", "", 2, 0.f, 1.f, "on"},
        {"Dark - Bright", "%", continuous, 0.5f, 0.3f, "-40"},
        {"EQ Amount", "%", continuous, 1.f, 0.625f, "62"},
        {"High pass", "Hz", continuous, 0.f, kHighPass1kHz, "1000.0"},
    };
    ASSERT_NE(instance.Plugin().getBypassParameter(), nullptr);
    EXPECT_EQ(instance.Plugin().getParameters().size(), 5);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* parameter = instance.Parameter(c.name);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->getLabel(), c.label);
        EXPECT_EQ(parameter->getNumSteps(), c.steps);
        EXPECT_TRUE(parameter->isAutomatable());
        EXPECT_FLOAT_EQ(parameter->getDefaultValue(), c.defaultValue);
        EXPECT_FLOAT_EQ(parameter->getValue(), c.defaultValue);
        EXPECT_EQ(parameter->getText(c.value, 128), c.text);
        // Text to value and back gives the text again.
        EXPECT_EQ(parameter->getText(parameter->getValueForText(c.text), 128), c.text);
        // Values to text and back; a switch has no middle.
        for (float v : {0.f, 0.5f, 1.f})
        {
            if (c.steps == 2 && v == 0.5f)
                continue;
            EXPECT_NEAR(parameter->getValueForText(parameter->getText(v, 128)), v, 1e-3) << v;
        }
    }
    EXPECT_EQ(instance.Parameter("Reset")->getText(0.f, 128), "off");
}

// Many instances side by side, processed block by block in turn, released in a shuffled order;
// then instances made and released again and again.
TEST_F(Vst3Host, ManyInstancesStayIndependent)
{
    constexpr int kCount = 16;
    struct Running
    {
        std::unique_ptr<Instance> instance;
        Audio input, output;
    };
    std::vector<Running> running;
    for (int i = 0; i < kCount; ++i)
    {
        const int rate = i % 2 ? 48000 : 44100;
        const int block = i % 3 ? 64 : 512;
        Running r{std::make_unique<Instance>(rate, block, 1 + i % 2), MakeTestSignal(rate, 1., 1 + i % 2, 20 + i), {}};
        ASSERT_TRUE(r.instance->Valid()) << r.instance->Error();
        r.output = r.input;
        running.push_back(std::move(r));
    }
    // One block of each in turn: each instance learns (passes its own audio unchanged).
    for (int start = 0;; start += 64)
    {
        bool any = false;
        for (Running& r : running)
        {
            if (start >= r.input.NumFrames())
                continue;
            any = true;
            const int n = std::min(64, r.input.NumFrames() - start);
            std::vector<float*> pointers;
            for (auto& channel : r.output.channels)
                pointers.push_back(channel.data() + start);
            juce::AudioBuffer<float> buffer(pointers.data(), static_cast<int>(pointers.size()), n);
            r.instance->ProcessBlock(buffer);
        }
        if (!any)
            break;
    }
    for (const Running& r : running)
        EXPECT_EQ(MaxDifference(r.output, r.input), 0.);
    std::shuffle(running.begin(), running.end(), std::minstd_rand(3));
    running.clear();

    for (int i = 0; i < 20; ++i)
    {
        Instance instance(44100, 128);
        ASSERT_TRUE(instance.Valid()) << instance.Error();
    }
}

TEST_F(Vst3Host, NoLatencyAndNoTail)
{
    Instance instance(44100, 512);
    ASSERT_TRUE(instance.Valid()) << instance.Error();
    EXPECT_EQ(instance.Plugin().getLatencySamples(), 0);
    EXPECT_EQ(instance.Plugin().getTailLengthSeconds(), 0.);
}

// A project saved while the audio plays: the host's main thread saves again and again while its
// audio thread equalises. Every save holds the same state, and the audio is what it is without saves.
TEST_F(Vst3Host, SavingWhilePlayingLeavesStateAndAudioAlone)
{
    const Audio play = MakeTestSignal(48000, 2., 2, 13);
    const Audio expected = Restored(48000, 256)->Render(play);
    auto instance = Restored(48000, 256);
    const juce::MemoryBlock before = instance->GetState();

    std::atomic<bool> done{false};
    Audio played;
    std::thread audio([&] {
        played = instance->Render(play);
        done = true;
    });
    // Saves go on until the rendering is over (at least one, however the threads are scheduled).
    do
    {
        const juce::MemoryBlock state = instance->GetState();
        EXPECT_EQ(state, before) << StateText(state);
    } while (!done);
    audio.join();
    EXPECT_EQ(MaxDifference(played, expected), 0.);
}

// Every parameter, the bypass included, at random values every few blocks: the audio stays finite.
TEST_F(Vst3Host, RandomParameterValuesKeepTheAudioFinite)
{
    auto instance = Restored(48000, 256);
    auto& parameters = instance->Plugin().getParameters();
    std::minstd_rand rng(11);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    const Audio out = instance->Render(MakeTestSignal(48000, 3., 2, 12), {}, [&](int64_t start) {
        if (start % 1024 == 0)
            for (auto* parameter : parameters)
                parameter->setValue(rng() % 4 == 0 ? static_cast<float>(rng() % 2) : unit(rng));
    });
    EXPECT_TRUE(AllFinite(out));
    EXPECT_LT(Peak(out), 10.);
}

} // namespace
