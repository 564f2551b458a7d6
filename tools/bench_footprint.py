#!/usr/bin/env python3
"""The footprint's benchmark: `volprofile --footprint 5min --row-size 1` (the batch
path on all cores, and --per-tick) on a generated headerless aggregated-trades file (20 million rows by default:
prices of 2 decimals on a random walk, quantities of up to 5 decimals,
millisecond times over 2 days, is_buyer_maker sides) beside the same
footprint in DuckDB SQL (group by bar, row and side; the diagonals with a
window function) on all cores and on one thread, and volprofile.footprint on
columns already in memory. Interleaved rounds; medians of wall and CPU time
and peak RSS; a check that the command and DuckDB agree on every cell.

    tools/bench_footprint.py --program build/release/tools/volprofile --file /tmp/agg20m.csv \\
        --duckdb /tmp/duck/node_modules --reps 5

DuckDB is the npm package @duckdb/node-api (`npm install @duckdb/node-api`
in a scratch directory; it ships its native binding); --duckdb names that
node_modules directory. --module PYTHONPATH adds the module's run (the
build's python directory): its trades are read with pandas first, not timed,
then footprint is called three times and the middle time is kept.
"""
import argparse
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

COLUMNS = "agg_trade_id,price,quantity,first_trade_id,last_trade_id,transact_time,is_buyer_maker"


def make_file(path, rows, seed=1):
    """The 20M-row file: a random walk of 2-decimal prices from 60000.00 (steps
    of about 35 cents), quantities of 1 to 5 decimals, times over 2 days."""
    rng = random.Random(seed)
    start = 1718064000000  # 2024-06-11T00:00:00Z
    span = 2 * 86400 * 1000
    price = 6000000
    trade_id = 1000000
    with open(path, "w") as f:
        out = []
        for i in range(rows):
            price += int(rng.gauss(0, 35))
            n = 1 + int(rng.expovariate(0.5))
            q = int(rng.lognormvariate(9, 1.6)) + 1  # in units of 1e-5
            whole, frac = divmod(q, 100000)
            qtext = "%d.%s" % (whole, ("%05d" % frac).rstrip("0")) if frac else "%d" % whole
            t = start + i * span // rows
            out.append("%d,%d.%02d,%s,%d,%d,%d,%s\n" % (
                i + 1, price // 100, price % 100, qtext, trade_id, trade_id + n - 1, t,
                "true" if rng.random() < 0.5 else "false"))
            trade_id += n
            if len(out) == 100000:
                f.write("".join(out))
                out.clear()
        f.write("".join(out))


DUCKDB_SCRIPT = r"""
const { DuckDBInstance } = require(process.argv[2] + '/@duckdb/node-api');
(async () => {
  const db = await DuckDBInstance.create(':memory:', { threads: process.argv[3] });
  const con = await db.connect();
  const reader = await con.runAndReadAll(process.argv[4]);
  const rows = reader.getRows();
  process.stdout.write(JSON.stringify({ rows: rows.length, sample: rows.slice(0, 3).map(r => r.map(String)),
                                        sums: rows.reduce((a, r) => [a[0] + Number(r[2]), a[1] + (r[7] ? 1 : 0),
                                                                     a[2] + (r[8] ? 1 : 0)], [0, 0, 0]) }) + '\n');
})();
"""

# Cells of 5-minute bars (UTC) and rows of 1.00, with the diagonal
# comparisons of the default rule (ratio 3, minimum 0, a zero on the other
# side an infinite ratio); the row below or above counts only when it is the
# adjacent row.
SQL = """
WITH t AS (
  SELECT transact_time // 300000 AS bar, CAST(floor(price) AS BIGINT) AS row, quantity AS q,
         is_buyer_maker AS s
  FROM read_csv('{file}', header = false, columns = {{
    'agg_trade_id': 'BIGINT', 'price': 'DOUBLE', 'quantity': 'DOUBLE', 'first_trade_id': 'BIGINT',
    'last_trade_id': 'BIGINT', 'transact_time': 'BIGINT', 'is_buyer_maker': 'BOOLEAN'}})
), sides AS (
  SELECT bar, row, s, sum(q) AS v, count(*) AS n FROM t GROUP BY bar, row, s
), cells AS (
  SELECT bar, row,
         coalesce(sum(v) FILTER (WHERE NOT s), 0) AS buy, coalesce(sum(v) FILTER (WHERE s), 0) AS sell,
         coalesce(sum(n) FILTER (WHERE NOT s), 0) AS buy_trades,
         coalesce(sum(n) FILTER (WHERE s), 0) AS sell_trades
  FROM sides GROUP BY bar, row
), diag AS (
  SELECT *, CASE WHEN lag(row) OVER w = row - 1 THEN lag(sell) OVER w ELSE 0 END AS sell_below,
            CASE WHEN lead(row) OVER w = row + 1 THEN lead(buy) OVER w ELSE 0 END AS buy_above
  FROM cells WINDOW w AS (PARTITION BY bar ORDER BY row)
)
SELECT bar, row, buy + sell AS volume, buy, sell, buy_trades, sell_trades,
       buy > 0 AND buy >= 3 * sell_below AS buy_imbalance,
       sell > 0 AND sell >= 3 * buy_above AS sell_imbalance
FROM diag ORDER BY bar, row
"""


