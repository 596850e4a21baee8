#!/usr/bin/python3
"""Decay and onset of a room's responses, per channel and octave band.

Reads a WAV file that `bellowyn-cli room` wrote (two or four channels) and
prints, for each channel and each octave band from 125 Hz to 8 kHz:

- the decay time, seconds to fall 60 dB, from the band's Schroeder curve (the
  energy integrated backwards from the end): T30, fitted between -5 and -35 dB,
  or T20, fitted between -5 and -25 dB, where the curve does not reach -35 dB
  clear of the response's end; "-" where it does not reach -25 dB either;
- the onset, milliseconds until the band's response first comes within 20 dB
  of its own peak.

Usage: reverbcheck.py FILE.wav [--json]
Needs Debian's python3-numpy and python3-scipy (scripts/setup installs them),
hence Debian's interpreter in the first line.
"""
import json
import sys

import numpy as np
from scipy.io import wavfile
from scipy.signal import butter, sosfilt

BANDS_HZ = (125, 250, 500, 1000, 2000, 4000, 8000)
ONSET_DB = -20.0
# The Schroeder curve bends down near the response's end (nothing is left to
# integrate there): the fit stays above this level of the curve's last tenth.
END_MARGIN_DB = 5.0


def octave_band(samples, rate, centre_hz):
    """The samples through a third-order octave band-pass (forward only, so
    nothing rings before the sound)."""
    low, high = centre_hz / np.sqrt(2.0), centre_hz * np.sqrt(2.0)
    sos = butter(3, [low, min(high, 0.45 * rate)], btype="bandpass", fs=rate, output="sos")
    return sosfilt(sos, samples)


def schroeder_db(band):
    energy = band.astype(np.float64) ** 2
    remaining = np.cumsum(energy[::-1])[::-1]
    if remaining[0] <= 0.0:
        return None
    with np.errstate(divide="ignore"):
        return 10.0 * np.log10(remaining / remaining[0])


def fitted_decay(curve, rate, bottom_db):
    """Seconds to fall 60 dB by a straight line through the curve between
    -5 dB and `bottom_db`, or None when that range is not clear of the end."""
    usable_floor = curve[int(len(curve) * 0.9)] + END_MARGIN_DB
    if bottom_db < usable_floor:
        return None
    inside = np.nonzero((curve <= -5.0) & (curve >= bottom_db))[0]
    if len(inside) < 2:
        return None
    times = inside / rate
    slope, _ = np.polyfit(times, curve[inside], 1)
    return -60.0 / slope if slope < 0.0 else None


def onset_ms(band, rate):
    magnitude = np.abs(band)
    peak = magnitude.max()
    if peak <= 0.0:
        return None
    first = np.argmax(magnitude >= peak * 10.0 ** (ONSET_DB / 20.0))
    return 1000.0 * first / rate


def measure(path):
    rate, data = wavfile.read(path)
    data = np.asarray(data, dtype=np.float64)
    if data.ndim == 1:
        data = data[:, np.newaxis]
    rows = []
    for channel in range(data.shape[1]):
        for centre in BANDS_HZ:
            band = octave_band(data[:, channel], rate, centre)
            curve = schroeder_db(band)
            decay, method = None, None
            if curve is not None:
                decay, method = fitted_decay(curve, rate, -35.0), "T30"
                if decay is None:
                    decay, method = fitted_decay(curve, rate, -25.0), "T20"
                if decay is None:
                    method = None
            rows.append({"channel": channel + 1, "band_hz": centre, "decay_s": decay, "method": method,
                         "onset_ms": onset_ms(band, rate)})
    return rate, data.shape[1], rows


def main(argv):
    args = [a for a in argv[1:] if a != "--json"]
    if len(args) != 1:
        sys.exit("usage: reverbcheck.py FILE.wav [--json]")
    try:
        rate, channels, rows = measure(args[0])
    except (OSError, ValueError) as error:
        sys.exit(f"reverbcheck.py: {args[0]}: {error}")
    if "--json" in argv:
        print(json.dumps(rows, indent=2))
        return
    print(f"{args[0]}: {channels} channels at {rate} Hz")
    print(f"{'channel':>7} {'band':>8} {'decay':>8}        {'onset':>9}")
    for row in rows:
        decay = f"{row['decay_s']:6.2f} s ({row['method']})" if row["decay_s"] is not None else f"{'-':>6}"
        onset = f"{row['onset_ms']:6.1f} ms" if row["onset_ms"] is not None else "-"
        print(f"{row['channel']:>7} {row['band_hz']:>5} Hz {decay:<14} {onset:>9}")


if __name__ == "__main__":
    main(sys.argv)
