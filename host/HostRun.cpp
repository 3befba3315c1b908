#include "HostRun.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include "AudioFormat.h"
#include "AudioOutput.h"
#include "ChunkPipe.h"
#include "DeclaredLength.h"
#include "DemoSignal.h"
#include "HostDriver.h"
#include "IPlugInstance.h"
#include "IPlugVST3State.h"
#include "Player.h"
#include "Report.h"
#include "SafeFile.h"
#include "SoundFile.h"
#include "StateChunk.h"
#include "TarvikSorvelin.h"
#include "eqEngine.h"

namespace fs = std::filesystem;

namespace
{

constexpr const char* kDemoName = "tarvik-demo.wav";
constexpr int kDemoRate = 44100;
constexpr double kDemoSeconds = 30.;
// State files are a few hundred bytes; anything this large is not one.
constexpr size_t kMaxStateBytes = 1 << 20;

std::string DefaultOutputPath(const std::string& input)
{
    const fs::path path(input);
    return (path.parent_path() / (path.stem().string() + "-equalised" + path.extension().string())).string();
}

std::string OutputPathFor(const HostOptions& options)
{
    if (!options.output.empty())
        return options.output;
    return DefaultOutputPath(options.input.empty() ? kDemoName : options.input);
}

std::string JoinedExtensions()
{
    std::string list;
    for (const std::string& extension : WritableExtensions())
        list += (list.empty() ? "." : ", .") + extension;
    return list;
}

// Why a state file cannot be restored, or empty when the plug-in can take it whole.
std::string StateProblem(const iplug::IByteChunk& chunk, const TarvikSorvelin& plug)
{
    if (chunk.Size() < 4)
        return "it is too short to hold a state";
    const StateChunk::TextLocation where = StateChunk::locateText(chunk, 0);
    if (!where.isStateText)
        return "it does not begin as a state this plug-in saves (a length, then a JSON text)";
    if (!where.complete)
        return "it is shorter than its length field says";
    std::vector<std::string> names;
    for (int i = 0; i < plug.NParams(); ++i)
        names.emplace_back(plug.GetParam(i)->GetName());
    if (!StateChunk::readText(where.text, names))
        return "its text is not a state the plug-in can use (not strict JSON, or a value missing, out of range or "
               "of the wrong kind)";
    if (where.position > chunk.Size() - 4)
        return "the bypass setting after the state is missing";
    return {};
}

void WriteDemo(const std::string& path)
{
    const std::vector<double> audio = MakeDemoSignal(kDemoRate, kDemoSeconds);
    SF_INFO info{};
    info.samplerate = kDemoRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
    AudioOutput file(path, info);
    const sf_count_t frames = static_cast<sf_count_t>(audio.size() / 2);
    if (sf_writef_double(file.get(), audio.data(), frames) != frames)
        throw RunError("cannot write the demo '" + path + "': " + sf_strerror(file.get()));
    file.Finish();
    file.File().Commit();
}

void CheckPaths(const HostOptions& options, const std::string& inputPath, const std::string& outputPath)
{
    struct Named
    {
        std::string path;
        std::string role;
    };
    std::vector<Named> inputs{{inputPath, "input audio"}};
    if (!options.loadState.empty())
        inputs.push_back({options.loadState, "state file to load"});
    if (!options.loadPreset.empty())
        inputs.push_back({options.loadPreset, "preset file to load"});
    std::vector<Named> outputs{{outputPath, "output"}};
    if (!options.saveState.empty())
        outputs.push_back({options.saveState, "state file"});
    if (!options.savePreset.empty())
        outputs.push_back({options.savePreset, "preset file"});

    for (size_t o = 0; o < outputs.size(); ++o)
    {
        for (const Named& in : inputs)
        {
            // Saving over the state or preset just loaded updates it; anything else would be lost.
            const bool update = (outputs[o].role == "state file" && in.role == "state file to load") ||
                                (outputs[o].role == "preset file" && in.role == "preset file to load");
            if (!update && SameFile(outputs[o].path, in.path))
                throw RunError("the " + outputs[o].role + " '" + outputs[o].path + "' would overwrite the " + in.role +
                               "; choose another name");
        }
        for (size_t p = 0; p < o; ++p)
            if (SameFile(outputs[o].path, outputs[p].path))
                throw RunError("the " + outputs[o].role + " '" + outputs[o].path + "' would overwrite the " +
                               outputs[p].role + "; choose another name");
    }
}

} // namespace

