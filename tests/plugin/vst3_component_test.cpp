// The plug-in through the VST 3 interfaces, as a host drives it: buses, parameters, processing,
// state, how the audio moves at a restore, a new set-up and a "High pass" change, and whatever a
// host may hand in wrongly.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "HostDriver.h"
#include "IPlugInstance.h"
#include "IPlugVST3State.h"
#include "TarvikSorvelinVST3.h"
#include "data_home.h"
#include "plugin_support.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "support/measures.h"
#include "support/state_texts.h"
#include "support/switch_noise.h"
#include "vst3_support.h"

using namespace vst3test;
using plugtest::Planar;

namespace
{

constexpr ParamID kBypass = iplug::IPlugVST3::kBypassParamID;

// A state a host saved after learning: gains, levels, a high-pass and non-default parameters.
const std::string kLearnedText =
    R"({"bandslevel":[-31.5,-29.0,-35.0,-28.5,-37.0,-34.0],"eqdata":[120.0,4.5,-3.0,2.0,-5.5,3.0,-2.0],)"
    R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":25.0},)"
    R"({"name":"EQ Amount","value":80.0},{"name":"High pass","value":120.0}],"version":"1.1.2"})";

// The factory of the module, released at the end of each test.
class VST3 : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_NE(factory, nullptr); }
    void TearDown() override { factory->release(); }

    // Plays audio through process in blocks of `block` frames (the last shorter), in T samples.
    template <class T> static Planar Render(Instance& instance, const Planar& in, int block)
    {
        const int nChans = static_cast<int>(in.size());
        const int frames = static_cast<int>(in[0].size());
        Planar out(in.size(), std::vector<double>(in[0].size()));
        Block<T> buffers(nChans, block);
        for (int at = 0; at < frames; at += block)
        {
            const int n = std::min(block, frames - at);
            for (int c = 0; c < nChans; ++c)
                for (int i = 0; i < n; ++i)
                    buffers.in[c][i] = static_cast<T>(in[c][at + i]);
            EXPECT_EQ(instance.processor->process(buffers.Data(n)), kResultOk);
            for (int c = 0; c < nChans; ++c)
                for (int i = 0; i < n; ++i)
                    out[c][at + i] = buffers.out[c][i];
        }
        return out;
    }

    // The same audio through the stand-in host, after the same state.
    static Planar StandIn(const Planar& in, double rate, int block, const std::vector<uint8_t>& state)
    {
        auto plug = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
        iplug::HostDriver host(*plug, "Test Host");
        EXPECT_TRUE(host.Setup(rate, block, static_cast<int>(in.size())));
        iplug::IByteChunk chunk;
        chunk.PutBytes(state.data(), static_cast<int>(state.size()));
        EXPECT_TRUE(iplug::LoadHostState(*plug, chunk));
        Planar out(in.size(), std::vector<double>(in[0].size()));
        std::vector<const double*> ins;
        std::vector<double*> outs;
        for (size_t c = 0; c < in.size(); ++c)
        {
            ins.push_back(in[c].data());
            outs.push_back(out[c].data());
        }
        host.Play(ins.data(), outs.data(), static_cast<int64_t>(in[0].size()));
        return out;
    }

    static tresult Restore(Instance& instance, const std::vector<uint8_t>& bytes)
    {
        MemoryStream stream(bytes);
        return instance.component->setState(&stream);
    }

    // The host takes processing down, sets it up again and restarts it, as for a new buffer size.
    static bool SetUpAgain(Instance& instance, double rate, int32 maxBlock, int32 nChans)
    {
        ProcessSetup setup{kRealtime, kSample64, maxBlock, rate};
        SpeakerArrangement arr = nChans == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
        return instance.processor->setProcessing(false) == kResultOk &&
               instance.component->setActive(false) == kResultOk &&
               instance.processor->setBusArrangements(&arr, 1, &arr, 1) == kResultTrue &&
               instance.processor->setupProcessing(setup) == kResultOk &&
               instance.component->setActive(true) == kResultOk && instance.processor->setProcessing(true) == kResultOk;
    }

    // Largest difference of a and b from frame `from` of a (b starts there), relative to b's peak.
    static double RelativeDifference(const Planar& a, int from, const Planar& b)
    {
        double largest = 0.0, peak = 0.0;
        for (size_t c = 0; c < b.size(); ++c)
            for (size_t i = 0; i < b[c].size(); ++i)
            {
                largest = std::max(largest, std::fabs(a[c][from + i] - b[c][i]));
                peak = std::max(peak, std::fabs(b[c][i]));
            }
        return largest / peak;
    }
    // The same from frame `from` of two renders that start together: after a fade of that length.
    static double RelativeDifferenceFrom(const Planar& a, const Planar& b, int from)
    {
        const int n = static_cast<int>(b[0].size()) - from;
        return RelativeDifference(plugtest::Slice(a, from, n), 0, plugtest::Slice(b, from, n));
    }
    // Frames of the 10 ms fade from the input to the equaliser at a rate.
    static int FadeFrames(double rate) { return static_cast<int>(std::lround(0.01 * rate)); }

    IPluginFactory* factory = GetPluginFactory();
};

// A state with every band at 0 dB and "High pass" at hz: what plays is the high-pass alone.
std::vector<uint8_t> HighPassState(double hz)
{
    const std::string value = std::to_string(hz);
    return HostState(R"({"bandslevel":[-48.0,-48.0,-48.0,-48.0,-48.0,-48.0],"eqdata":[)" + value +
                     R"(,0.0,0.0,0.0,0.0,0.0,0.0],"params":[{"name":"Reset","value":0.0},)"
                     R"({"name":"Dark - Bright","value":0.0},{"name":"EQ Amount","value":100.0},)"
                     R"({"name":"High pass","value":)" +
                     value + R"(}],"version":"1.1.2"})");
}

