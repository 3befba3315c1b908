// tarvik-host: plays an audio file through the TarvikSorvelin equaliser as a host does (one
// instance, processing set up for the file's rate, blocks with the transport running, the idle
// timer every 50 ms of audio) and writes what comes out.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "EditorMode.h"
#include "HostRun.h"
#include "Report.h"
#include "SafeFile.h"

namespace
{

// Printed whole on standard output by --help; the exit statuses it lists are the ones main returns
// through Fail, 2 for a UsageError and 1 for any other std::exception.
constexpr const char* kUsage = R"(Usage: tarvik-host [options] [INPUT [OUTPUT]]

Plays an audio file (mono or stereo, any format libsndfile reads, 8 kHz to 768 kHz) through the
TarvikSorvelin equaliser as a host does, and writes the result. The equaliser first listens
(the audio passes unchanged) until it has learned the track's tonal balance, then evens it out;
the host waits for that analysis, so every run of a file gives the same output.

With no INPUT it plays a built-in demo of 30 s, written as tarvik-demo.wav in the current
folder, and writes tarvik-demo-equalised.wav next to it. OUTPUT defaults to INPUT with
"-equalised" before the extension; its extension chooses the file format (none: the input's).
INPUT may be a pipe such as /dev/stdin (then OUTPUT must be named), OUTPUT /dev/stdout (the text
then goes to standard error).

Options:
  -b, --block-size N      frames per block, 1 to 65536 (default 512)
  -l, --learn-first       play the file once to learn, then again to write the fully
                          equalised output (as when looping a passage in a host)
      --dark-bright V     "Dark - Bright" in %, -100 (dark) to 100 (bright) (default 0)
      --amount V          "EQ Amount" in %, 0 to 100 (default 100)
      --load-state FILE   restore a state saved with --save-state before playing
      --save-state FILE   save the plug-in's state (what it learned) after playing
      --load-preset FILE  load a preset file (.fxp, as the editor saves them) before playing
      --save-preset FILE  save the plug-in's state as a preset file after playing
      --editor            play at real-time pace with the plug-in's editor live in a browser
  -q, --quiet             print errors only
      --json              print the report as one JSON document on standard output (on standard
                          error when the audio goes to standard output), also with --quiet; a
                          failed run prints {"error": MESSAGE, "exit_status": N} there instead
  -h, --help              show this text

Exit status: 0 done, 1 a file could not be read, used or written (nothing is written then),
2 a bad command line.
)";

constexpr int kMaxBlockSize = 65536;

// Bad command lines (exit 2).
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// HostOptions plus the two switches main acts on itself: help stops before any run, and editor
// sets up EditorMode before RunHost.
struct Options : HostOptions
{
    bool help = false;
    bool editor = false;
};

// Takes the text only if std::from_chars reads all of it as a finite number within lo and hi;
// '150' for --amount, '12abc', ' 5', '+5', 'inf' or an empty value all throw a UsageError that
// shows the bounds cut to whole numbers.
double ParseNumber(const std::string& option, const std::string& text, double lo, double hi)
{
    double value = 0.;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < lo || value > hi)
        throw UsageError(option + " takes a number from " + std::to_string(static_cast<int>(lo)) + " to " +
                         std::to_string(static_cast<int>(hi)) + ", not '" + text + "'");
    return value;
}

