// A VST 3 host built on JUCE's plug-in hosting: loads the TarvikSorvelin bundle as a
// workstation would and drives its instances block by block, offline. Also runs the stand-in
// host program on the same audio for reference.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vst3host
{

// Where the bundle and the stand-in host program are; set once by main from its arguments.
struct Paths
{
    std::string bundle;
    std::string referenceHost;
    std::string workFolder;
};
Paths& GetPaths();

// Per-channel audio in 32-bit samples, as the host hands it to the plug-in.
struct Audio
{
    int sampleRate = 0;
    std::vector<std::vector<float>> channels;

    int NumChannels() const { return static_cast<int>(channels.size()); }
    int NumFrames() const { return channels.empty() ? 0 : static_cast<int>(channels[0].size()); }
    // The frames [start, start + count) of every channel.
    Audio Slice(int start, int count) const;
};

// Test audio: steady tones from 60 Hz to 7 kHz over a little noise, about -20 dBFS, the
// channels different. The same for the same arguments.
Audio MakeTestSignal(int sampleRate, double seconds, int channels, uint32_t seed = 1);
Audio MakeSilence(int sampleRate, double seconds, int channels);

// 32-bit float WAV files through libsndfile; Read returns an empty Audio when the file is unreadable.
bool WriteWav(const std::string& path, const Audio& audio);
Audio ReadWav(const std::string& path);

// Largest absolute sample difference; infinity when the shapes differ or a sample is not finite.
double MaxDifference(const Audio& a, const Audio& b);
double Peak(const Audio& a);
bool AllFinite(const Audio& a);
// Amplitude of the frequency hz in the frames [start, end) of channel 0 (a single-bin DFT).
double ToneAmplitude(const Audio& a, double hz, int start, int end);

// Runs the stand-in host on input with the given options; returns its output (empty on failure,
// with the program's messages in log).
Audio RunReferenceHost(const Audio& input, const std::vector<std::string>& options, const std::string& name,
                       std::string& log);

// The one class the bundle offers, as JUCE's scan describes it.
const juce::PluginDescription& Description();
juce::VST3PluginFormat& Format();

// A transport that plays from sample 0 and advances with each block.
class PlayingTransport : public juce::AudioPlayHead
{
  public:
    juce::Optional<PositionInfo> getPosition() const override;
    void Advance(int frames) { position += frames; }

  private:
    int64_t position = 0;
};

// One instance of the plug-in with the state of its host: prepared offline (the host waits
// for the plug-in's analysis as a render does), transport playing.
class Instance
{
  public:
    // channels: 1 or 2, the main bus layout the host sets first; then the state, when one is
    // given, is restored (as when a project opens), then the host prepares unless told not to.
    Instance(double sampleRate, int maxBlockSize, int channels = 2, const juce::MemoryBlock* state = nullptr,
             bool prepare = true);
    ~Instance();

    juce::AudioPluginInstance& Plugin() { return *plugin; }
    bool Valid() const { return plugin != nullptr; }
    const juce::String& Error() const { return error; }

    // Prepares (or prepares again) for the rate and largest block.
    void Prepare(double sampleRate, int maxBlockSize);
    void Release();

    // Processes the input in blocks whose sizes nextBlock gives (fixed blockSize when empty);
    // beforeBlock runs before each block with the block's first frame.
    using BlockSizes = std::function<int(int64_t start)>;
    using BeforeBlock = std::function<void(int64_t start)>;
    Audio Render(const Audio& input, BlockSizes nextBlock = {}, BeforeBlock beforeBlock = {});
    // One block through processBlock, or processBlockBypassed when bypassed is set.
    void ProcessBlock(juce::AudioBuffer<float>& buffer, bool bypassed = false);

    // The hosted parameter titled name, or nullptr.
    juce::AudioProcessorParameter* Parameter(const juce::String& name);
    // The normalised value of the parameter titled name as the plug-in itself holds it (asked
    // through its edit controller), which the host's copy need not follow; NaN when there is none.
    double OwnValue(const juce::String& name);
    // Sets a parameter as automation does: the plug-in receives it at the start of the next block.
    void Automate(const juce::String& name, float normalised);

    juce::MemoryBlock GetState();
    void SetState(const juce::MemoryBlock& state);

    int MaxBlockSize() const { return maxBlock; }

  private:
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::String error;
    PlayingTransport transport;
    int maxBlock = 0;
    juce::MidiBuffer midi;
};

// Every JUCE assertion raised since the last call (JUCE's hosting asserts where a plug-in breaks
// the VST 3 rules it checks); clears the record.
std::vector<std::string> TakeAssertions();
void InstallAssertionRecorder();

// Drops what the hosting keeps between tests; before JUCE shuts down.
void ShutdownHosting();

} // namespace vst3host
