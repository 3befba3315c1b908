// The checks plug-in validators run, through the stand-in host: sample rates and block sizes,
// silence, non-finite and denormal input, and a state round trip after real learning.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "StateChunk.h"
#include "plugin_support.h"

namespace
{

using namespace plugtest;
using iplug::IByteChunk;

// Steady tones below 0.45 x the rate, the same on every channel (the right one 2 dB lower).
Planar tones(double rate, int channels, int64_t start, int frames)
{
    std::vector<std::pair<double, double>> partials;
    for (double hz : {230.0, 470.0, 950.0, 1900.0, 3700.0, 7100.0})
        if (hz < 0.45 * rate)
            partials.emplace_back(hz, 0.1);
    return ToneMix(rate, partials, {1.0, 0.8}).block(channels, start, frames);
}

// Output samples that are not finite, or subnormal.
int badSamples(const Planar& audio)
{
    int bad = 0;
    for (const auto& channel : audio)
        for (double s : channel)
            bad += !std::isfinite(s) || std::fpclassify(s) == FP_SUBNORMAL ? 1 : 0;
    return bad;
}

double peakOf(const Planar& audio)
{
    double peak = 0.0;
    for (const auto& channel : audio)
        for (double s : channel)
            peak = std::max(peak, std::fabs(s));
    return peak;
}

// Plays tones until learning has ended (pausing between blocks while the analysis runs), with
// block sizes from nextSize. Returns the frames played; every output block must be clean.
int64_t learnToTheEnd(Rig& rig, double rate, const std::function<int()>& nextSize)
{
    const int channels = rig.host->NChannels();
    const int64_t frame = learnUntilDone(rig.engine(), 0, static_cast<int64_t>(60 * rate), [&](int64_t at) {
        const int n = nextSize();
        EXPECT_EQ(badSamples(rig.playBlock(tones(rate, channels, at, n))), 0) << "learning, frame " << at + n;
        return n;
    });
    EXPECT_FALSE(rig.engine().isLearning()) << "learning did not end at " << rate << " Hz";
    return frame;
}

TEST(Reliability, SampleRatesAndBlockSizes)
{
    const int kRandom = -1; // random sizes from 0 to 1024
    const struct
    {
        double rate;
        int block;
        int channels;
    } cases[] = {
        {8000.0, 1, 1},      {11025.0, 32, 2},      {22050.0, 64, 1},        {32000.0, 512, 2}, {44100.0, 4096, 1},
        {44100.0, 1, 2},     {48000.0, kRandom, 2}, {88200.0, 512, 1},       {96000.0, 64, 2},  {192000.0, 4096, 2},
        {384000.0, 4096, 1}, {44100.5, 512, 2},     {12345.678, kRandom, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block << ", " << c.channels << " ch");
        Rig rig;
        const int maxBlock = c.block == kRandom ? 1024 : c.block;
        ASSERT_TRUE(rig.setup(c.rate, maxBlock, c.channels));
        std::mt19937 random(static_cast<unsigned>(c.rate));
        std::uniform_int_distribution<int> size(0, maxBlock);
        const auto nextSize = [&] { return c.block == kRandom ? size(random) : c.block; };

        int64_t frame = learnToTheEnd(rig, c.rate, nextSize);
        EXPECT_EQ(rig.engine().status(), kStatusDone);

        // Half a second of playback: clean, and equalised.
        bool changed = false;
        for (const int64_t end = frame + static_cast<int64_t>(c.rate / 2); frame < end;)
        {
            const int n = nextSize();
            const Planar in = tones(c.rate, c.channels, frame, n);
            const Planar out = rig.playBlock(in);
            frame += n;
            ASSERT_EQ(badSamples(out), 0) << "frame " << frame;
            changed = changed || out != in;
        }
        EXPECT_TRUE(changed);
    }
}

TEST(Reliability, SilenceStaysSilentAndTheEngineWaits)
{
    const double rate = 48000.0;
    const struct
    {
        const char* what;
        double noise; // peak of a uniform noise floor
    } cases[] = {{"digital silence", 0.0}, {"noise at -110 dBFS", std::pow(10.0, -110.0 / 20.0)}};
    for (const auto& c : cases)
    {
        Rig rig;
        ASSERT_TRUE(rig.setup(rate, 512, 2));
        std::mt19937 random(3);
        std::uniform_real_distribution<double> floor(-c.noise, c.noise);
        double peak = 0.0;
        for (int64_t frame = 0; frame < static_cast<int64_t>(20 * rate); frame += 512)
        {
            Planar in(2, std::vector<double>(512));
            for (auto& channel : in)
                for (double& s : channel)
                    s = floor(random);
            const Planar out = rig.playBlock(in);
            ASSERT_EQ(badSamples(out), 0) << c.what;
            peak = std::max(peak, peakOf(out));
        }
        EXPECT_LT(peak, std::pow(10.0, -100.0 / 20.0)) << c.what;
        EXPECT_TRUE(rig.engine().isLearning()) << c.what;
        EXPECT_EQ(rig.engine().status(), kStatusWaitingForAudio) << c.what;
    }
}

// A block with one bad value in the middle of a stream; the next block must be clean again.
TEST(Reliability, NonFiniteAndDenormalInputRecoverWithinOneBlock)
{
    const double rate = 44100.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double denormal = std::numeric_limits<double>::denorm_min() * 12345.0;
    const struct
    {
        const char* what;
        double value;
        bool wholeBlock;
    } cases[] = {
        {"NaN", nan, false},      {"+infinity", inf, false},          {"-infinity", -inf, false},
        {"NaN block", nan, true}, {"denormal block", denormal, true}, {"denormal sample", -denormal, false},
    };
    const std::string learned =
        StateChunk::writeText({{"Reset", 0.0}, {"Dark - Bright", 30.0}, {"EQ Amount", 100.0}, {"High pass", 80.0}},
                              {80.0, {6.0, -3.0, 2.0, -6.0, 4.0, 9.0}, {-30.0, -31.0, -32.0, -33.0, -34.0, -35.0}});
    IByteChunk chunk;
    const int32_t length = static_cast<int32_t>(learned.size());
    chunk.Put(&length);
    chunk.PutBytes(learned.data(), length);

    for (bool learning : {false, true})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.what << (learning ? " while learning" : " while equalising"));
            Rig rig;
            ASSERT_TRUE(rig.setup(rate, 256, 2));
            if (!learning)
            {
                ASSERT_EQ(rig.plug->UnserializeState(chunk, 0), chunk.Size());
            }
            int64_t frame = 0;
            for (int block = 0; block < 40; ++block, frame += 256)
            {
                Planar in = tones(rate, 2, frame, 256);
                if (block == 20)
                {
                    if (c.wholeBlock)
                        in[0].assign(256, c.value);
                    else
                        in[1][128] = c.value;
                }
                const Planar out = rig.playBlock(in);
                if (block != 20)
                {
                    ASSERT_EQ(badSamples(out), 0) << "block " << block;
                }
            }
            if (learning)
            {
                // The bad block must not spoil what is learned.
                learnToTheEnd(rig, rate, [] { return 256; });
                for (int band = 0; band < eqEngine::kBandCount; ++band)
                    EXPECT_TRUE(std::isfinite(rig.engine().learnedGain(band))) << "band " << band;
                EXPECT_EQ(badSamples(rig.playBlock(tones(rate, 2, 0, 256))), 0);
            }
        }
    }
}

