#include "TarvikSorvelin.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <thread>

#include "config.h"
#include "eqEngine.h"

using namespace iplug;

namespace
{

// The engine keeps whole hertz: the host's rate truncated, or 0 for a rate it does not take.
int EngineRate(double hostRate)
{
    return std::isfinite(hostRate) && hostRate >= eqEngine::kMinSampleRate &&
                   hostRate < static_cast<double>(eqEngine::kMaxSampleRate) + 1.
               ? static_cast<int>(hostRate)
               : 0;
}

// Logic asks for a tail; the largest one it does not take for an endless tail.
constexpr int kLogicTailSamples = 0xFFFFFF;

void Silence(sample** outputs, int fromChannel, int toChannel, int nFrames)
{
    for (int c = fromChannel; c < toChannel; ++c)
        std::fill_n(outputs[c], nFrames, 0.);
}

} // namespace

Config TarvikSorvelin::MakeConfig()
{
    Config config;
    config.nParams = kNumParams;
    config.nPresets = kNumPresets;
    config.channelIOStr = PLUG_CHANNEL_IO;
    config.pluginName = PLUG_NAME;
    config.productName = PLUG_PRODUCT_NAME;
    config.mfrName = PLUG_MFR;
    config.vendorVersion = PLUG_VERSION_HEX;
    config.uniqueID = PLUG_UNIQUE_ID;
    config.mfrID = PLUG_MFR_ID;
    config.latency = PLUG_LATENCY;
    config.plugDoesMidiIn = PLUG_DOES_MIDI_IN;
    config.plugDoesMidiOut = PLUG_DOES_MIDI_OUT;
    config.plugDoesMPE = PLUG_DOES_MPE;
    config.plugDoesChunks = PLUG_DOES_STATE_CHUNKS;
    config.plugType = PLUG_TYPE;
    config.plugHasUI = PLUG_HAS_UI;
    config.plugWidth = PLUG_WIDTH;
    config.plugHeight = PLUG_HEIGHT;
    config.plugMinWidth = PLUG_MIN_WIDTH;
    config.plugMaxWidth = PLUG_MAX_WIDTH;
    config.plugMinHeight = PLUG_MIN_HEIGHT;
    config.plugMaxHeight = PLUG_MAX_HEIGHT;
    config.plugHostResize = PLUG_HOST_RESIZE;
    config.bundleID = BUNDLE_ID;
    config.appGroupID = APP_GROUP_ID;
    return config;
}

TarvikSorvelin::TarvikSorvelin(const InstanceInfo& info) : IPlugVST3(info, MakeConfig())
{
    GetParam(kParamReset)->InitBool("Reset", false, "", IParam::kFlagsNone, "", "off", "on");
    GetParam(kParamDarkBright)->InitPercentage("Dark - Bright", 0., -100., 100.);
    GetParam(kParamEqAmount)->InitPercentage("EQ Amount", 100., 0., 100.);
    GetParam(kParamHighPass)->InitFrequency("High pass", 20., 20., 20000., 0.1);

    installEditorInit();
    colourMode = readPreferences();

    engine = std::make_unique<eqEngine>();
    engine->reset();

    // The preset is filled through the state-save callback, which reads the engine.
    MakeDefaultPreset(nullptr, kNumPresets);
}

// Members go in reverse order of declaration: the engine first, which waits for its worker.
TarvikSorvelin::~TarvikSorvelin() = default;

void TarvikSorvelin::OnParamChange(int paramIdx, EParamSource, int)
{
    uiNeedsRefresh.store(true);
    switch (paramIdx)
    {
    case kParamReset:
        if (GetParam(kParamReset)->Value() >= 0.5)
            relearnRequested.store(true);
        break;
    case kParamDarkBright:
        engine->setBrightness(engineBrightness());
        break;
    case kParamEqAmount:
        engine->setAmount(engineAmount());
        break;
    case kParamHighPass:
    {
        // While learning the pass sets the high-pass itself; the idle refresh writes it back. An
        // engine high-pass that is off shows as the parameter's bottom, which leaves it off.
        const IParam& highPass = *GetParam(kParamHighPass);
        if (!(highPass.Value() <= highPass.GetMin() && engine->highPassFrequency() < 0.0))
            engine->setHighPassWhilePlaying(highPass.Value());
        break;
    }
    default:
        break;
    }
}

double TarvikSorvelin::engineAmount() const { return std::clamp(GetParam(kParamEqAmount)->GetNormalized(), 0., 1.); }

