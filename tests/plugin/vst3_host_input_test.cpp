// Whatever a host hands in through the VST 3 interfaces must neither crash nor corrupt the
// instance: state streams, malformed process blocks, parameter ids and values, layouts and calls
// in the wrong order. Also: offline renders wait for the analysis, so they repeat exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "TarvikSorvelinVST3.h"
#include "plugin_support.h"
#include "support/state_texts.h"
#include "vst3_support.h"

using namespace vst3test;
using plugtest::Planar;

namespace
{

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr ParamID kBypass = iplug::IPlugVST3::kBypassParamID;
constexpr float kUnwritten = 7.f;

// Every parameter inside its range and the instance still processing audio to finite output.
void ExpectSound(Instance& instance)
{
    TarvikSorvelin& plug = Plug(instance);
    for (int i = 0; i < plug.NParams(); ++i)
    {
        const iplug::IParam& p = *plug.GetParam(i);
        EXPECT_TRUE(p.Value() >= p.GetMin() && p.Value() <= p.GetMax()) << p.GetName() << " " << p.Value();
    }
    Block<float> block(2, 128);
    const Planar music = plugtest::Music(2, 128, 48000.);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            block.in[c][i] = static_cast<float>(music[c][i]);
    ASSERT_EQ(instance.processor->process(block.Data(128)), kResultOk);
    for (const auto& channel : block.out)
        for (float s : channel)
            ASSERT_TRUE(std::isfinite(s));
    MemoryStream saved;
    EXPECT_EQ(instance.component->getState(&saved), kResultOk);
}

class VST3HostInput : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_NE(factory, nullptr); }
    void TearDown() override { factory->release(); }
    IPluginFactory* factory = GetPluginFactory();
};

