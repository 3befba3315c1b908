#!/usr/bin/python3
"""The largest peak gain a restored state can give, at every sample rate the engine takes.

A state is taken only when its learned gains follow its band levels as an analysis writes them,
with every level a reading of at most -70.5 LUFS below 0: so a band learns at most its target
+ 70.5 dB, and all six can learn that together (every band read at -70.5 LUFS). "Dark - Bright"
adds its tilt (0 to 1 of the bright table, or of the dark one); "EQ Amount" only scales each
gain toward 0 dB. The chain is the high-pass (RBJ high pass, Q 0.7, 20 Hz to 20 kHz, or off),
the low shelf at 200 Hz (slope 0.7), four band shelves at 400 to 3200 Hz (Q 0.5 as octaves) and
the high shelf at 6400 Hz (slope 0.7), every frequency limited to 0.45 of the rate, designed as
the filter library designs them (transcribed in gen_filter_vectors.py, step by step).

An output sample is bounded by the input's peak times the sum of the magnitudes of the chain's
impulse response (its L1 norm), so the bound at a rate is the largest L1 norm over the tilt, the
amount and the high-pass. Run with Debian's python3-scipy:
    /usr/bin/python3 scripts/state_gain_bound.py
It prints, per rate, the peak of the magnitude response and the largest L1 norm in dB with the
settings that give it, then the largest over all rates.
"""
import math
import os
import sys

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_filter_vectors import rbj_band_shelf, rbj_q, rbj_shelf  # noqa: E402

TARGETS = [-27, -32, -33, -34, -34, -36]
BRIGHT = [-6, -3, 0, 1, 2, 7]
DARK = [2, -2, -4, -4, -6, -9]
CENTRES = [200, 400, 800, 1600, 3200, 6400]
LOWEST_LEVEL = -70.5
MAX_DESIGN_FRACTION = 0.45

STANDARD_RATES = [8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000,
                  176400, 192000, 352800, 384000, 705600, 768000]
TILTS = [t / 20 for t in range(-20, 21)]
AMOUNTS = [1.0, 0.9, 0.75, 0.5]
HIGH_PASSES = [None] + [int(round(f)) for f in np.geomspace(20, 20000, 31)] + [150, 175, 225, 250]


def octaves_from_q(w):
    a = 1.0 / (w * w)
    s = math.sqrt(((a + 2.0) + (a + 2.0)) * 0.25 - 1.0)
    t = 1.0 / ((w + w) * w) + 1.0
    return math.log(s + t) / 0.6931471805599453


def sos_of(stored):
    _, a1, a2, b0, b1, b2 = stored
    return [b0, b1, b2, 1.0, a1, a2]


def band_gains(tilt, amount):
    gains = []
    for k in range(6):
        g = TARGETS[k] - LOWEST_LEVEL
        g += abs(tilt) * DARK[k] if tilt < 0 else tilt * BRIGHT[k]
        gains.append(g * amount if amount < 1 else g)
    return gains


def chain(rate, tilt, amount, high_pass):
    top = MAX_DESIGN_FRACTION * rate
    g = band_gains(tilt, amount)
    sections = []
    if high_pass is not None:
        sections.append(sos_of(rbj_q("HighPass", rate, min(high_pass, top), 0.7)))
    sections.append(sos_of(rbj_shelf("LowShelf", rate, min(CENTRES[0], top), g[0], 0.7)))
    for k in range(1, 5):
        sections.append(sos_of(rbj_band_shelf(rate, min(CENTRES[k], top), g[k], octaves_from_q(0.5))))
    sections.append(sos_of(rbj_shelf("HighShelf", rate, min(CENTRES[5], top), g[5], 0.7)))
    return np.array(sections)


def l1_db(sos, rate):
    n = int(rate * 0.5)
    impulse = np.zeros(n)
    impulse[0] = 1.0
    h = signal.sosfilt(sos, impulse)
    # The response has died away well inside the half second.
    assert np.sum(np.abs(h[n // 2:])) < 1e-9 * np.sum(np.abs(h)), "impulse response too long"
    return 20 * math.log10(np.sum(np.abs(h)))


def peak_db(sos, rate):
    _, h = signal.sosfreqz(sos, worN=np.geomspace(1.0, rate / 2, 4000), fs=rate)
    return 20 * math.log10(np.max(np.abs(h)))


def worst_at(rate):
    # Tilt and amount with the high-pass off, then every high-pass at the worst few of those.
    ranked = sorted(((l1_db(chain(rate, t, a, None), rate), t, a) for t in TILTS for a in AMOUNTS), reverse=True)
    best = ranked[0] + (None,)
    for _, t, a in ranked[:4]:
        for hp in HIGH_PASSES[1:]:
            value = l1_db(chain(rate, t, a, hp), rate)
            if value > best[0]:
                best = (value, t, a, hp)
    peak = max(peak_db(chain(rate, t, 1.0, None), rate) for t in TILTS)
    return peak, best


def main():
    rates = sorted(set(STANDARD_RATES) | {int(round(r)) for r in np.geomspace(8000, 768000, 40)})
    overall = None
    for rate in rates:
        peak, (value, tilt, amount, hp) = worst_at(rate)
        print("%7d Hz  response peak %6.2f dB  L1 %6.2f dB  (tilt %+.2f, amount %.2f, high-pass %s)" %
              (rate, peak, value, tilt, amount, "off" if hp is None else "%d Hz" % hp))
        if overall is None or value > overall[0]:
            overall = (value, rate)
    print("largest L1 over all rates: %.2f dB at %d Hz" % overall)


if __name__ == "__main__":
    main()