TEST_F(VST3, InterfacesAndFixedAnswers)
{
    Instance instance(factory);
    ASSERT_NE(instance.component, nullptr);
    ASSERT_NE(instance.processor, nullptr);
    ASSERT_NE(instance.controller, nullptr);
    void* obj = nullptr;
    ASSERT_EQ(instance.component->queryInterface(IProcessContextRequirements_iid, &obj), kResultOk);
    auto* requirements = static_cast<IProcessContextRequirements*>(obj);
    EXPECT_EQ(requirements->getProcessContextRequirements(), IProcessContextRequirements::kNeedTransportState);
    requirements->release();
    obj = &obj;
    EXPECT_EQ(instance.component->queryInterface(IPluginFactory_iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);

    TUID controllerClass{};
    EXPECT_EQ(instance.component->getControllerClassId(controllerClass), kNotImplemented); // single component
    EXPECT_EQ(instance.controller->createView("editor"), nullptr); // hosts show their own controls
    EXPECT_EQ(instance.processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(instance.processor->canProcessSampleSize(kSample64), kResultTrue);
    EXPECT_EQ(instance.processor->canProcessSampleSize(2), kResultFalse);
    ASSERT_TRUE(instance.Prepare(48000., 512, 2));
    EXPECT_EQ(instance.processor->getLatencySamples(), 0u);
    EXPECT_EQ(instance.processor->getTailSamples(), 0u);

    Instance inLogic(factory, "Logic Pro");
    ASSERT_TRUE(inLogic.Prepare(44100., 256, 2));
    EXPECT_EQ(inLogic.processor->getTailSamples(), 0xFFFFFFu);
}

TEST_F(VST3, BusesAndArrangements)
{
    Instance instance(factory);
    EXPECT_EQ(instance.component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(instance.component->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(instance.component->getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(instance.component->getBusCount(kEvent, kOutput), 0);
    BusInfo bus;
    ASSERT_EQ(instance.component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2); // stereo until the host arranges otherwise
    EXPECT_EQ(bus.busType, kMain);
    EXPECT_EQ(bus.flags, static_cast<uint32>(BusInfo::kDefaultActive));
    EXPECT_EQ(ToUtf8(bus.name), "Output");
    EXPECT_EQ(instance.component->getBusInfo(kAudio, kInput, 1, bus), kInvalidArgument);
    EXPECT_EQ(instance.component->getBusInfo(kEvent, kInput, 0, bus), kInvalidArgument);

    using namespace SpeakerArr;
    struct Case
    {
        const char* what;
        std::vector<SpeakerArrangement> ins, outs;
        tresult result;
        int channels; // of both buses afterwards
    };
    const Case cases[] = {
        {"mono", {kMono}, {kMono}, kResultTrue, 1},
        {"stereo", {kStereo}, {kStereo}, kResultTrue, 2},
        {"mono to stereo", {kMono}, {kStereo}, kResultFalse, 2},
        {"stereo to mono", {kStereo}, {kMono}, kResultFalse, 2},
        {"5.1", {k51}, {k51}, kResultFalse, 2},
        {"no speakers", {kEmpty}, {kEmpty}, kResultFalse, 2},
        {"left and centre", {kSpeakerL | kSpeakerC}, {kSpeakerL | kSpeakerC}, kResultFalse, 2},
        {"two input buses", {kStereo, kStereo}, {kStereo}, kResultFalse, 2},
        {"no buses", {}, {}, kResultFalse, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SpeakerArrangement stereo = kStereo;
        ASSERT_EQ(instance.processor->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
        auto ins = c.ins, outs = c.outs;
        EXPECT_EQ(instance.processor->setBusArrangements(ins.data(), static_cast<int32>(ins.size()), outs.data(),
                                                         static_cast<int32>(outs.size())),
                  c.result);
        for (BusDirection dir : {kInput, kOutput})
        {
            SpeakerArrangement arr = 0;
            ASSERT_EQ(instance.processor->getBusArrangement(dir, 0, arr), kResultOk);
            EXPECT_EQ(SpeakerArr::getChannelCount(arr), c.channels);
            ASSERT_EQ(instance.component->getBusInfo(kAudio, dir, 0, bus), kResultOk);
            EXPECT_EQ(bus.channelCount, c.channels);
        }
    }
    SpeakerArrangement mono = kMono;
    EXPECT_EQ(instance.processor->setBusArrangements(nullptr, 1, &mono, 1), kResultFalse);
    EXPECT_EQ(instance.processor->setBusArrangements(&mono, 1, nullptr, 1), kResultFalse);

    // While processing is on the layout stays.
    ASSERT_TRUE(instance.Prepare(48000., 64, 2));
    EXPECT_EQ(instance.processor->setBusArrangements(&mono, 1, &mono, 1), kResultFalse);
    EXPECT_EQ(instance.component->activateBus(kAudio, kInput, 0, false), kResultFalse);
    SpeakerArrangement arr = 0;
    instance.processor->getBusArrangement(kOutput, 0, arr);
    EXPECT_EQ(arr, kStereo);
}

TEST_F(VST3, ParameterDescriptions)
{
    Instance instance(factory);
    ASSERT_EQ(instance.controller->getParameterCount(), 5);
    struct Case
    {
        ParamID id;
        const char* title;
        const char* units;
        int32 stepCount;
        double defaultNormalized;
        int32 flags;
    };
    const Case cases[] = {
        {0, "Reset", "", 1, 0., ParameterInfo::kCanAutomate},
        {1, "Dark - Bright", "%", 0, 0.5, ParameterInfo::kCanAutomate},
        {2, "EQ Amount", "%", 0, 1., ParameterInfo::kCanAutomate},
        {3, "High pass", "Hz", 0, 0., ParameterInfo::kCanAutomate},
        {0x62706173, "Bypass", "", 1, 0., ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass},
    };
    for (int32 i = 0; i < 5; ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.title);
        ParameterInfo info;
        ASSERT_EQ(instance.controller->getParameterInfo(i, info), kResultOk);
        EXPECT_EQ(info.id, c.id);
        EXPECT_EQ(ToUtf8(info.title), c.title);
        EXPECT_EQ(ToUtf8(info.shortTitle), c.title);
        EXPECT_EQ(ToUtf8(info.units), c.units);
        EXPECT_EQ(info.stepCount, c.stepCount);
        EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, c.defaultNormalized);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.unitId, kRootUnitId);
        // A new instance stands at the defaults.
        EXPECT_DOUBLE_EQ(instance.controller->getParamNormalized(c.id), c.defaultNormalized);
    }
    ParameterInfo info;
    EXPECT_EQ(instance.controller->getParameterInfo(-1, info), kInvalidArgument);
    EXPECT_EQ(instance.controller->getParameterInfo(5, info), kInvalidArgument);
}

TEST_F(VST3, ParameterConversions)
{
    Instance instance(factory);
    IEditController& controller = *instance.controller;
    const double highPass1k = std::log(50.) / std::log(1000.); // ln(1000 / 20) / ln(20000 / 20)
    struct Case
    {
        ParamID id;
        double normalized;
        double plain;
        const char* text;
    };
    const Case cases[] = {
        {0, 0., 0., "off"},
        {0, 1., 1., "on"},
        {1, 0., -100., "-100"},
        {1, 0.5, 0., "0"},
        {1, 0.75, 50., "50"},
        {2, 0.125, 12.5, "12"}, // not stepped: the plain value keeps its fraction, the
                                // display has no decimals
        {2, 1., 100., "100"},
        {3, 0., 20., "20.0"},
        {3, highPass1k, 1000., "1000.0"},
        {3, 1., 20000., "20000.0"},
        {kBypass, 0., 0., "off"},
        {kBypass, 1., 1., "on"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.text);
        EXPECT_NEAR(controller.normalizedParamToPlain(c.id, c.normalized), c.plain, 1e-9);
        EXPECT_NEAR(controller.plainParamToNormalized(c.id, c.plain), c.normalized, 1e-12);
        String128 text{};
        ASSERT_EQ(controller.getParamStringByValue(c.id, c.normalized, text), kResultOk);
        EXPECT_EQ(ToUtf8(text), c.text);
        // The host types the text back in.
        auto typed = ToUtf16(c.text);
        ParamValue parsed = -1.;
        ASSERT_EQ(controller.getParamValueByString(c.id, typed.data(), parsed), kResultOk);
        if (c.id == 2 && c.plain == 12.5)
            EXPECT_NEAR(parsed, 0.12, 1e-12); // the display's "12"
        else
            EXPECT_NEAR(parsed, c.normalized, 1e-12);
        // And the host's view of the value.
        ASSERT_EQ(controller.setParamNormalized(c.id, c.normalized), kResultOk);
        EXPECT_NEAR(controller.getParamNormalized(c.id), c.normalized, 1e-12);
    }

    struct Typed
    {
        ParamID id;
        const char* text;
        tresult result;
        double normalized;
    };
    const Typed typed[] = {
        {3, " 1000 Hz ", kResultOk, highPass1k},
        {1, "+50 %", kResultOk, 0.75},
        {2, "500", kResultOk, 1.},
        {2, "abc", kResultFalse, 0.},
        {3, "1000 kHz", kResultFalse, 0.},
        {2, "", kResultFalse, 0.},
        {2, "nan", kResultFalse, 0.},
        {99, "1", kInvalidArgument, 0.},
    };
    for (const Typed& t : typed)
    {
        SCOPED_TRACE(t.text);
        auto text = ToUtf16(t.text);
        ParamValue parsed = 0.;
        EXPECT_EQ(controller.getParamValueByString(t.id, text.data(), parsed), t.result);
        if (t.result == kResultOk)
        {
            EXPECT_NEAR(parsed, t.normalized, 1e-12);
        }
    }
}

TEST_F(VST3, EqualisesAsTheStandInHostDoes)
{
    const Planar music = plugtest::Music(2, 48000 * 3, 48000.);
    const std::vector<uint8_t> state = HostState(kLearnedText);
    const Planar expected = StandIn(music, 48000., 512, state);

    // 64-bit samples: the very same numbers.
    Instance wide(factory);
    ASSERT_TRUE(wide.Prepare(48000., 512, 2, kSample64));
    ASSERT_EQ(Restore(wide, state), kResultOk);
    ASSERT_FALSE(Plug(wide).GetEngine().isLearning());
    const Planar out64 = Render<double>(wide, music, 512);
    EXPECT_EQ(out64, expected);
    EXPECT_NE(out64, music); // equalised, not passed through

    // 32-bit samples: the same numbers rounded to float, given float input.
    Planar musicAsFloat = music;
    for (auto& channel : musicAsFloat)
        for (double& s : channel)
            s = static_cast<float>(s);
    const Planar expectedFromFloat = StandIn(musicAsFloat, 48000., 512, state);
    Instance narrow(factory);
    ASSERT_TRUE(narrow.Prepare(48000., 512, 2, kSample32));
    ASSERT_EQ(Restore(narrow, state), kResultOk);
    const Planar out32 = Render<float>(narrow, musicAsFloat, 512);
    size_t mismatches = 0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < out32[c].size(); ++i)
            mismatches += out32[c][i] != static_cast<float>(expectedFromFloat[c][i]);
    EXPECT_EQ(mismatches, 0u);

    // Host blocks longer than the set-up: processed in set-up pieces, so the same again.
    Instance longBlocks(factory);
    ASSERT_TRUE(longBlocks.Prepare(48000., 512, 2, kSample64));
    ASSERT_EQ(Restore(longBlocks, state), kResultOk);
    EXPECT_EQ(Render<double>(longBlocks, music, 1536), expected);
}

TEST_F(VST3, ParameterChangesApplyAtTheBlockStart)
{
    const Planar music = plugtest::Music(2, 512 * 4, 48000.);
    const std::vector<uint8_t> state = HostState(kLearnedText);

    // "EQ Amount" to 0 at sample 300 of the first block: the whole block already has no EQ.
    Instance instance(factory);
    ASSERT_TRUE(instance.Prepare(48000., 512, 2, kSample64));
    ASSERT_EQ(Restore(instance, state), kResultOk);
    Block<double> block(2, 512);
    block.in = plugtest::Slice(music, 0, 512);
    block.inPtrs = {block.in[0].data(), block.in[1].data()};
    ParamChanges changes;
    changes.queues.emplace_back(2, std::vector<std::pair<int32, ParamValue>>{{300, 0.}});
    ProcessData& data = block.Data(512);
    data.inputParameterChanges = &changes;
    ASSERT_EQ(instance.processor->process(data), kResultOk);
    EXPECT_DOUBLE_EQ(Plug(instance).GetParam(2)->Value(), 0.);

    std::string amountZero = kLearnedText;
    amountZero.replace(amountZero.find("80.0"), 4, "0.0");
    const Planar expected = StandIn(plugtest::Slice(music, 0, 512), 48000., 512, HostState(amountZero));
    EXPECT_EQ(block.out, expected);

    // Every point counts: a "Reset" pulse inside one block starts a new learning pass.
    ParamChanges pulse;
    pulse.queues.emplace_back(0, std::vector<std::pair<int32, ParamValue>>{{0, 1.}, {10, 0.}});
    ProcessData& next = block.Data(512);
    next.inputParameterChanges = &pulse;
    ASSERT_EQ(instance.processor->process(next), kResultOk);
    EXPECT_TRUE(Plug(instance).GetEngine().isLearning());

    // The bypass passes the input through, once its 10 ms fade (480 frames) has ended.
    ParamChanges bypass;
    bypass.Set(kBypass, 1.);
    ProcessData& bypassed = block.Data(512);
    bypassed.inputParameterChanges = &bypass;
    ASSERT_EQ(instance.processor->process(bypassed), kResultOk);
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(std::equal(block.out[c].begin() + 479, block.out[c].end(), block.in[c].begin() + 479));
    ASSERT_EQ(instance.processor->process(block.Data(512)), kResultOk);
    EXPECT_EQ(block.out, block.in);
    EXPECT_DOUBLE_EQ(instance.controller->getParamNormalized(kBypass), 1.);
}

TEST_F(VST3, AQueueOfSeveralPointsLeavesItsLastValue)
{
    // A host's automation ramp: several points of one parameter in one block. The block runs at
    // the queue's last value, and the parameter keeps it.
    const Planar music = plugtest::Music(2, 512, 48000.);
    const struct
    {
        ParamID id;
        std::vector<std::pair<int32, ParamValue>> points;
        double value;     // the parameter's plain value after the block
        std::string text; // the state text whose render the block equals; empty: not compared
    } cases[] = {
        {2, {{0, 1.}, {200, 0.5}, {511, 0.}}, 0., R"("EQ Amount","value":0.0)"},
        {2, {{0, 0.}, {100, 0.25}, {400, 0.6}}, 60., R"("EQ Amount","value":60.0)"},
        {1, {{0, 0.}, {300, 1.}, {310, 0.75}}, 50., R"("Dark - Bright","value":50.0)"},
        {0, {{0, 1.}, {10, 0.}}, 0., ""}, // a "Reset" pulse: a new pass, the switch back off
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "parameter " << c.id << ", " << c.points.size() << " points");
        Instance instance(factory);
        ASSERT_TRUE(instance.Prepare(48000., 512, 2, kSample64));
        ASSERT_EQ(Restore(instance, HostState(kLearnedText)), kResultOk);
        Block<double> block(2, 512);
        block.in = music;
        block.inPtrs = {block.in[0].data(), block.in[1].data()};
        ParamChanges changes;
        changes.queues.emplace_back(c.id, c.points);
        ProcessData& data = block.Data(512);
        data.inputParameterChanges = &changes;
        ASSERT_EQ(instance.processor->process(data), kResultOk);

        EXPECT_NEAR(Plug(instance).GetParam(static_cast<int>(c.id))->Value(), c.value, 1e-9);
        EXPECT_NEAR(instance.controller->getParamNormalized(c.id), c.points.back().second, 1e-12);
        if (c.id == 0)
        {
            EXPECT_TRUE(Plug(instance).GetEngine().isLearning());
        }
        if (c.text.empty())
            continue;
        std::string text = kLearnedText;
        const std::string name = c.text.substr(0, c.text.find(',') + 1);
        const size_t at = text.find(name);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, text.find('}', at) - at, c.text);
        EXPECT_EQ(block.out, StandIn(music, 48000., 512, HostState(text)));
    }
}

TEST_F(VST3, HighPassTypedAsAWholeNumberKeepsIt)
{
    // A value the host sends goes through its normalised form (120 comes back as
    // 119.99999999999997); the plug-in keeps whole hertz and must not truncate that to 119.
    const struct
    {
        double typed;
        double kept;
    } cases[] = {{120., 120.}, {250., 250.}, {1000., 1000.}, {123.4, 123.}, {110.9, 110.}, {20000., 20000.}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "typed " << c.typed);
        Instance instance(factory);
        ASSERT_TRUE(instance.Prepare(48000., 512, 2, kSample64));
        ASSERT_EQ(Restore(instance, HostState(kLearnedText)), kResultOk);
        Block<double> block(2, 512);
        ParamChanges changes;
        changes.Set(3, instance.controller->plainParamToNormalized(3, c.typed));
        ProcessData& data = block.Data(512);
        data.inputParameterChanges = &changes;
        ASSERT_EQ(instance.processor->process(data), kResultOk);
        EXPECT_EQ(Plug(instance).GetEngine().highPassFrequency(), c.kept);

        // The refresh (run before a state is taken) shows what the engine keeps.
        MemoryStream project;
        ASSERT_EQ(instance.component->getState(&project), kResultOk);
        EXPECT_NEAR(instance.controller->normalizedParamToPlain(3, instance.controller->getParamNormalized(3)), c.kept,
                    1e-9);
    }
}

