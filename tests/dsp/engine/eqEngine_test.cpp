#include "engine_probe_support.h"
#include "eqEngine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>

namespace
{

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A block of constant samples (stereo) with one sample replaced.
struct Block
{
    Block(int frames, double value) : left(frames, value), right(frames, value) {}
    double** pointers()
    {
        ptrs[0] = left.data();
        ptrs[1] = right.data();
        return ptrs;
    }
    std::vector<double> left, right;
    double* ptrs[2] = {};
};

TEST(eqEngine, newEngineListensFlatWithHighPassAt30)
{
    eqEngine engine;
    EXPECT_TRUE(engine.isLearning());
    EXPECT_EQ(engine.status(), kStatusWaitingForAudio);
    EXPECT_EQ(engine.highPassFrequency(), 30.0);
    for (int i = 0; i < eqEngine::kBandCount; ++i)
    {
        EXPECT_EQ(engine.learnedGain(i), 0.0);
        EXPECT_EQ(engine.appliedGain(i), 0.0);
        EXPECT_EQ(engine.level(i), -48.0);
    }
    EXPECT_EQ(engine.bandKind(0), kindLowShelf);
    EXPECT_EQ(engine.bandKind(3), kindBandShelf);
    EXPECT_EQ(engine.bandKind(5), kindHighShelf);
    EXPECT_EQ(engine.bandFrequency(4), 3200.0);
    EXPECT_EQ(engine.bandFrequency(6), 0.0);
    EXPECT_EQ(engine.bandQ(7), 0.0);
    EXPECT_EQ(engine.bandKind(6), kindBandShelf);
}

// The silence gate: below -90 dBFS a block sets status 0 and is not recorded; exactly -90 dBFS
// counts as sound; a block holding a non-finite sample is dropped and leaves the status alone.
// Each case follows one recorded block (status 1).
TEST(eqEngine, silenceGateAndNonFiniteBlocks)
{
    const double gate = std::pow(10.0, -90.0 / 20.0);
    struct Case
    {
        const char* name;
        int frames;
        double value;
        double oddSample; // replaces sample 100 of the left channel
        int status;
        int64_t recorded;
    };
    const Case cases[] = {
        {"just below the gate", 512, gate * 0.999, gate * 0.999, kStatusWaitingForAudio, 0},
        {"exactly at the gate", 512, gate, gate, kStatusMeasuring, 512},
        {"negative peak at the gate", 512, 0.0, -gate, kStatusMeasuring, 512},
        {"no frames", 0, 0.5, 0.5, kStatusWaitingForAudio, 0},
        {"NaN sample", 512, 0.5, kNaN, kStatusMeasuring, 0},
        {"infinite sample", 512, 0.5, kInf, kStatusMeasuring, 0},
        {"negative infinite sample", 512, 1e-9, -kInf, kStatusMeasuring, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        eqEngine engine;
        Block loud(512, 0.5);
        engine.learn(loud.pointers(), 512);
        ASSERT_EQ(engine.status(), kStatusMeasuring);
        Block block(std::max(c.frames, 101), c.value);
        block.left[100] = c.oddSample;
        engine.learn(block.pointers(), c.frames);
        EXPECT_EQ(engine.status(), c.status);
        EXPECT_EQ(eqEngineProbe::recordedFrames(engine), 512 + c.recorded);
    }
}

// A block with a NaN in the middle of a pass neither reaches the recording nor the meter: the
// loudness reading afterwards is that of the clean blocks alone.
TEST(eqEngine, nonFiniteBlockDoesNotReachTheMeter)
{
    eqEngine clean, poisoned;
    ToneSource a(44100, 2, {{1000.0, 0.3}}), b(44100, 2, {{1000.0, 0.3}});
    for (int i = 0; i < 100; ++i)
    {
        a.next(512);
        clean.learn(a.pointers(), 512);
        b.next(512);
        poisoned.learn(b.pointers(), 512);
        if (i == 50)
        {
            Block bad(512, kNaN);
            poisoned.learn(bad.pointers(), 512);
        }
    }
    EXPECT_EQ(eqEngineProbe::recordedFrames(poisoned), eqEngineProbe::recordedFrames(clean));
    EXPECT_EQ(eqEngineProbe::lastRoundedLoudness(poisoned), eqEngineProbe::lastRoundedLoudness(clean));
    EXPECT_TRUE(std::isfinite(eqEngineProbe::lastRoundedLoudness(poisoned)));
}

TEST(eqEngine, setHighPassValues)
{
    struct Case
    {
        double hz;
        double expected; // highPassFrequency afterwards; the engine starts at 30 Hz
    };
    const Case cases[] = {
        {-1.0, -1.0},
        {150.9, 150.0},
        {0.0, 0.0},
        {-0.5, -1.0},
        {-kInf, -1.0},
        {kNaN, 30.0},
        {1e300, INT_MAX},
        {kInf, INT_MAX},
        {2147483647.9, INT_MAX},
        {2147483648.0, INT_MAX},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hz);
        eqEngine engine;
        engine.setHighPass(c.hz);
        EXPECT_EQ(engine.highPassFrequency(), c.expected);
    }
}

// The user's "High pass" reaches a playing engine only: a learning one (listening or analysing)
// keeps its own high-pass and goes on learning.
TEST(eqEngine, userHighPassOnlyWhilePlaying)
{
    eqEngine engine;
    EXPECT_FALSE(engine.setHighPassWhilePlaying(200.0));
    EXPECT_TRUE(engine.isLearning());
    EXPECT_EQ(engine.highPassFrequency(), 30.0);

    engine.setLearnedGain(0, 1.0); // ends the pass, as a restore does
    EXPECT_FALSE(engine.setHighPassWhilePlaying(kNaN));
    EXPECT_TRUE(engine.setHighPassWhilePlaying(200.0));
    EXPECT_EQ(engine.highPassFrequency(), 200.0);
    EXPECT_EQ(engine.status(), kStatusDone);

    engine.reset();
    EXPECT_FALSE(engine.setHighPassWhilePlaying(90.0));
    EXPECT_TRUE(engine.isLearning());
    EXPECT_EQ(engine.highPassFrequency(), 200.0);
}

// setHighPass ends a listening pass and keeps its status; setLearnedGain and setLevel end it
// with status 5. A NaN frequency changes nothing at all.
TEST(eqEngine, settersEndListening)
{
    ToneSource tone(44100, 2, {{1000.0, 0.3}});
    for (int which = 0; which < 5; ++which)
    {
        SCOPED_TRACE(which);
        eqEngine engine;
        engine.learn((tone.next(512), tone.pointers()), 512);
        ASSERT_EQ(engine.status(), kStatusMeasuring);
        switch (which)
        {
        case 0:
            engine.setHighPass(120.0);
            EXPECT_EQ(engine.status(), kStatusMeasuring);
            EXPECT_FALSE(engine.isLearning());
            break;
        case 1:
            engine.setLearnedGain(2, 4.5);
            EXPECT_EQ(engine.status(), kStatusDone);
            EXPECT_EQ(engine.learnedGain(2), 4.5);
            EXPECT_FALSE(engine.isLearning());
            break;
        case 2:
            engine.setLevel(3, -31.0);
            EXPECT_EQ(engine.status(), kStatusDone);
            EXPECT_EQ(engine.level(3), -31.0);
            EXPECT_FALSE(engine.isLearning());
            break;
        case 3:
            engine.setHighPass(kNaN);
            EXPECT_EQ(engine.status(), kStatusMeasuring);
            EXPECT_TRUE(engine.isLearning());
            break;
        case 4:
            engine.restoreState(-1.0, {1, 2, 3, 4, 5, 6}, {-21, -22, -23, -24, -25, -26});
            EXPECT_EQ(engine.status(), kStatusDone);
            EXPECT_FALSE(engine.isLearning());
            EXPECT_EQ(engine.highPassFrequency(), -1.0);
            EXPECT_EQ(engine.learnedGain(5), 6.0);
            EXPECT_EQ(engine.level(0), -21.0);
            break;
        }
    }
}

// A processing set-up (setChannels, setSampleRate) keeps the high-pass as learned or restored,
// on or off, and the learned gains.
TEST(eqEngine, processingSetUpKeepsHighPassAndGains)
{
    for (const double hz : {-1.0, 95.0, 30.0})
    {
        SCOPED_TRACE(hz);
        eqEngine engine;
        engine.setHighPass(hz);
        engine.setLearnedGain(1, -3.0);
        engine.setChannels(1);
        engine.setSampleRate(96000);
        engine.setChannels(2);
        engine.setSampleRate(48000);
        EXPECT_EQ(engine.highPassFrequency(), hz);
        EXPECT_EQ(engine.learnedGain(1), -3.0);
        EXPECT_EQ(engine.bandFrequency(1), 400.0);
        EXPECT_EQ(engine.bandKind(1), kindBandShelf);
    }
}

// reset starts over: gains 0, levels -48, status 0, recording empty; high-pass, loudness memory stay.
TEST(eqEngine, resetStartsANewPass)
{
    eqEngine engine;
    ToneSource tone(44100, 2, {{1000.0, 0.3}});
    for (int i = 0; i < 60; ++i)
        engine.learn((tone.next(512), tone.pointers()), 512);
    const double rounded = eqEngineProbe::lastRoundedLoudness(engine);
    ASSERT_LT(rounded, -5.0);
    engine.setHighPass(77.0);
    engine.setLearnedGain(0, 2.0);
    engine.setLevel(0, -20.0);
    engine.reset();
    EXPECT_TRUE(engine.isLearning());
    EXPECT_EQ(engine.status(), kStatusWaitingForAudio);
    EXPECT_EQ(engine.learnedGain(0), 0.0);
    EXPECT_EQ(engine.level(0), -48.0);
    EXPECT_EQ(engine.highPassFrequency(), 77.0);
    EXPECT_EQ(eqEngineProbe::recordedFrames(engine), 0);
    EXPECT_EQ(eqEngineProbe::lastRoundedLoudness(engine), rounded);
}

// A channel count or sample rate that changes while listening starts the recording over.
TEST(eqEngine, formatChangeWhileListeningRestartsTheRecording)
{
    eqEngine engine;
    ToneSource stereo(44100, 2, {{1000.0, 0.3}}), mono(44100, 1, {{1000.0, 0.3}});
    for (int i = 0; i < 10; ++i)
        engine.learn((stereo.next(512), stereo.pointers()), 512);
    ASSERT_EQ(eqEngineProbe::recordedFrames(engine), 5120);
    engine.setChannels(1);
    engine.setSampleRate(44100);
    EXPECT_EQ(eqEngineProbe::recordedFrames(engine), 0);
    EXPECT_EQ(eqEngineProbe::recordedChannels(engine), 1);
    for (int i = 0; i < 3; ++i)
        engine.learn((mono.next(512), mono.pointers()), 512);
    EXPECT_EQ(eqEngineProbe::recordedFrames(engine), 1536);
    EXPECT_EQ(engine.status(), kStatusMeasuring);
    engine.setSampleRate(44100);
    EXPECT_EQ(eqEngineProbe::recordedFrames(engine), 1536);
    engine.setSampleRate(48000);
    EXPECT_EQ(eqEngineProbe::recordedFrames(engine), 0);
}

// The engine's channel count stays within what its bands hold: one or two.
TEST(eqEngine, channelCountStaysWithinOneAndTwo)
{
    const struct
    {
        int given;
        int kept;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {12, 2}, {-5, 1}};
    for (const auto& c : cases)
    {
        eqEngine engine;
        engine.setChannels(c.given);
        engine.setSampleRate(44100);
        engine.reset();
        EXPECT_EQ(eqEngineProbe::recordedChannels(engine), c.kept) << c.given;
    }
}

// A new sample rate while the loudness settles starts the two-second countdown over with the
// recording: the worker never starts on less than two seconds of audio at the new rate.
TEST(eqEngine, formatChangeWhileSettlingRestartsTheCountdown)
{
    eqEngine engine;
    ToneSource before(44100, 2, {{1000.0, 0.3}});
    int settling = 0;
    for (int b = 0; b < 2000 && settling < 150; ++b) // 150 blocks into the 172 of the countdown
    {
        engine.learn((before.next(512), before.pointers()), 512);
        settling = engine.status() == kStatusSettling ? settling + 1 : 0;
    }
    ASSERT_EQ(settling, 150);
    engine.setSampleRate(48000);
    ToneSource after(48000, 2, {{1000.0, 0.3}});
    const int blocks = learnUntilAnalysisStarts(engine, after, 512, 2000);
    ASSERT_GT(blocks, 0);
    EXPECT_GE(blocks * 512, 2 * 48000);
    ASSERT_TRUE(waitUntilLearned(engine));
}

// The recording never holds more than ten minutes of stereo at 48 kHz take, whatever the rate: a
// signal that passes the -90 dBFS gate but stays below the meter's absolute gate never settles,
// and only the most recent audio is kept (150 s at 192 kHz).
TEST(eqEngine, recordingIsBoundedInBytes)
{
    const int rate = 192000;
    eqEngine engine;
    engine.setSampleRate(rate);
    ToneSource quiet(rate, 2, {{440.0, std::pow(10.0, -80.0 / 20.0)}});
    const int frames = 8192;
    quiet.next(frames);
    const int64_t limit = 600 * 48000; // stereo frames in the bound
    const int blocks = static_cast<int>((limit + 10 * rate) / frames);
    for (int i = 0; i < blocks; ++i)
        engine.learn(quiet.pointers(), frames);
    EXPECT_TRUE(eqEngineProbe::listening(engine));
    EXPECT_EQ(engine.status(), kStatusMeasuring);
    EXPECT_LE(eqEngineProbe::recordingBytes(engine), eqEngine::kMaxRecordingBytes);
    const int64_t kept = eqEngineProbe::recordedFrames(engine);
    EXPECT_LE(kept, limit);
    EXPECT_GT(kept, limit - Recording::kChunkSamples); // within two stereo chunks of the bound
}

// Playback gains: (learned + tilt) x amount when amount < 1, the tilt from the dark or bright table.
TEST(eqEngine, appliedGainsFollowTiltAndAmount)
{
    struct Case
    {
        double brightness, amount;
        std::array<double, 6> expected; // for learned gains {1, -2, 3, -4, 5, 3}
    };
    const Case cases[] = {
        {0.0, 1.0, {1, -2, 3, -4, 5, 3}},
        {1.0, 1.0, {-5, -5, 3, -3, 7, 10}},
        {-1.0, 1.0, {3, -4, -1, -8, -1, -6}},
        {-0.5, 0.5, {1.0, -1.5, 0.5, -3.0, 1.0, -0.75}}, // band 5: (3 + 0.5 x -9) x 0.5 = -0.75
        {0.5, 0.0, {0, 0, 0, 0, 0, 0}},
        {0.0, 1.5, {1, -2, 3, -4, 5, 3}},
        {0.25,
         0.8,
         {(1 - 1.5) * 0.8, (-2 - 0.75) * 0.8, 3 * 0.8, (-4 + 0.25) * 0.8, (5 + 0.5) * 0.8, (3 + 1.75) * 0.8}},
    };
    const std::array<double, 6> learned{1, -2, 3, -4, 5, 3};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.brightness << " " << c.amount);
        eqEngine engine;
        for (int i = 0; i < 6; ++i)
            engine.setLearnedGain(i, learned[i]);
        engine.setBrightness(c.brightness);
        engine.setAmount(c.amount);
        Block block(64, 0.0);
        engine.process(block.pointers(), 64);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(engine.appliedGain(i), c.expected[i], 1e-12) << "band " << i;
    }
}

