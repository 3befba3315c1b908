#!/usr/bin/python3
"""Reference vectors for the engine tests, from numpy/scipy only.

Writes tests/data/engine/highpass_vectors.json: for a table of signals and sample rates, the
spectral peak frequency and the high-pass decision of the engine's detection (periodic Hann
window with a single-precision cosine, single-precision FFT and magnitudes, peak over all
frames, threshold 15 dB below the last frame's magnitude at the peak bin).

Writes tests/data/engine/band_vectors.json: for steady tones, the band levels and learned gains
that RBJ cookbook responses predict for a recording normalised to -24 LUFS: each band measured
through the high-pass, the playback bands (gains learned so far) and its isolating filter.

Run with Debian's Python: /usr/bin/python3 scripts/gen_engine_vectors.py
"""
import json
import math
import os

import numpy as np
import scipy.fft
import scipy.signal

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "data", "engine")

MIN_PEAK_FOR_HIGH_PASS_HZ = 101
THRESHOLD_DB = 15.0
CENTRES = [200.0, 400.0, 800.0, 1600.0, 3200.0, 6400.0]
TARGETS = [-27.0, -32.0, -33.0, -34.0, -34.0, -36.0]
WINDOW_DB = 10.0
ABSOLUTE_GATE_LUFS = -70.0  # EBU R128: a steady tone below it has no gated block at all


def fft_size(rate):
    return 4096 if rate <= 48000 else 8192 if rate <= 96000 else 16384


def hann(n):
    j = np.arange(n, dtype=np.float64)
    c = np.cos((2.0 * j * np.pi / n).astype(np.float32))  # single-precision cosine
    return (1.0 - c.astype(np.float64)) * 0.5


