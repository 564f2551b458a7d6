#!/usr/bin/env python3
"""The command against the query a user would write instead: DuckDB (its node
binding, tools/bench_duckdb.cjs, on all cores and on one thread) and pandas,
on one generated headerless aggregated-trades file (2-decimal prices on a
random walk, quantities with up to 5 decimals, millisecond times over 2 days),
plain, gzip- and zstd-compressed (made once next to FILE; not committed).

Rounds run every job of every tool once, in turn, so that the load of the
machine falls on all alike; the table has the medians of wall time, CPU time
(user + system of the process) and peak RSS, and a check that every tool gives
the same volume per row (rounded to 1e-5).

    npm install --prefix /tmp/duck @duckdb/node-api
    tools/bench_peers.py --program build/release/tools/volprofile --file /tmp/agg20m.csv \\
        --node-modules /tmp/duck/node_modules --reps 5
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NAMES = "agg_trade_id,price,quantity,first_trade_id,last_trade_id,transact_time,is_buyer_maker"


def generate(path, n, seed=22):
    rng = random.Random(seed)
    p, t = 3_000_000, 1_718_064_000_000
    with open(path, "w") as f:
        buf = []
        for i in range(n):
            p = max(100, p + int(round(rng.gauss(0, 14))))
            t += int(rng.expovariate(1 / 8.64))
            q = "%.5f" % (rng.randint(1, 2_000_000) / 100_000)
            q = q.rstrip("0").rstrip(".") if rng.random() < 0.3 else q
            buf.append("%d,%d.%02d,%s,%d,%d,%d,%s\n" % (i, p // 100, p % 100, q, 3 * i, 3 * i + 2, t,
                                                       "true" if rng.random() < 0.5 else "false"))
            if len(buf) == 100_000:
                f.write("".join(buf))
                buf = []
        f.write("".join(buf))


def measure(cmd, env=None, stdout=subprocess.PIPE):
    """Wall, CPU (user + system) and peak RSS (MB) of one process, and its
    output. GNU time reports the RSS of the program alone (a child forked
    from this interpreter would count the interpreter's pages too)."""
    fd, path = tempfile.mkstemp()
    os.close(fd)
    try:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-o", path, "-f", "%U %S %M"] + cmd, env=env,
                           stdout=stdout if stdout == subprocess.PIPE else subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        wall = time.perf_counter() - t0
        if p.returncode != 0:
            raise RuntimeError("%s failed: %s" % (cmd, p.stderr.decode()[-300:]))
        with open(path) as f:
            user, system, rss = f.read().split()[-3:]
    finally:
        os.unlink(path)
    return wall, float(user) + float(system), int(rss) / 1024, (p.stdout or b"").decode()


PANDAS = r"""
import sys, numpy as np, pandas as pd
job, path = sys.argv[1], sys.argv[2]
names = "%s".split(",")
df = pd.read_csv(path, header=None, names=names, usecols=["price", "quantity", "transact_time", "is_buyer_maker"])
if job == "rows":
    s = df.groupby(np.floor(df.price)).quantity.sum()
    for k, v in s.items(): print("%%d,%%.5f" %% (k, v))
elif job == "prices":
    g = df.groupby(["price", "is_buyer_maker"]).quantity.sum().unstack(fill_value=0)
    for k, row in g.iterrows(): print("%%.2f,%%.5f,%%.5f" %% (k, row.get(False, 0), row.get(True, 0)))
else:
    s = df.groupby([df.transact_time // 86400000, np.floor(df.price)]).quantity.sum()
    for (d, k), v in s.items(): print("%%d,%%d,%%.5f" %% (d, k, v))
""" % NAMES


def volumes(tool, job, out):
    """{row: volume rounded to 1e-5} from each tool's output."""
    rows = {}
    for line in out.splitlines():
        if not line or line.startswith("#") or line.startswith("price") or line.startswith("period"):
            continue
        f = line.split(",")
        if tool == "volprofile":
            if job == "days":
                key, vol = (f[0][:10], "%d" % float(f[1])), float(f[4])
            elif job == "prices":
                key, vol = "%.2f" % float(f[0]), float(f[3])
            else:
                key, vol = "%d" % float(f[0]), float(f[3])
        elif job == "days":
            key, vol = (time.strftime("%Y-%m-%d", time.gmtime(int(f[0]) * 86400)), "%d" % float(f[1])), float(f[2])
        elif job == "prices":
            key = "%.2f" % float(f[0])
            vol = sum(float(x) for x in f[1:3] if x not in ("null", ""))
        else:
            key, vol = "%d" % float(f[0]), float(f[1])
        rows[key] = round(vol, 5)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--file", required=True)
    ap.add_argument("--ticks", type=int, default=20_000_000)
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--node-modules", required=True)
    ap.add_argument("--no-pandas", action="store_true")
    args = ap.parse_args()
    if not os.path.exists(args.file):
        print("generating %s..." % args.file, file=sys.stderr)
        generate(args.file, args.ticks)
    for ext, cmd in ((".gz", ["gzip", "-6", "-c"]), (".zst", ["zstd", "-3", "-q", "-c"])):
        if not os.path.exists(args.file + ext):
            with open(args.file + ext, "wb") as f:
                subprocess.run(cmd + [args.file], stdout=f, check=True)
    vp = [args.program, "--columns", NAMES, "--format", "csv"]
    env = dict(os.environ, NODE_PATH=args.node_modules)
    duck = ["node", os.path.join(HERE, "bench_duckdb.cjs")]
    py = ["/usr/bin/python3", "-c", PANDAS]
    jobs = {
        "rows of 1.00 + POC + value area": ("rows", vp + ["--row-size", "1", args.file], args.file),
        "every price, buy/sell split": ("prices", vp + [args.file], args.file),
        "rows of 1.00 per UTC day": ("days", vp + ["--row-size", "1", "--split", "day", args.file], args.file),
        "rows of 1.00, gzip input": ("rows", vp + ["--row-size", "1", args.file + ".gz"], args.file + ".gz"),
        "rows of 1.00, zstd input": ("rows", vp + ["--row-size", "1", args.file + ".zst"], args.file + ".zst"),
    }
    tools = ["volprofile", "volprofile --threads 1", "DuckDB", "DuckDB 1 thread"] + ([] if args.no_pandas else ["pandas"])
    runs = {(j, t): [] for j in jobs for t in tools}
    base = {"gzip -dc": [], "zstd -dc": []}
    outs = {}
    for rep in range(args.reps):
        for name, (job, cmd, path) in jobs.items():
            for tool in tools:
                if tool == "pandas" and not path.endswith(".csv"):
                    continue
                c = {"volprofile": cmd, "volprofile --threads 1": cmd[:1] + ["--threads", "1"] + cmd[1:],
                     "DuckDB": duck + [job, path, str(os.cpu_count())], "DuckDB 1 thread": duck + [job, path, "1"],
                     "pandas": py + [job, path]}[tool]
                wall, cpu, rss, out = measure(c, env)
                runs[(name, tool)].append((wall, cpu, rss))
                if rep == 0:
                    outs[(name, tool)] = volumes(tool.split()[0], job, out)
        base["gzip -dc"].append(measure(["gzip", "-dc", args.file + ".gz"], stdout=None)[:3])
        base["zstd -dc"].append(measure(["zstd", "-dc", "-q", args.file + ".zst"], stdout=None)[:3])
        print("round %d done" % (rep + 1), file=sys.stderr)
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    print("| job | tool | wall | CPU | peak RSS | same volumes per row |")
    print("|---|---|---|---|---|---|")
    for name in jobs:
        ref = outs[(name, "volprofile")]
        for tool in tools:
            if not runs[(name, tool)]:
                continue
            same = outs[(name, tool)] == ref
            print("| %s | %s | %.2f s | %.2f s | %.0f MB | %s |" % (
                name, tool, med(runs[(name, tool)], 0), med(runs[(name, tool)], 1), med(runs[(name, tool)], 2),
                "yes (%d rows)" % len(ref) if same else "NO"))
    for name, xs in base.items():
        print("| %s > /dev/null | | %.2f s | %.2f s | %.0f MB | |" % (name, med(xs, 0), med(xs, 1), med(xs, 2)))
    print("\nMedians of %d rounds; load average at the end %.1f" % (args.reps, os.getloadavg()[0]))


if __name__ == "__main__":
    main()