bool OutputNameNeeded(const HostOptions& options)
{
    if (options.input.empty() || !options.output.empty())
        return false;
    std::error_code error;
    const fs::file_status status = fs::status(options.input, error);
    if (!fs::exists(status) || fs::is_directory(status))
        return false;
    if (!fs::is_regular_file(status))
        return true;
    // A descriptor's name (/dev/stdin, /dev/fd/3) leads to a regular file when one is redirected
    // to it, but the name beside it would lie in /dev or /proc.
    const fs::path folder = fs::weakly_canonical(fs::absolute(options.input, error).parent_path(), error);
    const std::string text = folder.string();
    for (const char* system : {"/dev", "/proc"})
        if (text == system || text.starts_with(std::string(system) + "/"))
            return true;
    return false;
}

FILE* ReportStream(const HostOptions& options)
{
    struct stat out
    {
    }, std{};
    if (::fstat(STDOUT_FILENO, &std) == 0 && ::stat(OutputPathFor(options).c_str(), &out) == 0 &&
        out.st_dev == std.st_dev && out.st_ino == std.st_ino)
        return stderr;
    return stdout;
}

namespace
{

// A name to write that is a symbolic link leading to no file: the file it names cannot be
// replaced (a link is kept and its file replaced).
void CheckNotADanglingLink(const std::string& path, const std::string& role)
{
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error)) || fs::exists(fs::status(path, error)))
        return;
    throw RunError("cannot write the " + role + " '" + path + "': it is a symbolic link to '" +
                   fs::read_symlink(path, error).string() + "', which leads to no file; nothing was written");
}

// Every check that needs no more than the names, before anything is written.
void CheckBeforeWriting(const HostOptions& options, const RunReport& report)
{
    if (OutputNameNeeded(options))
        throw RunError("'" + options.input + "' is not a regular file in a folder: name the output file");
    std::error_code error;
    if (!report.demo && !fs::exists(report.inputPath, error))
        throw RunError("'" + report.inputPath + "': no such file");
    if (report.demo && SameFile(report.inputPath, report.outputPath))
        throw RunError("the output '" + report.outputPath + "' is the demo's input file; choose another output name");
    if (!report.demo && SameFile(report.inputPath, report.outputPath))
        throw RunError("the output '" + report.outputPath + "' is the input file; choose another output name");
    CheckPaths(options, report.inputPath, report.outputPath);
    if (report.demo)
        CheckNotADanglingLink(report.inputPath, "demo");
    CheckNotADanglingLink(report.outputPath, "output");
    if (!options.saveState.empty())
        CheckNotADanglingLink(options.saveState, "state file");
    if (!options.savePreset.empty())
        CheckNotADanglingLink(options.savePreset, "preset file");
    if (!KnownOutputExtension(report.outputPath))
        throw RunError("cannot write '" + report.outputPath + "': libsndfile here writes the extensions " +
                       JoinedExtensions());
}

void LoadState(TarvikSorvelin& plug, const std::string& path)
{
    const std::vector<char> bytes = ReadBounded(path, kMaxStateBytes, "state file");
    iplug::IByteChunk chunk;
    chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
    // The plug-in's own check decides; the reasons are for the message.
    const std::string problem = StateProblem(chunk, plug);
    if (!plug.CanUnserializeState(chunk, 0) || (!problem.empty() && !problem.starts_with("it does not begin")))
        throw RunError("the state file '" + path +
                       "' cannot be loaded: " + (problem.empty() ? "the plug-in cannot use it" : problem));
    if (!iplug::LoadHostState(plug, chunk))
        throw RunError("the state file '" + path + "' cannot be loaded: the bypass setting after the state is missing");
}

void LoadPreset(TarvikSorvelin& plug, const std::string& path)
{
    // Read here first for the reasons a file cannot be read at all; the plug-in reads it again.
    ReadBounded(path, iplug::IPluginBase::kMaxPresetFileBytes, "preset file");
    if (!plug.LoadPresetFromFXP(path.c_str()))
        throw RunError("the preset file '" + path +
                       "' cannot be loaded: it is not a preset of this plug-in, or it is damaged");
}

// The plug-in's state before the first block: a loaded state or preset, the track's name, the
// settings given.
void SetStartingState(TarvikSorvelin& plug, const HostOptions& options, RunReport& report)
{
    if (!options.loadState.empty())
    {
        LoadState(plug, options.loadState);
        report.loadedState = options.loadState;
    }
    if (!options.loadPreset.empty())
    {
        LoadPreset(plug, options.loadPreset);
        report.loadedPreset = options.loadPreset;
    }
    plug.SetTrackName(fs::path(report.inputPath).filename().string());
    if (options.darkBright)
        plug.SetParameterValueFromHost(kParamDarkBright,
                                       plug.GetParam(kParamDarkBright)->ToNormalized(*options.darkBright));
    if (options.amount)
        plug.SetParameterValueFromHost(kParamEqAmount, plug.GetParam(kParamEqAmount)->ToNormalized(*options.amount));
}

// The input as far as it can be known before anything is written.
struct Input
{
    SoundFile file; // open, but for the demo, which is written after the checks
    SF_INFO info{};
    std::optional<int64_t> declaredFrames; // what its header declares, when exact
};

