#include "DemoSignal.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace
{

// A small fixed-seed noise source (xorshift), so the demo never depends on the library's generators.
class Noise
{
  public:
    double Next()
    {
        mState ^= mState << 13;
        mState ^= mState >> 7;
        mState ^= mState << 17;
        return static_cast<double>(mState >> 11) / static_cast<double>(1ull << 53) * 2. - 1.;
    }

  private:
    uint64_t mState = 0x9E3779B97F4A7C15ull;
};

double Hz(int midiNote) { return 440. * std::pow(2., (midiNote - 69) / 12.); }

} // namespace

std::vector<double> MakeDemoSignal(int sampleRate, double seconds)
{
    constexpr double kTempo = 112.;               // beats per minute
    constexpr int kChords[4][3] = {{57, 60, 64},  // A minor
                                   {53, 57, 60},  // F major
                                   {48, 52, 55},  // C major
                                   {55, 59, 62}}; // G major
    constexpr int kBass[8] = {33, 33, 40, 33, 29, 36, 31, 38};
    const double twoPi = 2. * std::numbers::pi;
    const double beat = 60. / kTempo;

    const auto frames = static_cast<int64_t>(seconds * sampleRate);
    std::vector<double> audio(static_cast<size_t>(frames) * 2);
    Noise noise;
    double hatColour = 0.;
    for (int64_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double>(i) / sampleRate;
        const double beats = t / beat;
        const int bar = static_cast<int>(beats / 4.) % 4;
        const double inBeat = (beats - std::floor(beats)) * beat; // seconds since the beat
        const double halfBeat = std::fmod(t, beat / 2.);

        // Pad: three voices with four harmonics each, swelling with every bar.
        double pad = 0.;
        const double swell = 0.6 + 0.4 * std::sin(twoPi * beats / 8.);
        for (int note : kChords[bar])
            for (int h = 1; h <= 4; ++h)
                pad += 0.045 / h * std::sin(twoPi * Hz(note) * h * t + h);
        pad *= swell;

        // Bass: one note per half bar, plucked.
        const int bassNote = kBass[static_cast<int>(beats / 2.) % 8];
        const double pluck = std::exp(-std::fmod(beats, 2.) * beat * 3.);
        const double bass =
            0.25 * pluck * (std::sin(twoPi * Hz(bassNote) * t) + 0.3 * std::sin(twoPi * Hz(bassNote) * 2. * t));

        // Drums: a kick on every beat, a snare on beats 2 and 4, hi-hats on the eighths.
        const double kick =
            0.5 * std::exp(-inBeat * 25.) * std::sin(twoPi * (50. + 90. * std::exp(-inBeat * 40.)) * inBeat);
        const double n = noise.Next();
        const int beatInBar = static_cast<int>(beats) % 4;
        const double snare = (beatInBar == 1 || beatInBar == 3) ? 0.22 * n * std::exp(-inBeat * 18.) : 0.;
        hatColour = n - 0.6 * hatColour; // a touch of high-pass on the hats
        const double hat = 0.07 * hatColour * std::exp(-halfBeat * 60.);

        const double centre = bass + kick + snare;
        audio[static_cast<size_t>(2 * i)] = centre + 0.9 * pad + 0.6 * hat;
        audio[static_cast<size_t>(2 * i + 1)] = centre + 1.1 * pad + 0.4 * hat;
    }
    return audio;
}
