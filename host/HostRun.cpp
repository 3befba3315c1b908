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
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <vector>

#include "AudioFormat.h"
#include "ChunkPipe.h"
#include "DeclaredLength.h"
#include "DemoSignal.h"
#include "HostDriver.h"
#include "IPlugInstance.h"
#include "IPlugVST3State.h"
#include "SafeFile.h"
#include "SoundFile.h"
#include "StateChunk.h"
#include "TarvikSorvelin.h"
#include "eqEngine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr const char* kDemoName = "tarvik-demo.wav";
constexpr int kDemoRate = 44100;
constexpr double kDemoSeconds = 30.;
// State files are a few hundred bytes; anything this large is not one.
constexpr size_t kMaxStateBytes = 1 << 20;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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

std::string Time(int64_t frames, int sampleRate)
{
    const double seconds = sampleRate > 0 ? static_cast<double>(frames) / sampleRate : 0.;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%04.1f", static_cast<int>(seconds / 60.), std::fmod(seconds, 60.));
    return text;
}

const char* StatusText(int status)
{
    static const char* const kTexts[] = {
        "Waiting for audio ...",    "Measuring LUFS level ...", "Waiting for LUFS level to settle...",
        "Setting high pass filter", "Setting EQ filters",       "All done! Processing audio."};
    return status >= 0 && status < 6 ? kTexts[status] : "";
}

std::string JoinedExtensions()
{
    std::string list;
    for (const std::string& extension : WritableExtensions())
        list += (list.empty() ? "." : ", .") + extension;
    return list;
}