// Opens the input (the demo's format is known before it is written) and checks that the plug-in
// can play it, as far as its header tells.
void OpenInput(const HostOptions& options, RunReport& report, Input& input)
{
    SF_INFO& info = input.info;
    if (report.demo)
    {
        info.samplerate = kDemoRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
        info.frames = static_cast<sf_count_t>(kDemoRate * kDemoSeconds);
        info.seekable = SF_TRUE;
    }
    else
    {
        input.file.Open(report.inputPath, SFM_READ, info);
        if (!input.file)
            throw RunError(CannotOpenInput(report.inputPath, sf_strerror(nullptr)));
        if (const std::string problem = PipeProblem(report.inputPath, info); !problem.empty())
            throw RunError(problem);
        if (const std::string problem = MisreadSamples(report.inputPath, info); !problem.empty())
            throw RunError("cannot read '" + report.inputPath + "': " + problem +
                           "; convert it to WAV first; nothing was written");
    }
    if (info.channels < 1 || info.channels > 2)
        throw RunError("'" + report.inputPath + "' has " + std::to_string(info.channels) +
                       " channels; the equaliser takes mono or stereo");
    if (info.samplerate < kMinSampleRate || info.samplerate > kMaxSampleRate)
        throw RunError("'" + report.inputPath + "' has a sample rate of " + std::to_string(info.samplerate) +
                       " Hz; the equaliser works from " + std::to_string(kMinSampleRate) + " to " +
                       std::to_string(kMaxSampleRate) + " Hz");
    if (info.seekable && info.frames <= 0)
        throw RunError("'" + report.inputPath + "' holds no audio");
    if (!info.seekable && options.learnFirst)
        throw RunError("--learn-first plays the input twice, but '" + report.inputPath +
                       "' can be read only once (a pipe); save it to a file first, or leave out --learn-first");
    // A header that declares more audio than the file holds: found before any work. Audio that
    // cannot be decoded up to the declared end is found as it is read.
    const Declared declared = report.demo ? Declared{} : DeclaredFrames(report.inputPath, info);
    if (!declared.damage.empty())
        throw RunError("'" + report.inputPath + "' is damaged: " + declared.damage + "; nothing was written");
    input.declaredFrames = declared.frames;
    if (input.declaredFrames && info.frames < *input.declaredFrames)
        throw Damaged(report.inputPath, info.frames, *input.declaredFrames, info.samplerate);
    // What follows the declared length (a chunk after the data, bytes appended) is not audio.
    if (input.declaredFrames)
    {
        info.frames = *input.declaredFrames;
        input.file.EndAt(*input.declaredFrames);
    }
    report.channels = info.channels;
    report.sampleRate = info.samplerate;
    report.frames = info.seekable ? info.frames : 0;
    report.inputFormat = DescribeFormat(info.format);
}

SF_INFO OutputFormat(RunReport& report, const SF_INFO& in)
{
    const SF_INFO out = OutputInfo(report.outputPath, in);
    report.outputFormat = DescribeFormat(out.format);
    report.outputClips = ClipsAtFullScale(out.format);
    return out;
}

// Every file to write, created (as a temporary file) before the work.
struct Outputs
{
    Outputs(const HostOptions& options, RunReport& report, const SF_INFO& in)
        : audio(report.outputPath, OutputFormat(report, in))
    {
        if (!options.saveState.empty())
            state = std::make_unique<PendingFile>(options.saveState, "state file");
        if (!options.savePreset.empty())
            preset = std::make_unique<PendingFile>(options.savePreset, "preset file");
    }
    AudioOutput audio;
    std::unique_ptr<PendingFile> state;
    std::unique_ptr<PendingFile> preset;
};

// Writes the built-in demo, once every check has passed, and opens it as the input.
// text is the report's stream.
void WriteDemoInput(const HostOptions& options, const RunReport& report, FILE* text, Input& input)
{
    // With --json the report's stream holds the report alone.
    if (!options.quiet)
        std::fprintf(options.json ? stderr : text, "Writing the built-in demo to %s\n", report.inputPath.c_str());
    WriteDemo(report.inputPath);
    input.file.Open(report.inputPath, SFM_READ, input.info);
    if (!input.file)
        throw RunError("cannot read the demo '" + report.inputPath + "': " + sf_strerror(nullptr));
}

