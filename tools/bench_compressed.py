#!/usr/bin/env python3
"""Throughput of the volprofile command on the same trades as plain text, gzip
and zstd.

Generates FILE with tools/gen_sample.py when it does not exist (2 million
trades by default, not committed), writes FILE.gz (gzip -6) and FILE.zst
(zstd -3) beside it, then runs the command --reps rounds, each round running
every input once in turn, and reports medians: wall and CPU time, ticks per
second of wall time, and each input's wall time as a ratio to the plain
file's in the same round. Also `gzip -dc` and `zstd -dc` alone, the cost of
decompressing without parsing.

    tools/bench_compressed.py --program build/release/tools/volprofile --file /tmp/ticks2m.csv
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
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--file", required=True)
    ap.add_argument("--ticks", type=int, default=2_000_000)
    ap.add_argument("--reps", type=int, default=9)
    args = ap.parse_args()

    if not os.path.exists(args.file):
        print("generating %s (%d trades)..." % (args.file, args.ticks), file=sys.stderr)
        with open(args.file, "w") as f:
            subprocess.run([sys.executable, os.path.join(HERE, "gen_sample.py"), "--seed", "1",
                            "--trades", str(args.ticks)], stdout=f, check=True)
    gz, zst = args.file + ".gz", args.file + ".zst"
    if not os.path.exists(gz):
        with open(gz, "wb") as f:
            subprocess.run(["gzip", "-6", "-c", args.file], stdout=f, check=True)
    if not os.path.exists(zst):
        subprocess.run(["zstd", "-q", "-3", "-f", args.file, "-o", zst], check=True)
    with open(args.file, "rb") as f:
        ticks = sum(1 for _ in f) - 1  # the header line

    base = [args.program, "--per-tick", "--price-scale", "100", "--format", "csv"]  # as its table in docs/cli.md
    runs = {
        "plain": base + [args.file],
        "gzip": base + [gz],
        "zstd": base + [zst],
        "gzip -dc alone": ["gzip", "-dc", gz],
        "zstd -dc alone": ["zstd", "-q", "-dc", zst],
    }
    results = {name: [] for name in runs}
    for _ in range(args.reps):
        for name, cmd in runs.items():
            results[name].append(timed(cmd))

    plain_walls = [w for w, _ in results["plain"]]
    print("%d ticks; sizes: plain %.1f MB, gzip %.1f MB, zstd %.1f MB; medians of %d rounds" %
          (ticks, os.path.getsize(args.file) / 1e6, os.path.getsize(gz) / 1e6, os.path.getsize(zst) / 1e6, args.reps))
    print("| input | wall | CPU | M ticks/s (wall) | wall / plain |")
    print("|---|---|---|---|---|")
    for name, rs in results.items():
        walls = [w for w, _ in rs]
        cpus = [c for _, c in rs]
        ratio = statistics.median(w / p for w, p in zip(walls, plain_walls))
        wall = statistics.median(walls)
        print("| %s | %.3f s | %.3f s | %.2f | %.2f |" % (name, wall, statistics.median(cpus), ticks / wall / 1e6, ratio))


if __name__ == "__main__":
    main()
