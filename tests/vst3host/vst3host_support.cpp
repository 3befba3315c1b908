/*
 * Supports tests that host a VST 3 plug-in through JUCE: it builds repeatable test audio, moves
 * audio to and from 32-bit float WAV files with libsndfile, compares buffers, and runs an external
 * reference host on the same audio. Process-wide statics hold the configured paths, the JUCE VST 3
 * format and a plug-in description that is scanned once and then kept. Instance uses these to
 * create a plug-in, set its main bus layout, optionally restore state, and prepare it. Render then
 * copies audio through fixed scratch buffers block by block, and the playing transport advances
 * after each block. A JUCE logger records assertion messages under a mutex until TakeAssertions
 * drains them.
 */
#include "vst3host_support.h"

#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <numbers>

namespace vst3host
{

Paths& GetPaths()
{
    // Constructed on first call; every caller gets the same object, so paths set once are seen
    // everywhere.
    static Paths paths;
    return paths;
}

// Requires start >= 0 and start + count within every channel; the range is copied, so the slice
// does not depend on this Audio afterwards.
Audio Audio::Slice(int start, int count) const
{
    Audio part;
    part.sampleRate = sampleRate;
    for (const auto& channel : channels)
        part.channels.emplace_back(channel.begin() + start, channel.begin() + start + count);
    return part;
}

Audio MakeTestSignal(int sampleRate, double seconds, int channels, uint32_t seed)
{
    Audio audio;
    audio.sampleRate = sampleRate;
    // Fractional frames are truncated; for example 0.5 s at 44100 Hz gives 22050 frames.
    const int frames = static_cast<int>(seconds * sampleRate);
    // The seed is mixed into the starting state, so equal arguments always reproduce the same
    // samples.
    uint32_t state = seed * 2654435761u + 12345u;
    // Uniform in [-1, 1) from a 32-bit linear congruential generator.
    const auto uniform = [&state] {
        // Unsigned arithmetic wraps modulo 2^32; the state divided by 2^31 spans [0, 2), and
        // subtracting one shifts it down.
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    };
    constexpr double kTwoPi = 2. * std::numbers::pi;
    // Tones across the bands (steady, so the loudness settles within seconds) over a little noise.
    const double tones[][2] = {{60., 0.02}, {250., 0.06}, {440., 0.03}, {1200., 0.02}, {3000., 0.01}, {7000., 0.004}};
    for (int c = 0; c < channels; ++c)
    {
        // Noise is drawn from one running sequence, so channel 1 continues where channel 0 stopped
        // rather than repeating it.
        std::vector<float> samples(static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i)
        {
            const double t = static_cast<double>(i) / sampleRate;
            double x = 0.005 * uniform();
            for (int k = 0; k < 6; ++k)
                x += tones[k][1] * std::sin(kTwoPi * tones[k][0] * t + (c + 1) * k);
            samples[static_cast<size_t>(i)] = static_cast<float>(x);
        }
        audio.channels.push_back(std::move(samples));
    }
    return audio;
}

Audio MakeSilence(int sampleRate, double seconds, int channels)
{
    Audio audio;
    audio.sampleRate = sampleRate;
    // Every channel gets the same zero-filled length, truncated like MakeTestSignal's frame count.
    audio.channels.assign(static_cast<size_t>(channels),
                          std::vector<float>(static_cast<size_t>(seconds * sampleRate), 0.f));
    return audio;
}

bool WriteWav(const std::string& path, const Audio& audio)
{
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = audio.NumChannels();
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    // Frame-major interleaving puts channel c of frame i at i * channels + c; for stereo, frame
    // 3's right sample lands at index 7.
    std::vector<float> interleaved(static_cast<size_t>(audio.NumFrames() * audio.NumChannels()));
    for (int i = 0; i < audio.NumFrames(); ++i)
        for (int c = 0; c < audio.NumChannels(); ++c)
            interleaved[static_cast<size_t>(i * audio.NumChannels() + c)] =
                audio.channels[static_cast<size_t>(c)][static_cast<size_t>(i)];
    // Success needs every frame written and a clean close; the file is closed even after a short
    // write.
    const bool ok = sf_writef_float(file, interleaved.data(), audio.NumFrames()) == audio.NumFrames();
    return sf_close(file) == 0 && ok;
}

Audio ReadWav(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    // The frame count comes from the file header, so the buffer holds exactly frames * channels
    // floats.
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    // Closed before the length check so a short read does not leave the file open.
    sf_close(file);
    // A short read gives an empty Audio rather than partial data.
    if (got != info.frames)
        return {};
    Audio audio;
    audio.sampleRate = info.samplerate;
    audio.channels.assign(static_cast<size_t>(info.channels), std::vector<float>(static_cast<size_t>(info.frames)));
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (int c = 0; c < info.channels; ++c)
            audio.channels[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                interleaved[static_cast<size_t>(i * info.channels + c)];
    return audio;
}

double MaxDifference(const Audio& a, const Audio& b)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // A shape mismatch reports infinity, so any tolerance comparison fails.
    if (a.NumChannels() != b.NumChannels() || a.NumFrames() != b.NumFrames())
        return kInf;
    double most = 0.;
    for (int c = 0; c < a.NumChannels(); ++c)
        for (int i = 0; i < a.NumFrames(); ++i)
        {
            const double d = std::fabs(static_cast<double>(a.channels[static_cast<size_t>(c)][static_cast<size_t>(i)]) -
                                       b.channels[static_cast<size_t>(c)][static_cast<size_t>(i)]);
            // Checked explicitly because std::max(most, NaN) keeps most and would hide a NaN
            // sample.
            if (!std::isfinite(d))
                return kInf;
            most = std::max(most, d);
        }
    return most;
}

double Peak(const Audio& a)
{
    // Starting at zero makes an empty Audio's peak 0.
    double peak = 0.;
    for (const auto& channel : a.channels)
        for (float x : channel)
            peak = std::max(peak, std::fabs(static_cast<double>(x)));
    return peak;
}

bool AllFinite(const Audio& a)
{
    // An Audio with no samples counts as finite.
    for (const auto& channel : a.channels)
        for (float x : channel)
            if (!std::isfinite(x))
                return false;
    return true;
}

double ToneAmplitude(const Audio& a, double hz, int start, int end)
{
    double re = 0., im = 0.;
    // Angular step per sample in radians.
    const double w = 2. * std::numbers::pi * hz / a.sampleRate;
    // Requires start < end and both within channel 0; only channel 0 is read.
    for (int i = start; i < end; ++i)
    {
        const double x = a.channels[0][static_cast<size_t>(i)];
        re += x * std::cos(w * i);
        im += x * std::sin(w * i);
    }
    // Doubling and dividing by the frame count gives the amplitude: a tone of amplitude A over
    // whole cycles correlates to A * N / 2, which returns A.
    return 2. * std::hypot(re, im) / (end - start);
}

Audio RunReferenceHost(const Audio& input, const std::vector<std::string>& options, const std::string& name,
                       std::string& log)
{
    // Files are named after name in the work folder, so reusing a name overwrites earlier files.
    const std::string in = GetPaths().workFolder + "/" + name + "-in.wav";
    const std::string out = GetPaths().workFolder + "/" + name + "-out.wav";
    if (!WriteWav(in, input))
    {
        log = "cannot write " + in;
        return {};
    }
    // The program comes first, then the options, with input and output paths always last.
    juce::StringArray args;
    args.add(GetPaths().referenceHost);
    for (const auto& option : options)
        args.add(option);
    args.add(in);
    args.add(out);
    juce::ChildProcess child;
    if (!child.start(args))
    {
        log = "cannot start " + GetPaths().referenceHost;
        return {};
    }
    // Output is collected before waiting, so log holds the program's messages even when it fails.
    log = child.readAllProcessOutput().toStdString();
    // Waits up to 300000 ms; a timeout or a non-zero exit code gives an empty Audio.
    if (!child.waitForProcessToFinish(300000) || child.getExitCode() != 0)
        return {};
    return ReadWav(out);
}

namespace
{

struct Hosting
{
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;
};

Hosting& GetHosting()
{
    static Hosting hosting;
    return hosting;
}

// Shared between the logger, which may run on any thread, and TakeAssertions; always accessed
// under assertionMutex.
std::mutex assertionMutex;
std::vector<std::string> assertions;

class AssertionRecorder : public juce::Logger
{
    void logMessage(const juce::String& message) override
    {
        // Every message is echoed to stderr; only those starting with "JUCE Assertion" are
        // recorded.
        std::fprintf(stderr, "%s\n", message.toRawUTF8());
        if (message.startsWith("JUCE Assertion"))
        {
            std::lock_guard lock(assertionMutex);
            assertions.push_back(message.toStdString());
        }
    }
};

} // namespace

juce::VST3PluginFormat& Format() { return GetHosting().format; }

const juce::PluginDescription& Description()
{
    Hosting& hosting = GetHosting();
    // Scans only when nothing is cached; an empty result stores a default description, which is
    // then reused without rescanning until ShutdownHosting.
    if (!hosting.description)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        hosting.format.findAllTypesForFile(types, GetPaths().bundle);
        hosting.description =
            std::make_unique<juce::PluginDescription>(types.isEmpty() ? juce::PluginDescription{} : *types[0]);
    }
    return *hosting.description;
}