TEST_F(VST3, LearnedHighPassReachesTheHostThroughTheOutputChanges)
{
    // Without an editor view no idle refresh runs: the learned high-pass goes to the host with the
    // output parameter changes of the process call, once, with no state taken first, and never
    // through the component handler from inside process.
    const Planar tone = plugtest::Sine(2, 48000 * 60, 48000., 1000.);
    for (const bool hostEchoes : {true, false})
    {
        SCOPED_TRACE(hostEchoes ? "the host stores the reported value" : "the host only listens");
        Instance instance(factory);
        LockingHandler handler;
        ASSERT_EQ(instance.controller->setComponentHandler(&handler), kResultOk);
        ASSERT_TRUE(instance.Prepare(48000., 512, 2, kSample64, kOffline));
        Block<double> block(2, 512);
        std::vector<std::pair<int, ParamValue>> reported; // (block, value) of every "High pass" point
        int learnedAt = -1;
        const int blocks = static_cast<int>(tone[0].size() / 512);
        for (int b = 0; b < blocks && (learnedAt < 0 || b < learnedAt + 20); ++b)
        {
            for (int c = 0; c < 2; ++c)
                std::copy_n(tone[c].begin() + b * 512, 512, block.in[c].begin());
            ParamChanges outputs;
            ProcessData& data = block.Data(512);
            data.processMode = kOffline;
            data.outputParameterChanges = &outputs;
            ASSERT_EQ(handler.Call([&] { return instance.processor->process(data); }), kResultOk);
            if (learnedAt < 0 && !Plug(instance).GetEngine().isLearning())
                learnedAt = b;
            for (ParamQueue& queue : outputs.queues)
            {
                ASSERT_EQ(queue.id, 3u) << "only the high-pass is reported";
                for (const auto& [offset, value] : queue.points)
                {
                    reported.emplace_back(b, value);
                    if (hostEchoes)
                        instance.controller->setParamNormalized(queue.id, value);
                }
            }
        }
        ASSERT_GE(learnedAt, 0) << "learning did not end";
        const double learned = Plug(instance).GetEngine().highPassFrequency();
        ASSERT_GT(learned, 20.) << "this signal's high-pass is on";
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_LE(reported[0].first, learnedAt + 1) << "reported on the block that learned or the next";
        EXPECT_NEAR(instance.controller->normalizedParamToPlain(3, reported[0].second), learned, 1e-9);

        // The host then sets 123.4 Hz, which the engine keeps as 123 Hz: that is the host's own
        // value, not answered (an answer would make the host's control jump while it is dragged).
        ASSERT_NE(learned, 123.);
        const ParamValue typed = instance.controller->plainParamToNormalized(3, 123.4);
        instance.controller->setParamNormalized(3, typed);
        int answers = 0;
        for (int b = 0; b < 20; ++b)
        {
            ParamChanges inputs, outputs;
            if (b == 0)
                inputs.Set(3, typed);
            ProcessData& data = block.Data(512);
            data.processMode = kOffline;
            data.inputParameterChanges = &inputs;
            data.outputParameterChanges = &outputs;
            ASSERT_EQ(instance.processor->process(data), kResultOk);
            for (ParamQueue& queue : outputs.queues)
                answers += queue.getPointCount();
        }
        EXPECT_EQ(Plug(instance).GetEngine().highPassFrequency(), 123.);
        EXPECT_EQ(answers, 0);
        EXPECT_EQ(handler.reentrant, std::vector<std::string>{});
        EXPECT_EQ(handler.calls, std::vector<std::string>{});
        ASSERT_EQ(instance.controller->setComponentHandler(nullptr), kResultOk);
    }
}

