// The cost of a block through the VST 3 interface (process with 32-bit host buffers: parameter
// changes, checks, sample conversion, silence flags) against the plug-in's own audio-block
// callback on the same blocks, 48 kHz stereo, after learning (a restored state).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include "IPlugInstance.h"
#include "IPlugVST3State.h"
#include "TarvikSorvelin.h"
#include "TarvikSorvelinVST3.h"
#include "eqEngine.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{

constexpr double kRate = 48000.;
// Read positions wrap modulo kSourceFrames - frames. With 512-frame blocks the modulus is 65024 =
// 127 x 512, so the start goes 0, 512, ..., 64512 and then back to 0, and a block never runs past
// the end.
constexpr int kSourceFrames = 1 << 16;

// State text that both benchmarks restore. BM_OwnAudioBlockCallback reports an error if the engine
// is still learning after it.
const std::string kLearnedText =
    R"({"bandslevel":[-31.5,-29.0,-35.0,-28.5,-37.0,-34.0],"eqdata":[120.0,4.5,-3.0,2.0,-5.5,3.0,-2.0],)"
    R"("params":[{"name":"Reset","value":0.0},{"name":"Dark - Bright","value":25.0},)"
    R"({"name":"EQ Amount","value":80.0},{"name":"High pass","value":120.0}],"version":"1.1.2"})";

std::vector<uint8_t> LearnedState()
{
    // Little-endian length, the text, then the bypass word (0), written into a buffer sized up front.
    const size_t n = kLearnedText.size();
    // The zero fill supplies the trailing bypass word, so only the length and the text are
    // written. A text of n bytes gives n + 8 bytes in all.
    std::vector<uint8_t> bytes(4 + n + 4, 0);
    // Byte i holds bits 8i to 8i + 7 of n, lowest first; n = 300 gives 44, 1, 0, 0.
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(n >> (8 * i));
    std::memcpy(bytes.data() + 4, kLearnedText.data(), n);
    return bytes;
}

// Stereo music-like audio: tones across the bands and a little noise, values exact as floats.
std::vector<std::vector<double>> Source()
{
    std::vector<std::vector<double>> audio(2, std::vector<double>(kSourceFrames));
    // A fixed seed gives every run and both benchmarks the same noise.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0., 0.02);
    for (int i = 0; i < kSourceFrames; ++i)
    {
        double s = noise(random);
        for (double hz : {110., 330., 700., 1500., 3100., 6600.})
            s += 0.07 * std::sin(2. * M_PI * hz * i / kRate);
        // Rounding to float makes the conversion to 32-bit samples in BM_VST3Process exact, so
        // both paths process identical values.
        audio[0][static_cast<size_t>(i)] = static_cast<float>(s);
        audio[1][static_cast<size_t>(i)] = static_cast<float>(0.9 * s);
    }
    return audio;
}