void ShutdownHosting() { GetHosting().description.reset(); }

void InstallAssertionRecorder()
{
    // A static recorder outlives every call, so the pointer handed to JUCE stays valid.
    static AssertionRecorder recorder;
    juce::Logger::setCurrentLogger(&recorder);
}

std::vector<std::string> TakeAssertions()
{
    std::lock_guard lock(assertionMutex);
    // Swapping in an empty list under the lock means no message is lost between reading and
    // clearing.
    return std::exchange(assertions, {});
}

juce::Optional<juce::AudioPlayHead::PositionInfo> PlayingTransport::getPosition() const
{
    PositionInfo info;
    // Always reports playing at 120 bpm at the current sample position; other fields stay unset.
    info.setIsPlaying(true);
    info.setTimeInSamples(position);
    info.setBpm(120.);
    return info;
}

Instance::Instance(double sampleRate, int maxBlockSize, int channels, const juce::MemoryBlock* state, bool prepare)
    : maxBlock(maxBlockSize)
{
    // On failure JUCE writes its message into error and plugin stays null, so Valid() is false.
    plugin = Format().createInstanceFromDescription(Description(), sampleRate, maxBlockSize, error);
    if (!plugin)
        return;
    auto layout = plugin->getBusesLayout();
    // One channel maps to mono and two to stereo; only bus 0 on each side is changed.
    const auto set = juce::AudioChannelSet::canonicalChannelSet(channels);
    if (!layout.inputBuses.isEmpty())
        layout.inputBuses.getReference(0) = set;
    if (!layout.outputBuses.isEmpty())
        layout.outputBuses.getReference(0) = set;
    if (!plugin->setBusesLayout(layout))
    {
        error = "the plug-in refused " + juce::String(channels) + " channels";
        // Clearing plugin makes Valid() false and keeps the destructor from releasing it.
        plugin.reset();
        return;
    }
    // Non-realtime mode and the transport are set before the state is restored and before prepare,
    // in the order a project opens.
    plugin->setNonRealtime(true);
    plugin->setPlayHead(&transport);
    if (state)
        SetState(*state);
    if (prepare)
        Prepare(sampleRate, maxBlockSize);
}

