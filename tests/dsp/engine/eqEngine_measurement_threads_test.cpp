// The worker's band measurement and the playback after it, against a step-by-step model of a
// learning pass written from the description of the engine: the engine's bands, built for the
// pass, start from their design defaults and glide to their settings over their first transition,
// the recording runs straight through the chain, the isolating filter keeps its history, and
// playback starts on bands built at the learned settings, which play them from their first sample.
#include "engine_probe_support.h"
#include "eqEngine.h"
#include "support/library_meters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

using Arrays = std::vector<std::vector<double>>;

constexpr std::array<int, 6> kPlaybackKind{kindLowShelf,  kindBandShelf, kindBandShelf,
                                           kindBandShelf, kindBandShelf, kindHighShelf};
constexpr std::array<double, 6> kPlaybackQ{0.7, 0.5, 0.5, 0.5, 0.5, 0.7};
constexpr std::array<int, 6> kIsolatingKind{kindLowPass,  kindBandPass, kindBandPass,
                                            kindBandPass, kindBandPass, kindHighPass};
constexpr std::array<double, 6> kIsolatingQ{0.7, 0.5, 0.5, 0.5, 0.5, 0.7};
constexpr std::array<double, 6> kCentreHz{200, 400, 800, 1600, 3200, 6400};
constexpr std::array<double, 6> kTargetLufs{-27, -32, -33, -34, -34, -36};

std::vector<double*> pointersTo(Arrays& arrays)
{
    std::vector<double*> p;
    for (auto& channel : arrays)
        p.push_back(channel.data());
    return p;
}

std::unique_ptr<AutoGainLUFSIntegrated> freshMeter(int channels, int rate)
{
    auto meter = std::make_unique<AutoGainLUFSIntegrated>(channels, rate);
    meter->restart();
    meter->setGate(-100.0);
    meter->setTarget(-24.0);
    meter->updateGain();
    return meter;
}

// One pass of the model, from the recording the engine heard in its blocks and the high-pass it
// detected. No brightness, amount 1: a band plays with its learned gain.
struct ModelPass
{
    ModelPass(int rate, int channels, const std::vector<Arrays>& blocks, double peakHz, double highPassHz)
    {
        // Normalising: the gain of a meter that heard the blocks as the learning step feeds them.
        auto learningMeter = freshMeter(channels, rate);
        Arrays recording(channels);
        for (const Arrays& block : blocks)
        {
            Arrays copy = block;
            learningMeter->process(pointersTo(copy).data(), static_cast<int>(block[0].size()));
            for (int c = 0; c < channels; ++c)
                recording[c].insert(recording[c].end(), block[c].begin(), block[c].end());
        }
        const double gain = learningMeter->linearGain();
        for (auto& channel : recording)
            for (double& x : channel)
                x *= gain;

        // The bands as the engine configures them for the pass's rate, then the new pass's reset.
        for (auto& band : bands)
            band.setChannels(channels);
        for (int i = 0; i < 6; ++i)
        {
            bands[i].setSampleRate(rate);
            bands[i].setFrequency(static_cast<int>(kCentreHz[i]));
            bands[i].setGain(0.0);
            bands[i].setType(kPlaybackKind[i]);
            bands[i].setQ(kPlaybackQ[i]);
            bands[i].setEnabled(true);
        }
        eqBand& highPass = bands[6];
        highPass.setType(kindHighPass);
        highPass.setSampleRate(rate);
        highPass.setQ(0.7);
        highPass.setFrequency(30);
        highPass.setEnabled(true);
        for (auto& band : bands)
            band.resetState();
        // The detection's outcome.
        highPass.setEnabled(highPassHz >= 0.0);
        if (highPassHz >= 0.0)
            highPass.setFrequency(static_cast<int>(highPassHz));

        int first = 0;
        for (int i = 1; i < 6; ++i)
            if (std::fabs(kCentreHz[i] - peakHz) < std::fabs(kCentreHz[first] - peakHz))
                first = i;
        double reference = -100.0;
        for (int i = 0; i < 6; ++i)
        {
            const int k = (first + i) % 6;
            applyBands();
            Arrays copy = recording;
            bands[k].setType(kIsolatingKind[k]);
            bands[k].setQ(kIsolatingQ[k]);
            const int n = static_cast<int>(copy[0].size());
            highPass.process(pointersTo(copy).data(), n);
            for (int b = 0; b < 6; ++b)
            {
                bands[b].setGain(learned[b]);
                bands[b].process(pointersTo(copy).data(), n);
            }
            auto meter = freshMeter(channels, rate);
            meter->process(copy);
            const double t = meter->loudness();
            levels[k] = t;
            if (k == first)
                reference = t;
            learned[k] = t > reference - 10.0 ? kTargetLufs[k] - t : 0.0;
        }
        // Playback: bands built at the learned settings, as a restored state's are.
        for (int i = 0; i < 7; ++i)
        {
            eqBand& band = playing[i];
            band.setChannels(channels);
            band.setSampleRate(rate);
            band.setStartAtSettings(true);
            band.setQ(i < 6 ? kPlaybackQ[i] : 0.7);
            band.setType(i < 6 ? kPlaybackKind[i] : kindHighPass);
            band.setFrequency(i < 6 ? static_cast<int>(kCentreHz[i]) : static_cast<int>(std::max(highPassHz, 0.0)));
            band.setGain(i < 6 ? learned[i] : 0.0);
            band.setEnabled(i < 6 || highPassHz >= 0.0);
        }
        playing[6].setFrequencyGlide(true);
    }

