#!/usr/bin/env python3
"""The letter profile's benchmark: `volprofile --tpo 30min --split day
--row-size 1` on the footprint benchmark's generated headerless
aggregated-trades file (20 million rows over 2 days, made by
tools/bench_footprint.py when missing) against the same run without --tpo,
on the batch path (all cores) and with --per-tick, and --tpo-fill trades.
Interleaved rounds; medians of wall and CPU time, the median of each round's
ratio to the run without --tpo, and peak RSS.

    tools/bench_tpo.py --program build/release/tools/volprofile --file /tmp/agg20m.csv --reps 11
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_footprint  # noqa: E402  (the file and its columns)


def timed(args):
    """Wall time, CPU time and peak RSS (MB) of one run, through /usr/bin/time."""
    t0 = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%U %S %M"] + args, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, check=True)
    wall = time.perf_counter() - t0
    user, system, rss = r.stderr.strip().splitlines()[-1].split()
    return wall, float(user) + float(system), int(rss) / 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--file", required=True, help="made when missing")
    ap.add_argument("--rows", type=int, default=20_000_000)
    ap.add_argument("--reps", type=int, default=11)
    a = ap.parse_args()
    if not os.path.exists(a.file):
        print("generating %s (%d rows)..." % (a.file, a.rows), file=sys.stderr)
        bench_footprint.make_file(a.file, a.rows)

    base = [a.program, "--columns", bench_footprint.COLUMNS, "--price-scale", "100", "--split", "day",
            "--row-size", "1", "--format", "csv"]
    # (name, arguments, the name of the run it is compared with)
    jobs = [
        ("--split day --row-size 1 (batch path)", base, None),
        ("the same with --tpo 30min", base + ["--tpo", "30min"], "--split day --row-size 1 (batch path)"),
        ("the same with --tpo 30min --tpo-fill trades", base + ["--tpo", "30min", "--tpo-fill", "trades"],
         "--split day --row-size 1 (batch path)"),
        ("--split day --row-size 1 --per-tick", base + ["--per-tick"], None),
        ("the same with --tpo 30min", base + ["--per-tick", "--tpo", "30min"], "--split day --row-size 1 --per-tick"),
    ]
    runs = {i: [] for i in range(len(jobs))}
    for _ in range(a.reps):
        for i, (_, args, _) in enumerate(jobs):
            runs[i].append(timed(args + [a.file]))
    index = {name: i for i, (name, _, against) in enumerate(jobs) if against is None}
    print("| run | wall | CPU | peak RSS | wall / without --tpo (median of rounds) |")
    print("|---|---|---|---|---|")
    for i, (name, _, against) in enumerate(jobs):
        wall = statistics.median(r[0] for r in runs[i])
        cpu = statistics.median(r[1] for r in runs[i])
        rss = statistics.median(r[2] for r in runs[i])
        ratio = "1.00"
        if against is not None:
            base_runs = runs[index[against]]
            ratio = "%.2f" % statistics.median(r[0] / b[0] for r, b in zip(runs[i], base_runs))
        print("| %s | %.2f s | %.2f s | %.0f MB | %s |" % (name, wall, cpu, rss, ratio))
    print("\nmedians of %d interleaved rounds; load average %.1f at the end" % (a.reps, os.getloadavg()[0]))


if __name__ == "__main__":
    main()