TEST_F(VST3, TransportAndSilenceFlags)
{
    // A learning instance passes audio through: silence in, silence out, both channels flagged.
    Instance instance(factory);
    ASSERT_TRUE(instance.Prepare(48000., 256, 2));
    Block<float> block(2, 256);
    ProcessData& silent = block.Data(256);
    block.outBus.silenceFlags = 0;
    ASSERT_EQ(instance.processor->process(silent), kResultOk);
    EXPECT_EQ(block.outBus.silenceFlags, 3u);
    EXPECT_EQ(block.out, block.in);

    // Sound in one channel: only the other stays flagged.
    block.in[1][10] = 0.5f;
    ProcessData& sound = block.Data(256);
    ASSERT_EQ(instance.processor->process(sound), kResultOk);
    EXPECT_EQ(block.outBus.silenceFlags, 1u);

    // Equalising, silence stays below -120 dBFS (the filters' anti-denormal offset), and a channel
    // is flagged only when every sample is exactly zero.
    Instance learned(factory);
    ASSERT_TRUE(learned.Prepare(48000., 256, 2));
    ASSERT_EQ(Restore(learned, HostState(kLearnedText)), kResultOk);
    Block<float> quiet(2, 256);
    for (int round = 0; round < 20; ++round)
    {
        ProcessData& data = quiet.Data(256);
        ASSERT_EQ(learned.processor->process(data), kResultOk);
        uint64 exactZero = 0;
        for (int c = 0; c < 2; ++c)
        {
            bool zero = true;
            for (float s : quiet.out[static_cast<size_t>(c)])
            {
                ASSERT_LT(std::fabs(s), 1e-6f);
                zero = zero && s == 0.f;
            }
            exactZero |= zero ? uint64(1) << c : 0;
        }
        EXPECT_EQ(quiet.outBus.silenceFlags, exactZero);
    }

    // The transport comes from the process context; a block without one keeps the last state.
    TarvikSorvelin& plug = Plug(instance);
    ProcessData& playing = block.Data(256);
    instance.processor->process(playing);
    EXPECT_TRUE(plug.GetTransportIsRunning());
    ProcessData& stopped = block.Data(256);
    block.context.state = 0;
    instance.processor->process(stopped);
    EXPECT_FALSE(plug.GetTransportIsRunning());
    ProcessData& noContext = block.Data(256);
    noContext.processContext = nullptr;
    instance.processor->process(noContext);
    EXPECT_FALSE(plug.GetTransportIsRunning());
}

TEST_F(VST3, StateSaveAndRestore)
{
    Instance saved(factory);
    MemoryStream fresh;
    ASSERT_EQ(saved.component->getState(&fresh), kResultOk);
    EXPECT_EQ(fresh.data, HostState(testkit::kFreshStateText));
    ASSERT_EQ(fresh.data.size(), 4u + 256u + 4u);
    EXPECT_EQ((std::vector<uint8_t>(fresh.data.begin(), fresh.data.begin() + 4)),
              (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x00}));

    // A learned, bypassed instance's state moves to another instance whole; the host reads the
    // parameters again itself, never called back from inside setState.
    Instance learned(factory);
    ASSERT_EQ(Restore(learned, HostState(kLearnedText, 1)), kResultOk);
    MemoryStream project;
    ASSERT_EQ(learned.component->getState(&project), kResultOk);
    EXPECT_EQ(project.data, HostState(kLearnedText, 1));

    Instance restored(factory);
    RecordingHandler handler;
    ASSERT_EQ(restored.controller->setComponentHandler(&handler), kResultOk);
    EXPECT_EQ(handler.refs, 1);
    project.pos = 0;
    ASSERT_EQ(restored.component->setState(&project), kResultOk);
    EXPECT_EQ(handler.restarts, std::vector<int32>{});
    project.pos = 0;
    EXPECT_EQ(restored.controller->setComponentState(&project), kResultOk);
    for (ParamID id : {0u, 1u, 2u, 3u, kBypass})
        EXPECT_DOUBLE_EQ(restored.controller->getParamNormalized(id), learned.controller->getParamNormalized(id));
    EXPECT_DOUBLE_EQ(restored.controller->getParamNormalized(kBypass), 1.);
    for (int band = 0; band < 6; ++band)
        EXPECT_EQ(Plug(restored).GetEngine().learnedGain(band), Plug(learned).GetEngine().learnedGain(band));

    // A state that arrives in small pieces reads the same.
    Instance pieces(factory);
    MemoryStream trickle(HostState(kLearnedText, 1));
    trickle.readLimit = 7;
    ASSERT_EQ(pieces.component->setState(&trickle), kResultOk);
    MemoryStream again;
    ASSERT_EQ(pieces.component->getState(&again), kResultOk);
    EXPECT_EQ(again.data, HostState(kLearnedText, 1));

    ASSERT_EQ(restored.controller->setComponentHandler(nullptr), kResultOk);
    EXPECT_EQ(handler.refs, 0);
}

