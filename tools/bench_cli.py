#!/usr/bin/env python3
"""Benchmark of the whole volprofile command on a generated trades file.

Generates FILE with tools/gen_sample.py when it does not exist (10 million
trades by default, about 380 MB; not committed), then runs the command
--reps times in each configuration with --stats and reports medians: the wall
and CPU times, ticks per second of CPU time, and the shares of reading, parsing
and the library (from --stats). `wc -l` on the same file, run in every round,
is the baseline: the cost of just reading the bytes and finding the line ends.

    tools/bench_cli.py --program build/release/tools/volprofile --file /tmp/ticks10m.csv

With --by-bins 1000,100000 it measures instead how the throughput depends on
the number of bins: for each count N it writes (once) a file of --ticks trades
on N prices of a 0.01 grid, each price drawn independently from a bell curve
(a normal distribution of standard deviation N/6, cut to the N prices), the
shape of a day's profile, and reports the medians of --reps runs of the
command on each.

    tools/bench_cli.py --program build/release/tools/volprofile --file /tmp/bins --by-bins 1000,100000
"""
import argparse
import os
import re
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
STATS = re.compile(r"read ([\d.]+) s, parse ([\d.]+) s, library ([\d.]+) s, output ([\d.]+) s")
BINS = re.compile(r"(\d+) ticks, [\d.]+ MB, (\d+) bins")


def timed(cmd):
    """Wall time, CPU time (user + system) and standard error of one run."""
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    wall = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    return wall, cpu, p.stderr.decode()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--file", required=True)
    ap.add_argument("--ticks", type=int, default=10_000_000)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--by-bins", help="comma-separated bin counts; FILE is then a prefix for the generated files")
    args = ap.parse_args()
    if args.by_bins:
        return by_bins(args, [int(n) for n in args.by_bins.split(",")])

    if not os.path.exists(args.file):
        print("generating %s (%d trades)..." % (args.file, args.ticks), file=sys.stderr)
        with open(args.file, "w") as f:
            subprocess.run([sys.executable, os.path.join(HERE, "gen_sample.py"), "--seed", "1",
                            "--trades", str(args.ticks)], stdout=f, check=True)

    # The per-tick path, whose --stats phases the table shows;
    # tools/bench_peers.py measures the batch path.
    base = [args.program, "--per-tick", "--stats", "--price-scale", "100", "--price-col", "price", "--volume-col", "size",
            "--format", "csv"]
    configs = [
        ("range mode, side column", base + ["--side-col", "side", args.file]),
        ("bucket mode, side column", base + ["--side-col", "side", "--mode", "bucket", args.file]),
        ("range mode, no side column", base + [args.file]),
    ]
    # Rounds run every configuration once, so that a change in the machine's
    # load falls on all of them alike.
    runs = {name: [] for name, _ in configs}
    wc = []
    for _ in range(args.reps):
        wc.append(timed(["wc", "-l", args.file]))
        for name, cmd in configs:
            runs[name].append(timed(cmd))
    wc_cpu = statistics.median(r[1] for r in wc)

    print("| configuration | bins | wall | CPU | ticks/s (CPU) | read | parse | library | CPU / `wc -l` |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, _ in configs:
        phases, ticks, bins = [], 0, 0
        for _, _, err in runs[name]:
            b = BINS.search(err)
            ticks, bins = int(b.group(1)), int(b.group(2))
            phases.append([float(x) for x in STATS.search(err).groups()])
        wall = statistics.median(r[0] for r in runs[name])
        cpu = statistics.median(r[1] for r in runs[name])
        med = [statistics.median(p[i] for p in phases) for i in range(4)]
        total = sum(med)
        print("| %s | %d | %.2f s | %.2f s | %.2f M | %.0f%% | %.0f%% | %.0f%% | %.0f |" % (
            name, bins, wall, cpu, ticks / cpu / 1e6, 100 * med[0] / total, 100 * med[1] / total,
            100 * med[2] / total, cpu / wc_cpu))
    print("\nMedians of %d rounds; `wc -l` baseline: %.3f s CPU" % (args.reps, wc_cpu))


def by_bins(args, counts):
    """Ticks per second of the command by the number of bins of the profile."""
    import random
    files = {}
    for n in counts:
        path = "%s_%dbins_%d_bell.csv" % (args.file, n, args.ticks)
        if not os.path.exists(path):
            print("generating %s..." % path, file=sys.stderr)
            rng = random.Random(n)
            with open(path, "w") as f:
                f.write("price,size\n")
                for _ in range(args.ticks):
                    k = -1
                    while not 0 <= k < n:
                        k = int(rng.gauss(n / 2, n / 6))
                    k += 10000
                    f.write("%d.%02d,%d\n" % (k // 100, k % 100, 1 + int(rng.random() * 9)))
        files[n] = path
    cmd = [args.program, "--per-tick", "--stats", "--price-scale", "100", "--format", "csv"]
    runs = {n: [] for n in counts}
    for _ in range(args.reps):
        for n in counts:
            runs[n].append(timed(cmd + [files[n]]))
    print("| bins | ticks | wall | CPU | ticks/s (CPU) | parse | library |")
    print("|---|---|---|---|---|---|---|")
    for n in counts:
        phases, ticks, bins = [], 0, 0
        for _, _, err in runs[n]:
            b = BINS.search(err)
            ticks, bins = int(b.group(1)), int(b.group(2))
            phases.append([float(x) for x in STATS.search(err).groups()])
        wall = statistics.median(r[0] for r in runs[n])
        cpu = statistics.median(r[1] for r in runs[n])
        med = [statistics.median(p[i] for p in phases) for i in range(4)]
        total = sum(med)
        print("| %d | %.1f M | %.2f s | %.2f s | %.2f M | %.0f%% | %.0f%% |" % (
            bins, ticks / 1e6, wall, cpu, ticks / cpu / 1e6, 100 * med[1] / total, 100 * med[2] / total))
    print("\nMedians of %d rounds" % args.reps)


if __name__ == "__main__":
    main()