TEST(Reliability, StateRoundTripAfterLearning)
{
    const double rate = 48000.0;
    Rig rig;
    ASSERT_TRUE(rig.setup(rate, 480, 2));
    rig.setParam(kParamDarkBright, -40.0);
    rig.setParam(kParamEqAmount, 65.0);
    int64_t frame = learnToTheEnd(rig, rate, [] { return 480; });
    ASSERT_GT(rig.engine().highPassFrequency(), 20.0) << "this signal's high-pass is on";
    // "High pass" follows the learned high-pass, as the idle refresh sets it after learning.
    rig.setParam(kParamHighPass, rig.engine().highPassFrequency());

    IByteChunk saved;
    ASSERT_TRUE(rig.plug->SerializeState(saved));
    std::vector<double> params, engineValues;
    for (int i = 0; i < kNumParams; ++i)
        params.push_back(rig.plug->GetParam(i)->Value());
    const auto engineNow = [&] {
        std::vector<double> v{rig.engine().highPassFrequency()};
        for (int band = 0; band < eqEngine::kBandCount; ++band)
        {
            v.push_back(rig.engine().learnedGain(band));
            v.push_back(rig.engine().level(band));
        }
        return v;
    };
    engineValues = engineNow();

    // Change everything, and start learning again.
    rig.setParam(kParamDarkBright, 70.0);
    rig.setParam(kParamEqAmount, 10.0);
    rig.setParam(kParamHighPass, 500.0);
    rig.setParam(kParamReset, 1.0);
    rig.playBlock(tones(rate, 2, frame, 480));
    frame += 480;
    ASSERT_TRUE(rig.engine().isLearning());
    for (int block = 1; block < 100; ++block, frame += 480)
        rig.playBlock(tones(rate, 2, frame, 480));

    // The new pass may be analysing by now, or even be over on a fast machine (its loudness
    // matches the last pass); the restore overtakes it, and once it has ended the restored
    // values stand.
    EXPECT_EQ(rig.plug->UnserializeState(saved, 0), saved.Size());
    ASSERT_TRUE(waitUntilLearned(rig.engine()));
    std::vector<double> restoredParams;
    for (int i = 0; i < kNumParams; ++i)
        restoredParams.push_back(rig.plug->GetParam(i)->Value());
    EXPECT_EQ(restoredParams, params);
    EXPECT_EQ(engineNow(), engineValues);
    EXPECT_FALSE(rig.engine().isLearning());

    IByteChunk again;
    rig.plug->SerializeState(again);
    EXPECT_EQ(std::vector<uint8_t>(again.GetData(), again.GetData() + again.Size()),
              std::vector<uint8_t>(saved.GetData(), saved.GetData() + saved.Size()));
}

} // namespace
