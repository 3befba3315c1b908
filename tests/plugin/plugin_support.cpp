/*
 * Builds repeatable test audio and drives one plug-in instance through a host driver. Sine and
 * Music make planar audio, Slice cuts blocks out of it, and the Rig methods pass audio to the
 * plug-in in three ways: one block through the host, straight to the process entry, or the whole
 * signal through the host. Every output buffer starts filled with kUnwritten, so samples the
 * plug-in never writes stand out.
 */
#include "plugin_support.h"

#include <cmath>
#include <numbers>
#include <random>

#include "IPlugInstance.h"

namespace plugtest
{

Planar Sine(int channels, int frames, double sampleRate, double hz, double amplitude)
{
    // A one-tone mix, read from frame 0.
    return ToneMix(sampleRate, {{hz, amplitude}}).block(channels, 0, frames);
}

Planar Music(int channels, int frames, double sampleRate, unsigned seed)
{
    static constexpr double kChords[4][3] = {
        {261.63, 329.63, 392.00}, {220.00, 261.63, 329.63}, {174.61, 220.00, 261.63}, {196.00, 246.94, 293.66}};
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-1., 1.);
    Planar audio(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(frames)));
    // At 44100 Hz a beat is 11025 frames and a chord lasts 8 beats, 88200 frames or 2 s, so the
    // four chords repeat every 8 s.
    const int beat = static_cast<int>(sampleRate / 4.); // 240 bpm eighths
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / sampleRate;
        const int bar = (i / (beat * 8)) % 4;
        // The peak stays below 1: three notes of 0.05 × (1 + 1/2 + 1/3 + 1/4) ≈ 0.104 each, plus
        // 0.2 bass and 0.3 noise, is about 0.81.
        double s = 0.;
        for (double f : kChords[bar])
            for (int h = 1; h <= 4; ++h)
                s += 0.05 / h * std::sin(2. * std::numbers::pi * f * h * t);
        s += 0.2 * std::sin(2. * std::numbers::pi * kChords[bar][0] / 4. * t);
        const int inBeat = i % beat;
        // The noise burst restarts on each beat and decays with a time constant of 0.01 × rate,
        // 441 frames at 44100 Hz; one draw per frame is shared by all channels, so a given seed
        // always gives the same audio.
        s += 0.3 * noise(random) * std::exp(-inBeat / (0.01 * sampleRate));
        for (size_t c = 0; c < audio.size(); ++c)
            audio[c][static_cast<size_t>(i)] = s * (c == 0 ? 1. : 0.9);
    }
    return audio;
}

Planar Slice(const Planar& audio, int start, int frames)
{
    Planar part;
    // No bounds check: start + frames must lie within every channel.
    for (const auto& channel : audio)
        part.emplace_back(channel.begin() + start, channel.begin() + start + frames);
    return part;
}

// plug is declared before host, so the host driver is built on an instance that already exists.
Rig::Rig(const std::string& hostName)
    : plug(iplug::MakePlug<TarvikSorvelin>(iplug::InstanceInfo{})),
      host(std::make_unique<iplug::HostDriver>(*plug, hostName))
{}

Planar Rig::playBlock(const Planar& in)
{
    // The frame count comes from channel 0, so every channel must be that long and in must not be
    // empty.
    const int frames = static_cast<int>(in[0].size());
    Planar out(in.size(), std::vector<double>(static_cast<size_t>(frames), kUnwritten));
    std::vector<const double*> ins;
    std::vector<double*> outs;
    for (size_t c = 0; c < in.size(); ++c)
    {
        ins.push_back(in[c].data());
        outs.push_back(out[c].data());
    }
    host->PlayBlock(ins.data(), outs.data(), frames);
    return out;
}

Planar Rig::processDirect(const Planar& in)
{
    // The input is copied because the process entry takes writable input pointers.
    Planar copy = in;
    Planar out(in.size(), std::vector<double>(in[0].size(), kUnwritten));
    std::vector<double*> ins;
    std::vector<double*> outs;
    for (size_t c = 0; c < in.size(); ++c)
    {
        ins.push_back(copy[c].data());
        outs.push_back(out[c].data());
    }
    plug->Process(ins.data(), outs.data(), static_cast<int>(in[0].size()), true);
    return out;
}

Planar Rig::play(const Planar& in)
{
    Planar out(in.size(), std::vector<double>(in[0].size(), kUnwritten));
    std::vector<const double*> ins;
    std::vector<double*> outs;
    for (size_t c = 0; c < in.size(); ++c)
    {
        ins.push_back(in[c].data());
        outs.push_back(out[c].data());
    }
    host->Play(ins.data(), outs.data(), static_cast<int64_t>(in[0].size()));
    return out;
}

void Rig::setLearned(const std::vector<double>& gains)
{
    // Band i gets gains[i]; bands past the end of gains are left as they are.
    for (int band = 0; band < static_cast<int>(gains.size()); ++band)
        engine().setLearnedGain(band, gains[static_cast<size_t>(band)]);
}

void Rig::setParam(int idx, double value)
{
    // The plain value is turned into the parameter's normalised form, the form a host sends.
    host->Plug().SetParameterValueFromHost(idx, plug->GetParam(idx)->ToNormalized(value));
}

} // namespace plugtest
