#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HostDriver.h"
#include "TarvikSorvelin.h"
#include "eqEngine.h"
#include "support/learning.h"
#include "support/signals.h"

// Reads and drives the plug-in's private members (the class befriends this probe).
struct TarvikSorvelinProbe
{
    static eqEngine& engine(TarvikSorvelin& p) { return *p.engine; }
    static int lastChannelCount(const TarvikSorvelin& p) { return p.lastChannelCount; }
    static int lastBlockSize(const TarvikSorvelin& p) { return p.lastBlockSize; }
    static int lastSampleRate(const TarvikSorvelin& p) { return p.lastSampleRate.load(); }
    static bool transportWasRunning(const TarvikSorvelin& p) { return p.transportWasRunning; }
    static bool relearnRequested(const TarvikSorvelin& p) { return p.relearnRequested.load(); }
    static bool takeRefresh(TarvikSorvelin& p) { return p.uiNeedsRefresh.exchange(false); }
    static void followTransport(TarvikSorvelin& p, bool running) { p.followTransport(running); }
    static int colourMode(const TarvikSorvelin& p) { return p.colourMode; }
    static void setRefresh(TarvikSorvelin& p) { p.uiNeedsRefresh.store(true); }
    static std::vector<std::string> userPresetNames(const TarvikSorvelin& p) { return p.userPresetNames; }
};

namespace plugtest
{

using testkit::learnUntilDone;
using testkit::Planar;
using testkit::ToneMix;
using testkit::waitUntil;
using testkit::waitUntilLearned;

// Deterministic test signals.
Planar Sine(int channels, int frames, double sampleRate, double hz, double amplitude = 0.5);
// Chords with harmonics, a bass line and noise hits; loud enough for the learning gate.
Planar Music(int channels, int frames, double sampleRate, unsigned seed = 1);
Planar Slice(const Planar& audio, int start, int frames);

// One plug-in instance in the stand-in host.
struct Rig
{
    explicit Rig(const std::string& hostName = "Reaper");

    bool setup(double sampleRate, int blockSize, int channels) { return host->Setup(sampleRate, blockSize, channels); }
    // Plays one block through the host; the outputs start filled with kUnwritten.
    Planar playBlock(const Planar& in);
    // Hands one block straight to the plug-in's process entry, set up or not (transport running).
    Planar processDirect(const Planar& in);
    // Plays the whole signal in blocks of the set-up size.
    Planar play(const Planar& in);
    // Ends learning as a restore does: the learned gains are set directly on the engine.
    void setLearned(const std::vector<double>& gains);
    // Sets a parameter as a host does, by plain value.
    void setParam(int idx, double value);

    eqEngine& engine() { return TarvikSorvelinProbe::engine(*plug); }

    static constexpr double kUnwritten = 7.0;
    std::unique_ptr<TarvikSorvelin> plug;
    std::unique_ptr<iplug::HostDriver> host;
};

} // namespace plugtest
