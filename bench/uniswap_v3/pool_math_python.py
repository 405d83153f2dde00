#!/usr/bin/env python3
"""Our pool arithmetic against a plain Python transcription of the contract formulas.

Runs bench_uniswap_v3 (argument 1, default build/bench/bench_uniswap_v3) for the swap step, the
two tick conversions and the full-width multiply-divide, with ORV_UNIV3_BENCH_DUMP set so that it
writes its 10,000 inputs per function and its results. Then it checks the transcription against
the contract vectors in tests/fixtures/uniswap_v3, checks that it gives our results on every
dumped input, times it on the same inputs and prints both times and the ratio.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# ---- the transcription ------------------------------------------------------------------------

MAX_U256 = (1 << 256) - 1
MAX_U160 = (1 << 160) - 1
Q96 = 1 << 96
MIN_TICK = -887272
MAX_TICK = 887272
MIN_SQRT_RATIO = 4295128739
MAX_SQRT_RATIO = 1461446703485210103287273052203988822378723970342


class Revert(Exception):
    pass


def require(condition, reason=""):
    if not condition:
        raise Revert(reason)


def mul_div(a, b, denominator):
    require(denominator > 0, "DivisionByZero")
    result = a * b // denominator
    require(result <= MAX_U256, "Overflow")
    return result


def mul_div_rounding_up(a, b, denominator):
    result = mul_div(a, b, denominator)
    if a * b % denominator > 0:
        require(result < MAX_U256, "Overflow")
        result += 1
    return result


def div_rounding_up(x, y):
    return x // y + (1 if x % y > 0 else 0)


def get_sqrt_ratio_at_tick(tick):
    abs_tick = -tick if tick < 0 else tick
    require(abs_tick <= MAX_TICK, "T")
    ratio = 0xfffcb933bd6fad37aa2d162d1a594001 if abs_tick & 0x1 != 0 else 0x100000000000000000000000000000000
    if abs_tick & 0x2 != 0: ratio = (ratio * 0xfff97272373d413259a46990580e213a) >> 128
    if abs_tick & 0x4 != 0: ratio = (ratio * 0xfff2e50f5f656932ef12357cf3c7fdcc) >> 128
    if abs_tick & 0x8 != 0: ratio = (ratio * 0xffe5caca7e10e4e61c3624eaa0941cd0) >> 128
    if abs_tick & 0x10 != 0: ratio = (ratio * 0xffcb9843d60f6159c9db58835c926644) >> 128
    if abs_tick & 0x20 != 0: ratio = (ratio * 0xff973b41fa98c081472e6896dfb254c0) >> 128
    if abs_tick & 0x40 != 0: ratio = (ratio * 0xff2ea16466c96a3843ec78b326b52861) >> 128
    if abs_tick & 0x80 != 0: ratio = (ratio * 0xfe5dee046a99a2a811c461f1969c3053) >> 128
    if abs_tick & 0x100 != 0: ratio = (ratio * 0xfcbe86c7900a88aedcffc83b479aa3a4) >> 128
    if abs_tick & 0x200 != 0: ratio = (ratio * 0xf987a7253ac413176f2b074cf7815e54) >> 128
    if abs_tick & 0x400 != 0: ratio = (ratio * 0xf3392b0822b70005940c7a398e4b70f3) >> 128
    if abs_tick & 0x800 != 0: ratio = (ratio * 0xe7159475a2c29b7443b29c7fa6e889d9) >> 128
    if abs_tick & 0x1000 != 0: ratio = (ratio * 0xd097f3bdfd2022b8845ad8f792aa5825) >> 128
    if abs_tick & 0x2000 != 0: ratio = (ratio * 0xa9f746462d870fdf8a65dc1f90e061e5) >> 128
    if abs_tick & 0x4000 != 0: ratio = (ratio * 0x70d869a156d2a1b890bb3df62baf32f7) >> 128
    if abs_tick & 0x8000 != 0: ratio = (ratio * 0x31be135f97d08fd981231505542fcfa6) >> 128
    if abs_tick & 0x10000 != 0: ratio = (ratio * 0x9aa508b5b7a84e1c677de54f3e99bc9) >> 128
    if abs_tick & 0x20000 != 0: ratio = (ratio * 0x5d6af8dedb81196699c329225ee604) >> 128
    if abs_tick & 0x40000 != 0: ratio = (ratio * 0x2216e584f5fa1ea926041bedfe98) >> 128
    if abs_tick & 0x80000 != 0: ratio = (ratio * 0x48a170391f7dc42444e8fa2) >> 128
    if tick > 0:
        ratio = MAX_U256 // ratio
    return (ratio >> 32) + (0 if ratio % (1 << 32) == 0 else 1)


def get_tick_at_sqrt_ratio(sqrt_price_x96):
    require(MIN_SQRT_RATIO <= sqrt_price_x96 < MAX_SQRT_RATIO, "R")
    ratio = sqrt_price_x96 << 32
    msb = ratio.bit_length() - 1
    r = ratio >> (msb - 127) if msb >= 128 else ratio << (127 - msb)
    log_2 = (msb - 128) << 64
    for bit in range(63, 49, -1):
        r = (r * r) >> 127
        f = r >> 128
        log_2 |= f << bit
        r >>= f
    log_sqrt10001 = log_2 * 255738958999603826347141
    tick_low = (log_sqrt10001 - 3402992956809132418596140100660247210) >> 128
    tick_hi = (log_sqrt10001 + 291339464771989622907027621153398088495) >> 128
    if tick_low == tick_hi:
        return tick_low
    return tick_hi if get_sqrt_ratio_at_tick(tick_hi) <= sqrt_price_x96 else tick_low


def get_amount0_delta(sqrt_ratio_a, sqrt_ratio_b, liquidity, round_up):
    if sqrt_ratio_a > sqrt_ratio_b:
        sqrt_ratio_a, sqrt_ratio_b = sqrt_ratio_b, sqrt_ratio_a
    numerator1 = liquidity << 96
    numerator2 = sqrt_ratio_b - sqrt_ratio_a
    require(sqrt_ratio_a > 0, "Custom: sqrt_ratio_ax96 > U160::ZERO")
    if round_up:
        return div_rounding_up(mul_div_rounding_up(numerator1, numerator2, sqrt_ratio_b), sqrt_ratio_a)
    return mul_div(numerator1, numerator2, sqrt_ratio_b) // sqrt_ratio_a


def get_amount1_delta(sqrt_ratio_a, sqrt_ratio_b, liquidity, round_up):
    if sqrt_ratio_a > sqrt_ratio_b:
        sqrt_ratio_a, sqrt_ratio_b = sqrt_ratio_b, sqrt_ratio_a
    if round_up:
        return mul_div_rounding_up(liquidity, sqrt_ratio_b - sqrt_ratio_a, Q96)
    return mul_div(liquidity, sqrt_ratio_b - sqrt_ratio_a, Q96)


def get_next_sqrt_price_from_amount0_rounding_up(sqrt_p, liquidity, amount, add):
    if amount == 0:
        return sqrt_p
    numerator1 = liquidity << 96
    product = (amount * sqrt_p) & MAX_U256
    if add:
        if product // amount == sqrt_p:
            denominator = (numerator1 + product) & MAX_U256
            if denominator >= numerator1:
                return mul_div_rounding_up(numerator1, sqrt_p, denominator)
        total = numerator1 // sqrt_p + amount
        require(total <= MAX_U256, "Overflow")
        return div_rounding_up(numerator1, total)
    require(product // amount == sqrt_p and numerator1 > product,
            "Custom: product / amount == sqrt_px96 && numerator1 > product")
    result = mul_div_rounding_up(numerator1, sqrt_p, numerator1 - product)
    require(result <= MAX_U160, "Uint160 conversion")
    return result


def get_next_sqrt_price_from_amount1_rounding_down(sqrt_p, liquidity, amount, add):
    if add:
        result = sqrt_p + mul_div(amount, Q96, liquidity)
        require(result <= MAX_U160, "Overflow")
        return result
    quotient = mul_div_rounding_up(amount, Q96, liquidity)
    require(sqrt_p > quotient, "Custom: sqrt_px96 > quotient")
    return sqrt_p - quotient


def get_next_sqrt_price_from_input(sqrt_p, liquidity, amount_in, zero_for_one):
    require(sqrt_p > 0, "Custom: sqrt_px96 > Uint::ZERO")
    require(liquidity > 0, "Custom: liquidity > Uint::ZERO")
    if zero_for_one:
        return get_next_sqrt_price_from_amount0_rounding_up(sqrt_p, liquidity, amount_in, True)
    return get_next_sqrt_price_from_amount1_rounding_down(sqrt_p, liquidity, amount_in, True)


def get_next_sqrt_price_from_output(sqrt_p, liquidity, amount_out, zero_for_one):
    require(sqrt_p > 0, "Custom: sqrt_px96 > Uint::ZERO")
    require(liquidity > 0, "Custom: liquidity > Uint::ZERO")
    if zero_for_one:
        return get_next_sqrt_price_from_amount1_rounding_down(sqrt_p, liquidity, amount_out, False)
    return get_next_sqrt_price_from_amount0_rounding_up(sqrt_p, liquidity, amount_out, False)


def compute_swap_step(sqrt_ratio_current, sqrt_ratio_target, liquidity, amount_remaining, fee_pips):
    zero_for_one = sqrt_ratio_current >= sqrt_ratio_target
    exact_in = amount_remaining >= 0
    amount_in = amount_out = 0
    if exact_in:
        amount_remaining_less_fee = mul_div(amount_remaining, 1000000 - fee_pips, 1000000)
        amount_in = (get_amount0_delta(sqrt_ratio_target, sqrt_ratio_current, liquidity, True) if zero_for_one
                     else get_amount1_delta(sqrt_ratio_current, sqrt_ratio_target, liquidity, True))
        if amount_remaining_less_fee >= amount_in:
            sqrt_ratio_next = sqrt_ratio_target
        else:
            sqrt_ratio_next = get_next_sqrt_price_from_input(sqrt_ratio_current, liquidity,
                                                             amount_remaining_less_fee, zero_for_one)
    else:
        amount_out = (get_amount1_delta(sqrt_ratio_target, sqrt_ratio_current, liquidity, False) if zero_for_one
                      else get_amount0_delta(sqrt_ratio_current, sqrt_ratio_target, liquidity, False))
        if -amount_remaining >= amount_out:
            sqrt_ratio_next = sqrt_ratio_target
        else:
            sqrt_ratio_next = get_next_sqrt_price_from_output(sqrt_ratio_current, liquidity,
                                                              -amount_remaining, zero_for_one)
    max_reached = sqrt_ratio_target == sqrt_ratio_next
    if zero_for_one:
        if not (max_reached and exact_in):
            amount_in = get_amount0_delta(sqrt_ratio_next, sqrt_ratio_current, liquidity, True)
        if not (max_reached and not exact_in):
            amount_out = get_amount1_delta(sqrt_ratio_next, sqrt_ratio_current, liquidity, False)
    else:
        if not (max_reached and exact_in):
            amount_in = get_amount1_delta(sqrt_ratio_current, sqrt_ratio_next, liquidity, True)
        if not (max_reached and not exact_in):
            amount_out = get_amount0_delta(sqrt_ratio_current, sqrt_ratio_next, liquidity, False)
    if not exact_in and amount_out > -amount_remaining:
        amount_out = -amount_remaining
    if exact_in and sqrt_ratio_next != sqrt_ratio_target:
        fee_amount = amount_remaining - amount_in
    else:
        fee_amount = mul_div_rounding_up(amount_in, fee_pips, 1000000 - fee_pips)
    return sqrt_ratio_next, amount_in, amount_out, fee_amount


# ---- the comparison ---------------------------------------------------------------------------

# name of the dump, benchmark name, the transcribed function, number of inputs on a dumped line
FUNCTIONS = [
    ("compute_swap_step", "BM_ComputeSwapStep", compute_swap_step, 5),
    ("sqrt_ratio_at_tick", "BM_GetSqrtRatioAtTick", get_sqrt_ratio_at_tick, 1),
    ("tick_at_sqrt_ratio", "BM_GetTickAtSqrtRatio", get_tick_at_sqrt_ratio, 1),
    ("mul_div_wide", "BM_MulDiv/wide_product:1", mul_div, 3),
]


def outcome(f, args):
    try:
        r = f(*args)
    except (Revert, ZeroDivisionError) as e:
        return "revert " + str(e)
    return " ".join(str(x) for x in r) if isinstance(r, tuple) else str(r)


def check_against_vectors():
    """The transcription must give the contract's results, or it times something else."""
    fixtures = os.path.join(ROOT, "tests", "fixtures", "uniswap_v3")

    def cases(name, function):
        with open(os.path.join(fixtures, name)) as f:
            return json.load(f)["functions"][function]

    def expect(case, keys):
        if "revert" in case:
            return "revert " + (case["revert"] or case.get("cause", ""))
        return " ".join(case["out"][k] for k in keys)

    checks = [
        ("swap_math.json", "computeSwapStep",
         ["sqrtRatioNextX96", "amountIn", "amountOut", "feeAmount"], compute_swap_step,
         lambda i: (int(i["sqrtRatioCurrentX96"]), int(i["sqrtRatioTargetX96"]), int(i["liquidity"]),
                    int(i["amountRemaining"]), int(i["feePips"]))),
        ("tick_math.json", "getSqrtRatioAtTick", ["sqrtPriceX96"], get_sqrt_ratio_at_tick,
         lambda i: (int(i["tick"]),)),
        ("tick_math.json", "getTickAtSqrtRatio", ["tick"], get_tick_at_sqrt_ratio,
         lambda i: (int(i["sqrtPriceX96"]),)),
        ("full_math.json", "mulDiv", ["result"], mul_div,
         lambda i: (int(i["a"]), int(i["b"]), int(i["denominator"]))),
    ]
    for name, function, keys, f, args in checks:
        for case in cases(name, function):
            got, want = outcome(f, args(case["in"])), expect(case, keys)
            # The fee of exactly 100 % divides by zero in Python's own operator.
            if got != want and not (want == "revert DivisionByZero" and got.startswith("revert")):
                sys.exit("transcription differs from the contract on %s %s: %s, expected %s"
                         % (function, case["in"], got, want))


