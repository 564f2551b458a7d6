#!/usr/bin/env python3
"""--developing on the batch path against --per-tick, on the generated file
of tools/bench_peers.py (made there when missing): each configuration on all
cores, on one thread and with --per-tick, in interleaved rounds; medians of
wall time, CPU time and peak RSS, and a check that the batch path's rows are
the same on every thread count.

    tools/bench_developing.py --program build/release/tools/volprofile --file /tmp/agg20m.csv --reps 5
"""
import argparse
import os
import statistics
import sys

import bench_peers

JOBS = {
    "--split day --developing 5min --row-size 1": ["--split", "day", "--developing", "5min", "--row-size", "1"],
    "--developing 5min --row-size 1 (no split)": ["--developing", "5min", "--row-size", "1"],
    "--split day --developing 5min (every price)": ["--split", "day", "--developing", "5min"],
}
MODES = {"batch, all cores": [], "batch, --threads 1": ["--threads", "1"], "--per-tick": ["--per-tick"]}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--file", required=True)
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    if not os.path.exists(args.file):
        print("generating %s..." % args.file, file=sys.stderr)
        bench_peers.generate(args.file, 20_000_000)
    base = [args.program, "--columns", bench_peers.NAMES]
    runs = {(j, m): [] for j in JOBS for m in MODES}
    outs = {}
    for rep in range(args.reps):
        for job, options in JOBS.items():
            for mode, extra in MODES.items():
                wall, cpu, rss, out = bench_peers.measure(base + extra + options + [args.file])
                runs[(job, mode)].append((wall, cpu, rss))
                if rep == 0:
                    outs[(job, mode)] = out
        print("round %d done" % (rep + 1), file=sys.stderr)
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    print("| job | path | wall | CPU | peak RSS | rows |")
    print("|---|---|---|---|---|---|")
    for job in JOBS:
        same = outs[(job, "batch, all cores")] == outs[(job, "batch, --threads 1")]
        for mode in MODES:
            xs = runs[(job, mode)]
            rows = len(outs[(job, mode)].splitlines()) - 1
            note = "" if mode != "batch, --threads 1" else (" (same as all cores)" if same else " (DIFFERENT)")
            print("| %s | %s | %.2f s | %.2f s | %.0f MB | %d%s |" % (job, mode, med(xs, 0), med(xs, 1),
                                                                     med(xs, 2), rows, note))
    print("\nMedians of %d rounds; load average at the end %.1f" % (args.reps, os.getloadavg()[0]))


if __name__ == "__main__":
    main()
