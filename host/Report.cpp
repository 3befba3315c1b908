/*
 * Turns a RunReport into what the host prints. PrintReport either hands it to PrintJson, which
 * builds an ordered JSON document with numbers rounded to hundredths and non-finite ones as null,
 * or prints text. The text gives the input and output, one summary of when the equalisation acted
 * (the stretch-by-stretch timeline after any RESET), the tonal-balance table when something was
 * learned, the loudness and peak table, and the files written. PrintWarnings writes separately to
 * standard error. Frame counts become times through MinutesSeconds, and the helpers Db, Hz and
 * Number format single values.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "eqEngine.h"

std::string MinutesSeconds(int64_t frames, int sampleRate)
{
    // A zero or negative rate gives 0 seconds; 2845440 frames at 44100 Hz is 64.52 s.
    const double seconds = sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.;
    const double magnitude = std::fabs(seconds);
    // Whole minutes printed as a double: any frame count's, where an int would overflow.
    char text[48];
    // The sign is printed apart and the minutes taken from the magnitude, so -90 s reads
    // "-1:30.0"; %04.1f pads the seconds to two digits, so 64.52 s reads "1:04.5".
    std::snprintf(text, sizeof text, "%s%.0f:%04.1f", seconds < 0. ? "-" : "", std::floor(magnitude / 60.),
                  std::fmod(magnitude, 60.));
    return text;
}

namespace
{

std::string Db(double value, const char* format = "%+.1f")
{
    // Non-finite values get fixed words: silence's integrated loudness of -inf prints as "-inf".
    if (std::isnan(value))
        return "n/a";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "+inf";
    char text[32];
    // The default format signs gains, as in "+3.0"; the caller passes "%.1f" for loudness, which
    // needs no plus.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Hz(double hz)
{
    char text[32];
    // %g drops trailing zeros: 1000 gives "1 kHz", 12500 gives "12.5 kHz", 63 gives "63 Hz".
    if (hz >= 1000.)
        std::snprintf(text, sizeof text, "%g kHz", hz / 1000.);
    else
        std::snprintf(text, sizeof text, "%g Hz", hz);
    return text;
}

nlohmann::ordered_json Number(double value)
{
    // JSON has no infinities or NaN, so these become null; others are rounded to hundredths, so
    // -23.456 becomes -23.46.
    if (!std::isfinite(value))
        return nullptr;
    return std::round(value * 100.) / 100.;
}

nlohmann::ordered_json LevelsJson(const Levels& levels)
{
    // The sample counts stay exact integers, without rounding.
    return {{"integrated_lufs", Number(levels.integratedLufs)},
            {"sample_peak_dbfs", Number(levels.samplePeakDb)},
            {"true_peak_dbtp", Number(levels.truePeakDb)},
            {"samples_over_full_scale", levels.overFullScale},
            {"non_finite_samples", levels.nonFinite}};
}

void PrintJson(FILE* out, const RunReport& r)
{
    // Made as an array so that no bands give [] rather than null.
    nlohmann::ordered_json bands = nlohmann::ordered_json::array();
    for (const BandReport& b : r.bands)
        bands.push_back({{"centre_hz", b.centreHz},
                         {"target_lufs", b.targetLufs},
                         {"level_lufs", Number(b.levelLufs)},
                         {"learned_db", Number(b.learnedDb)},
                         {"applied_db", Number(b.appliedDb)},
                         {"above_nyquist", b.aboveNyquist},
                         {"acts_at_hz", b.actsAtHz}});
    nlohmann::ordered_json j;
    j["input"] = {{"path", r.inputPath},
                  {"format", r.inputFormat},
                  {"channels", r.channels},
                  {"sample_rate", r.sampleRate},
                  {"frames", r.frames},
                  {"seconds", Number(r.sampleRate ? static_cast<double>(r.frames) / r.sampleRate : 0.)}};
    j["output"] = {{"path", r.outputPath}, {"format", r.outputFormat}, {"clips_at_full_scale", r.outputClips}};
    j["block_size"] = r.blockSize;
    j["learn_first"] = r.learnFirst;
    j["learned"] = r.learned;
    // These fields are null unless the learning ended during this run, for example after a loaded
    // state.
    j["learned_in_pass"] = r.learnedInRun ? nlohmann::ordered_json(r.learnedInPass) : nullptr;
    j["listened_frames"] = r.learnedInRun ? nlohmann::ordered_json(r.listenedFrames) : nullptr;
    j["listened_seconds"] =
        r.learnedInRun ? Number(static_cast<double>(r.listenedFrames) / r.sampleRate) : nlohmann::ordered_json();
    const bool anyEqualised = std::any_of(r.timeline.begin(), r.timeline.end(),
                                          [](const RunReport::Stretch& stretch) { return stretch.equalised; });
    // Null when nothing was learned and no stretch was equalised.
    j["equalised_from_frame"] = r.learned || anyEqualised ? nlohmann::ordered_json(r.equalisedFrom) : nullptr;
    // Each learning or RESET moment is written as its pass, frame and time in seconds.
    const auto moments = [&](const std::vector<RunReport::Moment>& list) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const RunReport::Moment& m : list)
            array.push_back({{"pass", m.pass},
                             {"frame", m.frame},
                             {"seconds", Number(static_cast<double>(m.frame) / r.sampleRate)}});
        return array;
    };
    j["learnings"] = moments(r.learnings);
    j["resets"] = moments(r.resets);
    nlohmann::ordered_json timeline = nlohmann::ordered_json::array();
    for (const RunReport::Stretch& stretch : r.timeline)
        timeline.push_back(
            {{"from_frame", stretch.from},
             {"to_frame", stretch.to},
             {"from_seconds", Number(static_cast<double>(stretch.from) / r.sampleRate)},
             {"to_seconds", Number(static_cast<double>(stretch.to) / r.sampleRate)},
             {"equalised", stretch.equalised},
             {"learning", stretch.learning < 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(stretch.learning)}});
    j["output_timeline"] = timeline;
    j["status"] = r.statusText;
    j["dark_bright_percent"] = r.darkBright;
    j["eq_amount_percent"] = r.amount;
    // A negative cutoff means the high-pass is off, written as null.
    j["high_pass_hz"] = r.highPassHz < 0 ? nullptr : nlohmann::ordered_json(r.highPassHz);
    j["bands"] = bands;
    j["levels"] = {{"input", LevelsJson(r.in)}, {"output", LevelsJson(r.out)}};
    // The file fields appear only when a file was loaded or saved.
    if (!r.loadedState.empty())
        j["loaded_state"] = r.loadedState;
    if (!r.loadedPreset.empty())
        j["loaded_preset"] = r.loadedPreset;
    if (!r.savedState.empty())
        j["saved_state"] = r.savedState;
    if (!r.savedPreset.empty())
        j["saved_preset"] = r.savedPreset;
    // Names that are not UTF-8 (file names are bytes) are shown with replacement characters.
    std::fprintf(out, "%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// After a RESET: what each stretch of the output went through.
void PrintTimeline(FILE* out, const RunReport& r)
{
    // With a learning pass first there are 2 passes, so a moment in pass 1 is told as "of the
    // learning pass"; in a single pass none is.
    const int passes = r.learnFirst ? 2 : 1;
    const auto at = [&](const RunReport::Moment& m) {
        return MinutesSeconds(m.frame, r.sampleRate) + (m.pass < passes ? " of the learning pass" : "");
    };
    std::string resets;
    for (const RunReport::Moment& reset : r.resets)
        resets += (resets.empty() ? "" : ", ") + at(reset);
    std::fprintf(out, "\nRESET started the learning again at %s. The output:\n", resets.c_str());
    for (size_t i = 0; i < r.timeline.size(); ++i)
    {
        const RunReport::Stretch& stretch = r.timeline[i];
        std::string what;
        // An equalised stretch with learning -1 used the loaded state or preset; otherwise it is
        // tied to the learning at that index.
        if (!stretch.equalised)
            what = "passed through unchanged while the equaliser listened";
        else if (stretch.learning < 0)
            what = std::string("equalised with the loaded ") + (r.loadedPreset.empty() ? "state" : "preset");
        else
            what = "equalised with what was learned at " + at(r.learnings[static_cast<size_t>(stretch.learning)]);
        // Only a final unequalised stretch, with nothing learned, is marked as still listening,
        // with the engine's status.
        if (i + 1 == r.timeline.size() && !stretch.equalised && !r.learned)
            what += " (still listening at the end: " + r.statusText + ")";
        std::fprintf(out, "  %s - %s  %s\n", MinutesSeconds(stretch.from, r.sampleRate).c_str(),
                     MinutesSeconds(stretch.to, r.sampleRate).c_str(), what.c_str());
    }
    // The fade time in seconds is printed in whole milliseconds.
    std::fprintf(out, "Each switch between equalised and unchanged audio is a %.0f ms crossfade.\n",
                 eqEngine::kFadeSeconds * 1000.);
    // After several learnings the table shows only the last one's values.
    if (r.learned && r.learnings.size() > 1)
        std::fprintf(out, "The tonal balance below is the last learning's.\n");
}

} // namespace

void PrintReport(FILE* out, const RunReport& r, bool json)
{
    // The JSON replaces the text report entirely.
    if (json)
    {
        PrintJson(out, r);
        std::fflush(out);
        return;
    }
    const std::string length = MinutesSeconds(r.frames, r.sampleRate);
    std::fprintf(out, "Input   %s: %s, %d Hz, %s, %s\n", r.inputPath.c_str(), r.channels == 1 ? "mono" : "stereo",
                 r.sampleRate, length.c_str(), r.inputFormat.c_str());
    std::fprintf(out, "Output  %s: %s\n", r.outputPath.c_str(), r.outputFormat.c_str());

    // The cases are checked in order: a RESET takes precedence over every other summary. Next
    // comes nothing learned, then a loaded state or preset, then learning in the first of two
    // passes (the whole output equalised), and last learning part way through a single written
    // pass.
    if (!r.resets.empty())
        PrintTimeline(out, r);
    else if (!r.learned)
        std::fprintf(out, "\nStill learning at the end (%s): the audio passed through unchanged.\n",
                     r.statusText.c_str());
    else if (!r.learnedInRun)
        std::fprintf(out, "\nThe loaded %s gave the corrections: the whole output is equalised.\n",
                     r.loadedPreset.empty() ? "state" : "preset");
    else if (r.learnFirst && r.learnedInPass == 1)
        std::fprintf(out, "\nLearned after listening to %s of the learning pass: the whole output is equalised.\n",
                     MinutesSeconds(r.listenedFrames, r.sampleRate).c_str());
    else
        std::fprintf(out,
                     "\nLearned after listening to %s of %s: the equalisation began there\n"
                     "(before it the audio passed through unchanged).\n",
                     MinutesSeconds(r.listenedFrames, r.sampleRate).c_str(), length.c_str());

    // The tonal-balance table appears only when corrections exist.
    if (r.learned)
    {
        std::fprintf(out, "\n%-26s", "Tonal balance");
        for (const BandReport& b : r.bands)
            std::fprintf(out, " %8s", Hz(b.centreHz).c_str());
        // Each row takes a getter for one band field and prints it in 8-wide columns under the
        // band frequencies.
        const auto row = [&](const char* name, auto value) {
            std::fprintf(out, "\n  %-24s", name);
            for (const BandReport& b : r.bands)
                std::fprintf(out, " %8s", Db(value(b)).c_str());
        };
        row("measured (LUFS)", [](const BandReport& b) { return b.levelLufs; });
        row("target (LUFS)", [](const BandReport& b) { return b.targetLufs; });
        row("learned (dB)", [](const BandReport& b) { return b.learnedDb; });
        row("applied (dB)", [](const BandReport& b) { return b.appliedDb; });
        std::fprintf(out,
                     "\n  measured: each band's loudness with the track at -24 LUFS; learned: target - measured\n"
                     "  (+ boosts, - cuts; 0 for a band 10 dB or more below the first band measured);\n"
                     "  applied: learned, with Dark - Bright %.0f %% and EQ Amount %.0f %%\n",
                     r.darkBright, r.amount);
        // A band above Nyquist is noted with the frequency it acts at instead; at 22050 Hz the
        // limit prints as "11.025 kHz".
        for (const BandReport& b : r.bands)
            if (b.aboveNyquist)
                std::fprintf(out,
                             "  (%s lies above this file's highest frequency, %s: that band is measured and acts "
                             "at %s)\n",
                             Hz(b.centreHz).c_str(), Hz(r.sampleRate / 2.).c_str(), Hz(b.actsAtHz).c_str());
        // A negative cutoff means the high-pass is off; the reason shown depends on whether this
        // run learned it or it came from a load.
        if (r.highPassHz < 0)
            std::fprintf(out, "High-pass: off (%s)\n",
                         r.learnedInRun ? "the track's spectrum peaks below 101 Hz, so its lows are kept"
                                        : "as loaded");
        else
            std::fprintf(out, "High-pass: on at %s (cuts below it)\n", Hz(r.highPassHz).c_str());
    }

    // Loudness is printed unsigned and the peaks signed, and an input's silence shows as "-inf".
    std::fprintf(out, "\n%-26s %8s %8s\n", "Loudness and peaks", "input", "output");
    std::fprintf(out, "  %-24s %8s %8s\n", "integrated (LUFS)", Db(r.in.integratedLufs, "%.1f").c_str(),
                 Db(r.out.integratedLufs, "%.1f").c_str());
    std::fprintf(out, "  %-24s %8s %8s\n", "sample peak (dBFS)", Db(r.in.samplePeakDb).c_str(),
                 Db(r.out.samplePeakDb).c_str());
    std::fprintf(out, "  %-24s %8s %8s\n", "true peak (dBTP)", Db(r.in.truePeakDb).c_str(),
                 Db(r.out.truePeakDb).c_str());
    std::fprintf(out, "\nWrote %s\n", r.outputPath.c_str());
    if (!r.savedState.empty())
        std::fprintf(out, "Saved the state to %s\n", r.savedState.c_str());
    if (!r.savedPreset.empty())
        std::fprintf(out, "Saved the preset to %s\n", r.savedPreset.c_str());
    std::fflush(out);
}

void PrintWarnings(const RunReport& r)
{
    const bool anyEqualised = std::any_of(r.timeline.begin(), r.timeline.end(),
                                          [](const RunReport::Stretch& stretch) { return stretch.equalised; });
    // Warns only when the output carries no equalisation at all: nothing learned, and no stretch
    // equalised from a loaded state.
    if (!r.learned && !anyEqualised)
        std::fprintf(stderr,
                     "tarvik-host: warning: the equaliser was still learning at the end (%s): the output is the "
                     "input unchanged\n",
                     r.statusText.c_str());
    // The verb follows the count: "1 input sample is", "2 input samples are".
    if (r.in.nonFinite > 0)
        std::fprintf(stderr,
                     "tarvik-host: warning: %lld input sample%s not a finite number (NaN or infinity); they went to "
                     "the equaliser as they are and were metered as 0\n",
                     static_cast<long long>(r.in.nonFinite), r.in.nonFinite == 1 ? " is" : "s are");
    // Samples beyond full scale are reported as clipped only for formats that clip; otherwise the
    // float output kept them, and the warning says so.
    if (r.out.overFullScale > 0 && r.outputClips)
        std::fprintf(stderr,
                     "tarvik-host: warning: %lld output sample%s beyond full scale and clipped in the %s output; "
                     "write a floating-point format (such as .wav) or lower the input's level\n",
                     static_cast<long long>(r.out.overFullScale), r.out.overFullScale == 1 ? " was" : "s were",
                     r.outputFormat.c_str());
    else if (r.out.overFullScale > 0)
        std::fprintf(stderr,
                     "tarvik-host: warning: %lld output sample%s beyond full scale (kept in the floating-point "
                     "output; lower the level before converting to integer samples)\n",
                     static_cast<long long>(r.out.overFullScale), r.out.overFullScale == 1 ? " is" : "s are");
}