def timed(args, **kwargs):
    """Runs args; (wall, cpu, peak RSS in MB, stdout)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=True,
                       **kwargs)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    # ru_maxrss of the children is the largest of any child so far: each job
    # runs under /usr/bin/time instead to get its own.
    return wall, cpu, r.stdout, r.stderr


def rss_of(stderr):
    for line in stderr.splitlines():
        if line.startswith("maxrss_kb="):
            return int(line.split("=")[1]) / 1024
    return float("nan")


MODULE_SCRIPT = r"""
import sys, time, resource, numpy as np, volprofile
path = sys.argv[1]
import pandas as pd
t = pd.read_csv(path, header=None, usecols=[1, 2, 5, 6], names=["price", "q", "t", "m"],
                dtype={"price": str, "q": np.float64, "t": np.int64, "m": bool}, float_precision="round_trip")
price = t.price.str.replace(".", "", regex=False).astype(np.int64).to_numpy()
q = t.q.to_numpy(); tt = t.t.to_numpy() * 1000000; side = ~t.m.to_numpy()
del t
walls, cpus = [], []
for _ in range(3):
    t0 = time.perf_counter(); c0 = time.process_time()
    cells, bars = volprofile.footprint(tt, price, q, side, bar="5min", row_size=100)
    walls.append(time.perf_counter() - t0); cpus.append(time.process_time() - c0)
print(json.dumps({"wall": sorted(walls)[1], "cpu": sorted(cpus)[1], "cells": len(cells),
                  "rss": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))
""".replace("import sys,", "import json, sys,")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--program", required=True)
    ap.add_argument("--file", required=True, help="made when missing")
    ap.add_argument("--rows", type=int, default=20_000_000)
    ap.add_argument("--duckdb", help="node_modules holding @duckdb/node-api")
    ap.add_argument("--module", help="PYTHONPATH of the built module, to time volprofile.footprint too")
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--extra", default="", help="more options for the command, e.g. '--threads 15'")
    a = ap.parse_args()
    if not os.path.exists(a.file):
        print("writing %s (%d rows)..." % (a.file, a.rows), file=sys.stderr)
        make_file(a.file, a.rows)
    gnu_time = ["/usr/bin/time", "-f", "maxrss_kb=%M"]
    command = gnu_time + [a.program, "--columns", COLUMNS, "--price-scale", "100", "--footprint", "5min",
                          "--row-size", "1", "--format", "csv"] + a.extra.split() + [a.file]
    jobs = {"volprofile --footprint 5min --row-size 1 (batch path, all cores)": command,
            "the same with --per-tick": command[:-1] + ["--per-tick", a.file]}
    script = None
    if a.duckdb:
        script = tempfile.NamedTemporaryFile("w", suffix=".js", delete=False)
        script.write(DUCKDB_SCRIPT)
        script.close()
        sql = SQL.format(file=a.file)
        for threads in (os.cpu_count(), 1):
            jobs["DuckDB SQL, %d thread%s" % (threads, "s" if threads > 1 else "")] = \
                gnu_time + ["node", script.name, a.duckdb, str(threads), sql]
    results = {k: [] for k in jobs}
    outputs = {}
    for rep in range(a.reps):
        for name, args in jobs.items():
            wall, cpu, out, err = timed(args)
            results[name].append((wall, cpu, rss_of(err)))
            if rep == 0:
                outputs[name] = out
        print("round %d done" % (rep + 1), file=sys.stderr)
    module = None
    if a.module:
        runs = []
        for _ in range(max(1, a.reps // 2)):
            r = subprocess.run([sys.executable, "-c", MODULE_SCRIPT, a.file], capture_output=True, text=True,
                               check=True, env=dict(os.environ, PYTHONPATH=a.module))
            runs.append(json.loads(r.stdout))
        module = runs

    base = None
    print("| job | wall | CPU | peak RSS | wall / DuckDB all cores |")
    print("|---|---|---|---|---|")
    rows_all = [(k, statistics.median(x[0] for x in v), statistics.median(x[1] for x in v),
                 max(x[2] for x in v)) for k, v in results.items()]
    for k, w, c, r in rows_all:
        if k.startswith("DuckDB") and "1 thread" not in k:
            base = w
    for k, w, c, r in rows_all:
        print("| %s | %.2f s | %.2f s | %.0f MB | %s |" % (k, w, c, r, "%.2f" % (w / base) if base else ""))
    if module:
        w = statistics.median(m["wall"] for m in module)
        c = statistics.median(m["cpu"] for m in module)
        print("| volprofile.footprint (columns in memory, median call) | %.2f s | %.2f s | %.0f MB | %s |" % (
            w, c, max(m["rss"] for m in module), "%.2f" % (w / base) if base else ""))
    print("\nmedians of %d rounds; %d rows" % (a.reps, a.rows))

    # The command and DuckDB agree on the cells: their number, the volume
    # summed over all of them, and the count of each imbalance. The batch
    # path's exact sums and --per-tick's double sums differ in last bits.
    names = list(jobs)
    pairs = list(zip(outputs[names[0]].splitlines()[1:], outputs[names[1]].splitlines()[1:]))
    print("%d of %d cells' volumes differ between the batch path's exact sums and --per-tick's "
          "double sums" % (sum(x.split(",")[4] != y.split(",")[4] for x, y in pairs), len(pairs)))
    cells = outputs[names[0]].splitlines()[1:]
    vol = sum(float(line.split(",")[4]) for line in cells)
    flags = [line.rsplit(",", 1)[1] for line in cells]
    mine = (len(cells), vol, sum(f in ("buy", "both") for f in flags), sum(f in ("sell", "both") for f in flags))
    print("volprofile: %d cells, volume %.5f, %d buy and %d sell imbalances" % mine)
    for name, out in outputs.items():
        if name.startswith("DuckDB"):
            d = json.loads(out)
            print("%s: %d cells, volume %.5f, %d buy and %d sell imbalances" % (
                name, d["rows"], d["sums"][0], d["sums"][1], d["sums"][2]))
    if script:
        os.unlink(script.name)


if __name__ == "__main__":
    main()
