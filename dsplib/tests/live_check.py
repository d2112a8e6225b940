"""Independent check of one hit's records against the default project's limits.

Usage: live_check.py RECORDS N RATE OVERLOADS good|bad

RECORDS holds N float32 samples of the trigger channel, then N of the response
channel, in volts. The response spectrum is computed as the main program does:
mean removed, exponential window 0.02^(n/(N-1)), P = 2|X|^2/N^2 for lines
1..N/2-1, Y = sqrt(P) x 3.15 (window factor) x 40 (units per volt). Each of the
four search ranges' peak must lie in its position window with 0 <= Y <= 1.0
for a pass. A good part must pass all four, a bad part fail exactly one; the
overload word must be 0.
"""
import sys

import numpy as np

SEARCH = [(1000.0, 4000.0), (4000.0, 7000.0), (7000.0, 10000.0), (10000.0, 13000.0)]


def main():
    path, n, rate, overloads, kind = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
    data = np.fromfile(path, dtype="<f4")
    if data.size != 2 * n:
        print("expected %d samples, found %d" % (2 * n, data.size))
        return 1
    y = data[n:].astype(np.float64)
    y = y - y.mean()
    y = y * 0.02 ** (np.arange(n) / (n - 1))
    x = np.fft.rfft(y)
    p = 2.0 * np.abs(x) ** 2 / n ** 2
    lines = np.arange(p.size)
    lineAmp = np.sqrt(p) * 3.15 * 40.0
    df = rate / n
    fails = 0
    for lo, hi in SEARCH:
        sel = (lines >= 1) & (lines <= n // 2 - 1) & (lines * df >= lo) & (lines * df <= hi)
        idx = lines[sel]
        best = idx[np.argmax(lineAmp[sel])]
        f, amp = best * df, lineAmp[best]
        wlo, whi = lo + 0.4 * (hi - lo), lo + 0.6 * (hi - lo)
        ok = wlo <= f <= whi and 0.0 <= amp <= 1.0
        fails += 0 if ok else 1
        print("%s part: range %.0f-%.0f Hz: peak %.1f Hz, %.3f: %s" % (kind, lo, hi, f, amp, "pass" if ok else "FAIL"))
    if overloads != 0:
        print("overload word %d" % overloads)
        return 1
    want = 0 if kind == "good" else 1
    if fails != want:
        print("%d windows failed, expected %d" % (fails, want))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