// Steady sine amplitude of the last quarter of a signal (least squares against sin and cos).
double toneAmplitude(const std::vector<double>& x, double hz, int rate)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (std::size_t i = x.size() * 3 / 4; i < x.size(); ++i)
    {
        const double s = std::sin(2.0 * std::numbers::pi * hz * i / rate);
        const double c = std::cos(2.0 * std::numbers::pi * hz * i / rate);
        ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (xs * cc - xc * sc) / det;
    const double b = (xc * ss - xs * sc) / det;
    return std::hypot(a, b);
}

// The equalised signal's response is the product of the seven bands' responses (each band
// built on its own with the playback configuration and the applied gain); processing in one
// block or in uneven pieces gives the same output.
TEST(eqEngine, playbackResponseIsTheProductOfTheBands)
{
    const int rate = 48000;
    const std::array<double, 6> learned{3, -2, 4, -5, 2, 6};
    const double brightness = 0.3, amount = 0.8;
    const double highPassHz = 80.0;

    std::array<eqBand, 7> reference;
    const int kinds[6] = {kindLowShelf, kindBandShelf, kindBandShelf, kindBandShelf, kindBandShelf, kindHighShelf};
    const double qs[6] = {0.7, 0.5, 0.5, 0.5, 0.5, 0.7};
    for (int i = 0; i < 6; ++i)
    {
        reference[i].setSampleRate(rate);
        reference[i].setType(kinds[i]);
        reference[i].setFrequency(static_cast<int>(eqEngine::kBandCentreHz[i]));
        reference[i].setQ(qs[i]);
        const double tilt = brightness * eqEngine::kBrightTiltDb[i];
        reference[i].setGain((learned[i] + tilt) * amount);
        reference[i].setEnabled(true);
    }
    reference[6].setSampleRate(rate);
    reference[6].setType(kindHighPass);
    reference[6].setFrequency(static_cast<int>(highPassHz));
    reference[6].setQ(0.7);
    reference[6].setEnabled(true);

    for (const double hz : {40.0, 120.0, 200.0, 550.0, 1600.0, 4000.0, 9000.0})
    {
        SCOPED_TRACE(hz);
        double expected = 1.0;
        for (auto& band : reference)
            expected *= band.magnitudeAt(hz);

        std::vector<double> whole[2], pieces[2];
        for (int c = 0; c < 2; ++c)
        {
            whole[c].resize(rate / 2);
            for (std::size_t i = 0; i < whole[c].size(); ++i)
                whole[c][i] = 0.25 * std::sin(2.0 * std::numbers::pi * hz * i / rate);
            pieces[c] = whole[c];
        }
        eqEngine a, b;
        for (eqEngine* e : {&a, &b})
        {
            e->setSampleRate(rate);
            e->setHighPass(highPassHz);
            for (int i = 0; i < 6; ++i)
                e->setLearnedGain(i, learned[i]);
            e->setBrightness(brightness);
            e->setAmount(amount);
        }
        double* w[2] = {whole[0].data(), whole[1].data()};
        a.process(w, static_cast<int>(whole[0].size()));
        int done = 0;
        for (int n = 1; done < static_cast<int>(pieces[0].size()); n = n * 3 % 1021 + 1)
        {
            n = std::min(n, static_cast<int>(pieces[0].size()) - done);
            double* p[2] = {pieces[0].data() + done, pieces[1].data() + done};
            b.process(p, n);
            done += n;
        }
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < whole[c].size(); ++i)
                ASSERT_NEAR(pieces[c][i], whole[c][i], 1e-10) << "channel " << c << " sample " << i;
        const double measured = toneAmplitude(whole[0], hz, rate) / 0.25;
        EXPECT_NEAR(20.0 * std::log10(measured), 20.0 * std::log10(expected), 0.01);
    }
}