Instance::~Instance()
{
    if (plugin)
        plugin->releaseResources();
}

void Instance::Prepare(double sampleRate, int maxBlockSize)
{
    // Stored so Render's scratch size and block clamp follow the new largest block.
    maxBlock = maxBlockSize;
    plugin->prepareToPlay(sampleRate, maxBlockSize);
}

void Instance::Release() { plugin->releaseResources(); }

void Instance::ProcessBlock(juce::AudioBuffer<float>& buffer, bool bypassed)
{
    if (bypassed)
        plugin->processBlockBypassed(buffer, midi);
    else
        plugin->processBlock(buffer, midi);
    // Advanced after processing, so the plug-in sees each block's first frame; an empty block
    // leaves the position unchanged.
    transport.Advance(buffer.getNumSamples());
}

Audio Instance::Render(const Audio& input, BlockSizes nextBlock, BeforeBlock beforeBlock)
{
    const int channels = input.NumChannels();
    const int frames = input.NumFrames();
    Audio output;
    output.sampleRate = input.sampleRate;
    output.channels.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    // Scratch holds maxBlock frames per channel, and the pointers stay fixed for every block.
    std::vector<std::vector<float>> scratch(static_cast<size_t>(channels),
                                            std::vector<float>(static_cast<size_t>(maxBlock)));
    std::vector<float*> pointers;
    for (auto& channel : scratch)
        pointers.push_back(channel.data());

    int64_t start = 0;
    while (start < frames)
    {
        int n = nextBlock ? nextBlock(start) : maxBlock;
        // Clamped to [1, min(maxBlock, remaining)]: with maxBlock 512 and 100 frames left, a
        // request of 700 gives 100 and a request of 0 gives 1, so the loop always advances.
        n = std::clamp(n, 1, static_cast<int>(std::min<int64_t>(maxBlock, frames - start)));
        // Runs before the block is copied and processed, so automation set here arrives with this
        // block.
        if (beforeBlock)
            beforeBlock(start);
        for (int c = 0; c < channels; ++c)
            std::copy_n(input.channels[static_cast<size_t>(c)].begin() + start, n,
                        scratch[static_cast<size_t>(c)].begin());
        juce::AudioBuffer<float> buffer(pointers.data(), channels, n);
        ProcessBlock(buffer);
        for (int c = 0; c < channels; ++c)
            std::copy_n(scratch[static_cast<size_t>(c)].begin(), n,
                        output.channels[static_cast<size_t>(c)].begin() + start);
        start += n;
    }
    return output;
}