    void applyBands()
    {
        bands[6].resetState();
        for (int i = 0; i < 6; ++i)
        {
            bands[i].setType(kPlaybackKind[i]);
            bands[i].setQ(kPlaybackQ[i]);
            bands[i].setGain(learned[i]);
            bands[i].resetState();
        }
    }

    // Playback of one block in place.
    void play(Arrays& block)
    {
        const int n = static_cast<int>(block[0].size());
        playing[6].process(pointersTo(block).data(), n);
        for (int i = 0; i < 6; ++i)
            playing[i].process(pointersTo(block).data(), n);
    }

    std::array<eqBand, 7> bands;
    std::array<eqBand, 7> playing;
    std::array<double, 6> learned{};
    std::array<double, 6> levels{};
};

TEST(eqEngineMeasurement, levelsGainsAndPlaybackFollowTheModel)
{
    const double quieter = std::pow(10.0, -10.0 / 20.0);
    const struct
    {
        const char* what;
        int rate;
        std::vector<std::pair<double, double>> tones;
    } cases[] = {
        {"1 kHz with 50 Hz 10 dB below", 44100, {{1000.0, 0.3}, {50.0, 0.3 * quieter}}},
        {"1 kHz with 50 Hz 10 dB below", 48000, {{1000.0, 0.3}, {50.0, 0.3 * quieter}}},
        {"DC offset under a tone", 44100, {{0.0, 0.25}, {440.0, 0.2}}},
        {"three tones", 48000, {{220.0, 0.3}, {1250.0, 0.1}, {5100.0, 0.05}}},
        {"a low tone", 44100, {{90.0, 0.4}, {3000.0, 0.02}}},
    };
    const int frames = 512;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.what << " at " << c.rate);
        eqEngine engine;
        engine.setSampleRate(c.rate);
        ToneSource tone(c.rate, 2, c.tones);
        std::vector<Arrays> heard;
        for (int b = 0; b < 40 * c.rate / frames && eqEngineProbe::listening(engine); ++b)
        {
            heard.push_back(tone.next(frames));
            engine.learn(tone.pointers(), frames);
        }
        ASSERT_FALSE(eqEngineProbe::listening(engine));
        ASSERT_TRUE(waitUntilLearned(engine));
        ASSERT_EQ(engine.status(), kStatusDone);

        ModelPass model(c.rate, 2, heard, eqEngineProbe::peakFrequency(heard, c.rate), engine.highPassFrequency());
        for (int k = 0; k < 6; ++k)
        {
            EXPECT_NEAR(engine.level(k), model.levels[k], 1e-6) << "band " << k;
            EXPECT_NEAR(engine.learnedGain(k), model.learned[k], 1e-6) << "band " << k;
        }

        // The first 200 ms of playback, in blocks, on both.
        double largest = 0.0, worst = 0.0;
        for (int done = 0; done < c.rate / 5; done += frames)
        {
            Arrays& block = tone.next(frames);
            Arrays expected = block;
            model.play(expected);
            engine.process(tone.pointers(), frames);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < frames; ++i)
                {
                    largest = std::max(largest, std::fabs(expected[ch][i]));
                    worst = std::max(worst, std::fabs(block[ch][i] - expected[ch][i]));
                }
        }
        EXPECT_GT(largest, 0.01);
        EXPECT_LE(worst, 1e-6 * largest);
    }
}

} // namespace