TEST_F(VST3HostInput, StateStreams)
{
    std::vector<uint8_t> garbage(1000);
    std::mt19937 random(3);
    for (uint8_t& b : garbage)
        b = static_cast<uint8_t>(random());
    std::vector<uint8_t> cut = HostState(testkit::kFreshStateText);
    cut.resize(100);
    std::vector<uint8_t> trailing = HostState(testkit::kFreshStateText, 1);
    trailing.resize(trailing.size() + (1 << 20), 0xEE);

    struct Case
    {
        const char* what;
        std::function<IBStream*()> stream;
        tresult result;
        int64 maxBytesRead; // -1: not checked
    };
    MemoryStream empty, three({0x01, 0x02, 0x03}), cutShort(cut), random1k(garbage), withTrailing(trailing);
    MemoryStream negativeLength({0xF0, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8});
    EndlessStream endless(int64(1) << 32, 0x7F); // 4 GiB claimed
    const Case cases[] = {
        {"no stream", [] { return nullptr; }, kInvalidArgument, -1},
        {"empty", [&] { return &empty; }, kResultFalse, -1},
        {"three bytes", [&] { return &three; }, kResultFalse, -1},
        {"cut inside the text", [&] { return &cutShort; }, kResultFalse, -1},
        // Bytes that begin no state text are taken in the framework's plain format (one double per
        // parameter) only when their first word reads as a length inside the chunk, as a plain
        // chunk's "Reset" (0 or 1) always does; these are refused whole.
        {"random bytes", [&] { return &random1k; }, kResultFalse, -1},
        {"negative length", [&] { return &negativeLength; }, kResultFalse, -1},
        {"huge", [&] { return &endless; }, kResultFalse, iplug::IPlugVST3::kMaxStateBytes},
        {"whole state and trailing bytes", [&] { return &withTrailing; }, kResultOk, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Instance instance(factory);
        ASSERT_TRUE(instance.Prepare(48000., 128, 2));
        EXPECT_EQ(instance.component->setState(c.stream()), c.result);
        if (c.maxBytesRead >= 0)
        {
            EXPECT_LE(endless.pos, c.maxBytesRead);
        }
        ExpectSound(instance);
    }
    // The whole state was taken, bypass word included.
    Instance instance(factory);
    withTrailing.pos = 0;
    ASSERT_EQ(instance.component->setState(&withTrailing), kResultOk);
    EXPECT_EQ(instance.controller->getParamNormalized(kBypass), 1.);
}

// Process blocks a host may get wrong, on a stereo instance set up for 512 frames.
TEST_F(VST3HostInput, MalformedProcessBlocks)
{
    enum Output
    {
        kUntouched, // the outputs keep what they held
        kSilent,    // every output sample the host gave a buffer for is zero
        kProcessed, // the input passed (the instance is learning)
    };
    struct Case
    {
        const char* what;
        std::function<void(ProcessData&, Block<float>&)> spoil;
        tresult result;
        Output output;
    };
    float* noChannels[2] = {nullptr, nullptr};
    const Case cases[] = {
        {"well formed", [](ProcessData&, Block<float>&) {}, kResultOk, kProcessed},
        {"zero frames", [](ProcessData& d, Block<float>&) { d.numSamples = 0; }, kResultOk, kUntouched},
        {"negative frames", [](ProcessData& d, Block<float>&) { d.numSamples = -5; }, kInvalidArgument, kUntouched},
        {"more frames than set up", [](ProcessData& d, Block<float>&) { d.numSamples = 2000; }, kResultOk, kProcessed},
        {"unknown sample size", [](ProcessData& d, Block<float>&) { d.symbolicSampleSize = 7; }, kInvalidArgument,
         kUntouched},
        {"no output bus", [](ProcessData& d, Block<float>&) { d.numOutputs = 0; }, kResultFalse, kUntouched},
        {"null output buses", [](ProcessData& d, Block<float>&) { d.outputs = nullptr; }, kResultFalse, kUntouched},
        {"null output channel list", [](ProcessData&, Block<float>& b) { b.outBus.channelBuffers32 = nullptr; },
         kResultFalse, kUntouched},
        {"one null output channel", [](ProcessData&, Block<float>& b) { b.outPtrs[1] = nullptr; }, kResultFalse,
         kSilent},
        {"one output channel", [](ProcessData&, Block<float>& b) { b.outBus.numChannels = 1; }, kResultFalse, kSilent},
        {"no input bus", [](ProcessData& d, Block<float>&) { d.numInputs = 0; }, kResultOk, kSilent},
        {"null input buses", [](ProcessData& d, Block<float>&) { d.inputs = nullptr; }, kResultOk, kSilent},
        {"null input channels", [&](ProcessData&, Block<float>& b) { b.inBus.channelBuffers32 = noChannels; },
         kResultOk, kSilent},
        {"one input channel", [](ProcessData&, Block<float>& b) { b.inBus.numChannels = 1; }, kResultOk, kSilent},
        {"three input channels", [](ProcessData&, Block<float>& b) { b.inBus.numChannels = 3; }, kResultOk, kSilent},
    };
    const Planar music = plugtest::Music(3, 2001, 48000.);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Instance instance(factory);
        ASSERT_TRUE(instance.Prepare(48000., 512, 2));
        Block<float> block(3, 2001); // room for the spoilt counts, and one frame past them
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < 2001; ++i)
            {
                block.in[ch][i] = static_cast<float>(music[ch][i]);
                block.out[ch][i] = kUnwritten;
            }
        ProcessData& data = block.Data(512);
        block.inBus.numChannels = block.outBus.numChannels = 2;
        c.spoil(data, block);
        EXPECT_EQ(instance.processor->process(data), c.result);
        const int frames = std::max(data.numSamples, 512);
        for (int ch = 0; ch < 2; ++ch)
        {
            const bool written = block.outPtrs[ch] != nullptr && ch < block.outBus.numChannels;
            for (int i = 0; i < frames; ++i)
            {
                const float expected = c.output == kUntouched || !written ? kUnwritten
                                       : c.output == kSilent              ? 0.f
                                                                          : block.in[ch][i];
                ASSERT_EQ(block.out[ch][i], expected) << "channel " << ch << " frame " << i;
            }
            // Nothing past the block is written.
            ASSERT_EQ(block.out[ch][frames], kUnwritten);
        }
        ASSERT_EQ(block.out[2][0], kUnwritten); // the third channel is nobody's
        ExpectSound(instance);
    }
}