double TarvikSorvelin::engineBrightness() const { return GetParam(kParamDarkBright)->Value() / 100.; }

void TarvikSorvelin::reconfigureEngine()
{
    const bool sameRate = EngineRate(GetSampleRate()) == lastSampleRate.load();
    if (sameRate && GetBlockSize() == lastBlockSize && NInChansConnected() != lastChannelCount)
        return; // only the channel count changed: the next block reconfigures
    applyEngineConfiguration();
}

void TarvikSorvelin::OnProcessingRestart() { engine->restartProcessing(); }

void TarvikSorvelin::applyEngineConfiguration()
{
    const int rate = EngineRate(GetSampleRate());
    lastSampleRate.store(rate);
    lastBlockSize = GetBlockSize();
    if (rate > 0)
    {
        // Allocates only for a new channel count or rate (the bands rebuild their filters); the
        // same ones keep the bands as they play.
        engine->setChannels(lastChannelCount);
        engine->setSampleRate(rate);
    }
    if (GetHost() == kHostLogic)
        SetTailSize(kLogicTailSamples);
}

void TarvikSorvelin::followTransport(bool running)
{
    if (running)
        transportWasRunning = true;
    else if (transportWasRunning)
    {
        transportWasRunning = false;
        uiNeedsRefresh.store(true); // the transport stopped
    }
}

void TarvikSorvelin::reportLearnedHighPass()
{
    // As the idle refresh shows it: an engine high-pass that is off is the parameter's bottom. The
    // engine keeps whole hertz, so a host's own setting differs from it by less than 1 Hz and is
    // never answered (the host's control does not jump while it is moved).
    const IParam& highPass = *GetParam(kParamHighPass);
    const double shown = std::clamp(engine->highPassFrequency(), highPass.GetMin(), highPass.GetMax());
    if (std::abs(shown - highPass.Value()) < 1. || shown == reportedHighPass)
        return;
    reportedHighPass = shown;
    ReportParamChangeFromProcessor(kParamHighPass, highPass.ToNormalized(shown));
}

void TarvikSorvelin::ProcessBlock(sample** inputs, sample** outputs, int nFrames)
{
    const int nOut = NOutChansConnected();
    const int nIn = NInChansConnected();
    if (nIn == 0 || lastBlockSize == 0)
    {
        Silence(outputs, 0, nOut, nFrames); // dropped: not configured yet, or nothing connected
        return;
    }

    if (nIn != lastChannelCount)
    {
        lastChannelCount = nIn;
        applyEngineConfiguration();
    }
    // Rates are compared as the engine keeps them, so a fractional host rate reconfigures once.
    if (GetBlockSize() != lastBlockSize || EngineRate(GetSampleRate()) != lastSampleRate.load())
    {
        applyEngineConfiguration();
        SetLatency(PLUG_LATENCY);
    }
    followTransport(GetTransportIsRunning());

    const int nCopy = std::min(lastChannelCount, nOut);
    if (lastSampleRate.load() <= 0)
    {
        // A rate the engine does not take: the audio passes through unchanged, the engine is
        // left alone (no meter is ever made for such a rate).
        for (int c = 0; c < nCopy; ++c)
            std::copy_n(inputs[c], nFrames, outputs[c]);
        Silence(outputs, nCopy, nOut, nFrames);
        return;
    }

    // Taken before the reset, so a request made while the reset runs waits for the next block.
    if (relearnRequested.exchange(false))
        engine->reset();

    // A block that learns is played dry, also the one that hands the pass to the analysis; the
    // equaliser fades in from the next block on.
    if (engine->isLearning())
    {
        reportedHighPass = -1.;
        uiNeedsRefresh.store(true);
        engine->setAmount(engineAmount());
        engine->setBrightness(engineBrightness());
        engine->learn(inputs, nFrames);
        // Unchanged, but for the fade from the equaliser to dry right after a Reset.
        engine->passDry(inputs, nFrames);
        for (int c = 0; c < nCopy; ++c)
            std::copy_n(inputs[c], nFrames, outputs[c]);
        // Offline (a bounce) the block that hands the pass to the analysis waits for it, so every
        // bounce of a project comes out the same; in real time that wait would miss the deadline.
        if (GetRenderingOffline())
            while (engine->isAnalysisRunning())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    else
    {
        engine->process(inputs, nFrames);
        reportLearnedHighPass();
        uiNeedsRefresh.store(true);
        for (int c = 0; c < nCopy; ++c)
            std::copy_n(inputs[c], nFrames, outputs[c]);
    }
    Silence(outputs, nCopy, nOut, nFrames);
}
