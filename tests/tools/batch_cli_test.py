#!/usr/bin/env python3
"""End-to-end tests of the command's batch path: the same output whatever the
threads, the chunk size and the order of the files; sums exact against
Python's decimal and fractions; errors at the same line; nothing written when
a run fails.

    batch_cli_test.py PROGRAM [unittest args]
"""
import csv
import io
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal
from fractions import Fraction

PROG = None

# (threads, chunk size): one chunk, chunks of a few lines, a line or less per chunk.
LAYOUTS = [(1, None), (2, 997), (7, 61), (7, 1)]


def run(args, stdin=None):
    p = subprocess.run([PROG] + args, input=stdin, capture_output=True)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def per_tick(args):
    return run(["--per-tick"] + args)


def batch(args, threads=1, chunk=None):
    extra = ["--threads", str(threads)] + (["--chunk-size", str(chunk)] if chunk else [])
    return run(extra + args)


def write(path, text):
    with open(path, "w", newline="") as f:
        f.write(text)
    return path


def make_ticks(rng, n, days=3, whole=False):
    """Rows (price text, quantity text, side, ISO time) on a random walk."""
    rows = []
    p = 10000
    t = 1718064000 + 3600 * 9
    for _ in range(n):
        p += rng.choice((-2, -1, 0, 1, 2))
        t += rng.randint(0, 3 * 86400 * days // n)
        if whole:
            q = str(rng.randint(1, 9))
        else:
            q = "%d.%0*d" % (rng.randint(0, 20), 5, rng.randint(0, 99999))
            q = q.rstrip("0").rstrip(".") if rng.random() < 0.5 else q
        side = "buy" if rng.random() < 0.5 else "sell"
        hh, rem = divmod(t % 86400, 3600)
        stamp = "2024-06-%02dT%02d:%02d:%02dZ" % (11 + (t - 1718064000) // 86400, hh, rem // 60, rem % 60)
        rows.append(("%d.%02d" % (p // 100, p % 100), q, side, stamp))
    return rows


def csv_text(rows, crlf=False):
    end = "\r\n" if crlf else "\n"
    return "price,size,side,time" + end + "".join(",".join(r) + end for r in rows)


class Common(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.dir = cls.tmp.name
        rng = random.Random(22)
        cls.rows = make_ticks(rng, 3000)
        cls.path = write(os.path.join(cls.dir, "ticks.csv"), csv_text(cls.rows))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


class TestSameOutput(Common):
    JOBS = [
        [],
        ["--row-size", "0.05"],
        ["--rows", "7"],
        ["--mode", "bucket"],
        ["--split", "day"],
        ["--split", "hour", "--row-size", "0.10"],
        ["--session", "10:00-15:00", "--split", "day", "--rows", "5"],
        ["--from", "2024-06-12T00:00Z", "--to", "2024-06-13T12:00Z", "--mode", "bucket"],
    ]

    def test_threads_and_chunks(self):
        for job in self.JOBS:
            args = ["--price-scale", "100", "--format", "json"] + job + [self.path]
            outs = set()
            for threads, chunk in LAYOUTS:
                rc, out, err = batch(args, threads, chunk)
                self.assertEqual(rc, 0, err)
                outs.add(out)
            self.assertEqual(len(outs), 1, job)

    def test_files_split_and_merged_in_any_order(self):
        cuts = [0, 700, 1900, len(self.rows)]
        parts = []
        for k in range(3):
            parts.append(write(os.path.join(self.dir, "part%d.csv" % k),
                               csv_text(self.rows[cuts[k]:cuts[k + 1]])))
        for job in (["--row-size", "0.05"], ["--rows", "7"], ["--mode", "bucket"], ["--split", "day"], []):
            args = ["--price-scale", "100", "--format", "csv"] + job
            _, whole, _ = batch(args + [self.path])
            for order in ([0, 1, 2], [2, 0, 1], [1, 2, 0]):
                rc, out, err = batch(args + [parts[k] for k in order], threads=3, chunk=500)
                self.assertEqual(rc, 0, err)
                if job == ["--mode", "bucket"] and order != [0, 1, 2]:
                    # A bucket shows the price of its first trade in the inputs' order.
                    strip = lambda text: [line.split(",", 3)[3] for line in text.splitlines()]
                    self.assertEqual(strip(out), strip(whole))
                else:
                    self.assertEqual(out, whole, (job, order))


    def test_stored_days_merged_in_any_order(self):
        days = os.path.join(self.dir, "days")
        rc, _, err = batch(["--price-scale", "100", "--split", "day", "--save", days, self.path])
        self.assertEqual(rc, 0, err)
        files = sorted(os.path.join(days, f) for f in os.listdir(days))
        self.assertGreater(len(files), 2)
        outs = set()
        for order in (files, files[::-1], files[2:] + files[:2]):
            rc, out, err = batch(["--price-scale", "100", "--format", "csv"] + order, threads=3, chunk=100)
            self.assertEqual(rc, 0, err)
            outs.add(out)
        self.assertEqual(len(outs), 1)


class TestExactSums(Common):
    def test_bins_are_the_rounded_exact_sums(self):
        rc, out, err = batch(["--price-scale", "100", "--format", "json", self.path], 7, 301)
        self.assertEqual(rc, 0, err)
        doc = json.loads(out)
        vol, buy, sell = {}, {}, {}
        pv, v = Fraction(0), Fraction(0)
        for price, q, side, _ in self.rows:
            d = Decimal(q)
            vol[price] = vol.get(price, Decimal(0)) + d
            (buy if side == "buy" else sell).setdefault(price, Decimal(0))
            (buy if side == "buy" else sell)[price] += d
            pv += Fraction(Decimal(price)) * Fraction(d)
            v += Fraction(d)
        self.assertEqual(len(doc["bins"]), len(vol))
        for b in doc["bins"]:
            price = b["price"] if isinstance(b["price"], str) else "%.2f" % b["price"]
            self.assertEqual(b["volume"], float(vol[price]), price)
            self.assertEqual(b["buy"], float(buy.get(price, 0)), price)
            self.assertEqual(b["sell"], float(sell.get(price, 0)), price)
        # The traded VWAP: the exact quotient, in price units.
        self.assertAlmostEqual(doc["totals"]["vwap"], float(pv / v), delta=1e-12 * float(pv / v))

    def test_tick_order_sums_differ_and_whole_lots_agree(self):
        text = "price,size\n" + "".join("7,0.1\n7,0.2\n" for _ in range(5))
        path = write(os.path.join(self.dir, "tenths.csv"), text)
        _, tick_order, _ = per_tick(["--format", "csv", path])
        _, exact, _ = batch(["--format", "csv", path])
        self.assertEqual(tick_order.splitlines()[1], "7,7,7,1.5000000000000002,0,0")
        self.assertEqual(exact.splitlines()[1], "7,7,7,1.5,0,0")
        whole = write(os.path.join(self.dir, "whole.csv"), csv_text(make_ticks(random.Random(3), 2000, whole=True)))
        for job in ([], ["--mode", "bucket"], ["--row-size", "0.05"], ["--rows", "9"], ["--split", "day"]):
            args = ["--price-scale", "100", "--format", "csv"] + job + [whole]
            self.assertEqual(batch(args, 4, 777)[1], per_tick(args)[1], job)

    def test_fallback_is_reported_and_thread_independent(self):
        text = "price,size\n" + "".join("%d,%s\n" % (i % 7, "1e-3" if i % 11 == 0 else "0.25") for i in range(400))
        path = write(os.path.join(self.dir, "exponent.csv"), text)
        outs = set()
        for threads, chunk in LAYOUTS:
            rc, out, err = batch(["--format", "csv", "--stats", path], threads, chunk)
            self.assertEqual(rc, 0, err)
            self.assertIn("volume: compensated double sums", err)
            outs.add(out)
        self.assertEqual(len(outs), 1)
        rc, _, err = batch(["--stats", self.path, "--price-scale", "100"])
        self.assertIn("volume: exact at 5 decimals", err)


class TestExactTotals(Common):
    """The totals and the value area's volume are the exact sums rounded once,
    not the bins' doubles added up, in every format and layout."""
    JOBS = [
        [],
        ["--row-size", "0.5"],
        ["--row-size", "0.05"],
        ["--rows", "7"],
        ["--mode", "bucket"],
        ["--shrink", "5"],
        ["--split", "day"],
        ["--split", "hour", "--row-size", "0.10"],
    ]
    # (output options, summary): text at 17 digits, which read back exactly.
    FORMATS = [(["--format", "json"], False), (["--precision", "17"], False),
               (["--summary", "--format", "csv"], True), (["--summary", "--format", "json"], True),
               (["--summary", "--precision", "17"], True)]
    FOOTER = r"bins \d+ +volume (\S+) +buy (\S+) +sell (\S+) +delta (\S+)"
    VALUE_AREA = r"value area \S+: (\S+) to (\S+), \d+ bins?, volume (\S+)"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Buys with 3 decimals, sells with 7: the delta subtracts sums kept
        # at different scales.
        rng = random.Random(41)
        cls.mixed_rows = [(p, "%d.%03d" % (rng.randint(0, 30), rng.randint(0, 999)) if side == "buy"
                           else "%d.%07d" % (rng.randint(0, 3), rng.randint(0, 9999999)), side, t)
                          for p, _, side, t in make_ticks(rng, 2500)]
        cls.mixed = write(os.path.join(cls.dir, "mixed.csv"), csv_text(cls.mixed_rows))

    @staticmethod
    def expected(rows, job):
        """Per period in time order: exact volume, buy, sell and the ticks."""
        cut = 10 if "day" in job else 13 if "hour" in job else 0
        periods = {}
        for price, q, side, stamp in rows:
            p = periods.setdefault(stamp[:cut], {"volume": Fraction(0), "buy": Fraction(0),
                                                 "sell": Fraction(0), "ticks": []})
            v = Fraction(Decimal(q))
            p["volume"] += v
            p[side] += v
            p["ticks"].append((Fraction(Decimal(price)), v))
        return [periods[k] for k in sorted(periods)]

    @classmethod
    def figures(cls, out, options, summary):
        """Per period: volume, buy, sell, delta and, where shown, the value
        area's low, high, volume and total, as text."""
        import re
        if "json" in options:
            doc = json.loads(out)
            if summary:
                return [{k: str(r[k]) for k in ("volume", "buy", "sell", "delta")} for r in doc["summary"]]
            found = []
            for p in doc.get("profiles", [doc]):
                t, va = p["totals"], p["value_area"]
                found.append({"volume": repr(t["volume"]), "buy": repr(t["buy"]), "sell": repr(t["sell"]),
                              "delta": repr(t["delta"]), "va_low": str(va["price_low"]),
                              "va_high": str(va["price_high"]), "va_volume": repr(va["volume"]),
                              "va_total": repr(va["total"])})
            return found
        if "csv" in options:
            return [{k: r[k] for k in ("volume", "buy", "sell", "delta")} for r in csv.DictReader(io.StringIO(out))]
        if summary:
            lines = out.splitlines()
            head = lines[0].split()
            return [{k: line.split()[head.index(k)] for k in ("volume", "buy", "sell", "delta")}
                    for line in lines[1:]]
        footers = re.findall(cls.FOOTER, out)
        areas = re.findall(cls.VALUE_AREA, out)
        cls.assert_same_count(footers, areas)
        return [{"volume": f[0], "buy": f[1], "sell": f[2], "delta": f[3], "va_low": a[0], "va_high": a[1],
                 "va_volume": a[2]} for f, a in zip(footers, areas)]

    @staticmethod
    def assert_same_count(footers, areas):
        if len(footers) != len(areas) or not footers:
            raise AssertionError("%d footers, %d value areas" % (len(footers), len(areas)))

    def check(self, rows, path):
        for job in self.JOBS:
            want = self.expected(rows, job)
            for options, summary in self.FORMATS:
                for threads, chunk in LAYOUTS[:3]:
                    rc, out, err = batch(["--price-scale", "100"] + job + options + [path], threads, chunk)
                    self.assertEqual(rc, 0, err)
                    got = self.figures(out, options, summary)
                    where = (job, options, threads)
                    self.assertEqual(len(got), len(want), where)
                    for g, w in zip(got, want):
                        self.assertEqual(float(g["volume"]), float(w["volume"]), where)
                        self.assertEqual(float(g["buy"]), float(w["buy"]), where)
                        self.assertEqual(float(g["sell"]), float(w["sell"]), where)
                        self.assertEqual(float(g["delta"]), float(w["buy"] - w["sell"]), where)
                        if "va_volume" not in g:
                            continue
                        low, high = Fraction(Decimal(g["va_low"])), Fraction(Decimal(g["va_high"]))
                        inside = sum((v for p, v in w["ticks"] if low <= p <= high), Fraction(0))
                        self.assertEqual(float(g["va_volume"]), float(inside), where)
                        if "va_total" in g:
                            self.assertEqual(float(g["va_total"]), float(w["volume"]), where)

    def test_delta_is_rounded_once(self):
        path = write(os.path.join(self.dir, "delta.csv"),
                     "price,size,side\n1,5.5,buy\n2,0.1,sell\n3,1.7,sell\n4,3.5,sell\n")
        totals = lambda out: json.loads(out)["totals"]
        tick_order = totals(per_tick(["--format", "json", path])[1])
        exact = totals(batch(["--format", "json", path])[1])
        self.assertEqual((tick_order["sell"], tick_order["delta"]), (5.3, 5.5 - 5.3))
        self.assertEqual((exact["sell"], exact["delta"]), (5.3, 0.2))
        self.assertNotEqual(5.5 - 5.3, 0.2)

    def test_totals_and_value_area_are_the_rounded_exact_sums(self):
        self.check(self.rows, self.path)

    def test_delta_of_columns_at_different_decimals(self):
        self.check(self.mixed_rows, self.mixed)

    def test_page_subtitle_volume_is_the_exact_sum_of_the_periods(self):
        # 0.0011 + 1.2334 is 1.2345 exactly, 1.2345000000000002 in doubles,
        # which four digits round the other way.
        path = write(os.path.join(self.dir, "two_days.csv"),
                     "price,size,time\n1,0.0011,2024-06-11T10:00:00Z\n2,1.2334,2024-06-12T10:00:00Z\n")
        page = os.path.join(self.dir, "two_days.html")
        for run_it, shown in ((batch, "volume 1.234,"), (per_tick, "volume 1.235,")):
            rc, _, err = run_it(["--split", "day", "--html", page, path])
            self.assertEqual(rc, 0, err)
            with open(page, encoding="utf-8") as f:
                subtitle = f.read().split('"subtitle":"', 1)[1].split('"', 1)[0]
            self.assertIn("2 periods, 2 rows, " + shown, subtitle)

    def test_vwap_of_volumes_beyond_a_double(self):
        # Two volumes of 1e308 in one bin sum to inf there, while price x volume
        # stays finite in long double: the batch path has no VWAP (it read 0);
        # --per-tick sums both in long double and has one.
        path = write(os.path.join(self.dir, "huge.csv"), "price,size,time\n1,1e308,2024-06-11T10:00:00Z\n"
                     "1,1e308,2024-06-11T10:00:01Z\n2,1,2024-06-11T10:00:02Z\n")
        for run_it, vwap, value, developing in ((batch, "n/a", None, ["", ""]),
                                                (per_tick, "1.00", 1.0, ["1", "7.071067811865475e-155"])):
            with self.subTest(path=run_it.__name__):
                outs = [run_it(opts + [path]) for opts in ([], ["--format", "json"], ["--summary", "--format", "json"],
                                                          ["--developing", "1h", "--format", "csv"])]
                self.assertEqual([rc for rc, _, _ in outs], [0] * 4, [err for _, _, err in outs])
                self.assertIn("vwap %s\n" % vwap, outs[0][1])
                self.assertEqual(json.loads(outs[1][1])["totals"]["vwap"], value)
                self.assertEqual(json.loads(outs[2][1])["summary"][0]["vwap"], value)
                self.assertEqual(outs[3][1].splitlines()[1].split(",")[-2:], developing)

    def test_letter_profile_volume_is_the_exact_sum(self):
        rc, out, err = batch(["--price-scale", "100", "--tpo", "30min", "--split", "day", "--format", "json",
                              self.path], 7, 401)
        self.assertEqual(rc, 0, err)
        doc = json.loads(out)
        want = self.expected(self.rows, ["day"])
        profiles = doc["profiles"]
        self.assertEqual(len(profiles), len(want))
        for p, w in zip(profiles, want):
            self.assertEqual(p["volume"], float(w["volume"]))


class TestDeveloping(Common):
    """--developing on the batch path: each period's bins summed per step,
    the steps taken in time order."""
    JOBS = [
        ["--split", "day", "--developing", "30min"],
        ["--developing", "1h"],  # no split: the steps from the midnight before the first tick
        ["--split", "day", "--developing", "20min", "--row-size", "0.05", "--vwap-bands", "1,2"],
        ["--split", "hour", "--developing", "7min", "--mode", "bucket"],
        ["--session", "10:00-15:00", "--developing", "45min", "--tz", "America/New_York"],
    ]

    def test_same_whatever_the_threads_chunks_and_file_order(self):
        cuts = [0, 700, 1900, len(self.rows)]
        parts = [write(os.path.join(self.dir, "dev%d.csv" % k), csv_text(self.rows[cuts[k]:cuts[k + 1]]))
                 for k in range(3)]
        for job in self.JOBS:
            args = ["--price-scale", "100"] + job
            outs = set()
            for threads, chunk in LAYOUTS:
                rc, out, err = batch(args + [self.path], threads, chunk)
                self.assertEqual(rc, 0, err)
                outs.add(out)
            self.assertEqual(len(outs), 1, job)
            self.assertGreater(len(out.splitlines()), 20)
            if "bucket" in job:
                continue  # a bucket shows the price of its first trade, which the order of files decides on ties
            for order in ([2, 0, 1], [1, 2, 0]):
                rc, shuffled, err = batch(args + [parts[k] for k in order], threads=3, chunk=500)
                self.assertEqual((rc, shuffled), (0, out), (job, order, err))

    def test_steps_are_the_rounded_exact_sums(self):
        import datetime
        epoch = lambda stamp: int(datetime.datetime.strptime(stamp, "%Y-%m-%dT%H:%M:%SZ")
                                  .replace(tzinfo=datetime.timezone.utc).timestamp())
        step = 1800
        steps = {}  # (day start, step) -> [volume, price x volume, price^2 x volume, buy, sell]
        for price, q, side, stamp in self.rows:
            t = epoch(stamp)
            day = t - t % 86400
            sums = steps.setdefault((day, (t - day) // step), [Fraction(0)] * 5)
            v, p = Fraction(Decimal(q)), Fraction(Decimal(price)) * 100
            sums[0] += v
            sums[1] += p * v
            sums[2] += p * p * v
            sums[3 if side == "buy" else 4] += v
        rc, out, err = batch(["--price-scale", "100", "--split", "day", "--developing", "30min", self.path], 7, 401)
        self.assertEqual(rc, 0, err)
        lines = list(csv.DictReader(io.StringIO(out)))
        cumulative, day_seen, seen = None, None, set()
        for line in lines:
            day, end = epoch(line["period"]), epoch(line["time"])
            if day != day_seen:
                cumulative, day_seen = [Fraction(0)] * 5, day
            seen.add((day, (end - day) // step - 1))
            own = steps.get((day, (end - day) // step - 1), [Fraction(0)] * 5)
            cumulative = [c + x for c, x in zip(cumulative, own)]
            v, pv, ppv, buy, sell = cumulative
            self.assertEqual(float(line["delta"]), float(own[3] - own[4]), line)
            self.assertEqual(float(line["cvd"]), float(buy - sell), line)
            self.assertEqual(float(line["vwap"]), float(pv / v) / 100, line)
            sd = math.sqrt(ppv / v - (pv / v) ** 2) / 100
            self.assertAlmostEqual(float(line["vwap_sd"]), sd, delta=1e-12 * sd, msg=line)
            self.assertEqual(float(line["volume"]), float(v), line)
        self.assertLessEqual(set(steps), seen)  # a row for every step with trades
        self.assertGreater(len(lines), 100)

    def test_equal_to_per_tick_on_whole_lots(self):
        whole = write(os.path.join(self.dir, "whole_dev.csv"), csv_text(make_ticks(random.Random(9), 3000, whole=True)))
        for job in self.JOBS + [["--developing", "5min", "--tz", "America/New_York", "--from", "2024-06-11T12:00Z"],
                                ["--split", "week", "--developing", "2h", "--va-gaps", "zero", "--row-size", "0.10"]]:
            args = ["--price-scale", "100"] + job + [whole]
            expected = per_tick(args)
            self.assertEqual(expected[0], 0, expected[2])
            for threads, chunk in ((1, None), (7, 333)):
                self.assertEqual(batch(args, threads, chunk), expected, (job, threads))

    def test_time_out_of_range_at_the_same_line(self):
        # Without --split the steps start at the midnight before the first
        # tick: one on the range's first local day, whose midnight is before
        # it, is refused, at its line whatever the threads.
        lines = ["time,price,size"] + ["1677-09-22T%02d:00:00Z,1,1" % (i % 24) for i in range(2000)]
        lines[1500] = "1677-09-21T23:59:00Z,1,1"
        path = write(os.path.join(self.dir, "early.csv"), "\n".join(lines) + "\n")
        args = ["--developing", "5min", path]
        rc, out, err = per_tick(args)
        self.assertEqual((rc, out), (2, ""))
        self.assertIn("early.csv:1501: time out of range for --developing 5min", err)
        for threads, chunk in LAYOUTS[:3]:
            self.assertEqual(batch(args, threads, chunk), (rc, out, err), threads)


class TestInputForms(Common):
    def test_quotes_crlf_and_the_last_byte(self):
        rng = random.Random(5)
        rows = make_ticks(rng, 300)
        # Quoted fields holding the separator and doubled quotes, CRLF line
        # ends, the last line without one: chunks cut anywhere in them.
        text = "price;size;side;note\r\n" + "".join(
            '"%s";%s;%s;"x;""%d"" y"\r\n' % (p, q, s, i) for i, (p, q, s, _) in enumerate(rows))
        text = text[:-2]
        path = write(os.path.join(self.dir, "quoted.csv"), text)
        args = ["--price-scale", "100", "--format", "csv", path]
        _, expected, _ = batch(args)
        _, tick_order, _ = per_tick(args)
        prices = lambda out: [line.split(",")[0] for line in out.splitlines()]
        self.assertEqual(prices(expected), prices(tick_order))
        self.assertEqual(len(expected.splitlines()), len(set(p for p, _, _, _ in rows)) + 1)
        for chunk in list(range(1, 60, 7)) + [len(text) - 1, len(text), len(text) + 1]:
            rc, out, err = batch(args, 3, chunk)
            self.assertEqual((rc, out), (0, expected), (chunk, err))

    def test_standard_input_and_compressed(self):
        import gzip
        with open(self.path, "rb") as f:
            data = f.read()
        gz = os.path.join(self.dir, "ticks.csv.gz")
        with open(gz, "wb") as f:
            f.write(gzip.compress(data))
        args = ["--price-scale", "100", "--format", "csv"]
        _, expected, _ = batch(args + [self.path])
        self.assertEqual(batch(args + [gz], 3, 999)[1], expected)
        p = subprocess.run([PROG, "--threads", "4", "--chunk-size", "333"] + args + ["-"],
                           input=data, capture_output=True)
        self.assertEqual(p.stdout.decode(), expected)


class TestErrors(Common):
    def test_bad_line_same_message_and_nothing_written(self):
        lines = csv_text(self.rows).splitlines(keepends=True)
        lines[1500] = "100.00,abc,buy,2024-06-12T00:00:00Z\n"
        lines[2500] = "100.00,1,hold,2024-06-12T00:00:00Z\n"
        path = write(os.path.join(self.dir, "bad.csv"), "".join(lines))
        svg = os.path.join(self.dir, "never.svg")
        expected = "%s:1501: column 2: 'abc' is not a number\n" % path
        self.assertEqual(per_tick(["--price-scale", "100", path])[2], expected)
        for threads, chunk in LAYOUTS:
            rc, out, err = batch(["--price-scale", "100", "--svg", svg, self.path, path], threads, chunk)
            self.assertEqual((rc, out, err), (2, "", expected))
            self.assertFalse(os.path.exists(svg))

    def test_skip_bad_counts_and_limits(self):
        lines = csv_text(self.rows).splitlines(keepends=True)
        for k in (10, 900, 901, 2000, 2999):
            lines[k] = "x\n"
        path = write(os.path.join(self.dir, "skips.csv"), "".join(lines))
        for flag in ("--skip-bad", "--skip-bad=3"):
            args = ["--price-scale", "100", "--format", "csv", flag, path]
            expected = per_tick(args)
            for threads, chunk in LAYOUTS:
                self.assertEqual(batch(args, threads, chunk)[::2], expected[::2], (flag, threads))

    def test_line_too_long_and_nul(self):
        long_line = "1," + "9" * (1 << 20) + "\n"
        for body, what in ((long_line, "line longer than 1048576 bytes"), ("1,\x002\n", "NUL byte")):
            path = write(os.path.join(self.dir, "odd.csv"), "price,size\n1,1\n" + body + "2,2\n")
            for threads, chunk in ((1, None), (4, 100)):
                rc, out, err = batch(["--format", "csv", path], threads, chunk)
                self.assertEqual((rc, out), (2, ""))
                self.assertIn("odd.csv:3: " + what, err)


if __name__ == "__main__":
    PROG = os.path.abspath(sys.argv.pop(1))
    unittest.main()