// The plug-in never calls the host back from inside a call the host makes into it: a workstation
// that holds its own lock over a preset load (setState) and takes it again in restartComponent
// waited on itself for ever. The host reads the values after setState itself; a preset the
// plug-in loads on its own, outside any host call, is still reported to it.
TEST_F(VST3, NoCallBackIntoTheHostFromInsideAHostCall)
{
    TempDataHome home;
    Instance instance(factory);
    LockingHandler handler;
    ASSERT_EQ(instance.controller->setComponentHandler(&handler), kResultOk);
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    ProcessSetup setup{kRealtime, kSample64, 256, 48000.};
    Block<double> block(2, 256);
    const auto setState = [&](const std::vector<uint8_t>& bytes) {
        MemoryStream stream(bytes);
        return instance.component->setState(&stream);
    };
    const auto process = [&](bool changeEveryParameter) {
        ParamChanges inputs, outputs;
        if (changeEveryParameter)
            for (ParamID id : {0u, 1u, 2u, 3u, kBypass})
                inputs.Set(id, 0.25);
        ProcessData& data = block.Data(256);
        data.inputParameterChanges = &inputs;
        data.outputParameterChanges = &outputs;
        return instance.processor->process(data);
    };
    const std::vector<uint8_t> learned = HostState(kLearnedText, 1);
    std::vector<uint8_t> refused = HostState(kLearnedText.substr(0, 100) + "}", 1);

    // Every call a host makes, in the order a host makes them, the state loaded at rest and while
    // processing.
    const struct
    {
        const char* what;
        std::function<tresult()> call;
        tresult answer;
    } calls[] = {
        {"setState at rest", [&] { return setState(learned); }, kResultOk},
        {"setComponentState",
         [&] {
             MemoryStream s(learned);
             return instance.controller->setComponentState(&s);
         },
         kResultOk},
        {"setBusArrangements", [&] { return instance.processor->setBusArrangements(&stereo, 1, &stereo, 1); },
         kResultTrue},
        {"activateBus", [&] { return instance.component->activateBus(kAudio, kInput, 0, true); }, kResultOk},
        {"setupProcessing", [&] { return instance.processor->setupProcessing(setup); }, kResultOk},
        {"setActive(true)", [&] { return instance.component->setActive(true); }, kResultOk},
        {"setProcessing(true)", [&] { return instance.processor->setProcessing(true); }, kResultOk},
        {"process", [&] { return process(false); }, kResultOk},
        {"process with every parameter changed", [&] { return process(true); }, kResultOk},
        {"setParamNormalized", [&] { return instance.controller->setParamNormalized(2, 0.5); }, kResultOk},
        {"getState",
         [&] {
             MemoryStream s;
             return instance.component->getState(&s);
         },
         kResultOk},
        {"setState while processing", [&] { return setState(HostState(testkit::kFreshStateText, 0)); }, kResultOk},
        {"a refused setState", [&] { return setState(refused); }, kResultFalse},
        {"setState of the learned state while processing", [&] { return setState(learned); }, kResultOk},
        {"setProcessing(false)", [&] { return instance.processor->setProcessing(false); }, kResultOk},
        {"setActive(false)", [&] { return instance.component->setActive(false); }, kResultOk},
    };
    for (const auto& c : calls)
    {
        EXPECT_EQ(handler.Call(c.call), c.answer) << c.what;
        EXPECT_EQ(handler.reentrant, std::vector<std::string>{}) << "called back from inside " << c.what;
        handler.reentrant.clear();
    }
    EXPECT_EQ(handler.calls, std::vector<std::string>{});

    // The host reads the state's values (the learned state's plain values, and its bypass word).
    const std::pair<ParamID, double> plainValues[] = {{0, 0.0}, {1, 25.0}, {2, 80.0}, {3, 120.0}, {kBypass, 1.0}};
    for (const auto& [id, plain] : plainValues)
        EXPECT_NEAR(handler.Call([&] { return instance.controller->getParamNormalized(id); }),
                    instance.controller->plainParamToNormalized(id, plain), 1e-12)
            << "parameter " << id;

    // A preset file the plug-in loads itself (its editor, on the user-interface thread) is
    // reported once, outside any host call.
    const auto path = home.root() / "Learned.fxp";
    ASSERT_TRUE(Plug(instance).SavePresetAsFXP(path.c_str()));
    ASSERT_EQ(handler.Call([&] { return setState(HostState(testkit::kFreshStateText, 0)); }), kResultOk);
    ASSERT_TRUE(Plug(instance).LoadPresetFromFXP(path.c_str()));
    EXPECT_EQ(handler.calls, std::vector<std::string>{"restartComponent"});
    EXPECT_EQ(handler.reentrant, std::vector<std::string>{});
    EXPECT_NEAR(instance.controller->getParamNormalized(3), instance.controller->plainParamToNormalized(3, 120.0),
                1e-12);

    ASSERT_EQ(instance.controller->setComponentHandler(nullptr), kResultOk);
    EXPECT_EQ(handler.refs, 0);
}

// A restored state plays at its settings from the first sample: the output equals that of the same
// restore played after a second of silence, with the silence cut off (before, the bands glided from
// their designs' defaults for 0.1 s, a dip of up to -9.7 dB). The restore comes before the set-up
// (a project reopened; tarvik-host --load-state) or after it (a preset loaded in a running host).
TEST_F(VST3, RestoredStatePlaysAtItsSettingsFromTheFirstSample)
{
    struct Case
    {
        double rate;
        int block, channels;
        const std::string* text;
        bool restoreFirst;
    };
    const std::string boosts =
        R"({"bandslevel":[-36.7,-22.3,-39.0,-28.0,-43.0,-27.0],"eqdata":[300.0,9.7,-9.7,6.0,-6.0,9.0,-9.0],)"
        R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":0.0},)"
        R"({"name":"EQ Amount","value":100.0},{"name":"High pass","value":300.0}],"version":"1.1.2"})";
    for (const Case& c : {Case{44100., 512, 2, &kLearnedText, true}, Case{44100., 512, 2, &boosts, false},
                          Case{48000., 256, 2, &boosts, true}, Case{96000., 1024, 1, &kLearnedText, false},
                          Case{44100., 64, 1, &boosts, true}})
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block << ", " << c.channels
                                        << " channels, restored " << (c.restoreFirst ? "before" : "after")
                                        << " the set-up");
        const int second = static_cast<int>(c.rate);
        const Planar music = plugtest::Music(c.channels, second / 2, c.rate);
        Planar warmUp(c.channels, std::vector<double>(second, 0.0));
        for (int ch = 0; ch < c.channels; ++ch)
            warmUp[ch].insert(warmUp[ch].end(), music[ch].begin(), music[ch].end());

        const auto play = [&](const Planar& in) {
            Instance instance(factory);
            const auto restore = [&] { EXPECT_EQ(Restore(instance, HostState(*c.text)), kResultOk); };
            if (c.restoreFirst)
                restore();
            EXPECT_TRUE(instance.Prepare(c.rate, c.block, c.channels, kSample64));
            if (!c.restoreFirst)
                restore();
            return Render<double>(instance, in, c.block);
        };
        const Planar direct = play(music), warmed = play(warmUp);
        EXPECT_LT(RelativeDifference(warmed, second, direct), 1e-6);
    }
}

// A new set-up mid-file (a new buffer size, rate or channel count) keeps the settings and starts
// the bands over: once the 10 ms fade from the input has ended, the rest plays as a fresh instance
// set up that way with the same state, playing from there. (Keeping the history of the bands across
// a set-up at the same rate played the audio before it into what followed.)
TEST_F(VST3, NewSetUpMidFileStartsTheBandsOverAtTheirSettings)
{
    struct Case
    {
        double rate;
        int block;
        double newRate;
        int newBlock, newChannels;
    };
    const std::vector<uint8_t> state = HostState(kLearnedText);
    for (const Case& c :
         {Case{44100., 512, 44100., 128, 2}, Case{48000., 256, 48000., 1024, 2}, Case{44100., 512, 44100., 512, 2},
          Case{44100., 512, 48000., 512, 2}, Case{48000., 512, 48000., 512, 1}})
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz / " << c.block << " to " << c.newRate << " Hz / "
                                        << c.newBlock << ", " << c.newChannels << " channels");
        const Planar music = plugtest::Music(2, 2 * static_cast<int>(c.rate), c.rate);
        const int half = static_cast<int>(c.rate) + 100; // not on a block boundary of either size
        const Planar first = plugtest::Slice(music, 0, half);
        Planar rest = plugtest::Slice(music, half, static_cast<int>(music[0].size()) - half);
        rest.resize(static_cast<size_t>(c.newChannels));

        Instance moved(factory);
        ASSERT_TRUE(moved.Prepare(c.rate, c.block, 2, kSample64));
        ASSERT_EQ(Restore(moved, state), kResultOk);
        Render<double>(moved, first, c.block);
        ASSERT_TRUE(SetUpAgain(moved, c.newRate, c.newBlock, c.newChannels));
        const Planar after = Render<double>(moved, rest, c.newBlock);

        Instance reference(factory);
        ASSERT_TRUE(reference.Prepare(c.newRate, c.block, c.newChannels, kSample64));
        ASSERT_EQ(Restore(reference, state), kResultOk);
        const Planar expected = Render<double>(reference, rest, c.block);
        EXPECT_LT(RelativeDifferenceFrom(expected, after, FadeFrames(c.newRate)), 1e-6);
    }
}