// Plays the passes (with --learn-first, one that only learns before the written one), writing the
// output and metering both sides.
void PlayPasses(TarvikSorvelin& plug, iplug::HostDriver& host, const HostOptions& options, RunReport& report,
                Input& input, AudioOutput& output)
{
    if (!host.Setup(input.info.samplerate, options.blockSize, input.info.channels))
        throw RunError("cannot set up processing at " + std::to_string(input.info.samplerate) + " Hz");
    host.SetTransportRunning(true);

    if (options.beforePlay)
        options.beforePlay(plug);
    Player player(plug, host, options, report);
    player.ExpectFrames(input.declaredFrames);
    const int passes = options.learnFirst ? 2 : 1;
    if (options.learnFirst)
        player.Play(input.file, nullptr, 1, passes, nullptr);
    // The reading thread meters the input, the writing thread the output.
    LevelMeter inMeter(input.info.channels, input.info.samplerate);
    LevelMeter outMeter(input.info.channels, input.info.samplerate);
    ChunkSink writer(input.info.channels, output.Writer(report.outputPath, outMeter));
    player.Play(input.file, &writer, passes, passes, &inMeter);

    auto t0 = Clock::now();
    writer.Finish();
    report.times.writing += Seconds(Clock::now() - t0);
    t0 = Clock::now();
    report.in = inMeter.Result();
    report.out = outMeter.Result();
    report.times.measuring += Seconds(Clock::now() - t0);
}

// What the plug-in learned and applies at the end, and where the equalised output begins.
void CollectResults(const TarvikSorvelin& plug, int sampleRate, RunReport& report)
{
    for (const RunReport::Stretch& stretch : report.timeline)
        if (stretch.equalised)
        {
            report.equalisedFrom = stretch.from;
            break;
        }
    const eqEngine& engine = plug.GetEngine();
    report.learned = !engine.isLearning();
    report.statusText = StatusText(engine.status());
    for (int band = 0; band < eqEngine::kBandCount; ++band)
    {
        BandReport& b = report.bands[static_cast<size_t>(band)];
        b.centreHz = eqEngine::kBandCentreHz[static_cast<size_t>(band)];
        b.targetLufs = eqEngine::kBandTargetLufs[static_cast<size_t>(band)];
        b.levelLufs = engine.level(band);
        b.learnedDb = engine.learnedGain(band);
        b.appliedDb = engine.appliedGain(band);
        b.aboveNyquist = b.centreHz >= sampleRate / 2.;
        b.actsAtHz = std::min(b.centreHz, eqBand::kMaxDesignFraction * sampleRate);
    }
    report.highPassHz = engine.highPassFrequency();
    report.darkBright = plug.GetParam(kParamDarkBright)->Value();
    report.amount = plug.GetParam(kParamEqAmount)->Value();
}

// Writes the state and the preset into their pending files, then gives every file its name: the
// audio first, then state and preset.
void SaveAndCommit(TarvikSorvelin& plug, const HostOptions& options, RunReport& report, Outputs& outputs)
{
    if (outputs.state)
    {
        iplug::IByteChunk state;
        if (!iplug::SaveHostState(plug, state))
            throw RunError("cannot save the state: the plug-in returned no state");
        outputs.state->WriteAll(state.GetData(), static_cast<size_t>(state.Size()));
        report.savedState = options.saveState;
    }
    if (outputs.preset)
    {
        iplug::IByteChunk preset;
        if (!plug.MakePresetFXP(preset))
            throw RunError("cannot save the preset '" + options.savePreset + "': the plug-in could not write it");
        outputs.preset->WriteAll(preset.GetData(), static_cast<size_t>(preset.Size()));
        report.savedPreset = options.savePreset;
    }

    // Complete files replace their destinations only now.
    const auto t0 = Clock::now();
    outputs.audio.Finish();
    outputs.audio.File().Commit();
    if (outputs.state)
        outputs.state->Commit();
    if (outputs.preset)
        outputs.preset->Commit();
    report.times.writing += Seconds(Clock::now() - t0);
}

} // namespace

RunReport RunHost(const HostOptions& options)
{
    const auto start = Clock::now();
    RunReport report;
    report.demo = options.input.empty();
    report.inputPath = report.demo ? kDemoName : options.input;
    report.outputPath = OutputPathFor(options);
    report.blockSize = options.blockSize;
    report.learnFirst = options.learnFirst;
    FILE* text = ReportStream(options);

    CheckBeforeWriting(options, report);
    auto plug = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
    // The host says it renders offline, as a workstation's export does: the plug-in then waits for
    // its analysis, and every run of a file gives the same output.
    iplug::HostDriver host(*plug, "tarvik-host");
    host.SetRenderingOffline(true);
    SetStartingState(*plug, options, report);
    Input input;
    OpenInput(options, report, input);
    Outputs outputs(options, report, input.info);
    if (report.demo)
        WriteDemoInput(options, report, text, input);

    PlayPasses(*plug, host, options, report, input, outputs.audio);
    CollectResults(*plug, report.sampleRate, report);
    SaveAndCommit(*plug, options, report, outputs);
    report.times.total = Seconds(Clock::now() - start);
    return report;
}