TEST_F(VST3HostInput, ParameterIdsAndValues)
{
    Instance instance(factory);
    ASSERT_TRUE(instance.Prepare(48000., 128, 2));
    TarvikSorvelin& plug = Plug(instance);
    struct Case
    {
        const char* what;
        ParamID id;
        double normalized;
        int param;         // parameter to check, -1 for the bypass
        double plainAfter; // its value afterwards
    };
    const Case cases[] = {
        {"in range", 2, 0.5, 2, 50.},
        {"above 1", 2, 1.5, 2, 100.},
        {"below 0", 1, -3., 1, -100.},
        {"NaN keeps the value", 1, kNaN, 1, -100.},
        {"infinity keeps the value", 3, kInf, 3, 20.},
        {"unknown id", 4, 1., 2, 100.},
        {"huge id", 0xFFFFFFFF, 1., 2, 100.},
        {"bypass NaN keeps it", kBypass, kNaN, -1, 0.},
        {"bypass above 1", kBypass, 7., -1, 1.},
        {"bypass below 0", kBypass, -7., -1, 0.},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ParamChanges changes;
        changes.Set(c.id, c.normalized);
        Block<float> block(2, 128);
        ProcessData& data = block.Data(128);
        data.inputParameterChanges = &changes;
        ASSERT_EQ(instance.processor->process(data), kResultOk);
        if (c.param >= 0)
            EXPECT_DOUBLE_EQ(plug.GetParam(c.param)->Value(), c.plainAfter);
        else
            EXPECT_EQ(plug.GetBypassed(), c.plainAfter == 1.);
    }
    // A queue the host lists but cannot hand out, and queues without points.
    struct NullQueues : ParamChanges
    {
        IParamValueQueue* PLUGIN_API getParameterData(int32) override { return nullptr; }
    } nullQueues;
    nullQueues.Set(2, 0.);
    ParamChanges noPoints;
    noPoints.queues.emplace_back(2, std::vector<std::pair<int32, ParamValue>>{});
    for (IParameterChanges* changes : std::initializer_list<IParameterChanges*>{&nullQueues, &noPoints})
    {
        Block<float> block(2, 128);
        ProcessData& data = block.Data(128);
        data.inputParameterChanges = changes;
        EXPECT_EQ(instance.processor->process(data), kResultOk);
        EXPECT_DOUBLE_EQ(plug.GetParam(2)->Value(), 100.);
    }

    // The controller's side.
    IEditController& controller = *instance.controller;
    EXPECT_EQ(controller.setParamNormalized(7, 0.5), kInvalidArgument);
    EXPECT_EQ(controller.setParamNormalized(2, kNaN), kInvalidArgument);
    EXPECT_DOUBLE_EQ(plug.GetParam(2)->Value(), 100.);
    EXPECT_EQ(controller.getParamNormalized(7), 0.);
    String128 text{};
    EXPECT_EQ(controller.getParamStringByValue(7, 0.5, text), kInvalidArgument);
    EXPECT_EQ(controller.getParamStringByValue(2, 0.5, nullptr), kInvalidArgument);
    ASSERT_EQ(controller.getParamStringByValue(2, kNaN, text), kResultOk); // shown as the default
    EXPECT_EQ(ToUtf8(text), "100");
    ParamValue value = 0.;
    EXPECT_EQ(controller.getParamValueByString(2, nullptr, value), kInvalidArgument);
    std::vector<TChar> unterminated(300, 'x'); // no terminating zero within a host string's length
    unterminated.push_back(0);
    EXPECT_EQ(controller.getParamValueByString(2, unterminated.data(), value), kResultFalse);
    ExpectSound(instance);
}