// A host that deactivates and reactivates, or stops and restarts processing (as many do where the
// transport stops), after 5 s of music: the settings stay where they were, the audio heard before
// is forgotten. Silence then gives silence, and music from another position plays, once the 10 ms
// fade from the input has ended, as a fresh instance restored with the same state and playing from
// there.
TEST_F(VST3, RestartedProcessingForgetsTheAudioAndKeepsTheSettings)
{
    enum class Restart
    {
        Activation,
        Processing
    };
    struct Case
    {
        double rate;
        int block;
        Restart restart;
        const char* name;
    };
    std::string text = kLearnedText; // with an 88 Hz high-pass
    for (size_t at = text.find("120.0"); at != std::string::npos; at = text.find("120.0"))
        text.replace(at, 5, "88.0");
    const std::vector<uint8_t> state = HostState(text);
    for (const Case& c :
         {Case{48000., 512, Restart::Activation, "setActive"}, Case{48000., 256, Restart::Processing, "setProcessing"},
          Case{96000., 1024, Restart::Activation, "setActive"}, Case{44100., 64, Restart::Processing, "setProcessing"}})
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block << ", " << c.name);
        const int second = static_cast<int>(c.rate);
        const Planar music = plugtest::Music(2, 9 * second, c.rate);
        const int elsewhere = 7 * second + 37; // where the host plays from after the restart
        const Planar later = plugtest::Slice(music, elsewhere, second);
        const auto restart = [&](Instance& instance) {
            if (c.restart == Restart::Activation)
                return instance.component->setActive(false) == kResultOk &&
                       instance.component->setActive(true) == kResultOk;
            return instance.processor->setProcessing(false) == kResultOk &&
                   instance.processor->setProcessing(true) == kResultOk;
        };
        const auto afterFiveSeconds = [&](Instance& instance) {
            EXPECT_TRUE(instance.Prepare(c.rate, c.block, 2, kSample64));
            EXPECT_EQ(Restore(instance, state), kResultOk);
            Render<double>(instance, plugtest::Slice(music, 0, 5 * second), c.block);
            EXPECT_TRUE(restart(instance));
        };

        Instance quiet(factory);
        afterFiveSeconds(quiet);
        const Planar silence = Render<double>(quiet, Planar(2, std::vector<double>(second / 10, 0.0)), c.block);
        double loudest = 0.0;
        for (const auto& channel : silence)
            for (double x : channel)
                loudest = std::max(loudest, std::fabs(x));
        const double loudestDb = 20.0 * std::log10(std::max(loudest, 1e-300));
        std::printf("%s at %.0f Hz: silence after the restart peaks at %.1f dBFS\n", c.name, c.rate, loudestDb);
        EXPECT_LT(loudestDb, -100.0);

        Instance moved(factory);
        afterFiveSeconds(moved);
        const Planar after = Render<double>(moved, later, c.block);
        Instance fresh(factory);
        ASSERT_TRUE(fresh.Prepare(c.rate, c.block, 2, kSample64));
        ASSERT_EQ(Restore(fresh, state), kResultOk);
        const Planar expected = Render<double>(fresh, later, c.block);
        const double difference = RelativeDifferenceFrom(expected, after, FadeFrames(c.rate));
        std::printf("%s at %.0f Hz: music elsewhere differs from a fresh instance by %.3g of its peak\n", c.name,
                    c.rate, difference);
        EXPECT_LT(difference, 1e-6);
        EXPECT_EQ(Plug(moved).GetEngine().highPassFrequency(), 88.0);
        EXPECT_NEAR(Plug(moved).GetEngine().learnedGain(0), 4.5, 1e-12);
    }
}

// The ways a host stops and restarts processing: setProcessing, setActive, or both nested.
struct RestartCall
{
    const char* name;
    bool activation, processing;
};
constexpr RestartCall kRestartCalls[] = {
    {"setProcessing", false, true}, {"setActive", true, false}, {"both", true, true}};

bool RestartBy(Instance& instance, const RestartCall& call)
{
    bool ok = true;
    if (call.processing)
        ok = ok && instance.processor->setProcessing(false) == kResultOk;
    if (call.activation)
        ok =
            ok && instance.component->setActive(false) == kResultOk && instance.component->setActive(true) == kResultOk;
    if (call.processing)
        ok = ok && instance.processor->setProcessing(true) == kResultOk;
    return ok;
}

// kLearnedText with an 88 Hz high-pass, which changes 60 and 120 Hz tones a lot.
std::vector<uint8_t> StateWithHighPassAt88()
{
    std::string text = kLearnedText;
    for (size_t at = text.find("120.0"); at != std::string::npos; at = text.find("120.0"))
        text.replace(at, 5, "88.0");
    return HostState(text);
}

// A host that stops processing while sound goes on (live input, a bus fed by other tracks) passes
// the input on meanwhile, as a workstation does with a deactivated plug-in, and then restarts it.
// The equaliser comes back from the input over the 10 ms fade: nothing above 4 kHz in any 5 ms of
// the 100 ms after the restart, and from the fade's end on, what a fresh instance restored with the
// same state plays from there.
TEST_F(VST3, RestartWhileSoundFlowsFadesInFromTheInput)
{
    struct Format
    {
        double rate;
        int block;
    };
    const std::vector<uint8_t> state = StateWithHighPassAt88();
    for (const Format& f : {Format{44100., 64}, Format{48000., 512}, Format{96000., 1024}})
        for (const RestartCall& call : kRestartCalls)
        {
            SCOPED_TRACE(testing::Message() << f.rate << " Hz, blocks of " << f.block << ", " << call.name);
            const int second = static_cast<int>(f.rate);
            const int stop = (second / f.block + 1) * f.block, restart = stop + second / 40;
            const Planar in =
                testkit::ToneMix(f.rate, {{60.0, 0.4}, {120.0, 0.4}}, {1.0, 0.8}).block(2, 0, restart + second / 4);
            const Planar after = plugtest::Slice(in, restart, second / 4);

            Instance instance(factory);
            ASSERT_TRUE(instance.Prepare(f.rate, f.block, 2, kSample64));
            ASSERT_EQ(Restore(instance, state), kResultOk);
            Planar heard = Render<double>(instance, plugtest::Slice(in, 0, stop), f.block);
            ASSERT_TRUE(RestartBy(instance, call));
            const Planar played = Render<double>(instance, after, f.block);
            for (int c = 0; c < 2; ++c)
            {
                heard[c].insert(heard[c].end(), in[c].begin() + stop, in[c].begin() + restart);
                heard[c].insert(heard[c].end(), played[c].begin(), played[c].end());
            }
            const double high =
                testkit::HighBandPeakRmsDb(heard, f.rate, restart, restart + second / 10, 4000.0, second / 200);
            std::printf("%s at %.0f Hz: worst 5 ms above 4 kHz after the restart %.1f dBFS\n", call.name, f.rate, high);
            EXPECT_LT(high, -80.0);

            Instance fresh(factory);
            ASSERT_TRUE(fresh.Prepare(f.rate, f.block, 2, kSample64));
            ASSERT_EQ(Restore(fresh, state), kResultOk);
            const Planar expected = Render<double>(fresh, after, f.block);
            EXPECT_LT(RelativeDifferenceFrom(expected, played, FadeFrames(f.rate)), 1e-6);
        }
}

// A restart after the plug-in heard silence (a stopped transport, an export after a stop) changes
// nothing: the music that follows plays as on a fresh instance restored with the same state, from
// its first sample. One silent block before the restart is enough.
TEST_F(VST3, RestartAfterSilencePlaysAsAFreshInstanceFromTheFirstSample)
{
    struct Case
    {
        double rate;
        int block;
        int silentFrames;
    };
    const std::vector<uint8_t> state = StateWithHighPassAt88();
    for (const Case& c : {Case{48000., 256, 256}, Case{44100., 512, 22050}, Case{96000., 1024, 1024}})
        for (const RestartCall& call : kRestartCalls)
        {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block << ", " << c.silentFrames
                                            << " silent frames, " << call.name);
            const int second = static_cast<int>(c.rate);
            const Planar music = plugtest::Music(2, 3 * second, c.rate);
            const Planar later = plugtest::Slice(music, 2 * second + 37, second / 2);

            Instance restarted(factory);
            ASSERT_TRUE(restarted.Prepare(c.rate, c.block, 2, kSample64));
            ASSERT_EQ(Restore(restarted, state), kResultOk);
            Render<double>(restarted, plugtest::Slice(music, 0, second), c.block);
            Render<double>(restarted, Planar(2, std::vector<double>(static_cast<size_t>(c.silentFrames), 0.0)),
                           c.block);
            ASSERT_TRUE(RestartBy(restarted, call));
            const Planar after = Render<double>(restarted, later, c.block);

            Instance fresh(factory);
            ASSERT_TRUE(fresh.Prepare(c.rate, c.block, 2, kSample64));
            ASSERT_EQ(Restore(fresh, state), kResultOk);
            const Planar expected = Render<double>(fresh, later, c.block);
            EXPECT_LT(RelativeDifference(expected, 0, after), 1e-6);
        }
}

