#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "LevelMeter.h"

class TarvikSorvelin;

// A run of the stand-in host: plays one audio file (or the built-in demo) through the equaliser
// as a host does and writes the result. Shared by tarvik-host and the benchmarks.

struct HostOptions
{
    std::string input;  // empty: the built-in demo, written as tarvik-demo.wav in the current folder
    std::string output; // empty: the input's name with "-equalised" before the extension
    int blockSize = 512;
    bool learnFirst = false;
    std::optional<double> darkBright; // %
    std::optional<double> amount;     // %
    std::string loadState;
    std::string saveState;
    std::string loadPreset;
    std::string savePreset;
    bool quiet = false; // errors only
    bool json = false;  // the report as JSON
    // Called on the host's thread once the plug-in is set up to play, before the first block.
    std::function<void(TarvikSorvelin&)> beforePlay;
    // Called on the host's thread after every block played, with the frames played in the pass.
    std::function<void(TarvikSorvelin&, int64_t)> afterBlock;
};

// Seconds spent in each stage of a run.
struct StageTimes
{
    // Wall time on the playing thread; reading, writing and metering run on threads of their
    // own, so these count what the playing thread waits for them (and hands them).
    double reading = 0.;    // the input, decoded ahead
    double learning = 0.;   // blocks played while the plug-in listened
    double analysis = 0.;   // the block that handed over, with its wait for the analysis
    double equalising = 0.; // blocks played while it equalised
    double measuring = 0.;  // loudness and peaks of input and output
    double writing = 0.;    // encoding and writing the output, and its final sync
    double total = 0.;
};

struct BandReport
{
    double centreHz = 0.;
    double targetLufs = 0.;
    double levelLufs = 0.;
    double learnedDb = 0.;
    double appliedDb = 0.;
    bool aboveNyquist = false; // the centre lies at or above half the sample rate
    double actsAtHz = 0.;      // where its filter acts: the centre, or the highest frequency a band is designed at
};

struct RunReport
{
    std::string inputPath;
    std::string outputPath;
    std::string inputFormat;
    std::string outputFormat;
    int channels = 0;
    int sampleRate = 0;
    int64_t frames = 0; // per pass
    int blockSize = 0;
    bool learnFirst = false;
    bool demo = false;
    std::string loadedState;
    std::string loadedPreset;
    std::string savedState;
    std::string savedPreset;

    // Learning: learned during this run (equalised from equalisedFrom of the last pass on), given by
    // a loaded state or preset, or not finished.
    bool learned = false;
    bool learnedInRun = false;
    int learnedInPass = 0;      // 1 or 2
    int64_t listenedFrames = 0; // frames played up to the hand-over, in that pass
    int64_t equalisedFrom = 0;  // first equalised frame of the output

    // Every hand-over of a learning pass (a RESET starts another), and every RESET that ended the
    // equalisation to learn again, at frames played in their pass.
    struct Moment
    {
        int pass = 0;
        int64_t frame = 0;
    };
    std::vector<Moment> learnings;
    std::vector<Moment> resets;
    // The written pass in order: stretches that passed unchanged (learning -1 while it listened)
    // or were equalised with what was learned at learnings[learning] (or, when learning is -1,
    // with the loaded state or preset).
    struct Stretch
    {
        int64_t from = 0;
        int64_t to = 0;
        bool equalised = false;
        int learning = -1;
    };
    std::vector<Stretch> timeline;
    std::string statusText; // the plug-in's status at the end
    std::array<BandReport, 6> bands{};
    double highPassHz = -1.;
    double darkBright = 0.;
    double amount = 100.;

    Levels in;
    Levels out;
    bool outputClips = false; // an integer format: samples beyond full scale were clipped
    StageTimes times;
};

// Bad files and failed writes (exit status 1).
struct RunError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The lowest and highest sample rates the plug-in equalises at.
constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 768000;

// Runs the host; throws RunError (or std::runtime_error) with a message naming what was wrong.
// Every check comes before anything is written; a failure leaves no file at any final name.
// Text goes to the report stream the run chose (see ReportStream).
RunReport RunHost(const HostOptions& options);

// The input is read from a pipe or device (not a regular file, nor a folder), or through a
// descriptor's name such as /dev/stdin, and no output is named: the default name beside the
// input is for regular files in ordinary folders only.
bool OutputNameNeeded(const HostOptions& options);

// Where the run's text goes: standard error when the audio goes to standard output.
FILE* ReportStream(const HostOptions& options);