juce::AudioProcessorParameter* Instance::Parameter(const juce::String& name)
{
    // Returns the first parameter whose name, read up to 128 characters, matches.
    for (auto* parameter : plugin->getParameters())
        if (parameter->getName(128) == name)
            return parameter;
    return nullptr;
}

double Instance::OwnValue(const juce::String& name)
{
    // The visitor sets component only when JUCE hosts the plug-in as a VST 3 client.
    struct Visitor : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin->getExtensions(visitor);
    if (!visitor.component)
        return std::numeric_limits<double>::quiet_NaN();
    Steinberg::Vst::IEditController* controller = nullptr;
    // The edit controller is queried from the component itself, so only a single-component plug-in
    // yields a value.
    if (visitor.component->queryInterface(Steinberg::Vst::IEditController::iid,
                                          reinterpret_cast<void**>(&controller)) != Steinberg::kResultOk ||
        !controller)
        return std::numeric_limits<double>::quiet_NaN();
    double value = std::numeric_limits<double>::quiet_NaN();
    // Every parameter is scanned and the last title match wins; titles are converted from UTF-16
    // for comparison.
    for (Steinberg::int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Steinberg::Vst::ParameterInfo info{};
        if (controller->getParameterInfo(i, info) == Steinberg::kResultOk &&
            juce::String(juce::CharPointer_UTF16(
                reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(info.title))) == name)
            value = controller->getParamNormalized(info.id);
    }
    // Balances the reference that a successful queryInterface added.
    controller->release();
    return value;
}

void Instance::Automate(const juce::String& name, float normalised)
{
    if (auto* parameter = Parameter(name))
        parameter->setValue(normalised);
}

juce::MemoryBlock Instance::GetState()
{
    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    return state;
}

void Instance::SetState(const juce::MemoryBlock& state)
{
    // The state size is narrowed to int for JUCE's call.
    plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
}

} // namespace vst3host
