#!/usr/bin/env python3
"""End-to-end tests of volprofile --tpo: the worked example of
docs/analysis.md run as it is written there, random sessions against a
letter profile computed here from the same CSV (letters per row and every
profile-level field), days across New York's clock changes, a profile of one
period, 27 and 53 periods, rows of buckets, the outputs against each other,
the usage errors, and (TestChart, with the system interpreter's fontTools)
the chart's texts measured at 1 to 30 profiles.

    tpo_cli_test.py PROGRAM [unittest arguments]
"""
import datetime as dt
import json
import os
import pathlib
import random
import shutil
import re
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zoneinfo

import cli_test
from cli_test import Case

ROOT = pathlib.Path(__file__).resolve().parents[2]
SVG = "{http://www.w3.org/2000/svg}"
UTC = zoneinfo.ZoneInfo("UTC")
NY = zoneinfo.ZoneInfo("America/New_York")
MIN = 60 * 10**9


def iso(ns, zone, default_zone=False):
    """The command's form of an instant: Z only in the default zone (no --tz)."""
    text = dt.datetime.fromtimestamp(ns // 10**9, zone).isoformat()
    return text[:-6] + "Z" if default_zone else text


def price_text(units, digits):
    if digits == 0:
        return str(units)
    sign = "-" if units < 0 else ""
    whole, frac = divmod(abs(units), 10**digits)
    return "%s%d.%0*d" % (sign, whole, digits, frac)


def label(k):
    letter = k % 52
    text = chr(ord("A") + letter) if letter < 26 else chr(ord("a") + letter - 26)
    return text + (str(k // 52) if k >= 52 else "")


def local_instant(day, minutes, zone):
    """Nanoseconds of a local reading minutes after the midnight of date `day`
    (the tests keep clear of the readings a clock skips)."""
    midnight = dt.datetime.combine(day, dt.time(0), tzinfo=zone)
    reading = midnight + dt.timedelta(minutes=minutes)
    return int(dt.datetime(reading.year, reading.month, reading.day, reading.hour, reading.minute,
                           tzinfo=zone).timestamp()) * 10**9


def profile_finder(split, zone, session=None):
    """t (ns) -> the (start, end) of its profile, or None outside the session:
    --split day (with --session start/end minutes), week or Nh steps."""
    def find(t):
        local = dt.datetime.fromtimestamp(t / 1e9, zone)
        day = local.date()
        if split == "day" and session:
            s, e = session
            wraps = e <= s
            minute = local.hour * 60 + local.minute
            belongs = day + dt.timedelta(days=1) if wraps and minute >= s else day
            ws = local_instant(belongs - dt.timedelta(days=1 if wraps else 0), s, zone)
            we = local_instant(belongs, e, zone)
            return (ws, we) if ws <= t < we else None
        if split == "day":
            return local_instant(day, 0, zone), local_instant(day + dt.timedelta(days=1), 0, zone)
        if split == "week":
            monday = day - dt.timedelta(days=day.weekday())
            return local_instant(monday, 0, zone), local_instant(monday + dt.timedelta(days=7), 0, zone)
        step = int(split[:-1]) * 60 * MIN
        mid = local_instant(day, 0, zone)
        nxt = local_instant(day + dt.timedelta(days=1), 0, zone)
        start = mid + (t - mid) // step * step
        return start, min(start + step, nxt)
    return find


def model(trades, find, period_ns, row_size, fill="range", ib=2, excess=2, fraction=0.7):
    """The letter profiles written out from trades (time_ns, price_units,
    volume) in file order: a list of dicts, one per profile in time order,
    with the rows (row, low, high, letters, tpo, volume) and every field."""
    profiles = {}
    for seq, (t, p, v) in enumerate(trades):
        where = find(t)
        if where is None:
            continue
        profiles.setdefault(where, []).append((t, seq, p, v))
    out, prev = [], None
    for (start, end) in sorted(profiles):
        tr = profiles[(start, end)]
        by_period = {}
        for t, seq, p, v in tr:
            by_period.setdefault((t - start) // period_ns, []).append(p)
        marks = {}
        for k in sorted(by_period):
            prices = by_period[k]
            if fill == "range":
                rows = range(min(prices) // row_size, max(prices) // row_size + 1)
            else:
                rows = sorted({p // row_size for p in prices})
            for r in rows:
                marks.setdefault(r, []).append(k)
        rows = sorted(marks)
        per_price = {}
        for t, seq, p, v in tr:
            per_price[p] = per_price.get(p, 0.0) + v
        row_volume = {}
        for p in sorted(per_price):
            r = p // row_size
            row_volume[r] = row_volume.get(r, 0.0) + per_price[p]
        counts = [len(marks[r]) for r in rows]
        lows = [r * row_size for r in rows]
        best = max(counts)
        mid = lows[0] + lows[-1]
        poc = min((i for i in range(len(rows)) if counts[i] == best), key=lambda i: (abs(2 * lows[i] - mid), i))
        total = 0.0
        for c in counts:
            total += c
        target = fraction * total
        lo = hi = poc
        got = float(counts[poc])
        while not got >= target and (lo > 0 or hi < len(rows) - 1):
            up = list(range(hi + 1, min(hi + 3, len(rows))))
            down = list(range(lo - 1, max(lo - 3, -1), -1))
            take_up = not down or (up and sum(counts[i] for i in up) >= sum(counts[i] for i in down))
            for i in (up if take_up else down):
                got += counts[i]
            if take_up:
                hi = up[-1]
            else:
                lo = down[-1]
        f = {"period": start, "end": end, "rows": [], "tpo": sum(counts), "periods": len(by_period)}
        for i, r in enumerate(rows):
            f["rows"].append({"price": r * row_size, "low": r * row_size, "high": r * row_size + row_size - 1,
                              "letters": "".join(label(k) for k in marks[r]), "tpo": counts[i],
                              "volume": 0.0 + row_volume.get(r, 0.0)})
        volume = 0.0
        for row in f["rows"]:
            volume += row["volume"]
        f["volume"] = volume
        f["tpo_poc"], f["tpo_va_low"], f["tpo_va_high"] = lows[poc], lows[lo], lows[hi] + row_size - 1
        ib_periods = [k for k in by_period if k < ib]
        if ib_periods:
            ib_lo = min(min(by_period[k]) // row_size for k in ib_periods)
            ib_hi = max(max(by_period[k]) // row_size for k in ib_periods)
            f["ib_low"], f["ib_high"] = ib_lo * row_size, ib_hi * row_size + row_size - 1
            f["ext_up"], f["ext_down"] = rows[-1] - ib_hi, ib_lo - rows[0]
            up = [k for k in sorted(by_period) if max(by_period[k]) // row_size > ib_hi]
            down = [k for k in sorted(by_period) if min(by_period[k]) // row_size < ib_lo]
            f["ext_up_by"] = label(up[0]) if up else None
            f["ext_down_by"] = label(down[0]) if down else None
        else:
            f.update(ib_low=None, ib_high=None, ext_up=None, ext_down=None, ext_up_by=None, ext_down_by=None)
        runs, i = [], 0
        while i < len(rows):
            if counts[i] != 1:
                i += 1
                continue
            j = i + 1
            while j < len(rows) and counts[j] == 1 and rows[j] == rows[j - 1] + 1:
                j += 1
            runs.append((i, j))
            i = j
        f["single_prints"] = [(lows[a], lows[b - 1] + row_size - 1, b - a) for a, b in runs]
        f["excess_high"] = next((lows[a] for a, b in runs if b == len(rows) and b - a >= excess), None)
        f["excess_low"] = next((lows[b - 1] + row_size - 1 for a, b in runs if a == 0 and b - a >= excess), None)
        f["poor_high"], f["poor_low"] = counts[-1] >= 2, counts[0] >= 2
        f["open"] = min(tr, key=lambda x: (x[0], x[1]))[2]
        if prev is None:
            f["open_relation"] = None
        else:
            f["open_relation"] = ("above" if f["open"] > prev["tpo_va_high"] else
                                  "below" if f["open"] < prev["tpo_va_low"] else "inside")
        out.append(f)
        prev = f
    return out


def parse_csv(text):
    lines = text.splitlines()
    head = lines[0].split(",")
    return [dict(zip(head, line.split(","))) for line in lines[1:]]


def write_trades(path, trades, digits):
    with open(path, "w") as f:
        f.write("time,price,size\n")
        for t, p, v in trades:
            f.write("%d,%s,%r\n" % (t // 10**6, price_text(p, digits), v))


class TestWorkedExample(Case):
    """docs/analysis.md: each command of the letter profile's worked example
    prints exactly the text shown under it."""

    def test_commands_print_what_the_page_shows(self):
        doc = (ROOT / "docs" / "analysis.md").read_text()
        section = doc[doc.index("## Letter profile"):]
        example = section[section.index("### Worked example"):section.index("### Outputs")]
        data = re.search(r"```csv\n(.*?)```", example, re.S).group(1)
        pairs = re.findall(r"```sh\n(volprofile [^\n]*)\n```\s*```text\n(.*?)```", example, re.S)
        self.assertEqual(len(pairs), 4)
        with tempfile.TemporaryDirectory() as d:
            pathlib.Path(d, "day.csv").write_text(data)
            for command, expected in pairs:
                with self.subTest(command):
                    self.assertEqual(self.ok(command.split()[1:], cwd=d), expected)
            # The by-hand rows of the text agree with the CSV the command writes.
            rows = parse_csv(self.ok(["--price-scale", "1", "--tpo", "30min", "--session", "09:30-12:00",
                                      "--format", "csv", "--tpo-fill", "trades", "day.csv"], cwd=d))
            # The value area's rules, as the page works them out for that morning.
            for rule, bounds in (([], "101,108"), (["--va-gaps", "zero"], "104,110"),
                                 (["--va-step", "one"], "104,110"), (["--va-tie", "down"], "100,106")):
                summary = parse_csv(self.ok(["--price-scale", "1", "--tpo", "30min", "--session", "09:30-12:00",
                                             "--tpo-fill", "trades", "--summary", "--format", "csv", "day.csv"]
                                            + rule, cwd=d))
                self.assertEqual(summary[0]["tpo_va_low"] + "," + summary[0]["tpo_va_high"], bounds, rule)
                self.assertIn(bounds.replace(",", " to "), example)
            first = ", ".join("%s %s" % (r["price"], r["letters"]) for r in reversed(rows)
                              if r["period"].startswith("2024-06-11"))
            self.assertIn("`" + first + "`", example.replace("\n", " "))


class TestAgainstModel(Case):
    """Random sessions against the letter profile written out in the model
    above: the rows, their letters and volumes, and every profile field."""

    def compare(self, trades, digits, args, find, period_ns, row_size, **rules):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.csv")
            write_trades(path, trades, digits)
            base = ["--price-scale", str(10**digits), "--tpo", "%dmin" % (period_ns // MIN)] + args + [path]
            rows = parse_csv(self.ok(base + ["--format", "csv"]))
            summary = parse_csv(self.ok(base + ["--format", "csv", "--summary"]))
            as_json = json.loads(self.ok(base + ["--format", "json"]))
        zone = rules.pop("zone")
        expected = model(trades, find, period_ns, row_size, **rules)
        got_rows = [(r["period"], r["price"], r["low"], r["high"], r["letters"], int(r["tpo"]), float(r["volume"]))
                    for r in rows]
        want_rows = [(iso(f["period"], zone), price_text(r["price"], digits), price_text(r["low"], digits),
                      price_text(r["high"], digits), r["letters"], r["tpo"], r["volume"])
                     for f in expected for r in f["rows"]]
        self.assertEqual(got_rows, want_rows)
        self.assertEqual(len(summary), len(expected))

        def text(x):
            if x is None:
                return ""
            if isinstance(x, bool):
                return "true" if x else "false"
            return str(x)
        for got, f in zip(summary, expected):
            prices = {k: f[k] for k in ("tpo_poc", "tpo_va_low", "tpo_va_high", "ib_low", "ib_high",
                                        "excess_high", "excess_low", "open")}
            want = {k: "" if v is None else price_text(v, digits) for k, v in prices.items()}
            for k in ("poor_high", "poor_low", "open_relation", "ext_up", "ext_up_by", "ext_down", "ext_down_by",
                      "tpo", "periods"):
                want[k] = text(f[k])
            want["single_prints"] = " ".join("%s..%s:%d" % (price_text(a, digits), price_text(b, digits), n)
                                             for a, b, n in f["single_prints"])
            want["period"] = iso(f["period"], zone)
            self.assertEqual({k: got[k] for k in want}, want)
            self.assertEqual(float(got["volume"]), f["volume"])
        # JSON nests the same profiles and rows.
        self.assertEqual([p["period_start"] for p in as_json["profiles"]], [iso(f["period"], zone) for f in expected])
        self.assertEqual([r["letters"] for p in as_json["profiles"] for r in p["rows"]], [r[4] for r in want_rows])
        self.assertEqual([p["tpo"] for p in as_json["profiles"]], [f["tpo"] for f in expected])

    def test_random_sessions(self):
        rng = random.Random(26)
        zones = [("UTC", UTC), ("America/New_York", NY), ("Asia/Kolkata", zoneinfo.ZoneInfo("Asia/Kolkata"))]
        for case in range(120):
            with self.subTest(case=case):
                zone_name, zone = rng.choice(zones)
                split = rng.choice(["day", "day", "week", "6h"])
                session = None
                if split == "day" and rng.random() < 0.5:
                    session = rng.choice([(570, 960), (1080, 1020), (480, 1200)])
                period = rng.choice([5, 7, 15, 30, 60, 90])
                digits = rng.choice([0, 2])
                row_size = rng.choice([1, 5, 25])
                fill = rng.choice(["range", "trades"])
                ib, excess = rng.randint(1, 3), rng.randint(1, 3)
                fraction = rng.choice([0.7, 0.5, 1.0])
                start = int(dt.datetime(2024, 3, rng.choice([4, 8, 28]), tzinfo=zone).timestamp()) * 10**9
                trades, p = [], 10000
                for _ in range(rng.randint(1, 400)):
                    p += rng.randint(-12, 12)
                    t = start + rng.randrange(0, 4 * 86400 * 1000) * 10**6
                    v = rng.choice([1, 2, 0.5, 0.25, 7.25])  # sums exact in any order
                    trades.append((t, p, float(v)))
                args = ["--tz", zone_name, "--split", split, "--tpo-fill", fill, "--ib", str(ib), "--excess",
                        str(excess), "--value-area", repr(fraction)]
                if row_size != 1 or digits == 2:
                    args += ["--row-size", price_text(row_size, digits)]
                if session:
                    args += ["--session", "%02d:%02d-%02d:%02d" % (session[0] // 60, session[0] % 60,
                                                                  session[1] // 60, session[1] % 60)]
                find = profile_finder(split, zone, session)
                if not any(find(t) for t, _, _ in trades):
                    continue
                self.compare(trades, digits, args, find, period * MIN, row_size, fill=fill, ib=ib, excess=excess,
                             fraction=fraction, zone=zone)

    def test_days_across_the_clock_changes(self):
        # New York's 23- and 25-hour days: the periods step in elapsed time
        # from the local midnight, so 03:10 on the spring day is E (the fifth
        # half hour) and the day's last half hour is its 46th period, t.
        for day, hours in ((dt.date(2024, 3, 10), 23), (dt.date(2024, 11, 3), 25)):
            with self.subTest(day=day):
                mid = local_instant(day, 0, NY)
                trades = [(mid + k * 30 * MIN + 60 * 10**9, 100 + k % 7, 1.0) for k in range(2 * hours)]
                find = profile_finder("day", NY)
                self.compare(trades, 0, ["--tz", "America/New_York"], find, 30 * MIN, 1, zone=NY)
                rows = parse_csv(self.compare_rows(trades))
                letters = "".join(r["letters"] for r in rows)
                self.assertEqual(len(re.findall(r"[A-Za-z][0-9]*", letters)), 2 * hours)
        spring = local_instant(dt.date(2024, 3, 10), 0, NY)
        at_0310 = spring + (2 * 60 + 10) * MIN  # 03:10 EDT is 2 h 10 min after midnight
        self.assertEqual(dt.datetime.fromtimestamp(at_0310 / 1e9, NY).strftime("%H:%M"), "03:10")
        rows = parse_csv(self.compare_rows([(at_0310, 5, 1.0), (spring + 23 * 60 * MIN - MIN, 6, 1.0)]))
        self.assertEqual([r["letters"] for r in rows], ["E", "t"])

    def test_a_session_across_the_clock_change(self):
        # 18:00-17:00 wraps midnight: the window ending on Sunday 2024-03-10
        # starts on Saturday 18:00 EST and lasts 22 hours, 44 half hours.
        find = profile_finder("day", NY, (1080, 1020))
        ws = local_instant(dt.date(2024, 3, 9), 1080, NY)
        trades = [(ws + k * 30 * MIN, 200 + (k * 3) % 11, 1.0) for k in range(44)]
        trades.append((ws + 22 * 60 * MIN, 250, 1.0))  # 17:00 EDT: outside both windows
        trades.append((ws + 23 * 60 * MIN, 250, 1.0))  # 18:00 EDT: the next window
        self.compare(trades, 0, ["--tz", "America/New_York", "--session", "18:00-17:00"], find, 30 * MIN, 1,
                     zone=NY)
        summary = parse_csv(self.compare_rows(trades, ["--session", "18:00-17:00", "--summary"]))
        self.assertEqual([s["periods"] for s in summary], ["44", "1"])

    def compare_rows(self, trades, extra=()):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.csv")
            write_trades(path, trades, 0)
            return self.ok(["--price-scale", "1", "--tpo", "30min", "--tz", "America/New_York", "--format", "csv"]
                           + list(extra) + [path])


class TestShapes(Case):
    def run_csv(self, trades, args, digits=0):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.csv")
            write_trades(path, trades, digits)
            return parse_csv(self.ok(["--price-scale", str(10**digits), "--format", "csv"] + args + [path]))

    def test_one_period(self):
        day = int(dt.datetime(2024, 6, 11, tzinfo=UTC).timestamp()) * 10**9
        trades = [(day + k * 10**9, p, 1.0) for k, p in enumerate([7, 3, 5, 4])]
        [s] = self.run_csv(trades, ["--tpo", "1h", "--summary"])
        self.assertEqual((s["tpo"], s["periods"], s["single_prints"]), ("5", "1", "3..7:5"))
        self.assertEqual((s["excess_high"], s["excess_low"], s["poor_high"], s["poor_low"]), ("3", "7", "false", "false"))
        self.assertEqual((s["ib_low"], s["ib_high"], s["ext_up"], s["ext_down"], s["ext_up_by"]), ("3", "7", "0", "0", ""))
        self.assertEqual(s["open"], "7")
        rows = self.run_csv(trades, ["--tpo", "1h"])
        self.assertEqual([r["letters"] for r in rows], ["A"] * 5)
        # --summary in JSON: the profile's fields and its single prints, no rows.
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.csv")
            write_trades(path, trades, 0)
            data = json.loads(self.ok(["--price-scale", "1", "--tpo", "1h", "--summary", "--format", "json", path]))
        [p] = data["profiles"]
        self.assertEqual((p["excess_high"], p["excess_low"], p["open_relation"], p["ext_up_by"]), (3, 7, None, None))
        self.assertEqual(p["single_prints"], [{"low": 3, "high": 7, "rows": 5}])
        self.assertNotIn("rows", p)
        self.assertNotIn("letter_periods", p)

    def test_an_initial_balance_longer_than_the_profile_names_its_last_period(self):
        # A day of 4-hour letters has six, A to F: --ib 100 takes all of
        # them, and the table names no letter the day does not have.
        day = int(dt.datetime(2024, 6, 11, tzinfo=UTC).timestamp()) * 10**9
        trades = [(day + k * 3600 * 10**9, p, 1.0) for k, p in enumerate([7, 3, 5, 4, 9, 8, 2, 6])]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.csv")
            write_trades(path, trades, 0)
            for ib, names in (("100", "(A to F)"), ("6", "(A to F)"), ("2", "(A to B)"), ("1", "(A)")):
                with self.subTest(ib=ib):
                    text = self.ok(["--price-scale", "1", "--tpo", "4h", "--ib", ib, path])
                    self.assertRegex(text, r"\nIB \d+ to \d+ " + re.escape(names) + ";")

    def test_27_and_53_periods_roll_the_labels_over(self):
        day = int(dt.datetime(2024, 6, 11, tzinfo=UTC).timestamp()) * 10**9
        for n, last, letters in ((27, "a", "ABCDEFGHIJKLMNOPQRSTUVWXYZa"),
                                 (53, "A1", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyzA1")):
            with self.subTest(periods=n):
                # One trade per 10-minute period, all at one price, and one
                # more above in the last period alone.
                trades = [(day + k * 10 * MIN + 10**9, 50, 1.0) for k in range(n)]
                trades.append((day + (n - 1) * 10 * MIN + 2 * 10**9, 51, 1.0))
                rows = self.run_csv(trades, ["--tpo", "10min"])
                self.assertEqual([(r["price"], r["letters"], r["tpo"]) for r in rows],
                                 [("50", letters, str(n)), ("51", last, "1")])
                [s] = self.run_csv(trades, ["--tpo", "10min", "--summary"])
                self.assertEqual((s["periods"], s["ext_up_by"], s["poor_low"]), (str(n), last, "true"))

    def test_buckets_and_rows_share_the_profiles_volumes(self):
        rng = random.Random(3)
        day = int(dt.datetime(2024, 6, 11, tzinfo=UTC).timestamp()) * 10**9
        trades, p = [], 1_000_000
        for k in range(3000):
            p += rng.randint(-40, 40)
            trades.append((day + k * 50 * 10**9, p, rng.choice([0.1, 0.7, 3.0])))
        for rows_args in (["--mode", "bucket"], ["--row-size", "0.25"]):
            with self.subTest(rows=rows_args):
                tpo = self.run_csv(trades, ["--tpo", "30min"] + rows_args, digits=2)
                profile = self.run_csv(trades, ["--split", "day", "--time-col", "time"] + rows_args, digits=2)
                traded = [(r["period"], r["low"], r["high"], r["volume"]) for r in tpo if float(r["volume"]) != 0]
                self.assertEqual(traded, [(r["period"], r["low"], r["high"], r["volume"]) for r in profile])
                # Range fill: the rows of a profile are its grid from low to high.
                lows = [(r["period"], r["low"]) for r in tpo]
                self.assertEqual(len(lows), len(set(lows)))

    def test_chunks_and_threads_give_the_same_output(self):
        # The batch path's chunks each mark their own letter periods; merged in
        # input order they give what one pass gives, the open's ties included.
        rng = random.Random(12)
        day = int(dt.datetime(2024, 6, 10, tzinfo=UTC).timestamp()) * 10**9
        trades, p = [], 5000
        for _ in range(20000):
            p += rng.randint(-3, 3)
            trades.append((day + rng.randrange(0, 3 * 86400) // 60 * 60 * 10**9, p, rng.choice([1.0, 0.1])))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.csv")
            write_trades(path, trades, 2)
            for fill in ("range", "trades"):
                base = ["--price-scale", "100", "--tpo", "15min", "--row-size", "0.03", "--tpo-fill", fill,
                        "--format", "json", path]
                one = self.ok(["--threads", "1"] + base)
                self.assertEqual(self.ok(["--threads", "7", "--chunk-size", "997"] + base), one)
                # Tick by tick the volumes are sums of doubles in input order
                # instead of exact sums; everything else is the same.
                def without_volumes(text):
                    data = json.loads(text)
                    for profile in data["profiles"]:
                        del profile["volume"]
                        for row in profile["rows"]:
                            del row["volume"]
                    return data
                self.assertEqual(without_volumes(self.ok(["--per-tick"] + base)), without_volumes(one))

    def test_usage_errors(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.csv")
            pathlib.Path(path).write_text("time,price,size\n1718098200,1.25,3\n")
            plain = os.path.join(d, "p.csv")
            pathlib.Path(plain).write_text("price,size\n1.25,3\n")
            cases = [
                (["--tpo-fill", "trades", path], "--tpo-fill needs --tpo"),
                (["--ib", "3", path], "--ib needs --tpo"),
                (["--tpo", "--row-size", "0.05", "--ib", "0", path], "--ib: '0' is not a whole number from 1"),
                (["--tpo", "--row-size", "0.05", "--excess", "x", path], "--excess: 'x' is not a whole number"),
                (["--tpo", "--row-size", "0.05", "--tpo-fill", "all", path],
                 "--tpo-fill: 'all' is neither range nor trades"),
                (["--tpo=5m", "--row-size", "0.05", path], "--tpo: '5m' is not a letter period"),
                # A word after --tpo shaped like a period is one, and a bad one is
                # refused as such (not looked for as a file named '25h').
                (["--tpo", "25h", "--row-size", "0.05", path], "--tpo: '25h' is not a letter period"),
                (["--tpo", "0s", "--row-size", "0.05", path], "--tpo: '0s' is not a letter period"),
                (["--tpo", "1.5h", "--row-size", "0.05", path], "--tpo: '1.5h' is not a letter period"),
                (["--tpo", "5m", "--row-size", "0.05", path], "--tpo: '5m' is not a letter period"),
                (["--tpo", "week", "--row-size", "0.05", path], "--tpo: 'week' is not a letter period"),
                (["--tpo", path], "--tpo needs rows: --row-size X, --mode bucket, or --price-scale K"),
                (["--tpo", "--row-size", "0.05", "--footprint", "5min", path], "--tpo cannot be combined with --footprint"),
                (["--tpo", "--price-scale", "100", "--rows", "5", path], "--tpo cannot be combined with --rows"),
                (["--tpo", "--price-scale", "100", "--top", "5", path],
                 "--tpo cannot be combined with --top (each profile lists its rows by price)"),
                (["--tpo", "--price-scale", "100", "--save", "x.vpf", path],
                 "--tpo cannot be combined with --save (a stored profile keeps no letters)"),
                (["--tpo", "--price-scale", "100", "--developing", "5min", path],
                 "--tpo cannot be combined with --developing (its letters already show"),
                (["--tpo", "--price-scale", "100", plain], "no time column"),
                (["--tpo", "--price-scale", "100", "--follow", path], "--follow cannot be combined with --tpo"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    self.assertIn(message, self.fails(args))
            # --tpo alone is 30 minutes, and a period after it is taken as its value.
            self.assertIn("letters of 30min", self.ok(["--tpo", "--price-scale", "100", path]))
            self.assertIn("letters of 15min", self.ok(["--tpo", "15min", "--price-scale", "100", path]))
            self.assertIn("letters of 1h from", self.ok(["--tpo", "1h", "--price-scale", "100", path]))
            # A file named like a period follows --.
            shutil.copy(path, os.path.join(d, "25h"))
            self.assertIn("letters of 30min", self.ok(["--price-scale", "100", "--tpo", "--", os.path.join(d, "25h")]))


class TestChart(Case):
    """The chart's texts measured with the fonts it names first (DejaVu Sans
    for labels, DejaVu Sans Mono for letters, read with fontTools): none
    overlaps another or leaves the canvas at 1 to 30 profiles, in letters and
    in bars. Run with the system interpreter."""
    FONT_DIR = "/usr/share/fonts/truetype/dejavu"

    @classmethod
    def setUpClass(cls):
        from fontTools.ttLib import TTFont
        cls.fonts = {}
        for key, name in (("sans", "DejaVuSans.ttf"), ("bold", "DejaVuSans-Bold.ttf"), ("mono", "DejaVuSansMono.ttf")):
            font = TTFont(os.path.join(cls.FONT_DIR, name))
            cls.fonts[key] = (font.getBestCmap(), font["hmtx"], font["head"].unitsPerEm, font["hhea"].ascent,
                              -font["hhea"].descent)

    def boxes(self, root):
        out = []
        for t in root.iter(SVG + "text"):
            size = float(t.get("font-size", root.get("font-size")))
            key = "mono" if "Mono" in t.get("font-family", "") else "bold" if t.get("font-weight") == "bold" else "sans"
            cmap, hmtx, em, ascent, descent = self.fonts[key]
            content = "".join(t.itertext())
            w = sum(hmtx[cmap[ord(c)]][0] if ord(c) in cmap else em for c in content) * size / em
            x, y = float(t.get("x")), float(t.get("y"))
            x0 = {"start": x, "middle": x - w / 2, "end": x - w}[t.get("text-anchor", "start")]
            out.append((x0, y - ascent * size / em, x0 + w, y + descent * size / em, content))
        return out

    def check(self, svg_path):
        root = ET.parse(svg_path).getroot()
        width, height = float(root.get("width")), float(root.get("height"))
        boxes = sorted(self.boxes(root))
        for i, a in enumerate(boxes):
            self.assertTrue(0 <= a[0] and a[2] <= width and 0 <= a[1] and a[3] <= height, a)
            for b in boxes[i + 1:]:
                if b[0] >= a[2]:
                    break
                self.assertFalse(b[1] < a[3] and a[1] < b[3], (a, b))
        return root, boxes

    def test_no_texts_overlap_at_1_to_30_profiles(self):
        rng = random.Random(9)
        for days, spread in ((1, 2), (5, 4), (12, 3), (30, 2), (3, 400)):
            with self.subTest(days=days, spread=spread), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "t.csv")
                start = int(dt.datetime(2024, 6, 3, 9, 30, tzinfo=UTC).timestamp()) * 10**9
                trades, p = [], 10000
                for day in range(days):
                    for k in range(300):
                        p += rng.randint(-spread, spread)
                        trades.append((start + day * 86400 * 10**9 + k * 78 * 10**9, p, 1.0))
                write_trades(path, trades, 2)
                svg = os.path.join(d, "t.svg")
                self.ok(["--price-scale", "100", "--tpo", "30min", "--session", "09:30-16:00", "--row-size", "0.05",
                         "--svg", svg, "--format", "csv", path])
                root, boxes = self.check(svg)
                letters = [b for b in boxes if re.fullmatch(r"([A-Za-z][0-9]*)+", b[4])]
                labels = [b for b in boxes if re.fullmatch(r"\d{4}-\d\d-\d\d", b[4])]
                self.assertEqual(len(labels), days)
                if spread < 100:
                    self.assertGreater(len(letters), days, "letters at rows of 14 px")
                else:
                    self.assertEqual(letters, [], "bars where rows are too thin for letters")
                    self.assertGreater(len(list(root.iter(SVG + "rect"))), 100)

    def test_readme_shows_what_its_command_prints_and_draws(self):
        readme = (ROOT / "README.md").read_text()
        command, shown = re.search(r"^\$ (volprofile [^\n]*--tpo [^\n]*--svg[^\n]*)\n(.*?)```", readme,
                                   re.M | re.S).groups()
        with tempfile.TemporaryDirectory() as d:
            args = [a.replace("build/demo", d) for a in command.split()[1:]]
            self.assertEqual(self.ok(args, cwd=ROOT), shown)
            svg = [a for a in args if a.endswith(".svg")][0]
            self.check(svg)
        self.assertIn("docs/tpo.png", readme)
        self.assertTrue((ROOT / "docs" / "tpo.png").exists())


if __name__ == "__main__":
    cli_test.PROGRAM = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