// A file that ends before its header's length, or cannot be decoded up to there.
RunError Damaged(const std::string& path, int64_t readable, int64_t declared, int sampleRate,
                 const std::string& why = {})
{
    return RunError("'" + path + "' is damaged: its audio can be read only up to " + Time(readable, sampleRate) + " (" +
                    std::to_string(readable) + " frames), but its header declares " + Time(declared, sampleRate) +
                    " (" + std::to_string(declared) + " frames)" + (why.empty() ? "" : " (libsndfile: " + why + ")") +
                    "; nothing was written");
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

// Meters one side (input or output) beside the thread that hands it the audio: loudness on one
// thread, peaks on another.
class SideMeter
{
  public:
    SideMeter(int channels, int sampleRate)
        : mMeter(channels, sampleRate),
          mLoudness(channels, [this](const double* in, int frames) { mMeter.AddLoudness(in, frames); }),
          mPeaks(channels, [this](const double* in, int frames) { mMeter.AddPeaks(in, frames); })
    {}
    // Interleaved samples of one block; always from the same thread.
    void Add(const double* in, int frames)
    {
        mLoudness.Add(in, frames);
        mPeaks.Add(in, frames);
    }
    // Meters what is left and returns the levels; after the last Add has returned.
    Levels Finish()
    {
        mLoudness.Finish();
        mPeaks.Finish();
        return mMeter.Result();
    }

  private:
    LevelMeter mMeter;
    ChunkSink mLoudness, mPeaks;
};

// Plays the input once through the plug-in, block by block, writing to the output when given.
class Player
{
  public:
    Player(TarvikSorvelin& plug, iplug::HostDriver& host, const HostOptions& options, RunReport& report)
        : mPlug(plug), mHost(host), mOptions(options), mReport(report)
    {}

    // The frames the input's header declares, when exact: a pass that reads fewer is an error.
    void ExpectFrames(std::optional<int64_t> frames) { mDeclaredFrames = frames; }

    // pass counts from 1. The input is read ahead (and metered, when inMeter is given) on a thread
    // of its own, and the output (when given) is written by one; the blocks the plug-in sees are
    // the same. Throws RunError when reading or writing fails.
    void Play(SoundFile& input, ChunkSink* output, int pass, int passes, SideMeter* inMeter)
    {
        if (pass > 1 && sf_seek(input.get(), 0, SEEK_SET) != 0)
            throw RunError("cannot rewind '" + mReport.inputPath + "': " + input.Error());
        const eqEngine& engine = mPlug.GetEngine();
        const int channels = mHost.NChannels();
        const int block = mHost.BlockSize();
        std::vector<double> interleaved(static_cast<size_t>(block * channels));
        std::vector<double> written(interleaved.size());
        std::vector<std::vector<double>> in(static_cast<size_t>(channels),
                                            std::vector<double>(static_cast<size_t>(block)));
        std::vector<std::vector<double>> out = in;
        std::vector<const double*> inPtrs;
        std::vector<double*> outPtrs;
        for (int c = 0; c < channels; ++c)
        {
            inPtrs.push_back(in[static_cast<size_t>(c)].data());
            outPtrs.push_back(out[static_cast<size_t>(c)].data());
        }
        StageTimes& times = mReport.times;
        auto source = std::make_unique<ChunkSource>(channels, [&input, inMeter](double* to, int frames) {
            const sf_count_t got = input.ReadFrames(to, frames);
            if (inMeter && got > 0)
                inMeter->Add(to, static_cast<int>(got));
            return got;
        });

        int64_t played = 0;
        for (;;)
        {
            auto t0 = Clock::now();
            const int frames = source->Read(interleaved.data(), block);
            auto t1 = Clock::now();
            times.reading += Seconds(t1 - t0);
            if (frames <= 0)
                break;
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < channels; ++c)
                    in[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                        interleaved[static_cast<size_t>(i * channels + c)];

            const bool learning = engine.isLearning();
            mHost.PlayBlock(inPtrs.data(), outPtrs.data(), frames);
            const int64_t blockStart = played;
            played += frames;
            t0 = Clock::now();
            (learning ? times.learning : times.equalising) += Seconds(t0 - t1);

            if (learning && (engine.isAnalysisRunning() || !engine.isLearning()))
            {
                // An offline render waits for the analysis handed over in this block, so the
                // equalisation begins on the next block whatever the speed of the machine.
                while (engine.isAnalysisRunning())
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (!engine.isLearning())
                {
                    mReport.learnedInRun = true;
                    mReport.learnedInPass = pass;
                    mReport.listenedFrames = played;
                    mReport.learnings.push_back({pass, played});
                }
                t1 = Clock::now();
                times.analysis += Seconds(t1 - t0);
                t0 = t1;
            }

            // A RESET (taken at a block's start) ends the equalisation: the block is not equalised.
            const bool reset = !learning && engine.isLearning();
            if (reset)
                mReport.resets.push_back({pass, blockStart});
            if (pass == passes)
                Record(blockStart, played, !learning && !reset);

            if (output)
            {
                for (int i = 0; i < frames; ++i)
                    for (int c = 0; c < channels; ++c)
                        written[static_cast<size_t>(i * channels + c)] =
                            out[static_cast<size_t>(c)][static_cast<size_t>(i)];
                output->Add(written.data(), frames);
                times.writing += Seconds(Clock::now() - t0);
            }
            if (mOptions.afterBlock)
                mOptions.afterBlock(mPlug, played);
            ShowProgress(played, pass, passes);
        }
        source.reset(); // the reading thread has ended
        if (sf_error(input.get()) != SF_ERR_NO_ERROR)
        {
            ClearProgress();
            if (mDeclaredFrames && played < *mDeclaredFrames)
                throw Damaged(mReport.inputPath, played, *mDeclaredFrames, mReport.sampleRate, input.Error());
            throw RunError("cannot read '" + mReport.inputPath + "': " + input.Error());
        }
        if (played == 0)
            throw RunError("'" + mReport.inputPath + "' holds no audio");
        if (mDeclaredFrames && played < *mDeclaredFrames)
        {
            ClearProgress();
            throw Damaged(mReport.inputPath, played, *mDeclaredFrames, mReport.sampleRate);
        }
        mReport.frames = played;
        ClearProgress();
    }

  private:
    // Adds a block of the written pass to the timeline.
    void Record(int64_t from, int64_t to, bool equalised)
    {
        const int learning = equalised ? static_cast<int>(mReport.learnings.size()) - 1 : -1;
        auto& timeline = mReport.timeline;
        if (!timeline.empty() && timeline.back().equalised == equalised && timeline.back().learning == learning &&
            timeline.back().to == from)
            timeline.back().to = to;
        else
            timeline.push_back({from, to, equalised, learning});
    }

    // On a terminal, once a run has taken a second: where the pass stands, a few times a second.
    void ShowProgress(int64_t played, int pass, int passes)
    {
        if (!mProgress || ++mBlocksSinceCheck < 16)
            return;
        mBlocksSinceCheck = 0;
        const auto now = Clock::now();
        if (now - mStart < std::chrono::seconds(1) || now - mLastShown < std::chrono::milliseconds(100))
            return;
        mLastShown = now;
        mShown = true;
        const int64_t total = mReport.frames > 0 ? mReport.frames : 0;
        std::fprintf(stderr, "\r  %s%s%s  %s", passes > 1 ? (pass == 1 ? "learning pass  " : "equalising pass  ") : "",
                     Time(played, mReport.sampleRate).c_str(),
                     total > 0 ? (" of " + Time(total, mReport.sampleRate)).c_str() : "",
                     StatusText(mPlug.GetEngine().status()));
        std::fprintf(stderr, "\033[K");
        std::fflush(stderr);
    }

    void ClearProgress()
    {
        if (mShown)
            std::fprintf(stderr, "\r\033[K");
        mShown = false;
    }

    TarvikSorvelin& mPlug;
    iplug::HostDriver& mHost;
    const HostOptions& mOptions;
    RunReport& mReport;
    std::optional<int64_t> mDeclaredFrames;
    const bool mProgress = !mOptions.quiet && isatty(STDERR_FILENO);
    const Clock::time_point mStart = Clock::now();
    Clock::time_point mLastShown{};
    int mBlocksSinceCheck = 0;
    bool mShown = false;
};

// An output that is written through libsndfile into a pending file.
class AudioOutput
{
  public:
    AudioOutput(const std::string& path, SF_INFO info)
        : mFile(path, "output"), mChannels(info.channels),
          mFloatFile((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT)
    {
        mSnd = sf_open_fd(mFile.Descriptor(), SFM_WRITE, &info, SF_FALSE);
        if (!mSnd)
            throw RunError("cannot write '" + path + "': " + sf_strerror(nullptr));
        // No PEAK chunk: it carries the time of writing, and outputs must be the same on every run.
        sf_command(mSnd, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        sf_command(mSnd, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~AudioOutput()
    {
        if (mSnd)
            sf_close(mSnd);
    }
    SNDFILE* get() const { return mSnd; }

    // Writes chunks of interleaved frames and hands them to the meter (on the writing thread).
    // The kernel is asked to start writing each few megabytes back to the disk at once, so little
    // is left for the final sync.
    ChunkSink::Consume Writer(const std::string& shownPath, SideMeter& meter)
    {
        return [this, shownPath, &meter, pending = size_t{0}](const double* interleaved, int frames) mutable {
            // To a float file the samples go as floats, each the plain conversion libsndfile makes
            // itself, in one write instead of one per few kilobytes.
            const sf_count_t written = mFloatFile ? sf_writef_float(mSnd, ToFloats(interleaved, frames), frames)
                                                  : sf_writef_double(mSnd, interleaved, frames);
            if (written != frames)
                throw RunError("cannot write the output '" + shownPath + "': " + sf_strerror(mSnd));
            meter.Add(interleaved, frames);
            pending += static_cast<size_t>(frames);
            if (pending >= kWritebackFrames && !mFile.Direct())
            {
                pending = 0;
                ::sync_file_range(mFile.Descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
            }
        };
    }

    void Finish()
    {
        sf_write_sync(mSnd);
        const int error = sf_close(mSnd);
        mSnd = nullptr;
        if (error != 0)
            throw RunError("cannot write the output '" + mFile.Destination() + "': " + sf_error_number(error));
    }
    PendingFile& File() { return mFile; }

  private:
    const float* ToFloats(const double* interleaved, int frames)
    {
        mFloats.resize(static_cast<size_t>(frames) * static_cast<size_t>(mChannels));
        for (size_t i = 0; i < mFloats.size(); ++i)
            mFloats[i] = static_cast<float>(interleaved[i]);
        return mFloats.data();
    }

    static constexpr size_t kWritebackFrames = 1 << 19;
    PendingFile mFile;
    SNDFILE* mSnd = nullptr;
    const int mChannels;
    const bool mFloatFile;
    std::vector<float> mFloats; // the writing thread's
};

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

    // Everything is checked before anything is written.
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
    if (!KnownOutputExtension(report.outputPath))
        throw RunError("cannot write '" + report.outputPath + "': libsndfile here writes the extensions " +
                       JoinedExtensions());

    auto plug = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
    iplug::HostDriver host(*plug, "tarvik-host");
    if (!options.loadState.empty())
    {
        const std::vector<char> bytes = ReadBounded(options.loadState, kMaxStateBytes, "state file");
        iplug::IByteChunk chunk;
        chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
        // The plug-in's own check decides; the reasons are for the message.
        const std::string problem = StateProblem(chunk, *plug);
        if (!plug->CanUnserializeState(chunk, 0) || (!problem.empty() && !problem.starts_with("it does not begin")))
            throw RunError("the state file '" + options.loadState +
                           "' cannot be loaded: " + (problem.empty() ? "the plug-in cannot use it" : problem));
        if (!iplug::LoadHostState(*plug, chunk))
            throw RunError("the state file '" + options.loadState +
                           "' cannot be loaded: the bypass setting after the state is missing");
        report.loadedState = options.loadState;
    }
    if (!options.loadPreset.empty())
    {
        // Read here first for the reasons a file cannot be read at all; the plug-in reads it again.
        ReadBounded(options.loadPreset, iplug::IPluginBase::kMaxPresetFileBytes, "preset file");
        if (!plug->LoadPresetFromFXP(options.loadPreset.c_str()))
            throw RunError("the preset file '" + options.loadPreset +
                           "' cannot be loaded: it is not a preset of this plug-in, or it is damaged");
        report.loadedPreset = options.loadPreset;
    }
    plug->SetTrackName(fs::path(report.inputPath).filename().string());
    if (options.darkBright)
        plug->SetParameterValueFromHost(kParamDarkBright,
                                        plug->GetParam(kParamDarkBright)->ToNormalized(*options.darkBright));
    if (options.amount)
        plug->SetParameterValueFromHost(kParamEqAmount, plug->GetParam(kParamEqAmount)->ToNormalized(*options.amount));

    // The input's format (the demo's is known before it is written).
    SF_INFO inInfo{};
    SoundFile input;
    if (report.demo)
    {
        inInfo.samplerate = kDemoRate;
        inInfo.channels = 2;
        inInfo.format = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
        inInfo.frames = static_cast<sf_count_t>(kDemoRate * kDemoSeconds);
        inInfo.seekable = SF_TRUE;
    }
    else
    {
        input.Open(report.inputPath, SFM_READ, inInfo);
        if (!input)
            throw RunError(CannotOpenInput(report.inputPath, sf_strerror(nullptr)));
        if (const std::string problem = PipeProblem(report.inputPath, inInfo); !problem.empty())
            throw RunError(problem);
    }
    if (inInfo.channels < 1 || inInfo.channels > 2)
        throw RunError("'" + report.inputPath + "' has " + std::to_string(inInfo.channels) +
                       " channels; the equaliser takes mono or stereo");
    if (inInfo.samplerate < kMinSampleRate || inInfo.samplerate > kMaxSampleRate)
        throw RunError("'" + report.inputPath + "' has a sample rate of " + std::to_string(inInfo.samplerate) +
                       " Hz; the equaliser works from " + std::to_string(kMinSampleRate) + " to " +
                       std::to_string(kMaxSampleRate) + " Hz");
    if (inInfo.seekable && inInfo.frames <= 0)
        throw RunError("'" + report.inputPath + "' holds no audio");
    if (!inInfo.seekable && options.learnFirst)
        throw RunError("--learn-first plays the input twice, but '" + report.inputPath +
                       "' can be read only once (a pipe); save it to a file first, or leave out --learn-first");
    // A header that declares more audio than the file holds: found before any work. Audio that
    // cannot be decoded up to the declared end is found as it is read.
    const std::optional<int64_t> declaredFrames = report.demo ? std::nullopt : DeclaredFrames(report.inputPath, inInfo);
    if (declaredFrames && inInfo.frames < *declaredFrames)
        throw Damaged(report.inputPath, inInfo.frames, *declaredFrames, inInfo.samplerate);
    // What follows the declared length (a chunk after the data, bytes appended) is not audio.
    if (declaredFrames)
    {
        inInfo.frames = *declaredFrames;
        input.EndAt(*declaredFrames);
    }
    report.channels = inInfo.channels;
    report.sampleRate = inInfo.samplerate;
    report.frames = inInfo.seekable ? inInfo.frames : 0;
    report.inputFormat = DescribeFormat(inInfo.format);

    const SF_INFO outInfo = OutputInfo(report.outputPath, inInfo);
    report.outputFormat = DescribeFormat(outInfo.format);
    report.outputClips = ClipsAtFullScale(outInfo.format);

    // Every file to write is created (as a temporary file) before the work.
    AudioOutput output(report.outputPath, outInfo);
    std::unique_ptr<PendingFile> stateFile;
    if (!options.saveState.empty())
        stateFile = std::make_unique<PendingFile>(options.saveState, "state file");
    std::unique_ptr<PendingFile> presetFile;
    if (!options.savePreset.empty())
        presetFile = std::make_unique<PendingFile>(options.savePreset, "preset file");

    if (report.demo)
    {
        // With --json the report's stream holds the report alone.
        if (!options.quiet)
            std::fprintf(options.json ? stderr : text, "Writing the built-in demo to %s\n", report.inputPath.c_str());
        WriteDemo(report.inputPath);
        input.Open(report.inputPath, SFM_READ, inInfo);
        if (!input)
            throw RunError("cannot read the demo '" + report.inputPath + "': " + sf_strerror(nullptr));
    }

    if (!host.Setup(inInfo.samplerate, options.blockSize, inInfo.channels))
        throw RunError("cannot set up processing at " + std::to_string(inInfo.samplerate) + " Hz");
    host.SetTransportRunning(true);

    if (options.beforePlay)
        options.beforePlay(*plug);
    Player player(*plug, host, options, report);
    player.ExpectFrames(declaredFrames);
    const int passes = options.learnFirst ? 2 : 1;
    if (options.learnFirst)
        player.Play(input, nullptr, 1, passes, nullptr);
    // The reading thread meters the input, the writing thread the output.
    SideMeter inMeter(inInfo.channels, inInfo.samplerate);
    SideMeter outMeter(inInfo.channels, inInfo.samplerate);
    ChunkSink writer(inInfo.channels, output.Writer(report.outputPath, outMeter));
    player.Play(input, &writer, passes, passes, &inMeter);

    auto t0 = Clock::now();
    writer.Finish();
    report.times.writing += Seconds(Clock::now() - t0);
    t0 = Clock::now();
    report.in = inMeter.Finish();
    report.out = outMeter.Finish();
    report.times.measuring += Seconds(Clock::now() - t0);

    for (const RunReport::Stretch& stretch : report.timeline)
        if (stretch.equalised)
        {
            report.equalisedFrom = stretch.from;
            break;
        }
    const eqEngine& engine = plug->GetEngine();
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
        b.aboveNyquist = b.centreHz >= inInfo.samplerate / 2.;
        b.actsAtHz = std::min(b.centreHz, eqBand::kMaxDesignFraction * inInfo.samplerate);
    }
    report.highPassHz = engine.highPassFrequency();
    report.darkBright = plug->GetParam(kParamDarkBright)->Value();
    report.amount = plug->GetParam(kParamEqAmount)->Value();

    if (stateFile)
    {
        iplug::IByteChunk state;
        if (!iplug::SaveHostState(*plug, state))
            throw RunError("cannot save the state: the plug-in returned no state");
        stateFile->WriteAll(state.GetData(), static_cast<size_t>(state.Size()));
        report.savedState = options.saveState;
    }

    if (presetFile)
    {
        iplug::IByteChunk preset;
        if (!plug->MakePresetFXP(preset))
            throw RunError("cannot save the preset '" + options.savePreset + "': the plug-in could not write it");
        presetFile->WriteAll(preset.GetData(), static_cast<size_t>(preset.Size()));
        report.savedPreset = options.savePreset;
    }

    // Complete files replace their destinations only now: the audio first, then state and preset.
    t0 = Clock::now();
    output.Finish();
    output.File().Commit();
    if (stateFile)
        stateFile->Commit();
    if (presetFile)
        presetFile->Commit();
    report.times.writing += Seconds(Clock::now() - t0);
    report.times.total = Seconds(Clock::now() - start);
    return report;
}

namespace
{

std::string Db(double value, const char* format = "%+.1f")
{
    if (std::isnan(value))
        return "n/a";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "+inf";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Hz(double hz)
{
    char text[32];
    if (hz >= 1000.)
        std::snprintf(text, sizeof text, "%g kHz", hz / 1000.);
    else
        std::snprintf(text, sizeof text, "%g Hz", hz);
    return text;
}

nlohmann::ordered_json Number(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    return std::round(value * 100.) / 100.;
}

nlohmann::ordered_json LevelsJson(const Levels& levels)
{
    return {{"integrated_lufs", Number(levels.integratedLufs)},
            {"sample_peak_dbfs", Number(levels.samplePeakDb)},
            {"true_peak_dbtp", Number(levels.truePeakDb)},
            {"samples_over_full_scale", levels.overFullScale},
            {"non_finite_samples", levels.nonFinite}};
}

void PrintJson(FILE* out, const RunReport& r)
{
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
    j["learned_in_pass"] = r.learnedInRun ? nlohmann::ordered_json(r.learnedInPass) : nullptr;
    j["listened_frames"] = r.learnedInRun ? nlohmann::ordered_json(r.listenedFrames) : nullptr;
    j["listened_seconds"] =
        r.learnedInRun ? Number(static_cast<double>(r.listenedFrames) / r.sampleRate) : nlohmann::ordered_json();
    const bool anyEqualised = std::any_of(r.timeline.begin(), r.timeline.end(),
                                          [](const RunReport::Stretch& stretch) { return stretch.equalised; });
    j["equalised_from_frame"] = r.learned || anyEqualised ? nlohmann::ordered_json(r.equalisedFrom) : nullptr;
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
    j["high_pass_hz"] = r.highPassHz < 0 ? nullptr : nlohmann::ordered_json(r.highPassHz);
    j["bands"] = bands;
    j["levels"] = {{"input", LevelsJson(r.in)}, {"output", LevelsJson(r.out)}};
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
    const int passes = r.learnFirst ? 2 : 1;
    const auto at = [&](const RunReport::Moment& m) {
        return Time(m.frame, r.sampleRate) + (m.pass < passes ? " of the learning pass" : "");
    };
    std::string resets;
    for (const RunReport::Moment& reset : r.resets)
        resets += (resets.empty() ? "" : ", ") + at(reset);
    std::fprintf(out, "\nRESET started the learning again at %s. The output:\n", resets.c_str());
    for (size_t i = 0; i < r.timeline.size(); ++i)
    {
        const RunReport::Stretch& stretch = r.timeline[i];
        std::string what;
        if (!stretch.equalised)
            what = "passed through unchanged while the equaliser listened";
        else if (stretch.learning < 0)
            what = std::string("equalised with the loaded ") + (r.loadedPreset.empty() ? "state" : "preset");
        else
            what = "equalised with what was learned at " + at(r.learnings[static_cast<size_t>(stretch.learning)]);
        if (i + 1 == r.timeline.size() && !stretch.equalised && !r.learned)
            what += " (still listening at the end: " + r.statusText + ")";
        std::fprintf(out, "  %s - %s  %s\n", Time(stretch.from, r.sampleRate).c_str(),
                     Time(stretch.to, r.sampleRate).c_str(), what.c_str());
    }
    std::fprintf(out, "Each switch between equalised and unchanged audio is a %.0f ms crossfade.\n",
                 eqEngine::kFadeSeconds * 1000.);
    if (r.learned && r.learnings.size() > 1)
        std::fprintf(out, "The tonal balance below is the last learning's.\n");
}

} // namespace

void PrintReport(FILE* out, const RunReport& r, bool json)
{
    if (json)
    {
        PrintJson(out, r);
        std::fflush(out);
        return;
    }
    const std::string length = Time(r.frames, r.sampleRate);
    std::fprintf(out, "Input   %s: %s, %d Hz, %s, %s\n", r.inputPath.c_str(), r.channels == 1 ? "mono" : "stereo",
                 r.sampleRate, length.c_str(), r.inputFormat.c_str());
    std::fprintf(out, "Output  %s: %s\n", r.outputPath.c_str(), r.outputFormat.c_str());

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
                     Time(r.listenedFrames, r.sampleRate).c_str());
    else
        std::fprintf(out,
                     "\nLearned after listening to %s of %s: the equalisation began there\n"
                     "(before it the audio passed through unchanged).\n",
                     Time(r.listenedFrames, r.sampleRate).c_str(), length.c_str());

    if (r.learned)
    {
        std::fprintf(out, "\n%-26s", "Tonal balance");
        for (const BandReport& b : r.bands)
            std::fprintf(out, " %8s", Hz(b.centreHz).c_str());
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
        for (const BandReport& b : r.bands)
            if (b.aboveNyquist)
                std::fprintf(out,
                             "  (%s lies above this file's highest frequency, %s: that band is measured and acts "
                             "at %s)\n",
                             Hz(b.centreHz).c_str(), Hz(r.sampleRate / 2.).c_str(), Hz(b.actsAtHz).c_str());
        if (r.highPassHz < 0)
            std::fprintf(out, "High-pass: off (%s)\n",
                         r.learnedInRun ? "the track's spectrum peaks below 101 Hz, so its lows are kept"
                                        : "as loaded");
        else
            std::fprintf(out, "High-pass: on at %s (cuts below it)\n", Hz(r.highPassHz).c_str());
    }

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
    if (r.in.nonFinite > 0)
        std::fprintf(stderr,
                     "tarvik-host: warning: %lld input sample%s not a finite number (NaN or infinity); they went to "
                     "the equaliser as they are and were metered as 0\n",
                     static_cast<long long>(r.in.nonFinite), r.in.nonFinite == 1 ? " is" : "s are");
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