TEST_F(VST3HostInput, CallsInTheWrongOrder)
{
    Instance instance(factory);
    Block<float> block(2, 64);
    for (int i = 0; i < 64; ++i)
        block.in[0][i] = block.in[1][i] = 0.25f;

    // Processing before any set-up: refused, outputs silent.
    block.out[0].assign(64, kUnwritten);
    EXPECT_EQ(instance.processor->process(block.Data(64)), kResultFalse);
    EXPECT_EQ(block.out[0], std::vector<float>(64, 0.f));
    // Switching on before any set-up.
    EXPECT_EQ(instance.component->setActive(true), kResultFalse);
    // Set-ups a host may get wrong.
    for (ProcessSetup bad :
         {ProcessSetup{kRealtime, kSample32, 64, 0.}, ProcessSetup{kRealtime, kSample32, 64, -44100.},
          ProcessSetup{kRealtime, kSample32, 64, kNaN}, ProcessSetup{kRealtime, kSample32, 64, kInf},
          ProcessSetup{kRealtime, kSample32, 0, 48000.}, ProcessSetup{kRealtime, kSample32, -64, 48000.},
          ProcessSetup{kRealtime, 9, 64, 48000.}})
        EXPECT_EQ(instance.processor->setupProcessing(bad), kResultFalse);
    EXPECT_EQ(instance.component->setActive(true), kResultFalse);

    // Switching off twice, and the set-up while switched on.
    EXPECT_EQ(instance.component->setActive(false), kResultOk);
    EXPECT_EQ(instance.component->setActive(false), kResultOk);
    ASSERT_TRUE(instance.Prepare(48000., 64, 2));
    ProcessSetup other{kRealtime, kSample32, 4096, 96000.};
    EXPECT_EQ(instance.processor->setupProcessing(other), kResultFalse);
    EXPECT_EQ(Plug(instance).GetSampleRate(), 48000.);
    ASSERT_EQ(instance.processor->process(block.Data(64)), kResultOk);
    EXPECT_EQ(block.out, block.in);

    // Switched off: blocks are refused and silent; switched on again they run.
    EXPECT_EQ(instance.component->setActive(false), kResultOk);
    EXPECT_EQ(instance.component->setActive(false), kResultOk);
    block.out[0].assign(64, kUnwritten);
    EXPECT_EQ(instance.processor->process(block.Data(64)), kResultFalse);
    EXPECT_EQ(block.out[0], std::vector<float>(64, 0.f));
    EXPECT_EQ(instance.component->setActive(true), kResultOk);
    ASSERT_EQ(instance.processor->process(block.Data(64)), kResultOk);
    EXPECT_EQ(block.out, block.in);

    // A huge maximum block size is taken in pieces of the largest the plug-in handles.
    EXPECT_EQ(instance.component->setActive(false), kResultOk);
    ProcessSetup huge{kRealtime, kSample32, std::numeric_limits<int32>::max(), 48000.};
    ASSERT_EQ(instance.processor->setupProcessing(huge), kResultOk);
    ASSERT_EQ(instance.component->setActive(true), kResultOk);
    EXPECT_EQ(Plug(instance).GetBlockSize(), iplug::IPlugVST3::kMaxBlockSize);

    // Initialising twice, terminating and a component handler swapped or dropped.
    EXPECT_EQ(instance.component->initialize(&instance.host), kResultOk);
    EXPECT_EQ(instance.component->initialize(nullptr), kResultOk);
    RecordingHandler first, second;
    EXPECT_EQ(instance.controller->setComponentHandler(&first), kResultOk);
    EXPECT_EQ(instance.controller->setComponentHandler(&second), kResultOk);
    EXPECT_EQ(first.refs, 0);
    EXPECT_EQ(second.refs, 1);
    EXPECT_EQ(instance.component->terminate(), kResultOk);
    EXPECT_EQ(second.refs, 0);
    EXPECT_EQ(instance.component->terminate(), kResultOk);
}

// Renders learning audio, then equalised audio, offline; checks after every block that no analysis
// is left running (the hand-over block waited for it).
Planar RenderOffline(IPluginFactory* factory, const Planar& in, int block, bool& analysisLeftRunning, bool& learned)
{
    Instance instance(factory);
    EXPECT_TRUE(instance.Prepare(48000., block, 2, kSample64, kOffline));
    EXPECT_TRUE(Plug(instance).GetRenderingOffline());
    const int frames = static_cast<int>(in[0].size());
    Planar out(2, std::vector<double>(static_cast<size_t>(frames)));
    Block<double> buffers(2, block);
    analysisLeftRunning = false;
    for (int at = 0; at < frames; at += block)
    {
        const int n = std::min(block, frames - at);
        for (int c = 0; c < 2; ++c)
            std::copy_n(in[c].begin() + at, n, buffers.in[c].begin());
        ProcessData& data = buffers.Data(n);
        data.processMode = kOffline;
        EXPECT_EQ(instance.processor->process(data), kResultOk);
        analysisLeftRunning = analysisLeftRunning || Plug(instance).GetEngine().isAnalysisRunning();
        for (int c = 0; c < 2; ++c)
            std::copy_n(buffers.out[c].begin(), n, out[c].begin() + at);
    }
    learned = !Plug(instance).GetEngine().isLearning();
    return out;
}

TEST(VST3Offline, TwoRendersAreBitIdentical)
{
    IPluginFactory* factory = GetPluginFactory();
    ASSERT_NE(factory, nullptr);
    const Planar music = plugtest::Music(2, 48000 * 12, 48000.);
    bool leftRunning[2] = {};
    bool learned[2] = {};
    const Planar first = RenderOffline(factory, music, 512, leftRunning[0], learned[0]);
    const Planar second = RenderOffline(factory, music, 512, leftRunning[1], learned[1]);
    for (int r = 0; r < 2; ++r)
    {
        EXPECT_FALSE(leftRunning[r]) << "render " << r;
        EXPECT_TRUE(learned[r]) << "render " << r;
    }
    EXPECT_EQ(first, second);
    EXPECT_NE(first, music); // the render ends equalised
    factory->release();
}

} // namespace
