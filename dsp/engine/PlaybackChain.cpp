#include "PlaybackChain.h"

#include <cmath>

PlaybackChain::PlaybackChain(int channelCount, int rate, double highPassHz)
    : bands(std::make_unique<Chain>()), channels(channelCount), sampleRate(rate), fade(rate), highPassFade(rate)
{
    EqChain::configure(*bands, channels, sampleRate, playGains, highPassHz);
    EqChain::preparePlayback(*bands);
}

void PlaybackChain::setChannels(int channelCount, double highPassHz)
{
    channels = channelCount;
    // The bands' filters follow a channel count only when rebuilt.
    EqChain::configure(*bands, channels, sampleRate, playGains, highPassHz);
    settleHighPass();
}

void PlaybackChain::setSampleRate(int rate, double highPassHz)
{
    sampleRate = rate;
    fade.setSampleRate(rate);
    highPassFade.setSampleRate(rate);
    EqChain::configure(*bands, channels, sampleRate, playGains, highPassHz);
    settleHighPass();
}

std::unique_ptr<PlaybackChain::Chain> PlaybackChain::swapChain(std::unique_ptr<Chain> chain, int chainRate,
                                                               int chainChannels)
{
    if (chain && chainRate == sampleRate && chainChannels == channels)
    {
        std::swap(chain, bands);
        settleHighPass(); // the new chain brings its own high-pass setting
    }
    return chain;
}

void PlaybackChain::setHighPass(double hz)
{
    eqBand& highPass = (*bands)[EqChain::kHighPassBand];
    const bool on = hz >= 0.0;
    if (!fade.started())
    {
        EqChain::setHighPass(*bands, hz);
        return settleHighPass();
    }
    if (on)
        highPass.setFrequency(static_cast<int>(hz));
    const bool heading = highPassDirection != 0 ? highPassDirection > 0 : highPass.isEnabled();
    if (on == heading)
        return;
    if (on && !highPass.isEnabled())
    {
        // Off until now: the filter starts from silence, its output faded in from nothing.
        highPass.resetState();
        highPass.setEnabled(true);
        highPassFade.settleAt(false);
    }
    else if (highPassDirection == 0)
        highPassFade.settleAt(true);
    highPassDirection = on ? +1 : -1;
}

void PlaybackChain::settleHighPass()
{
    highPassDirection = 0;
    highPassFade.settleAt((*bands)[EqChain::kHighPassBand].isEnabled());
}

void PlaybackChain::runHighPass(double* const* io, int frames)
{
    eqBand& highPass = (*bands)[EqChain::kHighPassBand];
    if (highPassDirection == 0)
        return highPass.process(io, frames);
    const auto filter = [&highPass](double* const* chunk, int n) { highPass.process(chunk, n); };
    const int faded = highPassFade.mix(io, frames, channels, highPassDirection, filter);
    if (highPassFade.atDry() || highPassFade.atWet())
    {
        if (highPassFade.atDry())
            highPass.setEnabled(false);
        highPassDirection = 0;
    }
    if (faded == frames)
        return;
    double* rest[EqChain::kMaxChannels];
    for (int c = 0; c < channels; ++c)
        rest[c] = io[c] + faded;
    highPass.process(rest, frames - faded);
}

void PlaybackChain::play(double* const* io, int frames, double tilt, double scale,
                         std::array<std::atomic<double>, EqChain::kBandCount>& applied)
{
    Chain& chain = *bands;
    for (int i = 0; i < EqChain::kBandCount; ++i)
    {
        const double g = EqChain::playbackGain(i, playGains[i], tilt, scale);
        applied[i].store(g);
        chain[i].setGain(g);
    }
    noteInput(io, frames);
    // The chain plays on: a reset's clearing, still waiting for the fade to dry, is dropped.
    clearAfterFade = false;
    if (fadeInAfterRestart)
        fade.startAtDry();
    fadeInAfterRestart = false;
    fade.startAtWet();
    // From dry to equalised; the filters start from the state they have (cleared after learning).
    const auto wet = [this](double* const* chunk, int n) { run(chunk, n); };
    const int faded = fade.atWet() ? 0 : fade.mix(io, frames, channels, +1, wet);
    if (faded == frames)
        return;
    double* rest[EqChain::kMaxChannels];
    for (int c = 0; c < channels; ++c)
        rest[c] = io[c] + faded;
    run(rest, frames - faded);
}

void PlaybackChain::passDry(double* const* io, int frames)
{
    noteInput(io, frames);
    fadeInAfterRestart = false;
    fade.startAtDry();
    if (fade.atDry())
        return;
    // From equalised to dry: the chain plays on with the gains it had until the fade ends.
    fade.mix(io, frames, channels, -1, [this](double* const* chunk, int n) { run(chunk, n); });
    if (fade.atDry() && clearAfterFade)
        clearNow();
}

void PlaybackChain::clearForListening()
{
    playGains.fill(0.0);
    // While the equaliser is audible, its chain keeps playing through the fade to dry.
    if (fade.wetAudible())
        clearAfterFade = true;
    else
        clearNow();
}

void PlaybackChain::restart()
{
    if (clearAfterFade)
        clearNow();
    for (eqBand& band : *bands)
        band.resetState();
    fade.restart();
    fadeInAfterRestart = heardSound;
    // A high-pass turning on or off is where it was heading.
    if (highPassDirection != 0)
        (*bands)[EqChain::kHighPassBand].setEnabled(highPassDirection > 0);
    settleHighPass();
}

void PlaybackChain::noteInput(const double* const* io, int frames)
{
    heardSound = false;
    for (int c = 0; c < channels && !heardSound; ++c)
    {
        const double* x = io[c];
        for (int i = 0; i < frames; ++i)
            if (std::fabs(x[i]) > kSilenceFloor)
            {
                heardSound = true;
                break;
            }
    }
}

void PlaybackChain::clearNow()
{
    clearAfterFade = false;
    Chain& chain = *bands;
    for (int i = 0; i < EqChain::kBandCount; ++i)
    {
        chain[i].setGain(0.0);
        chain[i].resetState();
    }
    chain[EqChain::kHighPassBand].resetState();
}

void PlaybackChain::run(double* const* io, int frames)
{
    Chain& chain = *bands;
    eqBand::silenceNonFinite(io, channels, frames); // a bad sample never reaches the filters' state
    runHighPass(io, frames);
    if (channels == 2 && processAsSeries(chain, io, frames))
        return;
    for (int i = 0; i < EqChain::kBandCount; ++i)
        chain[i].process(io, frames);
}

// The six bands in one pass, where every band is a steady stereo section: bit-identical to each
// band's process() in turn, and faster, as the bands' recurrences overlap.
bool PlaybackChain::processAsSeries(Chain& chain, double* const* io, int frames)
{
    constexpr int kBandCount = EqChain::kBandCount;
    Dsp::Filter::SteadySection left[kBandCount], right[kBandCount];
    eqBand* joined[kBandCount];
    int count = 0;
    for (int i = 0; i < kBandCount; ++i)
        switch (chain[i].joinSeries(left[count], right[count]))
        {
        case eqBand::SeriesRole::Join:
            joined[count++] = &chain[i];
            break;
        case eqBand::SeriesRole::Skip:
            break;
        case eqBand::SeriesRole::Refuse:
            return false;
        }
    double last[kBandCount][2];
    Dsp::filterSeriesPair(left, right, count, io[0], io[1], frames, last);
    for (int k = 0; k < count; ++k)
        joined[k]->endSeriesBlock(last[k], frames);
    return true;
}
