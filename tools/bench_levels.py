#!/usr/bin/env python3
"""Benchmark of --levels over a year of days: what following every period's
point of control and value-area edges to their first later touch costs the
whole volprofile command, against the same file summarised per period on the
per-tick path (the path --levels takes), and the search itself (--stats
prints it) against a scan of all later trades per level (NumPy, vectorised
over the trades) that finds the same touches.

Generates FILE with tools/gen_sample.py when it does not exist (--days
weekdays of about --trades trades from 2024-01-02, times at -05:00, so New
York's clock changes fall inside), then runs each configuration once per round,
--reps rounds, and reports medians and ratios.

    tools/bench_levels.py --program build/release/tools/volprofile --file /tmp/year.csv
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
COMMON = ["--price-scale", "100", "--tz", "America/New_York", "--split", "day"]


def timed(cmd):
    """Wall time, CPU time (user + system), standard output and error of one run."""
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    p = subprocess.run(cmd, capture_output=True, text=True, check=True)
    wall = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
    return wall, cpu, p.stdout, p.stderr


def brute_force(path, levels_csv):
    """Each level's first later trade by a scan of every trade after its
    period's end; the seconds it took and whether it agrees with the command."""
    import numpy as np
    import pandas as pd
    t = pd.read_csv(path, float_precision="round_trip")
    when = pd.to_datetime(t.iloc[:, 0], utc=True).dt.tz_localize(None).to_numpy().view(np.int64)
    cents = np.rint(t.price.to_numpy() * 100).astype(np.int64)
    order = np.argsort(when, kind="stable")
    when, cents = when[order], cents[order]
    import io
    levels = pd.read_csv(io.StringIO(levels_csv), float_precision="round_trip")
    starts = pd.to_datetime(levels.period, utc=True)
    t0 = time.perf_counter()
    agree = True
    for i in range(len(levels)):
        end = (starts.iloc[i].tz_convert("America/New_York") + pd.Timedelta(days=1)).normalize().value
        low, high = round(levels.low.iloc[i] * 100), round(levels.high.iloc[i] * 100)
        first = np.searchsorted(when, end)
        hit = np.flatnonzero((cents[first:] >= low) & (cents[first:] <= high))
        got = None if hit.size == 0 else when[first + hit[0]]
        want = levels.touched_at.iloc[i]
        want = None if pd.isna(want) else pd.Timestamp(want).value
        agree = agree and got == want
    return time.perf_counter() - t0, agree


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--file", required=True)
    ap.add_argument("--days", type=int, default=252)
    ap.add_argument("--trades", type=int, default=20000)
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    if not os.path.exists(args.file):
        with open(args.file, "w") as f:
            subprocess.run([sys.executable, os.path.join(HERE, "gen_sample.py"), "--seed", "2024",
                            "--trades", str(args.trades), "--days", str(args.days), "--date", "2024-01-02",
                            "--offset=-05:00"], stdout=f, check=True)
    configs = [
        ("--per-tick --summary", ["--per-tick", "--summary", "--format", "csv"]),
        ("--levels", ["--levels", "--format", "csv"]),
        ("--levels --row-size 0.05", ["--levels", "--format", "csv", "--row-size", "0.05"]),
    ]
    runs = {name: [] for name, _ in configs}
    search = {name: [] for name, _ in configs}
    levels_csv = None
    for _ in range(args.reps):
        for name, extra in configs:
            wall, cpu, out, err = timed([args.program] + COMMON + extra + ["--stats", args.file])
            runs[name].append((wall, cpu))
            m = re.search(r"levels: (\d+) over (\d+) periods, found in ([0-9.]+) s", err)
            if m:
                search[name].append((int(m.group(1)), int(m.group(2)), float(m.group(3))))
            if name == "--levels":
                levels_csv = out
    base = statistics.median(c for _, c in runs[configs[0][0]])
    print("%-28s %10s %10s %8s" % ("configuration", "wall s", "cpu s", "ratio"))
    for name, _ in configs:
        wall = statistics.median(w for w, _ in runs[name])
        cpu = statistics.median(c for _, c in runs[name])
        print("%-28s %10.3f %10.3f %8.3f" % (name, wall, cpu, cpu / base))
    for name, found in search.items():
        if found:
            levels, periods = found[0][0], found[0][1]
            print("%s: %d levels over %d periods, search median %.6f s" %
                  (name, levels, periods, statistics.median(s for _, _, s in found)))
    seconds, agree = brute_force(args.file, levels_csv)
    print("scan of all later trades per level (NumPy): %.3f s, same touches: %s" % (seconds, agree))


if __name__ == "__main__":
    main()