// Once learning hands over, the equaliser fades in over 10 ms and then plays what an instance
// restored with the learned state plays from there: the fade is the only transition (the bands
// used to glide for 100 ms from their designs' defaults, -14.6 dB of the signal off).
TEST_F(VST3, HandOverPlaysTheLearnedSettingsOnceTheFadeEnds)
{
    for (const double rate : {44100., 48000.})
    {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const int block = 512, second = static_cast<int>(rate);
        const Planar music = plugtest::Music(2, 40 * second, rate, 3);
        Instance learner(factory);
        ASSERT_TRUE(learner.Prepare(rate, block, 2, kSample64, kOffline));
        const eqEngine& engine = Plug(learner).GetEngine();
        Block<double> buffers(2, block);
        Planar heard(2);
        int handOver = -1;
        for (int at = 0; at + block <= static_cast<int>(music[0].size()); at += block)
        {
            if (handOver >= 0 && at >= handOver + second / 10)
                break;
            for (int c = 0; c < 2; ++c)
                std::copy_n(music[c].begin() + at, block, buffers.in[c].begin());
            ProcessData& data = buffers.Data(block);
            data.processMode = kOffline;
            const bool learning = engine.isLearning();
            ASSERT_EQ(learner.processor->process(data), kResultOk);
            if (handOver >= 0)
                for (int c = 0; c < 2; ++c)
                    heard[c].insert(heard[c].end(), buffers.out[c].begin(), buffers.out[c].end());
            if (handOver < 0 && learning && !engine.isLearning())
                handOver = at + block;
        }
        ASSERT_GE(handOver, 0) << "no hand-over";
        MemoryStream learned;
        ASSERT_EQ(learner.component->getState(&learned), kResultOk);

        Instance restored(factory);
        ASSERT_TRUE(restored.Prepare(rate, block, 2, kSample64, kOffline));
        ASSERT_EQ(Restore(restored, learned.data), kResultOk);
        const Planar expected =
            Render<double>(restored, plugtest::Slice(music, handOver, static_cast<int>(heard[0].size())), block);
        const int fade = static_cast<int>(std::lround(0.01 * rate));
        const Planar afterFade = plugtest::Slice(heard, fade, static_cast<int>(heard[0].size()) - fade);
        const double difference = RelativeDifference(expected, fade, afterFade);
        std::printf("%.0f Hz: after the hand-over's fade the output differs from a restored instance by %.3g of its "
                    "peak\n",
                    rate, difference);
        EXPECT_LT(difference, 1e-6);
    }
}

// A state restored while audio plays moves as a parameter change does: the high-pass glides to a
// new frequency and fades in or out where it turns on or off. On 100 + 250 Hz tones, the 50 ms
// around the restore keep below -80 dBFS RMS above 6 kHz (switching the high-pass out at once gave
// a step of 0.09 and -59 dBFS).
TEST_F(VST3, StateRestoredWhilePlayingLeavesNothingInTheHighs)
{
    const std::vector<uint8_t> off =
        HostState(R"({"bandslevel":[-48.0,-48.0,-48.0,-48.0,-48.0,-48.0],"eqdata":[-1.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
                  R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":0.0},)"
                  R"({"name":"EQ Amount","value":100.0},{"name":"High pass","value":20.0}],"version":"1.1.2"})");
    const struct
    {
        const char* name;
        std::vector<uint8_t> from, to;
        double highPassAfter;
    } cases[] = {{"88 Hz to off", HighPassState(88.0), off, -1.0},
                 {"off to 88 Hz", off, HighPassState(88.0), 88.0},
                 {"88 Hz to 300 Hz", HighPassState(88.0), HighPassState(300.0), 300.0}};
    for (const double rate : {44100., 48000.})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate << " Hz");
            const int block = 512, blocks = static_cast<int>(rate) / block, restoreBlock = blocks / 2;
            const Planar in = testkit::ToneMix(rate, {{100.0, 0.45}, {250.0, 0.45}}).block(2, 0, blocks * block);
            Instance instance(factory);
            ASSERT_TRUE(instance.Prepare(rate, block, 2, kSample64));
            ASSERT_EQ(Restore(instance, c.from), kResultOk);
            Block<double> buffers(2, block);
            Planar out(2);
            for (int b = 0; b < blocks; ++b)
            {
                if (b == restoreBlock)
                {
                    ASSERT_EQ(Restore(instance, c.to), kResultOk);
                }
                for (int ch = 0; ch < 2; ++ch)
                    std::copy_n(in[ch].begin() + b * block, block, buffers.in[ch].begin());
                ASSERT_EQ(instance.processor->process(buffers.Data(block)), kResultOk);
                for (int ch = 0; ch < 2; ++ch)
                    out[ch].insert(out[ch].end(), buffers.out[ch].begin(), buffers.out[ch].end());
            }
            EXPECT_EQ(Plug(instance).GetEngine().highPassFrequency(), c.highPassAfter);
            const double highs = testkit::HighBandRmsDb(out, rate, restoreBlock * block);
            std::printf("%s at %.0f Hz: above 6 kHz around the restore %.1f dBFS\n", c.name, rate, highs);
            EXPECT_LT(highs, -80.0);
        }
}

// A jump of "High pass" on pink noise glides: over the 300 ms after it the output's peak stays
// within 1 dB of the larger of the peak before it and the peak of an instance that always had the
// new value (before, 30 to 300 Hz drove the output 14.6 dB over the signal, to +10 dBFS).
TEST_F(VST3, HighPassJumpDoesNotPop)
{
    struct Case
    {
        double from, to;
    };
    const double rate = 44100.;
    const int block = 512, before = 86 * block, after = static_cast<int>(0.3 * rate);
    const std::vector<double> noise = testkit::pinkNoise(static_cast<size_t>(before + after), 5, 0.9);
    const Planar in{noise, noise};
    for (const Case& c : {Case{30, 300}, Case{300, 30}, Case{20, 20000}, Case{20000, 20}, Case{20, 1000}})
    {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " Hz");
        Instance moving(factory);
        ASSERT_TRUE(moving.Prepare(rate, block, 2, kSample64));
        ASSERT_EQ(Restore(moving, HighPassState(c.from)), kResultOk);
        const Planar head = Render<double>(moving, plugtest::Slice(in, 0, before), block);
        Block<double> buffers(2, block);
        ParamChanges change;
        change.Set(kParamHighPass, Plug(moving).GetParam(kParamHighPass)->ToNormalized(c.to));
        std::vector<double> tail;
        for (int at = before; at < before + after; at += block)
        {
            const int n = std::min(block, before + after - at);
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n(in[ch].begin() + at, n, buffers.in[ch].begin());
            ProcessData& data = buffers.Data(n);
            data.inputParameterChanges = at == before ? &change : nullptr;
            ASSERT_EQ(moving.processor->process(data), kResultOk);
            tail.insert(tail.end(), buffers.out[0].begin(), buffers.out[0].begin() + n);
        }

        Instance steady(factory);
        ASSERT_TRUE(steady.Prepare(rate, block, 2, kSample64));
        ASSERT_EQ(Restore(steady, HighPassState(c.to)), kResultOk);
        const Planar settled = Render<double>(steady, in, block);

        const double peakBefore = testkit::peakOf(head[0], before / 2, before);
        const double bound = std::max(peakBefore, testkit::peakOf(settled[0], before, before + after));
        EXPECT_LE(20.0 * std::log10(testkit::peakOf(tail, 0, tail.size()) / bound), 1.0);
    }
}

// "High pass" automated from 20 to 200 Hz over 2 s, one point per 512-frame block, on 60 Hz +
// 120 Hz: less than -80 dBFS RMS above 4 kHz (a stepped frequency gave -43 dBFS of zipper noise).
TEST_F(VST3, HighPassAutomationLeavesNoZipperNoise)
{
    const double rate = 44100.;
    const int block = 512, blocks = 2 * 44100 / block;
    const Planar in = testkit::ToneMix(rate, {{60.0, 0.45}, {120.0, 0.45}}).block(2, 0, blocks * block);
    Instance instance(factory);
    ASSERT_TRUE(instance.Prepare(rate, block, 2, kSample64));
    ASSERT_EQ(Restore(instance, HighPassState(20)), kResultOk);
    Block<double> buffers(2, block);
    std::vector<double> out;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n(in[ch].begin() + b * block, block, buffers.in[ch].begin());
        ParamChanges point;
        point.Set(kParamHighPass, Plug(instance)
                                      .GetParam(kParamHighPass)
                                      ->ToNormalized(20.0 * std::pow(10.0, static_cast<double>(b) / (blocks - 1))));
        ProcessData& data = buffers.Data(block);
        data.inputParameterChanges = &point;
        ASSERT_EQ(instance.processor->process(data), kResultOk);
        out.insert(out.end(), buffers.out[0].begin(), buffers.out[0].end());
    }
    EXPECT_NEAR(Plug(instance).GetEngine().highPassFrequency(), 200.0, 1.0); // whole hertz
    EXPECT_LT(testkit::rmsAboveDbfs(out, rate, 4000.0), -80.0);
}