// The recording form of process equalises one array per channel as the pointer form does.
TEST(eqEngine, recordingFormOfProcessMatchesThePointerForm)
{
    eqEngineProbe::ChannelArrays arrays(2, std::vector<double>(3000));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3000; ++i)
            arrays[c][i] = std::sin(0.01 * (c + 1) * i);
    eqEngineProbe::ChannelArrays copy = arrays;
    eqEngine a, b;
    for (eqEngine* e : {&a, &b})
    {
        e->setHighPass(60.0);
        e->setLearnedGain(1, 5.0);
        e->setLearnedGain(4, -3.0);
    }
    eqEngineProbe::process(a, arrays);
    double* ptrs[2] = {copy[0].data(), copy[1].data()};
    b.process(ptrs, 3000);
    EXPECT_EQ(arrays, copy);
    EXPECT_NE(arrays[0][2999], std::sin(0.01 * 2999));
}

TEST(eqEngine, firstBandAndLearnedGainWindow)
{
    const std::pair<double, int> nearest[] = {{0.0, 0},    {300.0, 0},  {301.0, 1},  {600.0, 1}, {1000.0, 2},
                                              {2400.0, 3}, {4800.0, 4}, {6006.0, 5}, {1e6, 5},   {kNaN, 0}};
    for (const auto& [hz, band] : nearest)
        EXPECT_EQ(eqEngineProbe::firstBandFor(hz), band) << hz;

    struct Case
    {
        int band;
        double level, reference, gain;
    };
    const Case cases[] = {
        {2, -30.0, -30.0, -3.0}, // the reference band: target - level
        {0, -28.0, -30.0, 1.0},  // louder than the reference
        {5, -45.0, -30.0, 0.0},  // more than 10 dB below
        {1, -40.0, -30.0, 0.0},  // exactly 10 dB below
        {1, -39.9, -30.0, -32.0 + 39.9}, {3, kNaN, -30.0, 0.0}, {3, -kInf, -30.0, 0.0},
        {4, -60.0, -kInf, -34.0 + 60.0}, // a reference below the gate lets every finite band through
        {0, -25.0, -25.0, -2.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(eqEngineProbe::bandGainFor(c.band, c.level, c.reference), c.gain, 1e-12)
            << c.band << " " << c.level << " " << c.reference;
}

// High-pass detection against the numpy model (scripts/gen_engine_vectors.py).
TEST(eqEngine, highPassDetectionMatchesTheReferenceModel)
{
    std::ifstream in(TARVIK_TEST_DATA_DIR "/engine/highpass_vectors.json");
    ASSERT_TRUE(in.good());
    const auto data = nlohmann::json::parse(in);
    ASSERT_GE(data["cases"].size(), 24u);
    for (const auto& c : data["cases"])
    {
        const int rate = c["rate"];
        SCOPED_TRACE(testing::Message() << c["name"].get<std::string>() << " at " << rate);
        const auto& segments = c["segments"];
        const int channels = static_cast<int>(segments[0]["channels"].size());
        Recording recording;
        recording.start(channels, int64_t{1} << 40);
        int64_t position = 0;
        for (const auto& seg : segments)
        {
            const int frames = seg["frames"];
            std::vector<std::vector<double>> block(channels, std::vector<double>(frames));
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < frames; ++i)
                {
                    const double n = static_cast<double>(position + i);
                    double s = 0.0;
                    for (const auto& comp : seg["channels"][ch])
                    {
                        const double hz = comp[0], amplitude = comp[1];
                        s += hz == 0.0 ? amplitude : amplitude * std::sin(2.0 * std::numbers::pi * hz * n / rate);
                    }
                    block[ch][i] = s;
                }
            std::vector<const double*> ptrs;
            for (auto& ch : block)
                ptrs.push_back(ch.data());
            recording.append(ptrs.data(), frames);
            position += frames;
        }
        const auto d = eqEngineProbe::detect(recording, rate);
        EXPECT_EQ(d.peakHz, c["peakHz"].get<double>());
        const std::string action = c["action"];
        if (action == "off")
            EXPECT_EQ(d.action, eqEngineProbe::Action::SwitchOff);
        else if (action == "keep")
            EXPECT_EQ(d.action, eqEngineProbe::Action::Keep);
        else
        {
            EXPECT_EQ(d.action, eqEngineProbe::Action::SwitchOn);
            EXPECT_EQ(d.highPassHz, c["highPassHz"].get<int>());
        }
    }
    EXPECT_EQ(eqEngineProbe::fftSizeFor(48000), 4096);
    EXPECT_EQ(eqEngineProbe::fftSizeFor(48001), 8192);
    EXPECT_EQ(eqEngineProbe::fftSizeFor(96000), 8192);
    EXPECT_EQ(eqEngineProbe::fftSizeFor(96001), 16384);
}

} // namespace