def run_ours(binary, dump_dir):
    pattern = "^(" + "|".join(b for _, b, _, _ in FUNCTIONS) + ")$"
    env = dict(os.environ, ORV_UNIV3_BENCH_DUMP=dump_dir)
    out = subprocess.run([binary, "--benchmark_filter=" + pattern, "--benchmark_format=json",
                          "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                         env=env, check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            assert b["time_unit"] == "ns"
            times[b["run_name"]] = b["real_time"]
    return times


def time_python(f, inputs):
    best = float("inf")
    for _ in range(5):
        t = time.perf_counter()
        for args in inputs:
            f(*args)
        best = min(best, time.perf_counter() - t)
    return best / len(inputs) * 1e9


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bench", "bench_uniswap_v3")
    check_against_vectors()
    with tempfile.TemporaryDirectory() as dump_dir:
        ours = run_ours(binary, dump_dir)
        print("%-22s %10s %12s %8s" % ("10,000 inputs", "ours (ns)", "Python (ns)", "ratio"))
        for dump_name, bench_name, f, n_in in FUNCTIONS:
            with open(os.path.join(dump_dir, dump_name + ".txt")) as fh:
                rows = [[int(x) for x in line.split()] for line in fh]
            inputs = [tuple(r[:n_in]) for r in rows]
            for r in rows:
                got = outcome(f, r[:n_in])
                want = " ".join(str(x) for x in r[n_in:])
                if got != want:
                    sys.exit("%s differs on %s: ours %s, Python %s" % (dump_name, r[:n_in], want, got))
            py = time_python(f, inputs)
            print("%-22s %10.1f %12.1f %7.1fx" % (dump_name, ours[bench_name], py, py / ours[bench_name]))


if __name__ == "__main__":
    main()