// One-block jumps of "High pass" upward on 60 Hz + 120 Hz peaking at 0.99, from 20 Hz learned and
// from 20 Hz that is the high-pass off (nothing learned: the filter comes in with the jump), at eight
// points of the tones' cycle: less than -80 dBFS RMS above 4 kHz in every 5 ms over the 300 ms after
// the jump. (A glide of 7 octaves in 100 ms ended with a 5 ms tick of -79.5 dBFS; the whole 300 ms
// averaged it to -97 dBFS.)
TEST_F(VST3, LargeHighPassJumpsLeaveNothingAbove4kHz)
{
    struct Case
    {
        double from, to; // from -1: off
    };
    const std::string offState =
        R"({"bandslevel":[-48.0,-48.0,-48.0,-48.0,-48.0,-48.0],"eqdata":[-1.0,0.0,0.0,0.0,0.0,0.0,0.0],)"
        R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":0.0},)"
        R"({"name":"EQ Amount","value":100.0},{"name":"High pass","value":20.0}],"version":"1.1.2"})";
    const int block = 512, jumpBlock = 100, phases = 8;
    for (double rate : {44100., 48000., 96000.})
        for (const Case& c : {Case{20, 20000}, Case{20, 2500}, Case{20, 1000}, Case{-1, 20000}, Case{-1, 2500}})
            for (int phase = 0; phase < phases; ++phase)
            {
                SCOPED_TRACE(testing::Message() << rate << " Hz: " << c.from << " -> " << c.to << " Hz, tones from "
                                                << phase << "/" << phases << " of their cycle");
                const int before = jumpBlock * block, after = static_cast<int>(0.3 * rate);
                const int64_t start = static_cast<int64_t>(phase * rate / 60.0 / phases);
                const Planar in =
                    testkit::ToneMix(rate, {{60.0, 0.565}, {120.0, 0.565}}).block(2, start, before + after);
                Instance instance(factory);
                ASSERT_TRUE(instance.Prepare(rate, block, 2, kSample64));
                ASSERT_EQ(Restore(instance, c.from < 0 ? HostState(offState) : HighPassState(c.from)), kResultOk);
                ASSERT_EQ(Plug(instance).GetEngine().highPassFrequency(), c.from);
                Block<double> buffers(2, block);
                ParamChanges change;
                change.Set(kParamHighPass, Plug(instance).GetParam(kParamHighPass)->ToNormalized(c.to));
                Planar out(2, std::vector<double>(static_cast<size_t>(before + after)));
                for (int at = 0; at < before + after; at += block)
                {
                    const int n = std::min(block, before + after - at);
                    for (int ch = 0; ch < 2; ++ch)
                        std::copy_n(in[ch].begin() + at, n, buffers.in[ch].begin());
                    ProcessData& data = buffers.Data(n);
                    data.inputParameterChanges = at == before ? &change : nullptr;
                    ASSERT_EQ(instance.processor->process(data), kResultOk);
                    for (int ch = 0; ch < 2; ++ch)
                        std::copy_n(buffers.out[ch].begin(), n, out[ch].begin() + at);
                }
                EXPECT_NEAR(Plug(instance).GetEngine().highPassFrequency(), c.to, 0.5);
                const double high = testkit::HighBandPeakRmsDb(out, rate, before, before + after, 4000.0,
                                                               static_cast<int>(0.005 * rate));
                EXPECT_LT(high, -80.0);
            }
}

// A state the plug-in refuses as a whole is reported as not taken and changes nothing, the bypass
// word behind it included, and the host is not asked to read the parameters again.
TEST_F(VST3, ARefusedStateChangesNothingAndFails)
{
    std::string everyBandAt48 = kLearnedText;
    const std::string learnedGains = "[120.0,4.5,-3.0,2.0,-5.5,3.0,-2.0]";
    everyBandAt48.replace(everyBandAt48.find(learnedGains), learnedGains.size(),
                          "[120.0,48.0,48.0,48.0,48.0,48.0,48.0]");
    everyBandAt48.replace(everyBandAt48.find(R"("value":25.0)"), 12, R"("value":100.0)");
    std::string levelTooHigh = kLearnedText;
    levelTooHigh.replace(levelTooHigh.find("-31.5"), 5, "+6.0");
    // Band 0 read as level at +43.5 dB, each value within its own bounds.
    const auto band0At43 = [](const std::string& level) {
        std::string text = kLearnedText;
        text.replace(text.find("-31.5"), 5, level);
        return text.replace(text.find("[120.0,4.5,"), 11, "[120.0,43.5,");
    };
    const struct
    {
        const char* what;
        std::vector<uint8_t> state;
    } cases[] = {
        {"every band at +48 dB, fully bright", HostState(everyBandAt48, 1)},
        {"a level no analysis gives", HostState(levelTooHigh, 1)},
        {"a text that is not JSON", HostState(kLearnedText.substr(0, 100) + "}", 1)},
        {"a failed reading at +43.5 dB", HostState(band0At43("-100.0"), 1)},
        {"no reading at +43.5 dB", HostState(band0At43("null"), 1)},
        {"-26.5 LUFS at +43.5 dB", HostState(band0At43("-26.5"), 1)},
    };
    for (const auto& c : cases)
    {
        Instance instance(factory);
        ASSERT_EQ(Restore(instance, HostState(kLearnedText, 0)), kResultOk);
        MemoryStream before;
        ASSERT_EQ(instance.component->getState(&before), kResultOk);
        RecordingHandler handler;
        ASSERT_EQ(instance.controller->setComponentHandler(&handler), kResultOk);

        EXPECT_EQ(Restore(instance, c.state), kResultFalse) << c.what;
        EXPECT_TRUE(handler.restarts.empty()) << c.what;
        EXPECT_FALSE(Plug(instance).GetBypassed()) << c.what;
        MemoryStream after;
        ASSERT_EQ(instance.component->getState(&after), kResultOk);
        EXPECT_EQ(after.data, before.data) << c.what;
        ASSERT_EQ(instance.controller->setComponentHandler(nullptr), kResultOk);
    }
}

// A state taken is reported as taken, whether or not a whole bypass word follows it: without one
// the bypass stays as it was (it was reported as not taken although every value was applied).
// Zero bytes in the length of a plain chunk and its word are the framework's plain format: every
// parameter at 0 through its range, "EQ Amount" 0 %, not bypassed.
TEST_F(VST3, ATakenStateIsReportedTakenWithOrWithoutItsBypassWord)
{
    std::vector<uint8_t> noWord = HostState(kLearnedText, 0), wordCut = noWord;
    noWord.resize(noWord.size() - 4);
    wordCut.resize(wordCut.size() - 2);
    const struct
    {
        const char* what;
        std::vector<uint8_t> state;
        bool bypassed;              // the instance starts bypassed
        std::vector<uint8_t> saved; // what the instance then saves
    } cases[] = {
        {"state text, bypass word 0", HostState(kLearnedText, 0), false, HostState(kLearnedText, 0)},
        {"state text, no bypass word", noWord, true, HostState(kLearnedText, 1)},
        {"state text, half a bypass word", wordCut, true, HostState(kLearnedText, 1)},
        {"36 zero bytes", std::vector<uint8_t>(36, 0), false, {}},
        {"32 zero bytes", std::vector<uint8_t>(32, 0), true, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Instance instance(factory);
        ASSERT_TRUE(instance.Prepare(48000., 128, 2));
        ASSERT_EQ(Restore(instance, HostState(testkit::kFreshStateText, 1)), kResultOk);
        ASSERT_TRUE(Plug(instance).GetBypassed());
        RecordingHandler handler;
        ASSERT_EQ(instance.controller->setComponentHandler(&handler), kResultOk);

        EXPECT_EQ(Restore(instance, c.state), kResultOk);
        EXPECT_EQ(handler.restarts, std::vector<int32>{}); // the host reads the values itself
        EXPECT_EQ(Plug(instance).GetBypassed(), c.bypassed);
        MemoryStream after;
        ASSERT_EQ(instance.component->getState(&after), kResultOk);
        if (!c.saved.empty())
        {
            EXPECT_EQ(after.data, c.saved);
        }
        else
        {
            EXPECT_EQ(Plug(instance).GetParam(kParamEqAmount)->Value(), 0.0);
            EXPECT_EQ(Plug(instance).GetParam(kParamDarkBright)->Value(), 0.0);
            EXPECT_EQ(Plug(instance).GetParam(kParamHighPass)->Value(), 20.0);
        }
        ASSERT_EQ(instance.controller->setComponentHandler(nullptr), kResultOk);
    }
}

} // namespace
