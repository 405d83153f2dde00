#!/usr/bin/env python3
"""Writes tests/fixtures/finance/metric_cases.tsv, the oracle cases of the rolling metrics and
of the resampling.

One case per line, tab-separated:
  kind  sampling_secs  window_secs  rate  times  values  expected  oracle
times are seconds after 2024-01-01T00:00:00Z, values the series' values and expected the
values of the result (comma-separated Python float reprs: nan, inf and -inf included). For the
metrics the times are the sampling grid and the result is stamped with each window's last
time; for "resample" the times are irregular and the result lies on the grid of the sampling.

Oracles:
  empyrical  empyrical-reloaded, where it defines the metric the same way: annual_volatility,
             annual_return and max_drawdown over each window's returns, annualised with the
             number of sampling periods in a 365-day year;
  numpy      numpy formulas (std with ddof=1, interp) where the metric is defined differently
             from empyrical: the Sharpe ratio divides the annualised (compounded) return by the
             annualised volatility, the Sortino ratio uses the sample standard deviation of the
             negative returns around their own mean, and the Calmar ratio takes the drawdown
             over the levels after the return window's first level; also where the inputs hold
             NaN, which empyrical's NaN-skipping statistics would leave out.
"""
import math
import pathlib
import random
import warnings

import numpy as np

warnings.filterwarnings("ignore")
import empyrical  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "finance" / "metric_cases.tsv"
YEAR = 31536000.0
DAY = 86400


def returns_of(levels):
    lv = np.asarray(levels, dtype=float)
    with np.errstate(all="ignore"):
        return lv[1:] / lv[:-1] - 1.0


def std1(x):
    x = np.asarray(x, dtype=float)
    return np.std(x, ddof=1) if len(x) >= 2 else math.nan


def numpy_annual(window):
    with np.errstate(all="ignore"):
        g = np.prod(1.0 + np.asarray(window))
        return g ** (1.0 / (len(window) * SAMPLING / YEAR)) - 1.0


def numpy_drawdown(levels):
    if len(levels) == 1:
        return 0.0
    lv = np.asarray(levels, dtype=float)
    with np.errstate(all="ignore"):
        peak = np.fmax.accumulate(lv)
        return float(np.nanmin(((lv - peak) / peak)[1:]))


def rolling(series, m, f):
    return [f(series[j:j + m]) for j in range(len(series) - m + 1)]


SAMPLING = DAY


def metric_values(kind, levels, m, rate, oracle):
    """The result values of a metric whose window holds m sampling periods."""
    r = returns_of(levels)
    ann = YEAR / SAMPLING
    f = math.sqrt(SAMPLING / YEAR)
    with np.errstate(all="ignore"):
        if kind == "volatility":
            if oracle == "empyrical":
                return rolling(r, m, lambda w: empyrical.annual_volatility(w, annualization=ann))
            return rolling(r, m, lambda w: std1(w) / f)
        if kind == "annualized_return":
            if oracle == "empyrical":
                return rolling(r, m, lambda w: empyrical.annual_return(w, annualization=ann))
            return rolling(r, m, numpy_annual)
        if kind == "max_drawdown":
            if oracle == "empyrical":
                # empyrical starts the level path at a base of its own before the first return:
                # the same running peak as the window's first level
                return rolling(np.asarray(levels), m, lambda w: empyrical.max_drawdown(returns_of(w)))
            return rolling(list(levels), m, numpy_drawdown)
        if kind == "sharpe_ratio":
            return rolling(r, m, lambda w: (numpy_annual(w) - rate) / (std1(w) / f))
        if kind == "sortino_ratio":
            return rolling(r, m, lambda w: (numpy_annual(w) - rate) / (std1(w[w < 0]) / f))
        if kind == "calmar_ratio":
            a = rolling(r, m, numpy_annual)
            d = rolling(list(levels), m, numpy_drawdown)
            return [(a[i] - rate) / -d[i + 1] for i in range(len(a))]
    raise ValueError(kind)


def fmt(xs):
    return ",".join(repr(float(x)) for x in xs)


def level_walk(rng, n, vol):
    v = rng.uniform(50, 2000)
    out = [v]
    for _ in range(n - 1):
        v *= math.exp(rng.gauss(0.0005, vol))
        out.append(v)
    return out


def main():
    global SAMPLING
    rng = random.Random(20250301)
    lines = []
    metrics = ["volatility", "annualized_return", "max_drawdown", "sharpe_ratio", "sortino_ratio", "calmar_ratio"]
    same_as_empyrical = {"volatility", "annualized_return", "max_drawdown"}
    samplings = [DAY, 3600, 7 * DAY, 60]
    for case in range(48):
        kind = metrics[case % len(metrics)]
        SAMPLING = samplings[(case // len(metrics)) % len(samplings)]
        n = rng.randint(8, 40)
        levels = level_walk(rng, n, rng.choice([0.005, 0.02, 0.08]))
        m = rng.randint(2, min(12, n - 2))
        rate = rng.choice([0.0, 0.02, -0.01]) if kind.endswith("_ratio") else 0.0
        oracle = "empyrical" if kind in same_as_empyrical else "numpy"
        times = [i * SAMPLING for i in range(n)]
        expected = metric_values(kind, levels, m, rate, oracle)
        lines.append((kind, str(SAMPLING), str(m * SAMPLING), repr(rate), fmt(times), fmt(levels), fmt(expected), oracle))
    # Non-finite and zero levels flow through as floating-point arithmetic gives them.
    SAMPLING = DAY
    odd = [100.0, 0.0, 50.0, float("nan"), 80.0, 120.0, 90.0, float("inf"), 100.0, 110.0]
    for kind in metrics:
        expected = metric_values(kind, odd, 3, 0.0, "numpy")
        lines.append((kind, str(DAY), str(3 * DAY), "0.0", fmt([i * DAY for i in range(len(odd))]), fmt(odd),
                      fmt(expected), "numpy"))
    # Resampling: irregular whole-second times, grid from the first time up to the last.
    for case in range(16):
        SAMPLING = rng.choice([DAY, 3600, 600, 7])
        n = rng.randint(2, 30)
        times = [0]
        for _ in range(n - 1):
            times.append(times[-1] + rng.randint(1, 3 * SAMPLING))
        values = [rng.uniform(-100, 100) for _ in range(n)]
        grid = np.arange(0, times[-1] + 1, SAMPLING)
        expected = np.interp(grid, times, values)
        lines.append(("resample", str(SAMPLING), "-", "-", fmt(times), fmt(values), fmt(expected), "numpy"))
    OUT.parent.mkdir(parents=True, exist_ok=True)
    with OUT.open("w") as f:
        f.write("# generated by scripts/gen_finance_cases.py; "
                "kind\tsampling_secs\twindow_secs\trate\ttimes\tvalues\texpected\toracle\n")
        for row in lines:
            f.write("\t".join(row) + "\n")
    print(f"wrote {len(lines)} cases to {OUT.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
