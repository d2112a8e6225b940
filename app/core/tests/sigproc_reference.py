#!/usr/bin/python3
"""Independent reference for the spectra module's tests.

Builds known records, applies the station's windows and spectra with NumPy
and SciPy in double precision, and writes everything into the folder given as
the only argument:
  *.f32  records as little-endian float32 (what the C++ side processes)
  *.f64  expected windows and spectra as little-endian float64

Scaling (the module's): single-sided, P[i] = 2|X[i]|^2/N^2 for 0 < i < N/2,
lines 0 and N/2 not doubled; cross spectrum 2 conj(X[i]) Y[i] / N^2.
"""
import os
import sys

import numpy as np
from scipy import signal

N = 8192
FS = 51200.0
FLAT_TOP = np.array([0.28106391, 0.52089721, 0.19803990], dtype=np.float32).astype(np.float64)
DELAY = -10  # trigger delay in percent for the force window


def window(kind, n):
    k = np.arange(n, dtype=np.float64)
    if kind == "none":
        return np.ones(n)
    if kind == "hanning":
        return signal.get_window("hann", n, fftbins=True)  # periodic
    if kind == "flattop":
        a0, a1, a2 = FLAT_TOP
        return a0 - a1 * np.cos(2 * np.pi * k / n) + a2 * np.cos(4 * np.pi * k / n)
    if kind == "exponential":
        return 0.02 ** (k / (n - 1))
    if kind == "force":
        d = abs(DELAY)
        a = round((d - 1) * n / 100)  # Python rounds halves to even
        b = round((d + 1) * n / 100)
        w = np.ones(n)
        w[: a + 1] = 0.0
        w[b:] = 0.0
        return w
    raise ValueError(kind)


def side(n):
    f = np.full(n // 2 + 1, 2.0)
    f[0] = 1.0
    if n % 2 == 0:
        f[-1] = 1.0
    return f


def prepare(x, kind):
    x = x.astype(np.float64)
    x = x - x.mean()
    return x * window(kind, len(x))


def power(x):
    n = len(x)
    X = np.fft.rfft(x)
    return side(n) * np.abs(X) ** 2 / n**2


def cross(x, y):
    n = len(x)
    C = side(n) * np.conj(np.fft.rfft(x)) * np.fft.rfft(y) / n**2
    return C.real, C.imag


def put(folder, name, a, dtype):
    np.asarray(a, dtype=dtype).astype(np.dtype(dtype).newbyteorder("<")).tofile(os.path.join(folder, name))


def strike(n, start, fs, rng):
    """Half-sine force pulse at `start` and the decaying mode it excites."""
    width = int(round(0.0005 * fs))
    force = np.zeros(n)
    force[start:start + width] = 0.08 * np.sin(np.pi * np.arange(width) / width)
    f0, tau = 2500.0, 0.05
    r = np.exp(-1.0 / (tau * fs))
    w0 = 2 * np.pi * f0 / fs
    # Two-pole resonator: impulse response r^n sin(w0 (n+1)) / sin(w0)
    b = [np.sin(w0) * 0.4]
    a = [1.0, -2 * r * np.cos(w0), r * r]
    response = signal.lfilter(b, a, force)
    return force + 1e-4 * rng.standard_normal(n), response + 1e-4 * rng.standard_normal(n)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(20261219)
    n = np.arange(N)

    # Windows on a record of ones.
    for kind in ("hanning", "flattop", "exponential", "force"):
        put(folder, "win_%s.f64" % kind, window(kind, N), np.float64)

    # Bin-centred sine with an offset and a small off-bin tone.
    sine = 0.3 + 1.5 * np.sin(2 * np.pi * 400 * n / N + 0.7) + 0.01 * np.sin(2 * np.pi * 1234.5 * n / N)
    sine = sine.astype(np.float32)
    put(folder, "sine.f32", sine, np.float32)
    for kind in ("none", "hanning", "flattop", "exponential", "force"):
        put(folder, "sine_%s_power.f64" % kind, power(prepare(sine, kind)), np.float64)

    # A decaying mode struck by a half-sine; the pulse sits where a -10 %
    # delay puts the trigger (sample 819).
    trig, resp = strike(N, 819, FS, rng)
    trig = trig.astype(np.float32)
    resp = resp.astype(np.float32)
    put(folder, "strike_trigger.f32", trig, np.float32)
    put(folder, "strike_response.f32", resp, np.float32)
    xt = prepare(trig, "force")
    yr = prepare(resp, "exponential")
    put(folder, "strike_trigger_power.f64", power(xt), np.float64)
    put(folder, "strike_response_power.f64", power(yr), np.float64)
    re, im = cross(xt, yr)
    put(folder, "strike_cross_re.f64", re, np.float64)
    put(folder, "strike_cross_im.f64", im, np.float64)

    # Five hits of the same part with their own noise: the average of their
    # power spectra (Hanning).
    total = np.zeros(N // 2 + 1)
    for h in range(5):
        _, r = strike(N, 100, FS, rng)
        r = r.astype(np.float32)
        put(folder, "avg_%d.f32" % h, r, np.float32)
        total += power(prepare(r, "hanning"))
    put(folder, "avg_power.f64", total / 5, np.float64)


if __name__ == "__main__":
    main()
