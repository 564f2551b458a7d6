#!/usr/bin/env python3
"""Benchmark of --split: what reading the time column and putting each tick
into its period cost the whole volprofile command, against the same file read
without any time option.

Generates FILE with tools/gen_sample.py when it does not exist (20 trading
days of 250 000 trades on average, times with a UTC offset; about 170 MB, not
committed), then runs every configuration once per round, --reps rounds, with
and reports medians: wall and CPU time, the number of periods and the ratio of
CPU time to the run without time options; then a least-squares line through
the --split runs' CPU times against their number of periods: the cost of
splitting at all (over reading the time column without splitting) and the
cost of each further period.

    tools/bench_split.py --program build/release/tools/volprofile --file /tmp/days20.csv
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(cmd):
    """Wall time, CPU time (user + system) and standard output of one run."""
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    return wall, cpu, p.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--file", required=True)
    ap.add_argument("--days", type=int, default=20)
    ap.add_argument("--trades", type=int, default=250_000, help="trades per day, on average")
    ap.add_argument("--reps", type=int, default=9)
    args = ap.parse_args()

    if not os.path.exists(args.file):
        print("generating %s (%d days)..." % (args.file, args.days), file=sys.stderr)
        with open(args.file, "w") as f:
            subprocess.run([sys.executable, os.path.join(HERE, "gen_sample.py"), "--seed", "1", "--days",
                            str(args.days), "--trades", str(args.trades), "--date", "2024-06-03",
                            "--offset=-04:00"], stdout=f, check=True)

    base = [args.program, "--per-tick", "--price-scale", "100", "--price-col", "price", "--volume-col", "size",
            "--side-col", "side", "--format", "csv"]
    tz = ["--tz", "America/New_York"]
    # (name, command, whether it goes into the fit of CPU time against periods)
    configs = [
        ("no time option", base, False),
        ("--time-col, no split", base + ["--time-col", "timestamp"], False),
        ("--split day", base + tz + ["--split", "day"], True),
        ("--split hour", base + tz + ["--split", "hour"], True),
        ("--split 5min", base + tz + ["--split", "5min"], True),
        ("--split 1min", base + tz + ["--split", "1min"], True),
        ("--split day --developing 5min", base + tz + ["--split", "day", "--developing", "5min"], False),
    ]
    runs = {name: [] for name, _, _ in configs}
    periods = {}
    for _ in range(args.reps):
        for name, cmd, split in configs:
            wall, cpu, out = timed(cmd + [args.file])
            runs[name].append((wall, cpu))
            if name not in periods:
                lines = out.decode().splitlines()[1:]
                periods[name] = len({line.split(",")[0] for line in lines}) if "--split" in cmd else 1

    med = {name: (statistics.median(r[0] for r in runs[name]), statistics.median(r[1] for r in runs[name]))
           for name, _, _ in configs}
    cpu0 = med[configs[0][0]][1]
    print("| configuration | periods | wall | CPU | CPU / no time option |")
    print("|---|---|---|---|---|")
    for name, _, _ in configs:
        wall, cpu = med[name]
        print("| %s | %d | %.2f s | %.2f s | %.2f |" % (name, periods[name], wall, cpu, cpu / cpu0))
    xs = [periods[name] for name, _, split in configs if split]
    ys = [med[name][1] for name, _, split in configs if split]
    mx, my = statistics.mean(xs), statistics.mean(ys)
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    fixed = my - slope * mx - med[configs[1][0]][1]
    print("\nMedians of %d rounds. Fit over the --split runs: %.3f s to split at all (over --time-col "
          "without a split), %.1f us of CPU per period" % (args.reps, fixed, slope * 1e6))


if __name__ == "__main__":
    main()
