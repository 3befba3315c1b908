// Whole learning passes, through the analysis worker.
#include "engine_probe_support.h"
#include "eqEngine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

namespace
{

constexpr double kInf = std::numeric_limits<double>::infinity();

// With a steady signal at 44100 Hz in 512-frame blocks, the worker starts on the 173rd block
// after the last change of the rounded loudness; statuses run 0, 1, 2, then the worker's 3, 4 and
// 5. Ten seconds at -80 dBFS come first: recorded (status 1) but below the meter's gate, they make
// the recording long, so the worker's steps last long enough for a poll to see them on an idle
// machine. The gating blocks across the switch make the rounded loudness move now and then for a
// while.
TEST(eqEngineLearning, timelineOfAPass)
{
    eqEngine engine;
    ASSERT_EQ(engine.status(), kStatusWaitingForAudio);
    // Held until the hand-over block has been read: the worker cannot store its first status yet.
    auto workerHeld = eqEngineProbe::holdStatus(engine);
    ToneSource quiet(44100, 2, {{440.0, std::pow(10.0, -80.0 / 20.0)}});
    ToneSource tone(44100, 2, {{440.0, 0.2}, {3000.0, 0.05}});
    std::vector<int> listeningStatuses{engine.status()};
    int lastChange = 0, started = 0;
    double rounded = eqEngineProbe::lastRoundedLoudness(engine);
    for (int block = 1; block <= 3000 && started == 0; ++block)
    {
        ToneSource& source = block <= 10 * 44100 / 512 ? quiet : tone;
        source.next(512);
        engine.learn(source.pointers(), 512);
        if (eqEngineProbe::lastRoundedLoudness(engine) != rounded)
        {
            rounded = eqEngineProbe::lastRoundedLoudness(engine);
            lastChange = block;
        }
        if (!eqEngineProbe::listening(engine))
            started = block;
        else if (engine.status() != listeningStatuses.back())
            listeningStatuses.push_back(engine.status());
    }
    ASSERT_GT(lastChange, 0);
    EXPECT_EQ(started - lastChange, 173);
    // 0, 1, then 2 while the rounded loudness holds and 1 on each block that changes it.
    ASSERT_GE(listeningStatuses.size(), 3u);
    for (size_t i = 0; i < listeningStatuses.size(); ++i)
        EXPECT_EQ(listeningStatuses[i], i == 0 ? kStatusWaitingForAudio : i % 2 ? kStatusMeasuring : kStatusSettling);
    EXPECT_EQ(listeningStatuses.back(), kStatusSettling);

    // The hand-over block leaves status 2; then come the worker's. Those are polled, and a poll
    // on a loaded machine can miss a step: after 2 the statuses seen are 3 and 4 or some of them,
    // in that order and none twice, and then 5.
    ASSERT_EQ(engine.status(), kStatusSettling);
    workerHeld.unlock();
    std::vector<int> seen{kStatusSettling};
    const auto record = [&] {
        const int status = engine.status();
        if (status != seen.back())
            seen.push_back(status);
    };
    ASSERT_TRUE(waitUntil([&] {
        record();
        return !engine.isLearning();
    }));
    record();
    EXPECT_EQ(seen.back(), kStatusDone) << testing::PrintToString(seen);
    EXPECT_TRUE(std::ranges::includes(
        std::vector<int>{kStatusSettling, kStatusSettingHighPass, kStatusSettingBands, kStatusDone}, seen))
        << testing::PrintToString(seen);
    EXPECT_TRUE(std::ranges::is_sorted(seen)) << testing::PrintToString(seen);
    EXPECT_EQ(eqEngineProbe::recordedFrames(engine), 0); // the worker has freed the recording
}

// learn only reads its blocks: silent, non-finite and loud ones, the block that hands over to the
// worker and the blocks while the worker normalises its recording all come back unchanged.
TEST(eqEngineLearning, learnNeverWritesIntoItsInput)
{
    eqEngine engine;
    ToneSource tone(44100, 2, {{440.0, 0.2}, {3000.0, 0.05}});
    int changed = 0, afterHandOver = 0;
    for (int block = 0; block < 2000 && (eqEngineProbe::listening(engine) || afterHandOver < 50); ++block)
    {
        auto& samples = tone.next(512);
        if (block == 3)
            std::fill(samples[0].begin(), samples[0].end(), 0.0), std::fill(samples[1].begin(), samples[1].end(), 0.0);
        if (block == 5)
            samples[1][7] = std::numeric_limits<double>::infinity();
        const auto before = samples;
        afterHandOver += !eqEngineProbe::listening(engine);
        engine.learn(tone.pointers(), 512);
        changed += samples != before;
    }
    EXPECT_EQ(afterHandOver, 50);
    EXPECT_EQ(changed, 0);
    ASSERT_TRUE(waitUntilLearned(engine));
}

// Band learning against the RBJ cookbook model (scripts/gen_engine_vectors.py): a steady tone,
// normalised to -24 LUFS, measured band by band starting at the band nearest the peak.
TEST(eqEngineLearning, bandLevelsAndGainsMatchTheCookbookModel)
{
    std::ifstream in(TARVIK_TEST_DATA_DIR "/engine/band_vectors.json");
    ASSERT_TRUE(in.good());
    const auto data = nlohmann::json::parse(in);
    ASSERT_GE(data["cases"].size(), 5u);
    for (const auto& c : data["cases"])
    {
        const double toneHz = c["toneHz"];
        const int rate = c["rate"];
        SCOPED_TRACE(testing::Message() << toneHz << " Hz at " << rate);
        eqEngine engine;
        engine.setSampleRate(rate);
        ToneSource tone(rate, 2, {{toneHz, c["amplitude"].get<double>()}});
        std::vector<eqEngineProbe::ChannelArrays> heard;
        ASSERT_GT(learnUntilAnalysisStarts(engine, tone, 512, 20 * rate / 512, &heard), 0);
        ASSERT_TRUE(waitUntilLearned(engine));
        EXPECT_EQ(engine.status(), kStatusDone);
        EXPECT_EQ(eqEngineProbe::peakFrequency(heard, rate), c["peakHz"].get<double>());
        EXPECT_EQ(engine.highPassFrequency(), c["highPassHz"].get<double>());
        for (int k = 0; k < eqEngine::kBandCount; ++k)
        {
            const auto& level = c["levels"][k];
            if (level.is_null())
                EXPECT_EQ(engine.level(k), -kInf) << "band " << k;
            else
                EXPECT_NEAR(engine.level(k), level.get<double>(), 0.05) << "band " << k;
            EXPECT_NEAR(engine.learnedGain(k), c["gains"][k].get<double>(), 0.05) << "band " << k;
        }
    }
}

// Integrated loudness of a file by Debian's ffmpeg (ebur128 filter, three decimals).
double ffmpegLoudness(const std::string& path)
{
    const std::string command = "ffmpeg -nostats -hide_banner -i '" + path +
                                "' -af ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I -f null - 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nan("");
    char line[512];
    double last = std::nan("");
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        if (const char* at = std::strstr(line, "lavfi.r128.I="))
            last = std::strtod(at + 13, nullptr);
    pclose(pipe);
    return last;
}

// The recording of a stationary signal, normalised as the worker does, measures -24 LUFS.
TEST(eqEngineLearning, normalisedRecordingMeasuresMinus24Lufs)
{
    struct Case
    {
        int rate;
        std::vector<std::pair<double, double>> tones;
    };
    const Case cases[] = {
        {48000, {{220.0, 0.3}, {1250.0, 0.1}, {5100.0, 0.05}}}, // loud: normalising cuts
        {44100, {{700.0, 0.003}, {2500.0, 0.002}}},             // quiet: normalising boosts
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        eqEngine engine;
        engine.setSampleRate(c.rate);
        ToneSource source(c.rate, 2, c.tones);
        for (int i = 0; i < 2 * c.rate / 512; ++i) // two seconds: too short to settle
            engine.learn((source.next(512), source.pointers()), 512);
        ASSERT_TRUE(eqEngineProbe::listening(engine));
        const auto recording = eqEngineProbe::normalisedRecording(engine);
        ASSERT_EQ(recording.size(), 2u);

        const std::string path =
            std::string(TARVIK_BINARY_DIR) + "/engine_normalised_" + std::to_string(c.rate) + ".wav";
        SF_INFO info{};
        info.samplerate = c.rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<double> interleaved;
        for (std::size_t i = 0; i < recording[0].size(); ++i)
            interleaved.insert(interleaved.end(), {recording[0][i], recording[1][i]});
        sf_writef_double(file, interleaved.data(), static_cast<sf_count_t>(recording[0].size()));
        sf_close(file);

        EXPECT_NEAR(ffmpegLoudness(path), -24.0, 0.05);
        std::remove(path.c_str());
    }
}

// The last rounded loudness and the settle countdown outlive a reset: when the first reading of
// the next pass equals the last one of the pass before, whose countdown has run out, the worker
// starts on that very block (the first whose 400 ms gating block is complete: the 35th of 512).
TEST(eqEngineLearning, settledLoudnessCarriesOverIntoTheNextPass)
{
    eqEngine engine;
    ToneSource tone(44100, 2, {{1000.0, 0.3}});
    ASSERT_GT(learnUntilAnalysisStarts(engine, tone, 512, 2000), 0);
    ASSERT_TRUE(waitUntilLearned(engine));
    const double settled = eqEngineProbe::lastRoundedLoudness(engine);

    engine.reset();
    EXPECT_EQ(learnUntilAnalysisStarts(engine, tone, 512, 2000), 35);
    EXPECT_EQ(eqEngineProbe::lastRoundedLoudness(engine), settled);
    ASSERT_TRUE(waitUntilLearned(engine));
    EXPECT_EQ(engine.status(), kStatusDone);
}

// A second pass after reset learns again (the first worker is joined, not left behind), and a
// mono pass analyses one channel.
TEST(eqEngineLearning, passesInARowAndMono)
{
    eqEngine engine;
    ToneSource first(44100, 2, {{1000.0, 0.3}});
    ASSERT_GT(learnUntilAnalysisStarts(engine, first, 512, 2000), 0);
    ASSERT_TRUE(waitUntilLearned(engine));
    const double firstHighPass = engine.highPassFrequency();
    EXPECT_GT(firstHighPass, 100.0);

    engine.reset();
    EXPECT_TRUE(engine.isLearning());
    ToneSource second(44100, 2, {{80.0, 0.3}});
    ASSERT_GT(learnUntilAnalysisStarts(engine, second, 512, 2000), 0);
    ASSERT_TRUE(waitUntilLearned(engine));
    EXPECT_EQ(engine.highPassFrequency(), -1.0); // a peak below 101 Hz switches it off

    engine.reset();
    engine.setChannels(1);
    engine.setSampleRate(48000);
    ToneSource mono(48000, 1, {{2000.0, 0.3}});
    ASSERT_GT(learnUntilAnalysisStarts(engine, mono, 480, 2000), 0);
    ASSERT_TRUE(waitUntilLearned(engine));
    EXPECT_EQ(engine.status(), kStatusDone);
    EXPECT_GT(engine.highPassFrequency(), 1000.0);
}

} // namespace
