#!/usr/bin/env python3
"""End-to-end tests of volprofile --footprint: the worked example of
docs/orderflow.md run as it is written there, cells and bars of random trades
against a footprint computed here from the same CSV, bars across New York's
clock changes, the cumulative delta per --split period, the tick test, the
usage errors, and the chart's texts at 1, 10 and 100 bars.

    footprint_cli_test.py PROGRAM [unittest arguments]
"""
import datetime as dt
import fractions
import json
import os
import pathlib
import random
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zoneinfo

import cli_test
from cli_test import Case

ROOT = pathlib.Path(__file__).resolve().parents[2]
NY = zoneinfo.ZoneInfo("America/New_York")
UTC = dt.timezone.utc
SVG = "{http://www.w3.org/2000/svg}"


def iso(ns, zone=UTC):
    instant = dt.datetime.fromtimestamp(ns // 10**9, zone)
    text = instant.isoformat()
    return text[:-6] + "Z" if zone is UTC else text


def price_text(units, digits):
    if digits == 0:
        return str(units)
    sign = "-" if units < 0 else ""
    whole, frac = divmod(abs(units), 10**digits)
    return "%s%d.%0*d" % (sign, whole, digits, frac)


def bucket_of(p):
    """The library's bucket of price p (units): its width grows with the price."""
    q, scale = p, 1
    while q >= 50000:
        q //= 10
        scale *= 10
    width = scale if q < 10000 else 5 * scale
    low = int(p / width) * width if p >= 0 else p
    return low, low + width - 1


def model(trades, bar_of, row_size, ratio=3.0, minimum=0.0, stacked=3, period_of=None, infer=False):
    """The footprint written out: trades are (time_ns, price_units, volume_text, side)
    in file order; bar_of(t) -> (start, end); period_of(t) -> the --split period's start;
    row_size a width in units, or bucket_of. Sums are exact (fractions of the volumes'
    decimal texts), each rounded to a double once. Returns (cells, bars) as lists of dicts
    of the CSV's columns, values as Python numbers and the times as nanoseconds."""
    row_of = row_size if callable(row_size) else (
        lambda p: (p // row_size * row_size, p // row_size * row_size + row_size - 1))
    bars = {}
    last_price, last_side = None, None
    for t, p, vtext, side in trades:
        v = fractions.Fraction(vtext)
        if infer:
            if last_price is not None and p != last_price:
                last_side = "buy" if p > last_price else "sell"
            last_price = p
            side = last_side
        start, end = bar_of(t)
        b = bars.setdefault(start, {"start": start, "end": end, "trades": [], "cells": {},
                                    "period": period_of(t) if period_of else 0})
        b["trades"].append((t, p, v, side))
        row = row_of(p)
        c = b["cells"].setdefault(row, {"volume": 0, "buy": 0, "sell": 0, "bt": 0, "st": 0})
        c["volume"] += v
        if side == "buy":
            c["buy"] += v
            c["bt"] += 1
        elif side == "sell":
            c["sell"] += v
            c["st"] += 1
    cells_out, bars_out = [], []
    cvd, period = 0, None
    for start in sorted(bars):
        b = bars[start]
        tr = b["trades"]
        first = min(range(len(tr)), key=lambda i: (tr[i][0], i))
        last = max(range(len(tr)), key=lambda i: (tr[i][0], i))
        volume = buy = sell = running = 0
        runs = []
        for _, _, v, side in tr:
            volume += v
            if side == "buy":
                buy += v
                running += v
            elif side == "sell":
                sell += v
                running -= v
            runs.append(running)
        if b["period"] != period:
            cvd = 0
        period = b["period"]
        cvd += buy - sell
        cells = b["cells"]
        rows = sorted(cells)
        flags = {}
        for r in rows:
            c = cells[r]
            below = row_of(r[0] - 1)
            above = row_of(r[1] + 1)
            # The comparisons are on the rounded volumes.
            below = float(cells[below]["sell"]) if below in cells else 0.0
            above = float(cells[above]["buy"]) if above in cells else 0.0
            buy_r, sell_r = float(c["buy"]), float(c["sell"])
            f = set()
            if buy_r > 0 and buy_r >= minimum and buy_r >= ratio * below:
                f.add("buy")
            if sell_r > 0 and sell_r >= minimum and sell_r >= ratio * above:
                f.add("sell")
            flags[r] = f
            cells_out.append({"bar_start": start, "price": r[0], "low": r[0], "high": r[1],
                              "volume": float(c["volume"]),
                              "buy": buy_r, "sell": sell_r, "delta": float(c["buy"] - c["sell"]),
                              "buy_trades": c["bt"], "sell_trades": c["st"],
                              "imbalance": "both" if len(f) == 2 else (f and next(iter(f))) or ""})
        zones = []
        for side in ("buy", "sell"):
            run = []
            for r in rows + [None]:
                if r is not None and side in flags[r] and (not run or run[-1][1] + 1 == r[0]):
                    run.append(r)
                    continue
                if len(run) >= stacked:
                    zones.append((run[0][0], side, run[-1][1], len(run)))
                run = [r] if r is not None and side in flags[r] else []
        zones.sort(key=lambda z: z[0])
        # The point of control: the largest volume, then nearest the middle of the
        # rows' prices, then the lower price.
        lo, hi = rows[0][0], rows[-1][0]
        poc = min(rows, key=lambda r: (-float(cells[r]["volume"]), abs(2 * r[0] - lo - hi), r))
        bars_out.append({
            "bar_start": start, "bar_end": b["end"], "open": tr[first][1], "close": tr[last][1],
            "high": max(x[1] for x in tr), "low": min(x[1] for x in tr), "volume": float(volume),
            "buy": float(buy), "sell": float(sell), "delta": float(buy - sell),
            "delta_min": float(min(runs)), "delta_max": float(max(runs)), "cvd": float(cvd),
            "trades": len(tr), "poc": poc[0],
            "rows": len(rows),
            "stacked": " ".join("%s:%d..%d:%d" % (s, lo_, hi_, n) for lo_, s, hi_, n in zones)})
    return cells_out, bars_out


def parse_csv(text):
    lines = text.splitlines()
    names = lines[0].split(",")
    return [dict(zip(names, line.split(","))) for line in lines[1:]]


def five_minutes(t):
    start = t // (300 * 10**9) * 300 * 10**9
    return start, start + 300 * 10**9


class TestWorkedExample(Case):
    """docs/orderflow.md: each command of its worked example prints exactly the
    text shown under it, and its table of diagonals agrees with the cells."""

    def setUp(self):
        self.doc = (ROOT / "docs" / "orderflow.md").read_text()
        example = self.doc[self.doc.index("## Worked example"):self.doc.index("## Outputs")]
        self.example = example
        self.csv = re.search(r"```csv\n(.*?)```", example, re.S).group(1)

    def test_commands_print_what_the_page_shows(self):
        pairs = re.findall(r"```sh\n(volprofile [^\n]*)\n```\s*```text\n(.*?)```", self.example, re.S)
        self.assertEqual(len(pairs), 4)
        with tempfile.TemporaryDirectory() as d:
            pathlib.Path(d, "trades.csv").write_text(self.csv)
            for command, expected in pairs:
                with self.subTest(command):
                    self.assertEqual(self.ok(command.split()[1:], cwd=d), expected)
            err = cli_test.run(["--footprint", "5min", "--summary", "--infer-side", "tick", "--stats",
                                "trades.csv"], b"", d)[2]
            self.assertIn("sides by the tick test: 5 buy, 6 sell, 1 unclassified", err)
            self.assertIn("sides by the tick test: 5 buy, 6 sell, 1 unclassified", self.doc)
            stacked2 = parse_csv(self.ok(["--footprint", "5min", "--summary", "--format", "csv", "--stacked", "2",
                                          "trades.csv"], cwd=d))
            self.assertEqual(stacked2[1]["stacked"], "sell:102..103:2")

    def test_table_of_diagonals_agrees_with_the_cells(self):
        with tempfile.TemporaryDirectory() as d:
            pathlib.Path(d, "trades.csv").write_text(self.csv)
            cells = parse_csv(self.ok(["--footprint", "5min", "--format", "csv", "trades.csv"], cwd=d))
        first = {c["price"]: c for c in cells if c["bar_start"] == "2024-06-11T09:30:00Z"}
        table = [line.split("|")[1:-1] for line in self.example.splitlines()
                 if re.match(r"\| \d+ \|", line)]
        self.assertEqual(len(table), len(first))
        for row in table:
            price, buy, sell = (x.strip() for x in row[:3])
            self.assertEqual((first[price]["buy"], first[price]["sell"], first[price]["imbalance"]),
                             (buy, sell, row[-1].strip()), price)


class TestAgainstModel(Case):
    def random_trades(self, seed, n, digits, spread_ms):
        """n trades in file order, about time order with ties and some lines out
        of order, prices on a random walk, volumes of 0 to 2 decimals."""
        rng = random.Random(seed)
        t = 1718098200 * 10**9
        p = 10000
        trades = []
        for _ in range(n):
            t += rng.choice([0, 0, rng.randrange(spread_ms)]) * 10**6
            p += rng.choice([-2, -1, -1, 0, 0, 1, 1, 2])
            when = t - rng.randrange(60000) * 10**6 if rng.random() < 0.05 else t
            volume = rng.choice(["%d" % rng.randrange(1, 40), "%.1f" % (rng.random() * 9),
                                 "%.2f" % (rng.random() * 3)])
            # Now and then a trade far from the others, so that a bar's rows spread wide.
            far = 7000 if rng.random() < 0.01 else 0
            trades.append((when, p + far, volume, rng.choice(["buy", "sell"])))
        return trades

    def write(self, d, trades, digits, side=True):
        path = os.path.join(d, "t.csv")
        with open(path, "w") as f:
            f.write("time,price,size" + (",side" if side else "") + "\n")
            for t, p, v, s in trades:
                f.write("%s.%03d,%s,%s%s\n" % (iso(t)[:-1], t // 10**6 % 1000, price_text(p, digits), v,
                                               "," + s if side else ""))
        return path

    def compare(self, cells, bars, out_cells, out_bars, digits):
        self.assertEqual(len(out_cells), len(cells))
        self.assertEqual(len(out_bars), len(bars))
        for got, want in zip(out_cells, cells):
            self.assertEqual(got["bar_start"], iso(want["bar_start"]))
            for k in ("price", "low", "high"):
                self.assertEqual(got[k], price_text(want[k], digits), (k, got))
            for k in ("volume", "buy", "sell", "delta"):
                self.assertEqual(float(got[k]), want[k], (k, got))
            for k in ("buy_trades", "sell_trades"):
                self.assertEqual(int(got[k]), want[k])
            self.assertEqual(got["imbalance"], want["imbalance"], got)
        for got, want in zip(out_bars, bars):
            self.assertEqual((got["bar_start"], got["bar_end"]), (iso(want["bar_start"]), iso(want["bar_end"])))
            for k in ("open", "high", "low", "close", "poc"):
                self.assertEqual(got[k], price_text(want[k], digits), (k, got))
            for k in ("volume", "buy", "sell", "delta", "delta_min", "delta_max", "cvd"):
                self.assertEqual(float(got[k]), want[k], (k, got))
            self.assertEqual((int(got["trades"]), int(got["rows"])), (want["trades"], want["rows"]))
            want_zones = " ".join(re.sub(r"(-?\d+)\.\.(-?\d+)", lambda m: "%s..%s" % (
                price_text(int(m.group(1)), digits), price_text(int(m.group(2)), digits)), z)
                for z in want["stacked"].split(" ") if z)
            self.assertEqual(got["stacked"], want_zones)

    def test_cells_and_bars_of_random_trades(self):
        seed = random.randrange(10**9)
        cases = [  # (row size in units, CLI row options, ratio, minimum, stacked)
            (1, [], 3.0, 0.0, 3),
            (5, ["--row-size", "0.05"], 2.5, 4.0, 2),
            (3, ["--row-size", "0.03"], 1.0, 0.0, 4),
        ]
        for i, (row, row_args, ratio, minimum, stacked) in enumerate(cases):
            with self.subTest(seed=seed, case=i), tempfile.TemporaryDirectory() as d:
                trades = self.random_trades(seed + i, 4000, 2, 3000)
                path = self.write(d, trades, 2)
                args = ["--price-scale", "100", "--footprint", "5min", "--imbalance-ratio", str(ratio),
                        "--imbalance-min", str(minimum), "--stacked", str(stacked)] + row_args + [path]
                cells, bars = model(trades, five_minutes, row, ratio, minimum, stacked)
                self.compare(cells, bars, parse_csv(self.ok(args + ["--format", "csv"])),
                             parse_csv(self.ok(args + ["--summary", "--format", "csv"])), 2)
                # JSON carries the same numbers.
                js = json.loads(self.ok(args + ["--format", "json"]))
                self.assertEqual([b["cvd"] for b in js["bars"]], [b["cvd"] for b in bars])
                self.assertEqual(sum(len(b["cells"]) for b in js["bars"]), len(cells))
                # --from/--to keep the trades of [from, to): the bars of those alone.
                lo, hi = sorted(t for t, _, _, _ in trades)[len(trades) // 4], trades[-1][0] - 600 * 10**9
                kept = [x for x in trades if lo <= x[0] < hi]
                cells, bars = model(kept, five_minutes, row, ratio, minimum, stacked)
                window = ["--from", iso(lo)[:-1] + ".%03dZ" % (lo // 10**6 % 1000),
                          "--to", iso(hi)[:-1] + ".%03dZ" % (hi // 10**6 % 1000)]
                self.compare(cells, bars, parse_csv(self.ok(args + window + ["--format", "csv"])),
                             parse_csv(self.ok(args + window + ["--summary", "--format", "csv"])), 2)

    def test_buckets_widen_with_the_price(self):
        """--mode bucket: the rows are the library's buckets, 1 unit below 10000 and
        5 from there; the row below 10000's bucket is 9999's."""
        seed = random.randrange(10**9)
        rng = random.Random(seed)
        trades = []
        t, p = 1718098200 * 10**9, 10000
        for _ in range(3000):
            # The first trade is at 10000, so a bucket of 5 is always met
            # (a walk may otherwise stay below 10000 for a whole run).
            t += rng.randrange(300) * 10**6
            trades.append((t, p, str(rng.randrange(1, 30)), rng.choice(["buy", "sell"])))
            p = min(max(p + rng.choice([-2, -1, 0, 1, 2]), 9960), 10060)
        with self.subTest(seed=seed), tempfile.TemporaryDirectory() as d:
            path = self.write(d, trades, 0)
            args = ["--price-scale", "1", "--footprint", "1min", "--mode", "bucket", path]
            cells, bars = model(trades, lambda t: (t // (60 * 10**9) * 60 * 10**9,
                                                   t // (60 * 10**9) * 60 * 10**9 + 60 * 10**9),
                                bucket_of)
            self.assertTrue(any(c["high"] - c["low"] == 4 for c in cells))
            self.compare(cells, bars, parse_csv(self.ok(args + ["--format", "csv"])),
                         parse_csv(self.ok(args + ["--summary", "--format", "csv"])), 0)

    def test_tick_test_on_a_file_without_sides(self):
        seed = random.randrange(10**9)
        with self.subTest(seed=seed), tempfile.TemporaryDirectory() as d:
            trades = self.random_trades(seed, 3000, 2, 2000)
            path = self.write(d, trades, 2, side=False)
            args = ["--price-scale", "100", "--footprint", "5min", "--infer-side", "tick", path]
            cells, bars = model(trades, five_minutes, 1, infer=True)
            self.compare(cells, bars, parse_csv(self.ok(args + ["--format", "csv"])),
                         parse_csv(self.ok(args + ["--summary", "--format", "csv"])), 2)
            err = cli_test.run(args + ["--summary", "--stats"])[2]
            sides, last_p, last_s = [], None, None
            for _, p, _, _ in trades:
                if last_p is not None and p != last_p:
                    last_s = "buy" if p > last_p else "sell"
                last_p = p
                sides.append(last_s)
            self.assertIn("sides by the tick test: %d buy, %d sell, %d unclassified" % (
                sides.count("buy"), sides.count("sell"), sides.count(None)), err)
            # A side column that the file has is not read: its codes may be
            # blank or unknown (the reason to infer the sides at all).
            plain = self.ok(args + ["--format", "json"])
            rng = random.Random(seed)
            for header in ("side", "is_buyer_maker", "buy"):
                with open(path) as f:
                    lines = f.read().splitlines()
                pathlib.Path(path).write_text("\n".join(
                    [lines[0] + "," + header] + [line + "," + rng.choice(["", "?", "buy", "1"]) for line in lines[1:]]
                ) + "\n")
                with self.subTest(header=header):
                    self.assertEqual(self.ok(args + ["--format", "json"]), plain)
                pathlib.Path(path).write_text("\n".join(lines) + "\n")
            self.assertIn("--infer-side tick is for files without a side; it cannot be combined with --side-map",
                          self.fails(["--footprint", "5min", "--infer-side", "tick", "--side-map", "B=buy,S=sell",
                                      path]))

    def test_bars_across_new_york_clock_changes(self):
        """One-hour bars step from local midnight in elapsed time: the spring day
        has 23 bars, the autumn day 25 (01:00 twice); the cumulative delta starts
        again each day with --split day."""
        def bar_of(t):
            local = dt.datetime.fromtimestamp(t // 10**9, NY)
            midnight = dt.datetime(local.year, local.month, local.day, tzinfo=NY)
            nxt = midnight + dt.timedelta(days=1)
            m0, m1 = int(midnight.timestamp()) * 10**9, int(dt.datetime(nxt.year, nxt.month, nxt.day, tzinfo=NY).timestamp()) * 10**9
            start = m0 + (t - m0) // (3600 * 10**9) * 3600 * 10**9
            return start, min(start + 3600 * 10**9, m1)

        def day_of(t):
            local = dt.datetime.fromtimestamp(t // 10**9, NY)
            return int(dt.datetime(local.year, local.month, local.day, tzinfo=NY).timestamp()) * 10**9

        for day in ("2024-03-10", "2024-11-03"):
            start = int(dt.datetime.fromisoformat(day + "T00:00:00").replace(tzinfo=NY).timestamp())
            rng = random.Random(day)
            trades = []
            for k in range(2 * 25 * 20):  # two days, about 20 trades an hour
                t = (start + k * 180) * 10**9
                trades.append((t, 100 + rng.randrange(10), str(rng.randrange(1, 9)), rng.choice(["buy", "sell"])))
            with self.subTest(day), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "t.csv")
                with open(path, "w") as f:
                    f.write("time,price,size,side\n")
                    f.writelines("%d,%d,%s,%s\n" % (t // 10**9, p, v, s) for t, p, v, s in trades)
                out = parse_csv(self.ok(["--footprint", "1h", "--tz", "America/New_York", "--split", "day",
                                         "--summary", "--format", "csv", path]))
                cells, bars = model(trades, bar_of, 1, period_of=day_of)
                self.assertEqual(len(out), len(bars))
                first_day = [b for b in out if b["bar_start"].startswith(day)]
                self.assertEqual(len(first_day), 23 if day.endswith("03-10") else 25)
                for got, want in zip(out, bars):
                    self.assertEqual((got["bar_start"], got["bar_end"]),
                                     (iso(want["bar_start"], NY), iso(want["bar_end"], NY)))
                    self.assertEqual(float(got["cvd"]), want["cvd"])
                js = json.loads(self.ok(["--footprint", "1h", "--tz", "America/New_York", "--split", "day",
                                         "--format", "json", path]))
                self.assertEqual(sorted({b["period_start"] for b in js["bars"]}),
                                 sorted({iso(day_of(t), NY) for t, _, _, _ in trades}))
                # The cumulative delta of the second day's first bar is that bar's delta.
                second = out[len(first_day)]
                self.assertEqual(second["cvd"], second["delta"])
                self.assertNotEqual(out[len(first_day) - 1]["cvd"], out[len(first_day) - 1]["delta"])


    def test_bars_are_cut_where_a_period_starts_or_ends(self):
        """A bar never holds trades of two --split periods: where a period starts
        or ends inside a bar of the clock, the bar is cut there, as the last bar
        of a day is cut at midnight. Seven-minute bars in hours (09:55-10:02
        becomes 09:55-10:00 and 10:00-10:02), and four-hour bars in an
        18:00-17:00 session (16:00-20:00 holds the end of one window and the
        start of the next)."""
        H = 3600 * 10**9
        chicago = zoneinfo.ZoneInfo("America/Chicago")

        def clock_bar(t, step, zone):
            local = dt.datetime.fromtimestamp(t // 10**9, zone)
            m0 = int(dt.datetime(local.year, local.month, local.day, tzinfo=zone).timestamp()) * 10**9
            start = m0 + (t - m0) // step * step
            return start, min(start + step, m0 + 24 * H)

        def hours(t):
            return t // H * H, t // H * H + H

        def window(t):
            local = dt.datetime.fromtimestamp(t // 10**9, chicago)
            day = local.date() + dt.timedelta(days=1 if local.hour >= 18 else 0)
            eve = day - dt.timedelta(days=1)
            return (int(dt.datetime(eve.year, eve.month, eve.day, 18, tzinfo=chicago).timestamp()) * 10**9,
                    int(dt.datetime(day.year, day.month, day.day, 17, tzinfo=chicago).timestamp()) * 10**9)

        def inside(step, zone, period):
            def bar_of(t):
                b, p = clock_bar(t, step, zone), period(t)
                return max(b[0], p[0]), min(b[1], p[1])
            return bar_of

        start = int(dt.datetime(2024, 6, 10, 8, tzinfo=UTC).timestamp())
        rng = random.Random(24)
        trades = [((start + k * 50) * 10**9, 100 + rng.randrange(6), str(rng.randrange(1, 9)),
                   rng.choice(["buy", "sell"])) for k in range(3 * 72 * 24)]
        session = [t for t in trades if dt.datetime.fromtimestamp(t[0] // 10**9, chicago).hour != 17]
        cases = [(["--footprint", "7min", "--split", "hour"], trades, inside(420 * 10**9, UTC, hours),
                  UTC, lambda t: hours(t)[0]),
                 (["--footprint", "4h", "--split", "day", "--session", "18:00-17:00", "--tz", "America/Chicago"],
                  session, inside(4 * H, chicago, window), chicago, lambda t: window(t)[0])]
        for args, kept, bar_of, zone, period_of in cases:
            with self.subTest(args), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "t.csv")
                pathlib.Path(path).write_text("time,price,size,side\n" + "".join(
                    "%d,%d,%s,%s\n" % (t // 10**9, p, v, s) for t, p, v, s in trades))
                cells, bars = model(kept, bar_of, 1, period_of=period_of)
                got = parse_csv(self.ok(args + ["--summary", "--format", "csv", path]))
                self.assertEqual([(b["bar_start"], b["bar_end"], float(b["volume"]), float(b["cvd"])) for b in got],
                                 [(iso(b["bar_start"], zone), iso(b["bar_end"], zone), b["volume"], b["cvd"])
                                  for b in bars])
                self.assertEqual(len(parse_csv(self.ok(args + ["--format", "csv", path]))), len(cells))
                js = json.loads(self.ok(args + ["--summary", "--format", "json", path]))["bars"]
                self.assertEqual([b["period_start"] for b in js], [iso(period_of(b["bar_start"]), zone) for b in bars])


class TestBatchPath(Case):
    """The batch path (the default) parses chunks on several threads and hands the
    trades on in input order: the same bytes out whatever the threads and the
    chunks, those of --per-tick where every volume is a whole number (--per-tick
    sums doubles in input order, the batch path exact decimals), and the same
    errors at the same lines."""

    def test_same_output_for_any_threads_and_chunks(self):
        seed = random.randrange(10**9)
        with self.subTest(seed=seed), tempfile.TemporaryDirectory() as d:
            trades = TestAgainstModel.random_trades(None, seed, 3000, 2, 3000)
            one = TestAgainstModel.write(None, d, trades, 2)
            os.rename(one, os.path.join(d, "a.csv"))
            TestAgainstModel.write(None, d, trades[:500], 2, side=False)  # t.csv, no sides
            files = [os.path.join(d, "a.csv"), os.path.join(d, "a.csv")]
            for extra in (["--format", "csv"], ["--summary", "--format", "csv", "--row-size", "0.05"],
                          ["--format", "json", "--tz", "America/New_York", "--split", "day"],
                          ["--svg", os.path.join(d, "x.svg")]):
                args = ["--price-scale", "100", "--footprint", "5min"] + extra
                want = self.ok(args + ["--threads", "1"] + files)
                svg = pathlib.Path(d, "x.svg").read_text() if "--svg" in extra else None
                for threads, chunk in ((2, None), (2, "1000"), (7, "777")):
                    batch = ["--threads", str(threads)] + (["--chunk-size", chunk] if chunk else [])
                    self.assertEqual(self.ok(args + batch + files), want, (extra, threads, chunk))
                    if svg is not None:
                        self.assertEqual(pathlib.Path(d, "x.svg").read_text(), svg)
            # The batch path it was: its threads parsed.
            err = cli_test.run(["--price-scale", "100", "--footprint", "5min", "--threads", "3",
                                "--stats"] + files)[2]
            self.assertIn("on 3 threads", err)
            # Whole volumes: the batch path's bytes are --per-tick's.
            whole = [(t, p, str(int(float(v)) + 1), s) for t, p, v, s in trades]
            os.rename(TestAgainstModel.write(None, d, whole, 2), os.path.join(d, "w.csv"))
            TestAgainstModel.write(None, d, whole[:500], 2, side=False)
            for extra in (["--format", "csv"], ["--summary", "--format", "json", "--split", "hour"]):
                args = ["--price-scale", "100", "--footprint", "5min"] + extra + [os.path.join(d, "w.csv")]
                self.assertEqual(self.ok(args + ["--threads", "4", "--chunk-size", "999"]),
                                 self.ok(args + ["--per-tick"]))
            tick = ["--price-scale", "100", "--footprint", "1min", "--infer-side", "tick", "--format", "csv",
                    os.path.join(d, "t.csv")]
            self.assertEqual(self.ok(tick + ["--threads", "5", "--chunk-size", "500"]),
                             self.ok(tick + ["--per-tick"]))

    def test_sums_exact_or_in_doubles_as_stats_says(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "x.csv")
            rows = ["%d,100,0.1,buy" % (1718096400 + k) for k in range(3000)]
            pathlib.Path(path).write_text("time,price,size,side\n" + "\n".join(rows) + "\n")
            args = ["--footprint", "1h", "--format", "csv", path]
            self.assertEqual(parse_csv(self.ok(args))[0]["volume"], "300")  # exactly 3000 x 0.1
            self.assertNotEqual(parse_csv(self.ok(args + ["--per-tick"]))[0]["volume"], "300")
            self.assertIn("exact decimal sums at 1 decimals", cli_test.run(args + ["--stats"])[2])
            # A volume in exponent form: doubles, the same for any thread count.
            rows[1500] = "%d,100,1e-1,buy" % (1718096400 + 1500)
            pathlib.Path(path).write_text("time,price,size,side\n" + "\n".join(rows) + "\n")
            self.assertIn("double sums in input order", cli_test.run(args + ["--stats"])[2])
            outs = {self.ok(args + ["--threads", str(t), "--chunk-size", "5000"]) for t in (1, 3, 8)}
            self.assertEqual(len(outs), 1)

    def test_errors_at_the_same_line(self):
        with tempfile.TemporaryDirectory() as d:
            sided = os.path.join(d, "s.csv")
            lines = ["time,price,size,side"] + ["%d,100,1,buy" % (1718098200 + k) for k in range(3000)]
            lines[2500] = "9223372036,100,1,buy"  # a time whose bar leaves the range of times
            pathlib.Path(sided).write_text("\n".join(lines) + "\n")
            plain = os.path.join(d, "p.csv")
            pathlib.Path(plain).write_text("time,price,size\n1718098200,100,1\n")
            for path, message in ((sided, sided + ":2501: time out of range for --footprint 5min"),
                                  (plain, plain + ": --footprint needs the side of each trade")):
                want = self.fails(["--footprint", "5min", "--time-unit", "s", "--per-tick", path])
                self.assertIn(message, want)
                for threads in (1, 4):
                    self.assertEqual(self.fails(["--footprint", "5min", "--time-unit", "s", "--threads",
                                                 str(threads), "--chunk-size", "300", path]), want)


class TestErrors(Case):
    def test_usage_and_input_errors(self):
        with tempfile.TemporaryDirectory() as d:
            plain = os.path.join(d, "plain.csv")
            pathlib.Path(plain).write_text("time,price,size\n1718098200,100,1\n")
            sided = os.path.join(d, "sided.csv")
            pathlib.Path(sided).write_text("time,price,size,side\n1718098200,100,1,buy\n")
            untimed = os.path.join(d, "untimed.csv")
            pathlib.Path(untimed).write_text("price,size,side\n100,1,buy\n")
            cases = [
                (["--footprint", "5m", sided], "--footprint: '5m' is not a bar length of Ns, Nmin or Nh"),
                (["--footprint", "2d", sided], "--footprint: '2d' is not a bar length"),
                (["--stacked", "3", sided], "--stacked needs --footprint"),
                (["--footprint", "5min", "--imbalance-ratio", "0", sided],
                 "--imbalance-ratio: '0' is not a positive number"),
                (["--footprint", "5min", "--imbalance-min", "-1", sided],
                 "--imbalance-min: '-1' is not a non-negative number"),
                (["--footprint", "5min", "--stacked", "0", sided], "--stacked: '0' is not a whole number"),
                (["--footprint", "5min", "--infer-side", "quote", sided], "--infer-side: 'quote' is not tick"),
                # Each refusal gives its own reason.
                (["--footprint", "5min", "--shrink", "5", sided],
                 "--footprint cannot be combined with --shrink (its rows are set by --row-size or --mode bucket)"),
                (["--footprint", "5min", "--rows", "5", sided],
                 "--footprint cannot be combined with --rows (its rows are set by --row-size or --mode bucket)"),
                (["--footprint", "5min", "--save", os.path.join(d, "x.vpf"), sided],
                 "--footprint cannot be combined with --save (a stored profile holds one profile, not bars)\n"),
                (["--footprint", "5min", "--developing", "1min", sided],
                 "--footprint cannot be combined with --developing (its bars already show the trades step by "
                 "step)\n"),
                (["--footprint", "5min", "--by", "volume", sided],
                 "--footprint cannot be combined with --by volume (each bar lists its rows by price)\n"),
                (["--footprint", "5min", "--top", "3", sided],
                 "--footprint cannot be combined with --top (each bar lists its rows by price)\n"),
                (["--footprint", "5min", "--sort-equal", sided],
                 "--footprint cannot be combined with --sort-equal (each bar lists its rows by price)\n"),
                (["--footprint", "5min", "--infer-side", "tick", "--side-col", "side", sided],
                 "--infer-side tick is for files without a side"),
                (["--footprint", "5min", plain], plain + ": --footprint needs the side of each trade"),
                (["--footprint", "5min", untimed], untimed + ":1: no time column"),
                (["--footprint", "5min", "--from", "2030-01-01", sided],
                 "volprofile: no ticks inside --from/--to in %s\n" % sided),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    self.assertIn(message, self.fails(args))


def text_boxes(root):
    """(x0, y0, x1, y1, text) of every text, from its anchor, baseline and font
    size, at the advances of DejaVu Sans (digits 0.637 em, others at most 0.62
    for the lower case and punctuation the chart writes)."""
    boxes = []
    for t in root.iter(SVG + "text"):
        size = float(t.get("font-size", root.get("font-size", "12")))
        content = "".join(t.itertext())
        width = sum(0.637 if ch.isdigit() else 0.318 if ch in " .:," else 0.62 for ch in content) * size
        x, y = float(t.get("x")), float(t.get("y"))
        anchor = t.get("text-anchor", "start")
        x0 = x - width / 2 if anchor == "middle" else x - width if anchor == "end" else x
        boxes.append((x0, y - 0.76 * size, x0 + width, y + 0.24 * size, content))
    return boxes


def overlaps(boxes):
    found = []
    boxes = sorted(boxes)
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            if b[0] >= a[2]:
                break
            if b[1] < a[3] and a[1] < b[3]:
                found.append((a[4], b[4]))
    return found


class TestTables(Case):
    def test_no_line_ends_in_a_blank(self):
        # Bars without a stacked zone leave the summary's last column empty.
        trades = str(ROOT / "data" / "sample_trades.csv")
        for args in (["--footprint", "30min"], ["--footprint", "30min", "--summary"],
                     ["--footprint", "30min", "--summary", "--stacked", "2"],
                     ["--tpo", "30min", "--summary"], ["--split", "hour", "--summary"]):
            with self.subTest(args=args):
                out = self.ok([trades, "--price-scale", "100"] + args)
                self.assertGreater(len(out.splitlines()), 1)
                self.assertEqual([l for l in out.splitlines() if l.endswith(" ")], [])


class TestChart(Case):
    def test_no_texts_overlap_at_1_10_and_100_bars(self):
        rng = random.Random(7)
        for bars in (1, 10, 100):
            with self.subTest(bars=bars), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "t.csv")
                with open(path, "w") as f:
                    f.write("time,price,size,side\n")
                    p = 10000
                    for k in range(bars * 60):
                        p += rng.choice([-1, 0, 1])
                        f.write("%d,%s,%d,%s\n" % (1718098200 + k * 5, price_text(p, 2), rng.randrange(1, 3000),
                                                   rng.choice(["buy", "sell"])))
                svg = os.path.join(d, "f.svg")
                self.ok(["--price-scale", "100", "--footprint", "5min", "--svg", svg, "--format", "csv", path])
                root = ET.parse(svg).getroot()
                boxes = text_boxes(root)
                width = float(root.get("width"))
                self.assertEqual(overlaps(boxes), [])
                self.assertTrue(all(0 <= b[0] and b[2] <= width for b in boxes),
                                [b for b in boxes if b[0] < 0 or b[2] > width])
                cells = [b for b in boxes if " x " in b[4]]
                if bars <= 10:
                    self.assertGreater(len(cells), 0, "numbers in the cells at few bars")
                rects = len(list(root.iter(SVG + "rect")))
                self.assertGreater(rects, bars)
                self.assertLess(width, 1700)

    def test_readme_chart_command(self):
        readme = (ROOT / "README.md").read_text()
        command = re.search(r"^volprofile [^\n]*--footprint[^\n]*$", readme, re.M).group(0)
        with tempfile.TemporaryDirectory() as d:
            args = [a.replace("build/demo", d) for a in command.split()[1:]]
            self.ok(args, cwd=ROOT)
            svg = [a for a in args if a.endswith(".svg")][0]
            root = ET.parse(svg).getroot()
        self.assertEqual(overlaps(text_boxes(root)), [])
        self.assertIn("docs/footprint.png", readme)
        self.assertTrue((ROOT / "docs" / "footprint.png").exists())


if __name__ == "__main__":
    cli_test.PROGRAM = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
