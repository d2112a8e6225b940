#!/usr/bin/python3
"""Reference transforms for the host FFT tests.

usage: fft_reference.py KIND INPUT OUTPUT
KIND is fft, ifft, rfft, dft or idft. INPUT holds little-endian f32 values
(interleaved re, im pairs for the complex kinds); OUTPUT receives f64
interleaved re, im pairs: all n bins (n/2 for rfft, Nyquist left out).
"""
import sys

import numpy as np


def main():
    kind, src, dst = sys.argv[1:4]
    raw = np.fromfile(src, dtype='<f4').astype(np.float64)
    if kind == 'rfft':
        bins = np.fft.rfft(raw)[: raw.size // 2]
    else:
        x = raw[0::2] + 1j * raw[1::2]
        bins = np.fft.fft(x) if kind in ('fft', 'dft') else np.fft.ifft(x)
    out = np.empty(bins.size * 2, dtype='<f8')
    out[0::2] = bins.real
    out[1::2] = bins.imag
    out.tofile(dst)


if __name__ == '__main__':
    main()