// Serves a byte vector to setState. The reference counts are inert because the object lives on the
// caller's stack; writing, seeking and telling are refused.
class ReadStream : public IBStream
{
  public:
    explicit ReadStream(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API read(void* buffer, int32 n, int32* got) override
    {
        // The request is clamped to the bytes left; past the end, k is 0 and the call still
        // returns kResultOk with 0 read.
        const int32 k = std::min<int32>(n, static_cast<int32>(data.size() - pos));
        std::memcpy(buffer, data.data() + pos, static_cast<size_t>(k));
        pos += static_cast<size_t>(k);
        if (got)
            *got = k;
        return kResultOk;
    }
    tresult PLUGIN_API write(void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell(int64*) override { return kResultFalse; }
    std::vector<uint8_t> data;
    size_t pos = 0;
};

// The plug-in's own audio-block callback, as the framework calls it after learning.
void BM_OwnAudioBlockCallback(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    // The plug-in is built directly, given 2 inputs and 2 outputs, set up at this block size, and
    // then given the same state bytes the VST 3 path receives through setState.
    auto plug = iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{});
    plug->SetBusArrangements(2, 2);
    plug->SetupProcessing(kRate, frames);
    iplug::IByteChunk chunk;
    const auto bytes = LearnedState();
    chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
    iplug::LoadHostState(*plug, chunk);

    const auto source = Source();
    std::vector<std::vector<double>> in(2, std::vector<double>(static_cast<size_t>(frames))), out = in;
    double* inputs[] = {in[0].data(), in[1].data()};
    double* outputs[] = {out[0].data(), out[1].data()};
    int at = 0;
    for (auto _ : state)
    {
        // The copy sits inside the timed loop, as the float conversion does in BM_VST3Process, so
        // the refill cost is counted in both benchmarks.
        for (int c = 0; c < 2; ++c)
            std::copy_n(source[static_cast<size_t>(c)].begin() + at, frames, in[static_cast<size_t>(c)].begin());
        plug->ProcessBlock(inputs, outputs, frames);
        benchmark::DoNotOptimize(out[0][0]);
        at = (at + frames) % (kSourceFrames - frames);
    }
    // Checked after timing, so a state that failed to end learning marks the result as invalid
    // instead of going unnoticed.
    if (plug->GetEngine().isLearning())
        state.SkipWithError("the restored state did not end learning");
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_OwnAudioBlockCallback)->Arg(64)->Arg(512);

// The same blocks through the module's factory, as a VST 3 host plays them (32-bit samples).
void BM_VST3Process(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    IPluginFactory* factory = GetPluginFactory();
    PClassInfo info;
    // The first class the factory lists is created as an IComponent; its audio processor comes
    // from a query on the same object and is released separately below.
    factory->getClassInfo(0, &info);
    void* obj = nullptr;
    factory->createInstance(info.cid, IComponent_iid, &obj);
    auto* component = static_cast<IComponent*>(obj);
    component->initialize(nullptr);
    component->queryInterface(IAudioProcessor_iid, &obj);
    auto* processor = static_cast<IAudioProcessor*>(obj);
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    processor->setBusArrangements(&stereo, 1, &stereo, 1);
    // Realtime mode, 32-bit samples, the block size as the maximum block, and the rate.
    ProcessSetup setup{kRealtime, kSample32, frames, kRate};
    processor->setupProcessing(setup);
    component->setActive(true);
    processor->setProcessing(true);
    ReadStream learned(LearnedState());
    // The learned state is loaded only after activation and after processing has started.
    component->setState(&learned);

    const auto source = Source();
    std::vector<std::vector<float>> in(2, std::vector<float>(static_cast<size_t>(frames))), out = in;
    float* inPtrs[] = {in[0].data(), in[1].data()};
    float* outPtrs[] = {out[0].data(), out[1].data()};
    AudioBusBuffers inBus{}, outBus{};
    inBus.numChannels = outBus.numChannels = 2;
    inBus.channelBuffers32 = inPtrs;
    outBus.channelBuffers32 = outPtrs;
    ProcessContext context{};
    context.state = ProcessContext::kPlaying;
    context.sampleRate = kRate;
    // Value-initialisation leaves the parameter-change and event pointers null, so process() sees
    // only audio and the context.
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.processContext = &context;
    int at = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                in[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                    static_cast<float>(source[static_cast<size_t>(c)][static_cast<size_t>(at + i)]);
        processor->process(data);
        benchmark::DoNotOptimize(out[0][0]);
        at = (at + frames) % (kSourceFrames - frames);
    }
    state.SetItemsProcessed(state.iterations() * frames);

    // Teardown runs in the reverse order of the set-up.
    processor->setProcessing(false);
    component->setActive(false);
    processor->release();
    component->terminate();
    component->release();
    factory->release();
}
BENCHMARK(BM_VST3Process)->Arg(64)->Arg(512);

} // namespace

BENCHMARK_MAIN();
