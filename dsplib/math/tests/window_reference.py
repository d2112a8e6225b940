#!/usr/bin/python3
"""Reference windows from SciPy for the window tests.

usage: window_reference.py NAME N OUTPUT
NAME is a scipy.signal.windows name (periodic form); OUTPUT receives N
little-endian f64 values.
"""
import sys

import numpy as np
from scipy.signal import windows


def main():
    name, n, dst = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    w = windows.get_window(name, n, fftbins=True)
    np.asarray(w, dtype='<f8').tofile(dst)


if __name__ == '__main__':
    main()
