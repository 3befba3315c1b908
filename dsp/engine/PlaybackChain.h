#pragma once

#include "Crossfade.h"
#include "EqChain.h"

#include <atomic>
#include <memory>

// The playback chain: the seven bands the listener hears, the gains they play with, and the
// crossfade between the dry signal and their output.
//
// Threads. The audio thread owns it (the set-up thread while no block runs). Building it and a
// new channel count or sample rate allocate; playing allocates and frees nothing. A chain handed
// in by swapChain comes from another thread, and the one handed back is freed on another.
class PlaybackChain
{
  public:
    using Chain = EqChain::Chain;
    using Gains = EqChain::Gains;

    // Built for the format at 0 dB, the high-pass as given (negative: off).
    PlaybackChain(int channels, int rate, double highPassHz);

    // Processing set-up: rebuilds the bands for the format, keeping the gains and the high-pass
    // given; the fade keeps both ends where they are.
    void setChannels(int channels, double highPassHz);
    void setSampleRate(int rate, double highPassHz);

    // Learned gains the chain plays with (before tilt and amount).
    void setGains(const Gains& gains) { playGains = gains; }
    // Plays on the chain given from here on, if it was made for the current format; returns the
    // chain that goes back (the old one, or the one given when it does not fit).
    std::unique_ptr<Chain> swapChain(std::unique_ptr<Chain> chain, int chainRate, int chainChannels);
    // Negative switches the high-pass off, otherwise on at the frequency (whole Hz). Once audio
    // has played, a new frequency glides and turning on or off fades the high-pass's output in or
    // out over the crossfade's length; before the first block it takes effect at once.
    void setHighPass(double hz);

    // Equalises the block in place with the gains, tilt and amount, storing each band's gain in
    // applied. After a block played dry the output fades from the dry signal to the equaliser's;
    // the first block ever is equalised from its first sample.
    void play(double* const* io, int frames, double tilt, double scale,
              std::array<std::atomic<double>, EqChain::kBandCount>& applied);
    // A block played dry: left as it is, except while the equaliser's output fades out.
    void passDry(double* const* io, int frames);
    // A new listening pass: gains 0 dB and cleared filters, at once while the equaliser is not
    // heard, else once the fade to dry has ended (a block played meanwhile cancels it).
    void clearForListening();
    // A restart of processing: every band's signal history is cleared (a clearing that waited for
    // the fade to dry is done now). After a block that heard sound the next block fades from its
    // input to the equaliser's output; after a silent one it starts at one end of the fade, as the
    // first block does.
    void restart();

    // Inspection while no block runs.
    const Chain& chain() const { return *bands; }

  private:
    // The high-pass, then bands 0 to 5 (as one series where they can), in place.
    void run(double* const* io, int frames);
    static bool processAsSeries(Chain& chain, double* const* io, int frames);
    void clearNow();
    // Notes whether the block's input, before it plays, holds sound (heardSound).
    void noteInput(const double* const* io, int frames);
    static constexpr double kSilenceFloor = 1e-6; // -120 dBFS
    // The high-pass in place, through its fade while it turns on or off.
    void runHighPass(double* const* io, int frames);
    // The high-pass plays as its band's enabled flag says, with no fade.
    void settleHighPass();

    std::unique_ptr<Chain> bands;
    Gains playGains{};
    int channels;
    int sampleRate;
    Crossfade fade;
    // A reset while playback was audible clears the chain once the fade to dry has ended.
    bool clearAfterFade = false;
    // Sound was flowing before a restart when the last block played before it (equalised or dry)
    // had an input sample above kSilenceFloor: the listener was hearing sound go on, which a host
    // passes on while processing is off, so the first block after the restart fades from its input
    // to the equaliser's output. After a block of silence (a stopped transport) whatever follows
    // starts from silence, and the chain starts as a fresh one does. When no sound follows a
    // restart, the fade is silent too.
    bool heardSound = false;
    bool fadeInAfterRestart = false;
    // The high-pass turning on (+1) or off (-1) through its own fade, 0 when it does not.
    Crossfade highPassFade;
    int highPassDirection = 0;
};
