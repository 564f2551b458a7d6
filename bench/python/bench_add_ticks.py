#!/usr/bin/python3
"""Times Profile.add_ticks against the plain C++ fnAddTick loop on the same ticks.

    bench_add_ticks.py --loop BUILD/bench/python/volprofile_py_bench_loop [--ticks N] [--rounds R] [--cpu C]

The ticks are a seeded random walk of prices with random volumes split into
buy and sell. Each round times the C++ loop (cpp_loop.cpp, in a fresh
process, file reading excluded) and then add_ticks on NumPy int32/float64
arrays (a fresh Profile each time), alternating which goes first; the C++
process runs the loop twice and the second run counts, so both sides run on a
warm heap. It prints
the median of each, the median of the per-round ratios and, for context, the
cost of the same ticks from Python lists and through add_tick one call at a
time. Both sides must build the same profile, or the script fails.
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
    args = ap.parse_args()
    if not args.loop:
        ap.error("--loop is required (or set VOLPROFILE_BENCH_LOOP)")
    if args.cpu is not None:
        os.sched_setaffinity(0, {args.cpu})   # inherited by the C++ processes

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