def magnitudes(frame, window):
    n = len(frame)
    x = (window * frame).astype(np.float32).astype(np.complex64)
    spectrum = scipy.fft.fft(x)  # stays single precision
    re = spectrum.real.astype(np.float32)
    im = spectrum.imag.astype(np.float32)
    squares = re * re + im * im
    return np.sqrt(squares).astype(np.float64)[: n // 2] * (2.0 / (n // 2))


def render(segments, rate):
    """segments: [{frames, channels: [[[hz, amplitude], ...], ...]}]; hz 0 is a DC offset."""
    channel_count = len(segments[0]["channels"])
    out = [[] for _ in range(channel_count)]
    start = 0
    for seg in segments:
        i = np.arange(start, start + seg["frames"], dtype=np.float64)
        for c, components in enumerate(seg["channels"]):
            s = np.zeros(seg["frames"])
            for hz, amp in components:
                s = s + (np.full(seg["frames"], amp) if hz == 0 else amp * np.sin(2.0 * np.pi * hz * i / rate))
            out[c].append(s)
        start += seg["frames"]
    return [np.concatenate(parts) for parts in out]


def detect(channels, rate):
    """Returns (peak Hz, action, high-pass Hz, robustness margin)."""
    n = fft_size(rate)
    mono = np.zeros(len(channels[0]))
    for ch in channels:
        mono = mono + ch
    window = hann(n)
    peak, peak_bin, last = 0.0, 0, None
    margin = math.inf
    for f in range(len(mono) // n):
        m = magnitudes(mono[f * n : (f + 1) * n], window)
        b = int(np.argmax(m))  # first occurrence of the frame's largest magnitude
        if m[b] > peak:
            peak, peak_bin = m[b], b
        last = m
    hz_per_bin = rate // n
    peak_hz = peak_bin * hz_per_bin
    if peak > 0:
        others = np.delete(last if last is not None else np.zeros(1), peak_bin)
        margin = min(margin, abs(peak - others.max()) / peak)
    if peak_hz < MIN_PEAK_FOR_HIGH_PASS_HZ:
        return peak_hz, "off", 0, margin
    if last[peak_bin] == 0.0:
        threshold = 0.0  # a last frame silent at the peak bin: every bin qualifies
    else:
        threshold = math.exp((20.0 * math.log10(abs(last[peak_bin])) - THRESHOLD_DB) * math.log(10.0) / 20.0)
    hits = np.nonzero(last[1:] >= threshold)[0]
    if len(hits) == 0:
        return peak_hz, "keep", 0, margin
    k = int(hits[0]) + 1
    if threshold > 0.0:
        margin = min(margin, float(np.min(np.abs(last[1 : k + 1] - threshold))) / threshold)
    return peak_hz, "on", k * hz_per_bin, margin


def highpass_cases():
    cases = []
    for rate in (44100, 48000, 96000, 192000):
        n = fft_size(rate)
        frames = 4 * n + n // 3  # four whole frames and an ignored tail
        quiet = 10 ** (-10 / 20)
        signals = {
            "sine 1 kHz": [{"frames": frames, "channels": [[[1000.0, 0.5]]]}],
            "1 kHz left, 50 Hz at -10 dB right": [
                {"frames": frames, "channels": [[[1000.0, 0.5]], [[50.0, 0.5 * quiet]]]}
            ],
            "sine 90 Hz": [{"frames": frames, "channels": [[[90.0, 0.5]]]}],
            "DC offset with 1 kHz": [{"frames": frames, "channels": [[[0, 0.4], [1000.0, 0.05]]]}],
            # The peak is found in the loud frames, the threshold in the quiet last one.
            "loud 1 kHz, then quiet 1 kHz with 400 Hz": [
                {"frames": 3 * n, "channels": [[[1000.0, 0.8]]]},
                {"frames": n, "channels": [[[1000.0, 0.05], [400.0, 0.05]]]},
            ],
            "shorter than N": [{"frames": n - 1, "channels": [[[1000.0, 0.5]]]}],
            # The last frame is silent at the peak bin: the threshold is 0 and bin 1 qualifies.
            "1 kHz, then a silent last frame": [
                {"frames": 3 * n, "channels": [[[1000.0, 0.5]]]},
                {"frames": n, "channels": [[]]},
            ],
        }
        for name, segments in signals.items():
            peak_hz, action, hp, margin = detect(render(segments, rate), rate)
            assert margin > 1e-4, (name, rate, margin)
            cases.append(
                {"name": name, "rate": rate, "segments": segments, "peakHz": peak_hz, "action": action, "highPassHz": hp}
            )
    # At 8000 Hz a bin is 1 Hz wide: tones on bins 100 and 101 put the peak just below and at
    # the lowest frequency that runs the threshold scan.
    rate, n = 8000, fft_size(8000)
    for peak_bin in (100, 101):
        segments = [{"frames": 2 * n, "channels": [[[peak_bin * rate / n, 0.5]]]}]
        peak_hz, action, hp, margin = detect(render(segments, rate), rate)
        assert margin > 1e-4 and peak_hz == peak_bin, (peak_bin, margin, peak_hz)
        cases.append(
            {
                "name": "sine on bin %d" % peak_bin,
                "rate": rate,
                "segments": segments,
                "peakHz": peak_hz,
                "action": action,
                "highPassHz": hp,
            }
        )
    return cases


# RBJ cookbook sections (b, a), evaluated at one frequency with scipy.
def octaves(w):
    # The band's Q-to-bandwidth conversion: log2(1 + 1/(2w^2) + sqrt(1/(2w^2))).
    return math.log2(1 + 1 / (2 * w * w) + math.sqrt(1 / (2 * w * w)))


def rbj(kind, f0, rate, q=None, bw=None, gain=0.0, slope=None):
    w0 = 2 * math.pi * f0 / rate
    cs, sn = math.cos(w0), math.sin(w0)
    A = 10 ** (gain / 40)
    if kind in ("lowpass", "highpass"):
        al = sn / (2 * q)
    elif kind in ("bandpass", "peaking"):
        al = sn * math.sinh(math.log(2) / 2 * bw * w0 / sn)
    else:
        al = sn / 2 * math.sqrt((A + 1 / A) * (1 / slope - 1) + 2)
    if kind == "lowpass":
        b, a = [(1 - cs) / 2, 1 - cs, (1 - cs) / 2], [1 + al, -2 * cs, 1 - al]
    elif kind == "highpass":
        b, a = [(1 + cs) / 2, -(1 + cs), (1 + cs) / 2], [1 + al, -2 * cs, 1 - al]
    elif kind == "bandpass":
        b, a = [al, 0, -al], [1 + al, -2 * cs, 1 - al]
    elif kind == "peaking":
        b, a = [1 + al * A, -2 * cs, 1 - al * A], [1 + al / A, -2 * cs, 1 - al / A]
    elif kind == "lowshelf":
        s = 2 * math.sqrt(A) * al
        b = [A * ((A + 1) - (A - 1) * cs + s), 2 * A * ((A - 1) - (A + 1) * cs), A * ((A + 1) - (A - 1) * cs - s)]
        a = [(A + 1) + (A - 1) * cs + s, -2 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - s]
    else:  # highshelf
        s = 2 * math.sqrt(A) * al
        b = [A * ((A + 1) + (A - 1) * cs + s), -2 * A * ((A - 1) + (A + 1) * cs), A * ((A + 1) + (A - 1) * cs - s)]
        a = [(A + 1) - (A - 1) * cs + s, 2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - s]
    return b, a


def response_db(section, hz, rate):
    b, a = section
    _, h = scipy.signal.freqz(b, a, worN=[hz], fs=rate)
    return 20 * math.log10(abs(h[0]))


def playback(i, rate, gain):
    if i == 0:
        return rbj("lowshelf", CENTRES[0], rate, gain=gain, slope=0.7)
    if i == 5:
        return rbj("highshelf", CENTRES[5], rate, gain=gain, slope=0.7)
    return rbj("peaking", CENTRES[i], rate, bw=octaves(0.5), gain=gain)


def isolating(i, rate):
    if i == 0:
        return rbj("lowpass", CENTRES[0], rate, q=0.7)
    if i == 5:
        return rbj("highpass", CENTRES[5], rate, q=0.7)
    return rbj("bandpass", CENTRES[i], rate, bw=octaves(1.5))


def band_case(tone, rate, amplitude):
    n = fft_size(rate)
    seconds = 3
    segments = [{"frames": seconds * rate, "channels": [[[tone, amplitude]], [[tone, amplitude]]]}]
    signal = render(segments, rate)
    peak_hz, action, hp, margin = detect(signal, rate)
    assert margin > 1e-3, (tone, rate, margin)
    # The decision must not depend on where the recording ends: check every single frame too.
    for f in range(len(signal[0]) // n):
        single = [ch[f * n : (f + 1) * n] for ch in signal]
        assert detect(single, rate)[:3] == (peak_hz, action, hp), (tone, rate, f)
    assert action == "on"
    first = min(range(6), key=lambda i: (abs(CENTRES[i] - peak_hz), i))
    order = [(first + i) % 6 for i in range(6)]
    gains = [0.0] * 6
    levels = [0.0] * 6
    reference = None
    high_pass_db = response_db(rbj("highpass", hp, rate, q=0.7), tone, rate)
    for k in order:
        db = -24.0 + high_pass_db + response_db(isolating(k, rate), tone, rate)
        db += sum(response_db(playback(i, rate, gains[i]), tone, rate) for i in range(6) if i != k)
        assert abs(db - ABSOLUTE_GATE_LUFS) > 1.0, (tone, rate, k, db)
        if db < ABSOLUTE_GATE_LUFS:
            db = -math.inf
        levels[k] = db
        if k == first:
            reference = db
        gains[k] = TARGETS[k] - db if db > reference - WINDOW_DB else 0.0
    return {
        "toneHz": tone,
        "rate": rate,
        "amplitude": amplitude,
        "peakHz": peak_hz,
        "highPassHz": hp,
        "order": order,
        "levels": [x if math.isfinite(x) else None for x in levels],  # null: below the gate
        "gains": gains,
    }


def main():
    with open(os.path.join(OUT, "highpass_vectors.json"), "w") as f:
        json.dump({"cases": highpass_cases()}, f, indent=1)
        f.write("\n")
    bands = [
        band_case(760.0, 44100, 0.25),
        band_case(100 * 44100 / 4096, 44100, 0.25),  # on bin 100: a peak at 1000 Hz
        band_case(200.0, 48000, 0.25),
        band_case(6400.0, 96000, 0.1),
        band_case(3200.0, 48000, 0.3),
    ]
    with open(os.path.join(OUT, "band_vectors.json"), "w") as f:
        json.dump({"cases": bands}, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
