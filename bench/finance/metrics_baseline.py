#!/usr/bin/env python3
"""Reference timings for bench_finance: the same rolling volatility (10,000 daily levels, a
30-day window) and the same resampling (100,000 blocks 12 s apart to one day) in numpy and in
plain Python."""
import math
import random
import statistics
import time

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

YEAR = 31536000.0
DAY = 86400


def best(fn, repeat=7):
    t_best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        t_best = min(t_best, time.perf_counter() - t)
    return t_best


def main():
    rng = random.Random(42)
    levels = [1000.0]
    for _ in range(9999):
        levels.append(levels[-1] * math.exp(rng.gauss(0.0003, 0.02)))
    lv = np.array(levels)
    f = math.sqrt(DAY / YEAR)

    def vol_numpy():
        r = lv[1:] / lv[:-1] - 1.0
        return np.std(sliding_window_view(r, 30), axis=1, ddof=1) / f

    def vol_python():
        r = [levels[i] / levels[i - 1] - 1.0 for i in range(1, len(levels))]
        return [statistics.stdev(r[j:j + 30]) / f for j in range(len(r) - 29)]

    t = np.arange(100000) * 12.0
    v = np.cumsum(np.random.default_rng(1).normal(size=100000))
    grid = np.arange(0, t[-1] + 1, DAY)

    def resample_numpy():
        return np.interp(grid, t, v)

    print("rolling volatility, 10000 daily levels, 30-day window:")
    print("  numpy (sliding_window_view, std ddof=1): %8.1f us" % (best(vol_numpy) * 1e6))
    print("  plain Python (statistics.stdev):         %8.1f us" % (best(vol_python, 3) * 1e6))
    print("resampling 100000 blocks to one day:")
    print("  numpy.interp on the grid:                %8.1f us" % (best(resample_numpy) * 1e6))


if __name__ == "__main__":
    main()
