#!/usr/bin/env python3
"""--follow --serve under load, on 127.0.0.1 only: N update streams and M page
requests (10 keep-alive clients) while T trades are appended in 20 steps 50 ms
apart; reports, over R runs, the medians of the server's peak RSS growth, the
time from the last append to the last stream's final update, the page
requests' latency (median and 99th percentile) and the gap between updates
(the server's own send times, from the events' ids). The figures go in
docs/performance.md.

    tools/bench_serve.py PROGRAM [--streams 50] [--pages 1000] [--trades 1000000] [--runs 3]
"""
import argparse
import os
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import cli_test  # noqa: E402
from live_test import Events, Live, rss_kib, total  # noqa: E402

import http.client  # noqa: E402
import random  # noqa: E402


def one_run(args, path, chunks, want):
    with open(path, "w") as f:
        f.write("price,size,side\n")
    live = Live([path, "--follow", "--serve", "127.0.0.1:0", "--refresh", str(args.refresh), "--summary",
                 "--price-scale", "100"])
    try:
        streams = [Events(live.url, timeout=120) for _ in range(args.streams)]
        baseline, peak, done = rss_kib(live.proc.pid), [0], threading.Event()

        def watch():
            while not done.is_set():
                peak[0] = max(peak[0], rss_kib(live.proc.pid))
                time.sleep(0.02)

        latencies = []

        def fetch(n):
            conn = http.client.HTTPConnection("127.0.0.1", live.port, timeout=30)
            for _ in range(n):
                t0 = time.monotonic()
                conn.request("GET", "/")
                r = conn.getresponse()
                r.read()
                latencies.append(time.monotonic() - t0)
            conn.close()

        watcher = threading.Thread(target=watch)
        watcher.start()
        fetchers = [threading.Thread(target=fetch, args=(args.pages // 10,)) for _ in range(10)]
        for t in fetchers:
            t.start()
        with open(path, "a") as f:
            for c in chunks:
                f.write(c)
                f.flush()
                time.sleep(0.05)
        appended = time.monotonic()
        for t in fetchers:
            t.join()
        for s in streams:
            s.wait_for(lambda e: total(e) == want, timeout=120)
        caught_up = time.monotonic() - appended
        done.set()
        watcher.join()
        gaps = [b - a for s in streams for (a, _), (b, _) in zip(s.events, s.events[1:])]
        for s in streams:
            s.close()
        latencies.sort()
        return {"rss_growth_mib": (peak[0] - baseline) / 1024, "caught_up_s": caught_up,
                "page_ms_median": 1000 * statistics.median(latencies),
                "page_ms_p99": 1000 * latencies[int(0.99 * (len(latencies) - 1))],
                "update_gap_ms_min": min(gaps), "update_gap_ms_median": statistics.median(gaps)}
    finally:
        live.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--streams", type=int, default=50)
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--trades", type=int, default=1_000_000)
    ap.add_argument("--refresh", type=int, default=200)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    cli_test.PROGRAM = args.program
    rng = random.Random(3)
    per = args.trades // 20
    chunks = ["".join("%d.%02d,%d,%s\n" % (rng.randint(95, 104), rng.randint(0, 99), rng.randint(1, 99),
                                            "buy" if rng.random() < 0.5 else "sell") for _ in range(per))
              for _ in range(20)]
    want = sum(float(line.split(",")[1]) for c in chunks for line in c.splitlines())
    with tempfile.TemporaryDirectory() as d:
        runs = [one_run(args, os.path.join(d, "t.csv"), chunks, want) for _ in range(args.runs)]
    for k in runs[0]:
        print("%-22s %10.1f" % (k, statistics.median(r[k] for r in runs)))


if __name__ == "__main__":
    main()
