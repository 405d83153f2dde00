#!/usr/bin/env python3
"""One benchmark binary of this tree and of another commit, run alternately, side by side.

A change can make a benchmark slower only beside something else: a replay's calls cost the
simulation's thread more once another thread works at the same time (one core less loaded, one
shared allocator arena), and the benchmark's own reference, timed in the same process, does not
show it. This script builds the binary twice, from this tree and from the commit given, and runs
the two in turn, pinned to the same cores, so that what the machine's other work costs them falls
on both alike:

  .venv/bin/python bench/compare_builds.py --against 983d89b [--binary bench_uniswap_v3] \\
      [--filter BM_ReplayThroughGeneratorAndEngine] [--rounds 9] [--cpus 0,1] \\
      [--repetitions 5] [--min-time 0.2] [--own-bench] [--keep]

The commit is checked out in a worktree of its own (build/compare/<commit>), and this tree's bench/
folder is copied over its own, so that both binaries run the same benchmark code against each
commit's libraries (--own-bench: the commit's own benchmark code, for a commit whose libraries the
present code no longer builds against). Both are built as `make bench` builds them (build/bench of
each tree, Release), the one binary only. The worktree is removed after the run unless --keep is
given (kept, a second run against the same commit builds only what changed).

Each round runs both binaries once, the order alternating, each benchmark --repetitions times of at
least --min-time seconds; a round's figure is the median of its repetitions. For each benchmark the
script prints, for each build, the median over the rounds of the calling thread's CPU time (the
"CPU" column of Google Benchmark: the thread that runs the benchmark's loop, not the workers it
waits on) and of the wall time, then the ratios of the commit's figure to this tree's in each round
(above 1: this tree is faster): their median, their range and in how many rounds this tree was the
faster. Rates (items per second) follow the CPU time.
"""
import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]


def run(cmd, cwd=None, quiet=False):
    out = subprocess.run(cmd, cwd=cwd, text=True, capture_output=quiet)
    if out.returncode != 0:
        if quiet:
            sys.stderr.write(out.stdout[-4000:] + out.stderr[-4000:])
        sys.exit(f"compare_builds: failed: {' '.join(map(str, cmd))}")
    return out


def build(tree: pathlib.Path, binary: str, jobs: str) -> pathlib.Path:
    """Configures tree/build/bench as `make bench` does and builds the one binary."""
    python = ROOT / ".venv" / "bin" / "python"
    run(["cmake", "-S", tree, "-B", tree / "build" / "bench", "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DORV_BUILD_BENCH=ON", f"-DPython3_EXECUTABLE={python if python.exists() else sys.executable}"],
        quiet=True)
    run(["cmake", "--build", tree / "build" / "bench", "-j", jobs, "--target", binary], quiet=True)
    return tree / "build" / "bench" / binary


def measure(binary: pathlib.Path, args, cpus):
    """{benchmark name: (cpu ms, wall ms)}, each the median of the repetitions."""
    cmd = ([] if not cpus else ["taskset", "-c", cpus]) + [
        str(binary), f"--benchmark_filter={args.filter}", "--benchmark_format=json",
        f"--benchmark_min_time={args.min_time}", f"--benchmark_repetitions={args.repetitions}",
        "--benchmark_report_aggregates_only=false"]
    out = run(cmd, quiet=True)
    runs = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        runs.setdefault(b["run_name"], []).append((b["cpu_time"] * scale, b["real_time"] * scale))
    return {name: (statistics.median(c for c, _ in rs), statistics.median(w for _, w in rs))
            for name, rs in runs.items()}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--against", required=True, help="the commit to compare with")
    ap.add_argument("--binary", default="bench_uniswap_v3")
    ap.add_argument("--filter", default="BM_ReplayThroughGeneratorAndEngine")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--cpus", default="", help="taskset's core list for both binaries, e.g. 0,1")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--jobs", default=str(len(os.sched_getaffinity(0))), help="build jobs (default: the cores allowed)")
    ap.add_argument("--own-bench", action="store_true", help="build the commit's own benchmark code")
    ap.add_argument("--keep", action="store_true", help="keep the commit's worktree and build")
    args = ap.parse_args()

    commit = run(["git", "-C", ROOT, "rev-parse", "--short", args.against], quiet=True).stdout.strip()
    other = ROOT / "build" / "compare" / commit
    if not other.exists():
        run(["git", "-C", ROOT, "worktree", "add", "--detach", other, commit], quiet=True)
    try:
        if not args.own_bench:
            shutil.rmtree(other / "bench")
            shutil.copytree(ROOT / "bench", other / "bench")
        print(f"building {args.binary} of this tree and of {commit} ...", flush=True)
        binaries = [("this tree", build(ROOT, args.binary, args.jobs)), (commit, build(other, args.binary, args.jobs))]
        figures = {label: [] for label, _ in binaries}
        for r in range(args.rounds):
            for label, binary in binaries if r % 2 == 0 else binaries[::-1]:
                figures[label].append(measure(binary, args, args.cpus))
            print(f"round {r + 1}/{args.rounds}: " + "; ".join(
                f"{label} " + ", ".join(f"{cpu:.2f}" for cpu, _ in figures[label][-1].values()) + " ms CPU"
                for label, _ in binaries), flush=True)
    finally:
        if not args.keep:
            run(["git", "-C", ROOT, "worktree", "remove", "--force", other], quiet=True)

    mine, theirs = figures["this tree"], figures[commit]
    print()
    for name in mine[0]:
        rows = [(m[name], t[name]) for m, t in zip(mine, theirs) if name in m and name in t]
        print(f"{name}  ({len(rows)} rounds; CPU: the calling thread's)")
        for label, k in (("this tree", 0), (commit, 1)):
            print(f"  {label:<12} CPU {statistics.median(r[k][0] for r in rows):9.3f} ms"
                  f"   wall {statistics.median(r[k][1] for r in rows):9.3f} ms")
        for what, i in (("CPU", 0), ("wall", 1)):
            ratios = [t[i] / m[i] for m, t in rows]
            print(f"  {commit} / this tree, {what}: {statistics.median(ratios):.3f}"
                  f" ({min(ratios):.3f} .. {max(ratios):.3f}), this tree faster in"
                  f" {sum(x > 1 for x in ratios)} of {len(ratios)} rounds")


if __name__ == "__main__":
    main()
