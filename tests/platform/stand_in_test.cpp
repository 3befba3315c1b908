/*
 * Drives the plug-in base class through RecordingPlug, whose hooks write each call into a text log
 * or count it, so tests can check which hooks run, in what order and with what arguments.
 * HostDriver plays the host: Setup resets the plug-in with a rate, block size and channel count,
 * PlayBlock and Play feed it audio, and idle ticks are counted from the frames played.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "HostDriver.h"
#include "IPlugInstance.h"
#include "IPlugVST3.h"

using namespace iplug;

namespace
{

// Allows two layouts, one channel in and out or two, and has two preset slots; the swapped widths
// must come back ordered, as minimum 300 and maximum 900.
Config TestConfig()
{
    Config config;
    config.nParams = 2;
    config.nPresets = 2;
    config.channelIOStr = "1-1 2-2";
    config.pluginName = "Test";
    config.vendorVersion = 0x00010102;
    config.plugMinWidth = 900; // limits given the wrong way round
    config.plugMaxWidth = 300;
    return config;
}

// A plug-in that records what the framework calls. Its state is the first parameter's value.
class RecordingPlug : public IPlugVST3
{
  public:
    explicit RecordingPlug(const InstanceInfo& info) : IPlugVST3(info, TestConfig())
    {
        GetParam(0)->InitPercentage("Level", 50.);
        GetParam(1)->InitBool("Switch", false);
    }

    // The state is the Level value alone, one eight-byte double; the restore logs its start offset
    // so the preset tests can see each call.
    bool SerializeState(IByteChunk& chunk) const override
    {
        const double value = GetParam(0)->Value();
        chunk.Put(&value);
        return true;
    }
    int UnserializeState(const IByteChunk& chunk, int startPos) override
    {
        double value = 0.;
        const int pos = chunk.Get(&value, startPos);
        GetParam(0)->Set(value);
        log += "restore(" + std::to_string(startPos) + ") ";
        return pos;
    }
    // Sources show as integers: 2 for kPresetRecall and 1 for values from the host, with -1 as the
    // offset when none is passed.
    void OnParamChange(int idx, EParamSource source, int offset) override
    {
        log += "change(" + std::to_string(idx) + "," + std::to_string(source) + "," + std::to_string(offset) + ") ";
    }
    void OnParamChangeUI(int idx, EParamSource source) override
    {
        log += "ui(" + std::to_string(idx) + "," + std::to_string(source) + ") ";
    }
    void OnReset() override
    {
        log += "reset(" + std::to_string(GetSampleRate()) + "," + std::to_string(GetBlockSize()) + ") ";
    }
    void OnIdle() override { ++idleCalls; }
    // Records whether the transport ran and whether denormals are flushed during the block:
    // DBL_MIN / 4 is a nonzero denormal unless results are flushed, and volatile keeps the
    // compiler from computing it ahead. Each connected output gets twice its input; the inputs are
    // then overwritten so the test can check that the caller's audio survives.
    void ProcessBlock(sample** inputs, sample** outputs, int nFrames) override
    {
        ++blocks;
        sawTransport = GetTransportIsRunning();
        volatile double tiny = std::numeric_limits<double>::denorm_min();
        flushedInBlock = tiny * 1.0 == 0.0 || tiny * 0.5 == 0.0;
        volatile double smallest = std::numeric_limits<double>::min();
        flushedResult = smallest / 4.0 == 0.0;
        for (int c = 0; c < NOutChansConnected(); ++c)
            for (int i = 0; i < nFrames; ++i)
            {
                outputs[c][i] = 2. * inputs[c][i];
                inputs[c][i] = -1.; // the framework's buffers may be changed
            }
    }

    std::string log;
    int idleCalls = 0;
    int blocks = 0;
    bool sawTransport = false;
    bool flushedInBlock = false;
    bool flushedResult = false;
};

// The version comes back raw, or as 10102 when asked for decimal; GetParam gives null for indexes
// 2 and -1, which lie outside the two parameters.
TEST(PluginBase, ConfigurationIsKept)
{
    auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
    EXPECT_EQ(plug->NParams(), 2);
    EXPECT_EQ(plug->GetParam(2), nullptr);
    EXPECT_EQ(plug->GetParam(-1), nullptr);
    EXPECT_EQ(plug->GetPluginVersion(false), 0x00010102);
    EXPECT_EQ(plug->GetPluginVersion(true), 10102);
    EXPECT_EQ(plug->GetPluginVersionStr(), "1.1.2");
    EXPECT_EQ(plug->GetMinWidth(), 300);
    EXPECT_EQ(plug->GetMaxWidth(), 900);
}

// Each parameter, in index order, gets OnParamChange with offset -1 and then OnParamChangeUI, both
// with the source passed in.
TEST(PluginBase, ParamResetNotifiesEachParameterInOrder)
{
    auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
    plug->OnParamReset(kPresetRecall);
    EXPECT_EQ(plug->log, "change(0,2,-1) ui(0,2) change(1,2,-1) ui(1,2) ");
}

// The host's value is normalized: 0.25 of Level's range stores 25. Index 5 is ignored with no log
// entry; NaN leaves the switch at 0 but is still reported, and the offset defaults to -1.
TEST(PluginBase, HostParameterChangesAreStoredThenReported)
{
    auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
    plug->SetParameterValueFromHost(0, 0.25, 17);
    plug->SetParameterValueFromHost(5, 0.5); // no such parameter
    plug->SetParameterValueFromHost(1, std::nan(""));
    EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 25.);
    EXPECT_DOUBLE_EQ(plug->GetParam(1)->Value(), 0.);
    EXPECT_EQ(plug->log, "change(0,1,17) change(1,1,-1) ");
}

TEST(PluginBase, DefaultParamValuesTellsNoOne)
{
    auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
    plug->GetParam(0)->Set(10.);
    plug->GetParam(1)->Set(1.);
    plug->DefaultParamValues();
    EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 50.);
    EXPECT_DOUBLE_EQ(plug->GetParam(1)->Value(), 0.);
    EXPECT_EQ(plug->log, "");
}

// MakeDefaultPreset fills the next empty slot with the current state, named Empty when no name is
// given; once both slots are filled, a third call adds nothing. Each restore calls
// UnserializeState once at offset 0 and makes that slot current.
TEST(Presets, DefaultPresetHoldsTheStateWhenItWasMade)
{
    auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
    plug->GetParam(0)->Set(30.);
    plug->MakeDefaultPreset();
    plug->GetParam(0)->Set(70.);
    plug->MakeDefaultPreset("Second");
    plug->MakeDefaultPreset("No slot left");

    ASSERT_EQ(plug->NPresets(), 2);
    EXPECT_STREQ(plug->GetPresetName(0), "Empty");
    EXPECT_STREQ(plug->GetPresetName(1), "Second");
    EXPECT_EQ(plug->GetPresetName(2), nullptr);

    EXPECT_TRUE(plug->RestorePreset("Empty"));
    EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 30.);
    EXPECT_EQ(plug->GetCurrentPresetIdx(), 0);
    EXPECT_TRUE(plug->RestorePreset(1));
    EXPECT_DOUBLE_EQ(plug->GetParam(0)->Value(), 70.);
    EXPECT_EQ(plug->GetCurrentPresetIdx(), 1);
    EXPECT_EQ(plug->log, "restore(0) restore(0) ");
}

// Names match exactly and case-sensitively, so a different case, an empty string, a longer name
// and null all fail. By index, -1, an unfilled slot and an index past the two slots fail too, and
// none of them reaches UnserializeState.
TEST(Presets, UnknownPresetsChangeNothing)
{
    auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
    plug->MakeDefaultPreset();
    for (const char* name : {"empty", "", "Emptyx"})
        EXPECT_FALSE(plug->RestorePreset(name)) << name;
    EXPECT_FALSE(plug->RestorePreset(static_cast<const char*>(nullptr)));
    for (int idx : {-1, 1, 2}) // slot 1 exists but was never filled
        EXPECT_FALSE(plug->RestorePreset(idx)) << idx;
    EXPECT_EQ(plug->log, "");
}

struct IOCase
{
    int nIn, nOut;
    bool legal;
};

// SetBusArrangements accepts only the pairs in 1-1 2-2; a refused pair leaves the layout as it
// was, so the last accepted 2-2 still holds after the loop. Switching the input bus off hides the
// inputs but keeps the layout, which returns when the bus is switched back on.
TEST(Processor, ChannelLayoutsFollowTheChannelIOText)
{
    auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
    for (const IOCase& c : {IOCase{1, 1, true}, IOCase{2, 2, true}, IOCase{1, 2, false}, IOCase{2, 1, false},
                            IOCase{0, 0, false}, IOCase{3, 3, false}})
    {
        EXPECT_EQ(plug->SetBusArrangements(c.nIn, c.nOut), c.legal) << c.nIn << "-" << c.nOut;
        if (c.legal)
        {
            EXPECT_EQ(plug->NInChansConnected(), c.nIn);
        }
    }
    EXPECT_EQ(plug->NInChansConnected(), 2); // the refused layouts changed nothing
    EXPECT_EQ(plug->MaxNInChannels(), 2);

    // An input bus switched off connects no input; the outputs and the layout stay.
    plug->SetInputBusActive(false);
    EXPECT_EQ(plug->NInChansConnected(), 0);
    EXPECT_EQ(plug->NOutChansConnected(), 2);
    EXPECT_TRUE(plug->SetBusArrangements(1, 1));
    EXPECT_EQ(plug->NInChansConnected(), 0);
    EXPECT_EQ(plug->NOutChansConnected(), 1);
    plug->SetInputBusActive(true);
    EXPECT_EQ(plug->NInChansConnected(), 1);
}

// Logic is found anywhere in the host string and in any case, as LOGIC and MyLogicHost show; a
// space inside the word breaks the match. The name itself is kept exactly as given.
TEST(Processor, HostIsIdentifiedByName)
{
    struct Case
    {
        const char* name;
        EHost host;
    };
    for (const Case& c : {Case{"Logic Pro X", kHostLogic}, Case{"LOGIC", kHostLogic}, Case{"MyLogicHost", kHostLogic},
                          Case{"Reaper", kHostUnknown}, Case{"", kHostUnknown}, Case{"Lo gic", kHostUnknown}})
    {
        auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
        HostDriver host(*plug, c.name);
        EXPECT_EQ(plug->GetHost(), c.host) << c.name;
        EXPECT_EQ(plug->GetHostName(), c.name);
    }
}

// Setup at 48 kHz with blocks of 4 and two channels calls OnReset once. Doubling right's 5 to 8
// gives 10 to 16, and the transport state set before a block is the one the plug-in reads in it.
TEST(Processor, ProcessingRunsWithTheContextAndDenormalsFlushed)
{
    auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
    HostDriver host(*plug);
    ASSERT_TRUE(host.Setup(48000., 4, 2));
    EXPECT_EQ(plug->log, "reset(48000.000000,4) ");

    std::vector<double> left{1, 2, 3, 4}, right{5, 6, 7, 8}, outL(4), outR(4);
    const double* in[] = {left.data(), right.data()};
    double* out[] = {outL.data(), outR.data()};
    host.SetTransportRunning(false);
    host.PlayBlock(in, out, 4);

    EXPECT_FALSE(plug->sawTransport);
    EXPECT_TRUE(plug->flushedInBlock);
    EXPECT_TRUE(plug->flushedResult);
    EXPECT_EQ(outR, (std::vector<double>{10, 12, 14, 16}));
    EXPECT_EQ(left, (std::vector<double>{1, 2, 3, 4})); // the caller's audio is untouched

    // The flush is for the block only.
    volatile double smallest = std::numeric_limits<double>::min();
    EXPECT_NE(smallest / 4.0, 0.0);

    host.SetTransportRunning(true);
    host.PlayBlock(in, out, 4);
    EXPECT_TRUE(plug->sawTransport);
}

// Bypassed from the first block after the set-up: the input passes from its first frame, and the
// processing hook still runs (the plug-in plays on, so switching back lands where it would be).
TEST(Processor, BypassPassesAudioWhileTheProcessingHookRuns)
{
    auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
    HostDriver host(*plug);
    ASSERT_TRUE(host.Setup(44100., 8, 1));
    plug->SetBypassed(true);
    // The output starts at 9, so a pass-through shows as an exact copy of the 0.5 input rather
    // than as buffers left untouched.
    std::vector<double> in(8, 0.5), out(8, 9.);
    const double* ins[] = {in.data()};
    double* outs[] = {out.data()};
    host.PlayBlock(ins, outs, 8);
    EXPECT_EQ(plug->blocks, 1);
    EXPECT_EQ(out, in);
}

// A zero, NaN or infinite rate, a zero block size and a channel count with no layout are each
// refused before OnReset can run; after a valid setup, SetChannels follows the same layout rule.
TEST(HostDriver, RefusesSetUpsAPluginCannotTake)
{
    auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
    HostDriver host(*plug);
    EXPECT_FALSE(host.Setup(0., 512, 2));
    EXPECT_FALSE(host.Setup(std::nan(""), 512, 2));
    EXPECT_FALSE(host.Setup(std::numeric_limits<double>::infinity(), 512, 2));
    EXPECT_FALSE(host.Setup(44100., 0, 2));
    EXPECT_FALSE(host.Setup(44100., 512, 3));
    EXPECT_EQ(plug->log, ""); // no processing reset
    ASSERT_TRUE(host.Setup(44100., 512, 2));
    EXPECT_TRUE(host.SetChannels(1));
    EXPECT_FALSE(host.SetChannels(3));
    EXPECT_EQ(plug->NInChansConnected(), 1);
}

// The idle timer ticks once per 50 ms of audio played, whatever the block size.
struct TickCase
{
    double sampleRate;
    int blockSize;
    int64_t frames;
    int64_t ticks;
};

class IdleTimer : public testing::TestWithParam<TickCase>
{};

TEST_P(IdleTimer, TicksEveryFiftyMillisecondsOfAudio)
{
    const TickCase& c = GetParam();
    auto plug = MakePlug<RecordingPlug>(InstanceInfo{});
    HostDriver host(*plug);
    ASSERT_TRUE(host.Setup(c.sampleRate, c.blockSize, 1));
    std::vector<double> in(static_cast<size_t>(c.frames)), out(in.size());
    const double* ins[] = {in.data()};
    double* outs[] = {out.data()};
    host.Play(ins, outs, c.frames);
    EXPECT_EQ(plug->idleCalls, c.ticks);
    EXPECT_EQ(host.IdleTicks(), c.ticks);
    EXPECT_EQ(host.FramesPlayed(), c.frames);
}

// At 48 kHz a tick is 2400 frames, so 48000 frames give 20 ticks whatever the block size, while
// 2399 give none. At 44100.5 Hz a tick is 2205.025 frames, and 22051 frames pass the 22050.25 that
// ten ticks need; at 8 kHz, 4000 one-frame blocks give ten ticks of 400 frames.
INSTANTIATE_TEST_SUITE_P(Table, IdleTimer,
                         testing::Values(TickCase{48000., 512, 48000, 20}, TickCase{48000., 64, 48000, 20},
                                         TickCase{48000., 4096, 48000, 20}, // ticks due within a long block follow it
                                         TickCase{48000., 2400, 2399, 0}, TickCase{48000., 2400, 2400, 1},
                                         TickCase{44100., 1000, 44100, 20}, TickCase{44100.5, 7, 22051, 10},
                                         TickCase{8000., 1, 4000, 10}));

} // namespace
