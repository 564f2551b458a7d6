#!/usr/bin/python3
"""Times Profile.add_ticks against the plain C++ fnAddTick loop on the same ticks.

    bench_add_ticks.py --loop BUILD/bench/python/volprofile_py_bench_loop [--ticks N] [--rounds R] [--cpu C]
    bench_add_ticks.py --versus [--bins 1000,16000,124000] [--ticks N] [--rounds R] [--cpu C]

The ticks are a seeded random walk of prices with random volumes split into
buy and sell. Each round times the C++ loop (cpp_loop.cpp, in a fresh
process, file reading excluded) and then add_ticks on NumPy int32/float64
arrays (a fresh Profile each time), alternating which goes first; the C++
process runs the loop twice and the second run counts, so both sides run on a
warm heap. It prints
the median of each, the median of the per-round ratios and, for context, the
cost of the same ticks from Python lists and through add_tick one call at a
time. Both sides must build the same profile, or the script fails.

With --versus it measures instead, at each profile size in --bins, the ticks
per second of add_ticks (the default per-tick loop and aggregate=True) beside
a pandas DataFrame.groupby("price").sum() (if pandas is installed) and a
NumPy unique + bincount of the same ticks (prices, volume, a and b). The ticks
are every one of the B prices once, in random order, then --ticks ticks along
a random walk that wraps around within those B prices, with whole-number
volumes split into buy and sell; so the profile has exactly B bins, and all
four results must agree exactly (the script fails otherwise). Each round runs
the four in a rotating order; the medians and the ratios of the medians to
pandas are printed.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import volprofile


def make_ticks(n, seed, spread):
    rng = np.random.default_rng(seed)
    steps = rng.integers(-spread, spread + 1, n)
    prices = (100_000 + np.cumsum(steps)).astype(np.int32)
    volumes = rng.integers(1, 500, n).astype(np.float64)
    buy = rng.random(n) < 0.5
    return prices, volumes, np.where(buy, volumes, 0.0), np.where(buy, 0.0, volumes)


def make_sized_ticks(bins, n, seed, spread):
    """Every one of `bins` prices once, in random order, then n ticks along a
    walk wrapped within them; whole-number volumes split into buy and sell."""
    rng = np.random.default_rng(seed)
    first = rng.permutation(bins)
    walk = (first[-1] + np.cumsum(rng.integers(-spread, spread + 1, n))) % bins
    prices = (100_000 + np.concatenate([first, walk])).astype(np.int32)
    volumes = rng.integers(1, 500, len(prices)).astype(np.float64)
    buy = rng.random(len(prices)) < 0.5
    return prices, volumes, np.where(buy, volumes, 0.0), np.where(buy, 0.0, volumes)


def versus(args):
    """add_ticks, per tick and aggregated, beside pandas and NumPy."""
    try:
        import pandas as pd
    except ImportError:
        pd = None
        print("pandas is not installed: its column is left out")

    def by_numpy(prices, volumes, a, b):
        uniq, inv = np.unique(prices, return_inverse=True)
        return uniq, [np.bincount(inv, weights=c, minlength=len(uniq)) for c in (volumes, a, b)]

    def by_pandas(frame):
        return frame.groupby("price").sum()

    def by_profile(columns, aggregate):
        p = volprofile.Profile()
        p.add_ticks(*columns, aggregate=aggregate)
        return p

    print(f"{'bins':>8} {'ticks':>9} {'method':<24} {'median ms':>10} {'Mticks/s':>9} "
          f"{'vs pandas':>9}")
    for bins in args.bins:
        columns = make_sized_ticks(bins, args.ticks, args.seed, args.spread)
        frame = None if pd is None else pd.DataFrame(
            {"price": columns[0], "volume": columns[1], "a": columns[2], "b": columns[3]})
        methods = {
            "add_ticks (per tick)": lambda: by_profile(columns, False),
            "add_ticks aggregate=True": lambda: by_profile(columns, True),
            "NumPy unique+bincount": lambda: by_numpy(*columns),
        }
        if frame is not None:
            methods["pandas groupby().sum()"] = lambda: by_pandas(frame)
        results = {name: fn() for name, fn in methods.items()}   # warm-up, and the check
        uniq, sums = results["NumPy unique+bincount"]
        for name in ("add_ticks (per tick)", "add_ticks aggregate=True"):
            got = results[name].bins()
            if (len(got) != bins or got["price"].tolist() != uniq.tolist()
                    or any(got[f].tolist() != s.tolist() for f, s in zip(("volume", "a", "b"), sums))):
                sys.exit(f"{name} and NumPy disagree at {bins} bins")
        if frame is not None:
            g = results["pandas groupby().sum()"]
            if (g.index.tolist() != uniq.tolist()
                    or any(g[f].tolist() != s.tolist() for f, s in zip(("volume", "a", "b"), sums))):
                sys.exit(f"pandas and NumPy disagree at {bins} bins")
        times = {name: [] for name in methods}
        names = list(methods)
        for r in range(args.rounds):
            for name in names[r % len(names):] + names[:r % len(names)]:
                start = time.perf_counter_ns()
                methods[name]()
                times[name].append(time.perf_counter_ns() - start)
        medians = {name: statistics.median(t) for name, t in times.items()}
        n = len(columns[0])
        base = medians.get("pandas groupby().sum()")
        for name in names:
            m = medians[name]
            ratio = f"{m / base:9.2f}" if base else f"{'-':>9}"
            print(f"{bins:>8} {n:>9} {name:<24} {m / 1e6:10.2f} {n / m * 1e3:9.2f} {ratio}")
    print("all methods agree (same prices and sums)")


def write_ticks(path, columns):
    prices, volumes, a, b = columns
    with open(path, "wb") as f:
        f.write(np.int64(len(prices)).tobytes())
        for c in (prices, volumes, a, b):
            f.write(np.ascontiguousarray(c).tobytes())


def run_cpp(loop, path, bucket):
    # Two rounds in one process, the second timed: the first warms up the
    # heap, as earlier rounds have done in this Python process.
    cmd = [loop, path, "2"] + (["--bucket"] if bucket else [])
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split("\n")
    ns = int(out[1].split()[1])
    w = out[2].split()
    return ns, (int(w[1]), int(w[3]), float(w[5]))


def run_py(columns, bucket):
    p = volprofile.Profile()
    start = time.perf_counter_ns()
    taken = p.add_ticks(*columns, bucket=bucket)
    ns = time.perf_counter_ns() - start
    return ns, (taken, len(p), float(sum(p.bins()["volume"].tolist()))), p


def timed(fn, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter_ns()
        fn()
        times.append(time.perf_counter_ns() - start)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--loop", default=os.environ.get("VOLPROFILE_BENCH_LOOP"),
                    help="the volprofile_py_bench_loop executable")
    ap.add_argument("--ticks", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--spread", type=int, default=3, help="largest price step of the walk")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--bucket", action="store_true", help="bucket mode instead of range mode")
    ap.add_argument("--cpu", type=int, help="pin this process and the C++ runs to one CPU")
    ap.add_argument("--context-rounds", type=int, default=3,
                    help="rounds for the list and one-call-per-tick figures (0 to skip)")
    ap.add_argument("--versus", action="store_true",
                    help="add_ticks per tick and aggregated beside pandas and NumPy")
    ap.add_argument("--bins", default="1000,16000,124000",
                    help="profile sizes for --versus, comma-separated")
    args = ap.parse_args()
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})   # inherited by the C++ processes
    if args.versus:
        args.bins = [int(b) for b in args.bins.split(",")]
        versus(args)
        return
    if not args.loop:
        ap.error("--loop is required (or set VOLPROFILE_BENCH_LOOP)")

    columns = make_ticks(args.ticks, args.seed, args.spread)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "ticks.bin")
        write_ticks(path, columns)
        run_cpp(args.loop, path, args.bucket)                # warm-up, not counted
        run_py(columns, args.bucket)
        cpp_times, py_times, ratios = [], [], []
        for r in range(args.rounds):
            if r % 2 == 0:
                cpp_ns, cpp_result = run_cpp(args.loop, path, args.bucket)
                py_ns, py_result, profile = run_py(columns, args.bucket)
            else:
                py_ns, py_result, profile = run_py(columns, args.bucket)
                cpp_ns, cpp_result = run_cpp(args.loop, path, args.bucket)
            if cpp_result != py_result:
                sys.exit(f"the two loops built different profiles: C++ {cpp_result}, "
                         f"Python {py_result}")
            cpp_times.append(cpp_ns)
            py_times.append(py_ns)
            ratios.append(py_ns / cpp_ns)

    n = args.ticks
    cpp_med, py_med = statistics.median(cpp_times), statistics.median(py_times)
    mode = "bucket" if args.bucket else "range"
    print(f"{n} ticks, {len(profile)} bins, {mode} mode, {args.rounds} rounds; "
          f"both loops built the same profile (they agree)")
    loop_name = "fnAddTickVerT" if args.bucket else "fnAddTick"
    print(f"C++ {loop_name + ' loop':21} median {cpp_med / 1e6:9.2f} ms  {cpp_med / n:7.1f} ns/tick")
    print(f"add_ticks (NumPy arrays)  median {py_med / 1e6:9.2f} ms  {py_med / n:7.1f} ns/tick")
    ratio = statistics.median(ratios)
    print(f"add_ticks / C++: median ratio {ratio:.3f} (min {min(ratios):.3f}, max {max(ratios):.3f});"
          f" ratio of medians {py_med / cpp_med:.3f}")
    if args.context_rounds > 0:
        lists = [c.tolist() for c in columns]
        t = timed(lambda: volprofile.Profile().add_ticks(*lists, bucket=args.bucket),
                  args.context_rounds)
        print(f"add_ticks (Python lists)  median {t / 1e6:9.2f} ms  {t / n:7.1f} ns/tick  "
              f"({t / cpp_med:.2f}x C++, conversion included)")

        def per_call():
            p = volprofile.Profile()
            add = p.add_tick
            for price, v, a, b in zip(*lists):
                add(price, v, a, b, bucket=args.bucket)

        t = timed(per_call, args.context_rounds)
        print(f"add_tick per call         median {t / 1e6:9.2f} ms  {t / n:7.1f} ns/tick  "
              f"({t / cpp_med:.2f}x C++)")
    print(f"within 1.3x of C++: {'yes' if ratio <= 1.3 else 'NO'}")


if __name__ == "__main__":
    main()