// Reads argv once, left to right: options may come before, between or after the file names, a
// repeated option keeps its last value, and the first two words that are not options become INPUT
// and OUTPUT.
Options ParseOptions(int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only long options take the --name=value form, split at the first '='; '-b=5' stays whole
        // and is refused as an unknown option, and an empty value such as '--load-state=' reaches
        // the checks below.
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos)
        {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            hasValue = true;
        }
        // Gives the '=' value or consumes the next argument, moving i past it; that argument is
        // taken even if it starts with '-', so '-b -q' fails as a bad number rather than as a
        // missing value.
        const auto takeValue = [&]() -> std::string {
            if (hasValue)
                return value;
            if (i + 1 >= argc)
                throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        // Path options refuse an empty name, whether it comes from '--save-state=' or from an
        // empty argument.
        const auto takePath = [&]() {
            std::string path = takeValue();
            if (path.empty())
                throw UsageError(arg + " needs a file name");
            return path;
        };
        // Switches refuse the '=' form, so '--quiet=1' is a usage error.
        const auto flag = [&](bool& target) {
            if (hasValue)
                throw UsageError(arg + " takes no value");
            target = true;
        };

        if (arg == "-h" || arg == "--help")
            flag(options.help);
        else if (arg == "-l" || arg == "--learn-first")
            flag(options.learnFirst);
        else if (arg == "-q" || arg == "--quiet")
            flag(options.quiet);
        else if (arg == "--json")
            flag(options.json);
        else if (arg == "--editor")
            flag(options.editor);
        else if (arg == "-b" || arg == "--block-size")
        {
            const double size = ParseNumber(arg, takeValue(), 1, kMaxBlockSize);
            // ParseNumber has already checked 1 to 65536; '512.5' is refused here, while '1e3'
            // passes as 1000, since from_chars reads exponents.
            if (size != std::floor(size))
                throw UsageError(arg + " takes a whole number of frames");
            options.blockSize = static_cast<int>(size);
        }
        else if (arg == "--dark-bright")
            options.darkBright = ParseNumber(arg, takeValue(), -100, 100);
        else if (arg == "--amount")
            options.amount = ParseNumber(arg, takeValue(), 0, 100);
        else if (arg == "--load-state")
            options.loadState = takePath();
        else if (arg == "--save-state")
            options.saveState = takePath();
        else if (arg == "--load-preset")
            options.loadPreset = takePath();
        else if (arg == "--save-preset")
            options.savePreset = takePath();
        else if (arg.size() > 1 && arg[0] == '-')
            throw UsageError("unknown option " + arg);
        else
            positional.push_back(arg);
    }
    if (positional.size() > 2)
        throw UsageError("too many file names");
    if (!positional.empty())
        options.input = positional[0];
    if (positional.size() == 2)
        options.output = positional[1];
    // Two empty names are refused; one empty name alone leaves input empty as if none were given,
    // and an empty INPUT before a named OUTPUT passes on.
    if (options.input.empty() && options.output.empty() && positional.size() == 2)
        throw UsageError("empty file names");
    return options;
}

// A failed run: the message on standard error and, with --json, a JSON document of it where the
// report would have gone, so that the report's stream holds exactly one document whatever happens.
int Fail(const std::string& message, int status, bool json, FILE* report)
{
    std::fprintf(stderr, "tarvik-host: %s\n", message.c_str());
    // Only a bad command line points to --help.
    if (status == 2)
        std::fprintf(stderr, "(tarvik-host --help shows the options)\n");
    if (json)
    {
        nlohmann::ordered_json document;
        document["error"] = message;
        document["exit_status"] = status;
        // Indent of two, non-ASCII kept as is, and bytes that are not valid UTF-8 (as a file name
        // may hold) replaced instead of making dump throw inside the error path.
        std::fprintf(report, "%s\n", document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        std::fflush(report);
    }
    return status;
}

} // namespace

// Sets up signal handling, parses the command line, picks the report stream, starts the editor
// when asked, runs the host and prints the report; an exception thrown in the try block becomes an
// exit status through Fail.
int main(int argc, char** argv)
{
    // Before any thread starts, so that every thread holds these signals back.
    RemoveTemporariesOnSignals();
    // Known before the command line is read, so that a bad one gets its JSON document too.
    const bool json =
        std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::strcmp(arg, "--json") == 0; });
    // Standard output until ReportStream picks the report's stream, so a failure found before
    // then, such as a bad command line, prints its JSON document on standard output.
    FILE* report = stdout;
    try
    {
        Options options = ParseOptions(argc, argv);
        // Help is only reached after the whole command line parses, so '--help --bogus' still
        // fails with status 2.
        if (options.help)
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (OutputNameNeeded(options))
            throw UsageError(
                "'" + options.input +
                "' is not a regular file in a folder (a pipe, a device or a descriptor): name the output file");
        // From here on, a failure's JSON document goes to the stream the report would use.
        report = ReportStream(options);
        std::unique_ptr<EditorMode> editor;
        if (options.editor)
        {
            // Standard output holds only the report (one JSON document with --json).
            editor = std::make_unique<EditorMode>(stderr);
            // Without a loopback port the run stops before any audio is played.
            if (!editor->IsServing())
                throw RunError("no port on the loopback address to serve the editor on");
            editor->Attach(options);
        }
        const RunReport result = RunHost(options);
        // --json: the report is printed even with --quiet, which then silences the warnings only.
        if (options.json || !options.quiet)
            PrintReport(report, result, options.json);
        if (!options.quiet)
            PrintWarnings(result);
        return 0;
    }
    catch (const UsageError& e)
    {
        // This handler must come first because UsageError is itself a std::exception; in the other
        // order bad command lines would end with status 1.
        return Fail(e.what(), 2, json, report);
    }
    catch (const std::exception& e)
    {
        return Fail(e.what(), 1, json, report);
    }
}
