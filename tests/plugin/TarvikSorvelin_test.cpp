/*
 * Tests the TarvikSorvelin plugin through a Rig from plugin_support.h, which wraps the plugin and
 * its host, can set up processing and play audio blocks, and exposes the plugin's equaliser
 * engine. Probe reads and drives internal state that the public interface hides, such as the
 * refresh flag, the remembered channel count and sample rate, and the transport step. The tests
 * cover the plugin's identity and defaults, blocks that are dropped or passed through, when the
 * engine is reconfigured, the transport and parameter flags, and the audio path during and after
 * learning. Table-driven suites use PrintTo and name lambdas to give each case a readable name.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "IPlugInstance.h"
#include "plugin_support.h"

using namespace plugtest;
using Probe = TarvikSorvelinProbe;

namespace
{

TEST(TarvikSorvelin, NewInstance)
{
    Rig rig;
    TarvikSorvelin& plug = *rig.plug;
    EXPECT_STREQ(plug.GetPluginName(), "TarvikSorvelin");
    EXPECT_STREQ(plug.GetMfrName(), "Tarvik");
    EXPECT_EQ(plug.GetPluginVersionStr(), "1.1.2");
    EXPECT_EQ(plug.GetUniqueID(), 0x354C616F);
    EXPECT_EQ(plug.GetMfrID(), 0x546B767A);
    EXPECT_TRUE(plug.LegalIO(1, 1));
    EXPECT_TRUE(plug.LegalIO(2, 2));
    // Mono in with stereo out is rejected: only matching input and output counts are legal.
    EXPECT_FALSE(plug.LegalIO(1, 2));
    EXPECT_EQ(plug.GetEditorWidth(), 800);
    EXPECT_EQ(plug.GetEditorHeight(), 370);
    EXPECT_EQ(plug.GetLatency(), 0);
    EXPECT_EQ(plug.GetTailSize(), 0);

    ASSERT_EQ(plug.NParams(), 4);
    const char* names[] = {"Reset", "Dark - Bright", "EQ Amount", "High pass"};
    const double values[] = {0., 0., 100., 20.};
    const char* displays[] = {"off", "0", "100", "20.0"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_STREQ(plug.GetParam(i)->GetName(), names[i]);
        EXPECT_DOUBLE_EQ(plug.GetParam(i)->Value(), values[i]);
        EXPECT_EQ(plug.GetParam(i)->GetDisplay(), displays[i]);
    }
    // The Reset display depends on the value: 0 shows "off" and 1 shows "on".
    EXPECT_EQ(plug.GetParam(kParamReset)->GetDisplay(1.), "on");
    plug.GetParam(kParamHighPass)->Set(1000.);
    // After setting the high pass to 1000, its normalised value is a ratio of logarithms,
    // log(50)/log(1000), about 0.566, not a linear fraction.
    EXPECT_NEAR(plug.GetParam(kParamHighPass)->GetNormalized(), std::log(50.) / std::log(1000.), 1e-15);

    ASSERT_EQ(plug.NPresets(), 1);
    EXPECT_STREQ(plug.GetPresetName(0), "Empty");

    EXPECT_TRUE(rig.engine().isLearning());
    EXPECT_EQ(rig.engine().status(), kStatusWaitingForAudio);
    // The engine keeps 30 Hz while the parameter shows 20, because the high pass reaches the
    // engine only after learning (see HighPassReachesTheEngineOnlyAfterLearning).
    EXPECT_EQ(rig.engine().highPassFrequency(), 30.);
    EXPECT_EQ(Probe::colourMode(plug), 0);
    EXPECT_EQ(Probe::lastSampleRate(plug), 0);
}

// Dropped blocks leave nothing stale behind: their outputs are silent and the engine hears nothing.
struct DropCase
{
    const char* name;
    std::function<void(TarvikSorvelin&)> setUp;
};

// Prints only the case name, so gtest output shows which row of the table failed.
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class DroppedBlocks : public testing::TestWithParam<DropCase>
{};

TEST_P(DroppedBlocks, AreSilentAndNeverReachTheEngine)
{
    Rig rig;
    // Stereo buses are set before each case's setUp runs, so that only setUp decides whether
    // blocks are dropped.
    ASSERT_TRUE(rig.plug->SetBusArrangements(2, 2));
    GetParam().setUp(*rig.plug);
    const Planar in = Sine(2, 256, 48000., 440.);
    for (int block = 0; block < 3; ++block)
    {
        const Planar out = rig.processDirect(in);
        for (const auto& channel : out)
            for (double s : channel)
                ASSERT_EQ(s, 0.);
    }
    // The status would advance past waiting if the engine had analysed any of the three loud
    // blocks.
    EXPECT_EQ(rig.engine().status(), kStatusWaitingForAudio); // learn never saw the loud blocks
    // takeRefresh clears the flag as it reads it; false here means no dropped block raised it.
    EXPECT_FALSE(Probe::takeRefresh(*rig.plug));
}

INSTANTIATE_TEST_SUITE_P(Table, DroppedBlocks,
                         testing::Values(DropCase{"BeforeTheFirstProcessingReset", [](TarvikSorvelin&) {}},
                                         DropCase{"AfterASetUpWithoutABlockSize",
                                                  [](TarvikSorvelin& p) { p.SetupProcessing(48000., 0); }},
                                         DropCase{"WithNoConnectedInput",
                                                  [](TarvikSorvelin& p) {
                                                      p.SetupProcessing(48000., 256);
                                                      p.SetInputBusActive(false);
                                                  }}),
                         [](const testing::TestParamInfo<DropCase>& info) { return info.param.name; });

// At a sample rate the engine does not take (outside 8 kHz to 768 kHz), every block passes through
// unchanged and the engine never hears it, so no loudness meter is made for that rate.
TEST(UnsupportedRates, PassAudioThroughAndNeverReachTheEngine)
{
    // Covers values far below 8 kHz, values just outside each end (7999.99 and 768001), huge
    // values, and NaN, which fails every range comparison.
    for (const double rate : {0., 16., 17., 7999.99, 768001., 3e6, 1e300, std::nan("")})
    {
        SCOPED_TRACE(rate);
        Rig rig;
        ASSERT_TRUE(rig.plug->SetBusArrangements(2, 2));
        rig.plug->SetupProcessing(rate, 512);
        const Planar in = Sine(2, 256, 48000., 440.);
        for (int block = 0; block < 3; ++block)
            ASSERT_EQ(rig.processDirect(in), in);
        EXPECT_EQ(rig.engine().status(), kStatusWaitingForAudio);
        EXPECT_TRUE(rig.engine().isLearning());
    }
}

// Whether the engine was reconfigured shows in a host named Logic: every reconfiguration sets the tail.
struct EdgeCase
{
    const char* name;
    std::function<void(Rig&)> before; // runs first
    std::function<void(Rig&)> event;  // the tail is cleared just before it
    bool reconfigured;
    int channelCount; // lastChannelCount afterwards
    int sampleRate;   // lastSampleRate afterwards
};

// Plays blocks of a tone while the engine learns: every channel passes through.
void PlayTone(Rig& rig, int channels, int blocks = 1)
{
    for (int b = 0; b < blocks; ++b)
    {
        ASSERT_TRUE(rig.engine().isLearning());
        const Planar in = Sine(channels, rig.host->BlockSize(), 48000., 300.);
        const Planar out = rig.playBlock(in);
        ASSERT_EQ(out.size(), in.size());
        for (size_t c = 0; c < in.size(); ++c)
            ASSERT_EQ(out[c], in[c]) << "learning passes every channel through";
    }
}

Planar PlayAnyTone(Rig& rig) { return rig.playBlock(Sine(rig.host->NChannels(), rig.host->BlockSize(), 48000., 300.)); }

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class AudioBlockEdgeCases : public testing::TestWithParam<EdgeCase>
{};

TEST_P(AudioBlockEdgeCases, ReconfigureTheEngineWhenTheyShould)
{
    const EdgeCase& c = GetParam();
    // The host name is what turns reconfiguration into a visible tail size; see TailOnlyForLogic.
    Rig rig("Logic Pro X");
    c.before(rig);
    // Clears the tail after before() has run, so a tail seen afterwards comes only from the event.
    rig.plug->SetTailSize(0);
    c.event(rig);
    // 0xFFFFFF is 16777215, the same tail that TailOnlyForLogic expects.
    EXPECT_EQ(rig.plug->GetTailSize(), c.reconfigured ? 0xFFFFFF : 0);
    EXPECT_EQ(Probe::lastChannelCount(*rig.plug), c.channelCount);
    EXPECT_EQ(Probe::lastSampleRate(*rig.plug), c.sampleRate);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioBlockEdgeCases,
    testing::Values(EdgeCase{"FirstResetOnAMonoTrackConfiguresTwoChannels", [](Rig&) {},
                             [](Rig& r) { r.setup(48000., 512, 1); }, true, 2, 48000},
                    EdgeCase{"FirstMonoBlockThenReconfiguresForOne", [](Rig& r) { r.setup(48000., 512, 1); },
                             [](Rig& r) { PlayTone(r, 1); }, true, 1, 48000},
                    EdgeCase{"StereoBlocksAfterAStereoResetDoNot", [](Rig& r) { r.setup(48000., 512, 2); },
                             [](Rig& r) { PlayTone(r, 2, 3); }, false, 2, 48000},
                    EdgeCase{"StereoToMono",
                             [](Rig& r) {
                                 r.setup(48000., 512, 2);
                                 PlayTone(r, 2);
                             },
                             [](Rig& r) {
                                 r.host->SetChannels(1);
                                 PlayTone(r, 1);
                             },
                             true, 1, 48000},
                    EdgeCase{"ResetWithNothingChangedStillReconfigures",
                             [](Rig& r) {
                                 r.setup(48000., 512, 2);
                                 PlayTone(r, 2);
                             },
                             [](Rig& r) { r.plug->SetupProcessing(48000., 512); }, true, 2, 48000},
                    EdgeCase{"ResetFindingOnlyTheChannelCountChangedDoesNothing",
                             [](Rig& r) {
                                 r.setup(48000., 512, 2);
                                 PlayTone(r, 2);
                             },
                             [](Rig& r) {
                                 r.host->SetChannels(1);
                                 // A reset at an unchanged rate, with only the host's channel
                                 // count changed, leaves the engine alone and the stored count at
                                 // 2; the next block makes the change.
                                 r.plug->SetupProcessing(48000., 512);
                             },
                             false, 2, 48000},
                    EdgeCase{"TheBlockAfterThatReconfigures",
                             [](Rig& r) {
                                 r.setup(48000., 512, 2);
                                 PlayTone(r, 2);
                                 r.host->SetChannels(1);
                                 r.plug->SetupProcessing(48000., 512);
                             },
                             [](Rig& r) { PlayTone(r, 1); }, true, 1, 48000},
                    EdgeCase{"NewRateReconfigures", [](Rig& r) { r.setup(48000., 512, 2); },
                             [](Rig& r) { r.plug->SetupProcessing(96000., 512); }, true, 2, 96000},
                    EdgeCase{"FractionalRateConfiguresOnceNotEveryBlock", [](Rig& r) { r.setup(44100.5, 512, 2); },
                             [](Rig& r) { PlayTone(r, 2, 4); }, false, 2, 44100},
                    EdgeCase{"FractionalRateResetFindingOnlyTheChannelCountChanged",
                             [](Rig& r) {
                                 r.setup(44100.5, 512, 2);
                                 PlayTone(r, 2);
                             },
                             [](Rig& r) {
                                 r.host->SetChannels(1);
                                 r.plug->SetupProcessing(44100.5, 512);
                             },
                             false, 2, 44100}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

TEST(AudioBlock, TailOnlyForLogic)
{
    for (const char* host : {"Reaper", "Cubase", "Logic Pro", "GarageBand"})
    {
        Rig rig(host);
        rig.setup(48000., 512, 2);
        PlayTone(rig, 2);
        // Matches any host whose name contains "Logic", so "Logic Pro" gets the tail and
        // GarageBand does not.
        const bool logic = std::string(host).find("Logic") != std::string::npos;
        EXPECT_EQ(rig.plug->GetTailSize(), logic ? 16777215 : 0) << host;
    }
}

// Only the change from playing to stopped raises the refresh flag. A processed block raises it
// anyway, so the stop shows in the transport step that each block takes first.
TEST(AudioBlock, TransportStopRaisesTheRefreshFlagOnce)
{
    // Each row gives the transport state for one step; only the step from running to stopped
    // raises the flag, and a stopped transport at the start does not.
    const struct
    {
        bool running;
        bool stopped; // the step raises the flag
    } steps[] = {{false, false}, {true, false}, {true, false}, {false, true}, {false, false}, {true, false}};

    Rig rig;
    rig.setup(48000., 64, 2);
    // Setting learned gains ends learning, so these blocks take the playback path.
    rig.setLearned({0, 0, 0, 0, 0, 0});
    Rig alone;
    for (const auto& step : steps)
    {
        // Through the audio-block callback: it follows the transport, and every block refreshes.
        rig.host->SetTransportRunning(step.running);
        PlayAnyTone(rig);
        EXPECT_EQ(Probe::transportWasRunning(*rig.plug), step.running);
        // A processed block always raises the flag, so here the flag cannot show whether the
        // transport stopped.
        EXPECT_TRUE(Probe::takeRefresh(*rig.plug));

        // The transport step alone.
        Probe::takeRefresh(*alone.plug);
        Probe::followTransport(*alone.plug, step.running);
        EXPECT_EQ(Probe::transportWasRunning(*alone.plug), step.running);
        EXPECT_EQ(Probe::takeRefresh(*alone.plug), step.stopped) << "running " << step.running;
    }
}

TEST(Parameters, ResetRequestsANewPassAtTheNextBlock)
{
    Rig rig;
    rig.setup(48000., 512, 2);
    rig.setLearned({1, 2, 3, 4, 5, 6});
    ASSERT_FALSE(rig.engine().isLearning());

    // Values below 0.5 count as off and request nothing.
    rig.setParam(kParamReset, 0.); // below 0.5: nothing
    EXPECT_FALSE(Probe::relearnRequested(*rig.plug));
    PlayAnyTone(rig);
    EXPECT_FALSE(rig.engine().isLearning());

    rig.setParam(kParamReset, 1.);
    EXPECT_TRUE(Probe::relearnRequested(*rig.plug));
    // Setting the parameter only records the request; learning begins at the next audio block.
    EXPECT_FALSE(rig.engine().isLearning()); // the audio thread starts the pass
    rig.playBlock(Sine(2, 512, 48000., 300.));
    EXPECT_FALSE(Probe::relearnRequested(*rig.plug));
    EXPECT_TRUE(rig.engine().isLearning());
    // The new pass discards the learned gains, so band 5 drops from 6 to 0.
    EXPECT_EQ(rig.engine().learnedGain(5), 0.);

    // "Reset" stays on; setting it on again asks for another pass.
    rig.setLearned({1, 2, 3, 4, 5, 6});
    // Reset is already on, yet setting it to on again still requests another pass.
    rig.setParam(kParamReset, 1.);
    rig.playBlock(Sine(2, 512, 48000., 300.));
    EXPECT_TRUE(rig.engine().isLearning());
}

TEST(Parameters, HighPassReachesTheEngineOnlyAfterLearning)
{
    Rig rig;
    rig.setup(48000., 512, 2);
    rig.setParam(kParamHighPass, 150.);
    EXPECT_TRUE(rig.engine().isLearning());
    EXPECT_EQ(rig.engine().highPassFrequency(), 30.);

    rig.setLearned({0, 0, 0, 0, 0, 0});
    rig.setParam(kParamHighPass, 123.4);
    // The engine takes the value in whole hertz: 123.4 arrives as 123.
    EXPECT_EQ(rig.engine().highPassFrequency(), 123.);
}

// Every parameter change raises the refresh flag, the index outside the parameters included.
TEST(Parameters, EveryChangeRaisesTheRefreshFlag)
{
    Rig rig;
    // 7 and -1 lie outside the four parameters and must still raise the flag.
    for (int idx : {0, 1, 2, 3, 7, -1})
    {
        EXPECT_FALSE(Probe::takeRefresh(*rig.plug));
        // Calls the change handler directly, with the UI as source and a sample offset of -1.
        rig.plug->OnParamChange(idx, iplug::kUI, -1);
        EXPECT_TRUE(Probe::takeRefresh(*rig.plug)) << idx;
    }
}

// Tilt and amount reach the engine: the gains it applies after learning.
struct GainCase
{
    // Together these rows fit applied5 = (learned5 + tilt share) × amount, where +100% tilt adds 7
    // dB at band 5 and -100% subtracts 9 dB. For example, -50% tilt and 50% amount with 3 dB
    // learned give (3 + 0.5 × -9) × 0.5 = -0.75.
    double darkBright;     // %
    double amount;         // %
    double learned5;       // dB, band 5
    double applied5;       // dB
    bool setWhileLearning; // set before learning ends (taken by the learning blocks) or after
};

void PrintTo(const GainCase& c, std::ostream* os)
{
    *os << c.darkBright << "% tilt, " << c.amount << "% amount, learned " << c.learned5 << " dB";
}

class ParameterGains : public testing::TestWithParam<GainCase>
{};

TEST_P(ParameterGains, AreAppliedByTheEngine)
{
    const GainCase& c = GetParam();
    Rig rig;
    rig.setup(48000., 512, 2);
    if (c.setWhileLearning)
    {
        // Sets the values without calling OnParamChange, so the engine can receive them only when
        // a learning block reads them.
        rig.plug->GetParam(kParamDarkBright)->Set(c.darkBright); // no callback: the learning block takes them
        rig.plug->GetParam(kParamEqAmount)->Set(c.amount);
        PlayTone(rig, 2);
    }
    // Only band 5 gets a learned gain, so the check on band 5 isolates that one value.
    rig.setLearned({0, 0, 0, 0, 0, c.learned5});
    if (!c.setWhileLearning)
    {
        rig.setParam(kParamDarkBright, c.darkBright);
        rig.setParam(kParamEqAmount, c.amount);
    }
    rig.playBlock(Sine(2, 512, 48000., 300.));
    EXPECT_NEAR(rig.engine().appliedGain(5), c.applied5, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Table, ParameterGains,
                         testing::Values(GainCase{-50., 50., 3., -0.75, false}, GainCase{-50., 50., 3., -0.75, true},
                                         GainCase{0., 100., 3., 3., false}, GainCase{100., 100., 0., 7., false},
                                         GainCase{-100., 100., 0., -9., true}, GainCase{100., 0., 3., 0., false},
                                         GainCase{20., 25., -4., (-4. + 0.2 * 7.) * 0.25, true}));

// While learning the output is the input, sample for sample, on every channel.
TEST(AudioBlock, LearningPassesAudioThroughExactly)
{
    for (int channels : {1, 2})
    {
        Rig rig;
        rig.setup(44100., 441, channels);
        // One second of audio at 44100 Hz in 441-sample blocks makes 100 blocks, all of them heard
        // while learning.
        const Planar in = Music(channels, 44100, 44100.);
        const Planar out = rig.play(in);
        EXPECT_EQ(out, in) << channels;
        EXPECT_TRUE(rig.engine().isLearning());
        // A status of at least measuring shows the engine analysed the audio even though the
        // output is untouched.
        EXPECT_GE(rig.engine().status(), kStatusMeasuring); // it did hear the audio
    }
}

// After learning the output is what the engine makes of the input, sample for sample.
TEST(AudioBlock, PlaybackOutputIsTheEnginesEqualisedInput)
{
    const std::vector<double> gains{2., -3., 1.5, 0., -6., 4.};
    for (double rate : {48000., 44100.5})
    {
        Rig rig;
        rig.setup(rate, 256, 2);
        rig.setLearned(gains);
        rig.setParam(kParamDarkBright, 30.);
        rig.setParam(kParamHighPass, 80.);

        eqEngine reference;
        reference.setChannels(2);
        // The cast truncates 44100.5 to 44100, which matches the rate the plugin stores.
        reference.setSampleRate(static_cast<int>(rate));
        for (int band = 0; band < 6; ++band)
            reference.setLearnedGain(band, gains[static_cast<size_t>(band)]);
        reference.setBrightness(rig.plug->GetParam(kParamDarkBright)->Value() / 100.);
        // Uses the parameter's stored value, the same one the host's change delivered to the
        // plugin.
        reference.setHighPass(rig.plug->GetParam(kParamHighPass)->Value()); // as the host's value arrived

        const Planar in = Music(2, 256 * 40, rate);
        const Planar out = rig.play(in);
        Planar expected = in;
        // Processes 40 blocks of 256 samples in place with the rig's block size, so the reference
        // filter state carries from block to block just as the plugin's does.
        for (int start = 0; start < 256 * 40; start += 256)
        {
            double* channels[] = {expected[0].data() + start, expected[1].data() + start};
            reference.process(channels, 256);
        }
        EXPECT_EQ(out, expected) << rate;
        // Shows that the equaliser really changed the signal, so the equality above is not a plain
        // pass-through.
        EXPECT_NE(out, in);
    }
}

} // namespace
