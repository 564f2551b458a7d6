#!/usr/bin/env python3
"""Peak memory of --split over many short periods: a year of one trade a
minute (525 600 trades in 2023, each the only trade of its minute), split by
the minute, so that every period is a profile of one bin.

Generates FILE when it does not exist (about 24 MB, not committed), then runs
each configuration once per round, --reps rounds, under /usr/bin/time -v
(GNU time) with standard output to /dev/null, and reports the medians of peak
RSS and wall time. With --before PROGRAM the same runs of a second build are
interleaved with those of --program, for a before/after comparison in one
session.

    tools/bench_split_year.py --program build/release/tools/volprofile --file /tmp/year1min.csv
"""
import argparse
import datetime
import os
import random
import re
import statistics
import subprocess
import sys

MINUTES = 365 * 24 * 60
START = datetime.datetime(2023, 1, 1, tzinfo=datetime.timezone.utc)


def generate(path, seed):
    """One trade a minute, at a random second of it: a random walk of the
    price in cents, whole-lot sizes, buy or sell."""
    rng = random.Random(seed)
    price = 10000
    with open(path, "w") as f:
        f.write("timestamp,price,size,side\n")
        for m in range(MINUTES):
            price = max(100, price + int(rng.random() * 5) - 2)
            t = START + datetime.timedelta(minutes=m, seconds=int(rng.random() * 60))
            size = 1 + int(rng.random() * 500)
            side = "buy" if rng.random() < 0.5 else "sell"
            f.write("%s,%d.%02d,%d,%s\n" % (t.strftime("%Y-%m-%dT%H:%M:%SZ"), price // 100, price % 100,
                                             size, side))


def measured(cmd):
    """Peak RSS in MB and wall time in seconds of one run, from GNU time."""
    p = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       check=True, text=True)
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr).group(1))
    m = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", p.stderr)
    wall = int(m.group(1) or 0) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
    return rss / 1000.0, wall


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--before", help="a second build, measured in the same rounds")
    ap.add_argument("--file", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()

    if not os.path.exists(args.file):
        print("generating %s (%d trades)..." % (args.file, MINUTES), file=sys.stderr)
        generate(args.file, args.seed)

    configs = [
        ("--split 1min --format csv", ["--split", "1min", "--format", "csv"]),
        ("--split 1min --format csv --per-tick", ["--split", "1min", "--format", "csv", "--per-tick"]),
    ]
    programs = [("after", args.program)] + ([("before", args.before)] if args.before else [])
    runs = {(who, name): [] for who, _ in programs for name, _ in configs}
    for _ in range(args.reps):
        for name, opts in configs:
            for who, program in programs:
                runs[(who, name)].append(measured([program] + opts + [args.file]))

    print("| configuration | build | peak RSS | wall |")
    print("|---|---|---|---|")
    for name, _ in configs:
        for who, _ in programs:
            r = runs[(who, name)]
            print("| %s | %s | %.0f MB | %.2f s |" % (name, who, statistics.median(x[0] for x in r),
                                                      statistics.median(x[1] for x in r)))
    print("\nMedians of %d rounds." % args.reps)


if __name__ == "__main__":
    main()
