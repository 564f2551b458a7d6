#!/usr/bin/env python3
"""End-to-end tests of the command's figures for strategies: the value-area
rules (--va-step, --va-gaps, --va-tie) on docs/analysis.md's example; the
VWAP, its volume-weighted standard deviation and bands against a
fractions.Fraction computation, over each period, each week and from given
instants (--anchor); delta and cvd per developing step; va_relation of
consecutive periods; --levels against a brute-force scan of the trades in time
order (with zoneinfo's own days, across a clock change); and the chart's rays
and bands.

    levels_cli_test.py PROGRAM [unittest arguments]
"""
import datetime as dt
import json
import math
import os
import random
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zoneinfo
from decimal import Decimal, getcontext
from fractions import Fraction

import cli_test
from cli_test import Case

NY = zoneinfo.ZoneInfo("America/New_York")
UTC = dt.timezone.utc
getcontext().prec = 60


def iso(instant):
    """The command's form of an instant: its offset, Z for UTC, a fraction of
    3 or 6 digits only when there is one."""
    text = instant.isoformat(timespec="milliseconds" if instant.microsecond % 1000 == 0 else "microseconds")
    text = text.replace(".000", "")
    return text[:-6] + "Z" if instant.tzinfo is UTC else text


def cents(p):
    return "%s%d.%02d" % ("-" if p < 0 else "", abs(p) // 100, abs(p) % 100)


def csv_of(trades, side=True):
    """time,price,size[,side] of (datetime, cents, size, is_buy) trades."""
    head = "time,price,size" + (",side" if side else "")
    rows = ["%s,%s,%s%s" % (t.isoformat(), cents(p), v, (",buy" if b else ",sell") if side else "")
            for t, p, v, b in trades]
    return ("\n".join([head] + rows) + "\n").encode()


def rounded_sqrt(f):
    """The double nearest the square root of a non-negative Fraction."""
    return float((Decimal(f.numerator) / Decimal(f.denominator)).sqrt())


def ulps(x):
    return math.ulp(x) if x else 5e-324


def series_of(trades):
    """VWAP, sd and cvd of (time, cents, size, is_buy) trades, exactly: the VWAP
    and sd as Fractions in cents, cvd as an int."""
    v = sum(Fraction(s) for _, _, s, _ in trades)
    vwap = sum(Fraction(p) * Fraction(s) for _, p, s, _ in trades) / v
    var = sum(Fraction(p) ** 2 * Fraction(s) for _, p, s, _ in trades) / v - vwap ** 2
    cvd = sum(Fraction(s) if b else -Fraction(s) for _, _, s, b in trades)
    return vwap, var, cvd


def parse(line, header):
    return dict(zip(header, line.split(",")))


class TestValueAreaRules(Case):
    # docs/analysis.md: rows of 10 from 100 to 170, nothing at 110.
    DATA = b"price,size\n100,3\n120,6\n130,1\n140,1\n150,8\n160,1\n170,1\n"
    # (gaps, step, tie) -> (va_low, va_high): the table of docs/analysis.md.
    TABLE = {
        ("skip", "one", "up"): (120, 179), ("skip", "one", "down"): (120, 159),
        ("skip", "one", "larger-next"): (120, 169), ("skip", "two", "up"): (100, 179),
        ("skip", "two", "down"): (100, 159), ("skip", "two", "larger-next"): (100, 159),
        ("zero", "one", "up"): (120, 179), ("zero", "one", "down"): (120, 159),
        ("zero", "one", "larger-next"): (120, 169), ("zero", "two", "up"): (110, 179),
        ("zero", "two", "down"): (110, 159), ("zero", "two", "larger-next"): (110, 159),
    }

    def test_every_combination_gives_the_documented_value_area(self):
        for (gaps, step, tie), (low, high) in self.TABLE.items():
            with self.subTest(gaps=gaps, step=step, tie=tie):
                out = self.ok(["--row-size", "10", "--summary", "--format", "csv", "--va-gaps", gaps,
                               "--va-step", step, "--va-tie", tie, "-"], self.DATA)
                row = parse(out.splitlines()[1], out.splitlines()[0].split(","))
                self.assertEqual((int(row["va_low"]), int(row["va_high"]), row["poc"]), (low, high, "150"))
        # The defaults are skip, two, up.
        out = self.ok(["--row-size", "10", "--summary", "--format", "csv", "-"], self.DATA).splitlines()
        self.assertEqual(parse(out[1], out[0].split(","))["va_low"], "100")

    def test_developing_follows_the_same_rules(self):
        # One step holding every trade: the developing value area is the summary's.
        data = b"time,price,size\n" + b"".join(
            b"2024-06-03T10:00:0%dZ,%s\n" % (i, line) for i, line in enumerate(self.DATA.splitlines()[1:]))
        for args in (["--va-gaps", "zero"], ["--va-gaps", "zero", "--va-tie", "larger-next", "--va-step", "one"]):
            out = self.ok(["--row-size", "10", "--developing", "1h", "-"] + args, data).splitlines()
            row = parse(out[-1], out[0].split(","))
            key = ("zero", args[5] if len(args) > 2 else "two", args[3] if len(args) > 2 else "up")
            self.assertEqual((int(row["va_low"]), int(row["va_high"])), self.TABLE[key])

    def test_usage_errors(self):
        for args, message in (
                (["--va-gaps", "zero"], "--va-gaps zero counts the rows of a grid where nothing traded; it needs "
                                        "--row-size, --rows or --mode bucket"),
                (["--va-gaps", "none"], "--va-gaps: 'none' is neither skip nor zero"),
                (["--va-step", "three"], "--va-step: 'three' is neither one nor two"),
                (["--va-tie", "left"], "--va-tie: 'left' is not up, down or larger-next")):
            with self.subTest(args=args):
                self.assertEqual(self.fails(args + ["-"], self.DATA),
                                 "volprofile: %s\nTry 'volprofile --help'.\n" % message)


def random_trades(seed, start, hours, n, base=10000, spread=40, fractional=False):
    """n trades at random instants (whole milliseconds) over hours from start,
    in time order: (datetime, cents, size, is_buy)."""
    rng = random.Random(seed)
    t0 = int(start.timestamp() * 1000)
    times = sorted(t0 + rng.randrange(hours * 3600 * 1000) for _ in range(n))
    out = []
    for ms in times:
        size = rng.randint(1, 40)
        if fractional:
            size = size / 8  # eighths: exact in binary, so not whole lots
        out.append((dt.datetime.fromtimestamp(ms / 1000, UTC), base + rng.randrange(spread), size,
                    rng.random() < 0.5))
    return out


class TestVwapBands(Case):
    COLS = ["--price-scale", "100", "--tz", "America/New_York"]

    def check_series(self, row, trades, bands):
        """A line's vwap, vwap_sd, bands and cvd against the exact figures of trades."""
        vwap, var, cvd = series_of(trades)
        got_vwap, got_sd = float(row["vwap"]), float(row["vwap_sd"])
        # The VWAP is the double nearest the exact quotient, in cents, then
        # divided by 100 as a double.
        self.assertEqual(got_vwap, float(vwap) / 100)
        sd = rounded_sqrt(var)
        self.assertLessEqual(abs(got_sd * 100 - sd), 2 * ulps(sd), (got_sd, sd))
        for k in bands:
            for side, sign in (("upper", 1), ("lower", -1)):
                want = (float(vwap) + sign * k * sd) / 100
                self.assertLessEqual(abs(float(row["vwap_%s_%s" % (side, k)]) - want), 4 * ulps(want))
        if "cvd" in row and row["cvd"] != "":
            self.assertEqual(float(row["cvd"]), cvd)

    def test_developing_series_of_each_period(self):
        trades = random_trades(1, dt.datetime(2024, 6, 10, 13, tzinfo=UTC), 40, 700)
        for fractional in (False, True):
            if fractional:
                trades = random_trades(2, dt.datetime(2024, 6, 10, 13, tzinfo=UTC), 40, 700, fractional=True)
            with self.subTest(fractional=fractional):
                out = self.ok(self.COLS + ["--split", "day", "--developing", "30min", "--vwap-bands", "1,2.5", "-"],
                              csv_of(trades)).splitlines()
                header = out[0].split(",")
                self.assertEqual(header, "period,time,poc,va_low,va_high,volume,delta,cvd,vwap,vwap_sd,"
                                         "vwap_upper_1,vwap_lower_1,vwap_upper_2.5,vwap_lower_2.5".split(","))
                steps = 0
                for line in out[1:]:
                    row = parse(line, header)
                    start, end = dt.datetime.fromisoformat(row["period"]), dt.datetime.fromisoformat(row["time"])
                    mine = [t for t in trades if start <= t[0] < end]
                    self.check_series(row, mine, (1, 2.5))
                    step = [t for t in mine if end - dt.timedelta(minutes=30) <= t[0]]
                    self.assertEqual(float(row["delta"]), sum(s if b else -s for _, _, s, b in step))
                    steps += 1
                self.assertGreater(steps, 40)

    def test_summary_series_and_a_single_price(self):
        trades = random_trades(3, dt.datetime(2024, 6, 10, 13, tzinfo=UTC), 60, 600)
        out = self.ok(self.COLS + ["--split", "day", "--summary", "--format", "csv", "--vwap-bands", "2", "-"],
                      csv_of(trades)).splitlines()
        header = out[0].split(",")
        self.assertEqual(header, ("period,volume,buy,sell,delta,vwap,vwap_sd,vwap_upper_2,vwap_lower_2,poc,va_low,"
                                  "va_high,va_relation,bins").split(","))
        for line in out[1:]:
            row = parse(line, header)
            start = dt.datetime.fromisoformat(row["period"])
            self.check_series(row, [t for t in trades if start <= t[0] < start + dt.timedelta(days=1)], (2,))
        # One price: the standard deviation is exactly 0, never negative or NaN.
        same = [(t, 10001, s, b) for t, _, s, b in trades[:50]]
        out = self.ok(self.COLS + ["--summary", "--format", "json", "--vwap-bands", "1", "-"], csv_of(same))
        row = json.loads(out)["summary"][0]
        self.assertEqual((row["vwap"], row["vwap_sd"], row["vwap_upper_1"]), (100.01, 0, 100.01))

    def test_anchored_series_from_two_instants(self):
        trades = random_trades(4, dt.datetime(2024, 6, 11, 13, tzinfo=UTC), 30, 600)
        anchors = [dt.datetime(2024, 6, 11, 10, 7, tzinfo=NY), dt.datetime(2024, 6, 11, 13, 30, tzinfo=NY)]
        out = self.ok(self.COLS + ["--split", "day", "--developing", "15min", "--anchor",
                                   "2024-06-11T13:30-04:00,2024-06-11T10:07:00", "--vwap-bands", "1", "-"],
                      csv_of(trades)).splitlines()
        header = out[0].split(",")
        self.assertEqual(header[:3], ["period", "anchor", "time"])
        seen = {a: 0 for a in anchors}
        for line in out[1:]:
            row = parse(line, header)
            end = dt.datetime.fromisoformat(row["time"])
            if row["anchor"] == "":
                # Before the first anchor no series has begun.
                self.assertLessEqual(end, anchors[0])
                self.assertEqual((row["vwap"], row["cvd"]), ("", ""))
                continue
            anchor = dt.datetime.fromisoformat(row["anchor"])
            self.assertIn(anchor, anchors)
            self.assertLess(anchor, end)
            seen[anchor] += 1
            # Each series runs on across the days from its instant.
            self.check_series(row, [t for t in trades if anchor <= t[0] < end], (1,))
        self.assertTrue(all(n > 20 for n in seen.values()), seen)
        # --summary: each series as it stood after each period's last trade.
        out = self.ok(self.COLS + ["--split", "day", "--summary", "--format", "csv", "--anchor",
                                   "2024-06-11T10:07:00-04:00", "-"], csv_of(trades)).splitlines()
        header = out[0].split(",")
        rows = [parse(line, header) for line in out[1:]]
        self.assertEqual([r["anchor"] for r in rows], ["2024-06-11T10:07:00-04:00", "2024-06-11T10:07:00-04:00"])
        day_end = dt.datetime(2024, 6, 12, tzinfo=NY)
        self.assertEqual(float(rows[0]["vwap"]),
                         float(series_of([t for t in trades if anchors[0] <= t[0] < day_end])[0]) / 100)

    def test_weekly_series(self):
        # Two weeks of days: each line's series runs from its week's Monday.
        trades = random_trades(5, dt.datetime(2024, 6, 6, 13, tzinfo=UTC), 24 * 9, 900)
        out = self.ok(self.COLS + ["--split", "day", "--developing", "6h", "--anchor", "week", "-"],
                      csv_of(trades)).splitlines()
        header = out[0].split(",")
        weeks = set()
        for line in out[1:]:
            row = parse(line, header)
            end = dt.datetime.fromisoformat(row["time"])
            start = dt.datetime.fromisoformat(row["anchor"])
            self.assertEqual((start.weekday(), start.time()), (0, dt.time(0)))
            weeks.add(start)
            self.check_series(row, [t for t in trades if start <= t[0] < end], ())
        self.assertEqual(len(weeks), 2)

    def test_vwap_is_rounded_once(self):
        # Two lots whose exact VWAP a quotient of whole part and remainder in
        # long double would round twice, to the double below.
        data = b"913527 455617000203\n913548 1078319472398\n"
        want = float(Fraction(913527 * 455617000203 + 913548 * 1078319472398, 455617000203 + 1078319472398))
        self.assertEqual(want, 913541.7624815792)
        out = self.ok(["--summary", "--format", "json", "-"], data)
        self.assertEqual(json.loads(out)["summary"][0]["vwap"], want)

    def test_usage_errors(self):
        for args, message in (
                (["--vwap-bands", "1,0"], "--vwap-bands: '0' is not a positive number of standard deviations"),
                (["--vwap-bands", "2,2"], "--vwap-bands: '2' is given twice"),
                (["--anchor", "noon"], "--anchor: 'noon' is not week, an ISO 8601 date-time or an epoch number"),
                (["--anchor", "2024-06-11T10:00Z,2024-06-11T10:00:00Z"],
                 "--anchor: '2024-06-11T10:00Z' and '2024-06-11T10:00:00Z' are the same instant, "
                 "2024-06-11T10:00:00Z"),
                (["--anchor", "2024-06-12T10:00Z,2024-06-11T10:00Z,2024-06-12T10:00Z"],
                 "--anchor: '2024-06-12T10:00Z' is given twice"),
                (["--tz", "America/New_York", "--anchor", "1718112600,2024-06-11T09:30"],
                 "--anchor: '1718112600' and '2024-06-11T09:30' are the same instant, "
                 "2024-06-11T09:30:00-04:00"),
                (["--anchor", "week,2024-06-11T10:00Z"],
                 "--anchor: week cannot be combined with instants: give --anchor week or instants alone"),
                (["--anchor", "2024-06-11T10:00Z,week"],
                 "--anchor: week cannot be combined with instants: give --anchor week or instants alone"),
                (["--anchor", "week", "--footprint", "5min"], "--anchor cannot be combined with --footprint")):
            with self.subTest(args=args):
                self.assertEqual(self.fails(args + ["-"]), "volprofile: %s\nTry 'volprofile --help'.\n" % message)


class TestDocumentedExamples(Case):
    """The worked examples of docs/analysis.md, held exactly."""
    TRADES = (b"time,price,size,side\n2024-06-03T10:00:00Z,100.00,2,buy\n2024-06-03T10:10:00Z,100.10,1,sell\n"
              b"2024-06-03T10:40:00Z,100.30,1,buy\n")
    DAYS = (b"time,price,size\n"
            b"2024-06-03T14:00:00Z,100.00,6\n2024-06-03T14:10:00Z,100.10,3\n2024-06-03T14:20:00Z,99.90,2\n"
            b"2024-06-03T14:30:00Z,100.20,2\n2024-06-04T14:00:00Z,100.20,1\n2024-06-04T14:05:00Z,100.50,4\n"
            b"2024-06-04T14:10:00Z,100.40,1\n2024-06-04T14:15:00Z,100.60,1\n2024-06-05T14:00:00Z,100.40,2\n"
            b"2024-06-05T14:30:00Z,100.00,1\n")

    def test_vwap_bands_delta_and_cvd(self):
        out = self.ok(["--price-scale", "100", "--split", "day", "--developing", "30min", "--vwap-bands", "1,2", "-"],
                      self.TRADES).splitlines()
        cols = ["time", "vwap", "vwap_sd", "vwap_upper_1", "vwap_lower_1", "delta", "cvd"]
        rows = [[parse(line, out[0].split(","))[c] for c in cols] for line in out[1:]]
        self.assertEqual(rows, [
            ["2024-06-03T10:30:00Z", "100.03333333333335", "0.04714045207910317", "100.08047378541245",
             "99.98619288125423", "1", "1"],
            ["2024-06-03T11:00:00Z", "100.1", "0.1224744871391589", "100.22247448713915", "99.97752551286085",
             "1", "2"]])
        # The figures the document derives them from.
        self.assertEqual(float(Fraction(30010, 3)) / 100, 100.03333333333335)
        self.assertEqual(rounded_sqrt(Fraction(200, 9)) / 100, 0.04714045207910317)
        self.assertEqual(rounded_sqrt(Fraction(150)) / 100, 0.1224744871391589)
        out = self.ok(["--price-scale", "100", "--split", "day", "--developing", "30min", "--anchor",
                       "2024-06-03T10:05Z", "-"], self.TRADES).splitlines()
        cols = ["anchor", "time", "vwap", "vwap_sd", "cvd"]
        self.assertEqual([[parse(line, out[0].split(","))[c] for c in cols] for line in out[1:]],
                         [["2024-06-03T10:05:00Z", "2024-06-03T10:30:00Z", "100.1", "0", "-1"],
                          ["2024-06-03T10:05:00Z", "2024-06-03T11:00:00Z", "100.2", "0.1", "0"]])

    def test_levels(self):
        out = self.ok(["--price-scale", "100", "--split", "day", "--levels", "--format", "csv", "-"], self.DAYS)
        self.assertEqual(out, """period,kind,price,low,high,touched_at,touched_in
2024-06-03T00:00:00Z,poc,100.00,100.00,100.00,2024-06-05T14:30:00Z,2024-06-05T00:00:00Z
2024-06-03T00:00:00Z,va_high,100.20,100.20,100.20,2024-06-04T14:00:00Z,2024-06-04T00:00:00Z
2024-06-03T00:00:00Z,va_low,100.00,100.00,100.00,2024-06-05T14:30:00Z,2024-06-05T00:00:00Z
2024-06-04T00:00:00Z,poc,100.50,100.50,100.50,,
2024-06-04T00:00:00Z,va_high,100.50,100.50,100.50,,
2024-06-04T00:00:00Z,va_low,100.20,100.20,100.20,,
2024-06-05T00:00:00Z,poc,100.40,100.40,100.40,,
2024-06-05T00:00:00Z,va_high,100.40,100.40,100.40,,
2024-06-05T00:00:00Z,va_low,100.00,100.00,100.00,,
""")
        summary = self.ok(["--price-scale", "100", "--split", "day", "--summary", "--format", "csv", "-"],
                          self.DAYS).splitlines()
        self.assertEqual([line.split(",")[6:10] for line in summary[1:]],
                         [["100.00", "100.00", "100.20", ""], ["100.50", "100.20", "100.50", "overlap_higher"],
                          ["100.40", "100.00", "100.40", "overlap_lower"]])


class TestValueAreaRelation(Case):
    # Each day's trades span a range of prices; with --value-area 1 the value
    # area is the whole range.
    DAYS = [(100, 110, None), (100, 110, "same"), (120, 130, "higher"), (90, 95, "lower"),
            (80, 100, "outside"), (85, 90, "inside"), (88, 95, "overlap_higher"), (80, 90, "overlap_lower"),
            (90, 100, "overlap_higher")]

    def test_each_relation(self):
        trades = []
        for d, (low, high, _) in enumerate(self.DAYS):
            day = dt.datetime(2024, 6, 3, 14, tzinfo=UTC) + dt.timedelta(days=d)
            trades += [(day + dt.timedelta(minutes=p - low), p, 1 + p % 3, True) for p in range(low, high + 1)]
        out = self.ok(["--price-scale", "100", "--split", "day", "--value-area", "1", "--summary", "--format",
                       "json", "-"],
                      csv_of(trades))
        rows = json.loads(out)["summary"]
        self.assertEqual([(r["va_low"], r["va_high"]) for r in rows],
                         [(d[0] / 100, d[1] / 100) for d in self.DAYS])
        self.assertEqual([r["va_relation"] for r in rows], [d[2] for d in self.DAYS])


def brute_levels(trades, levels, periods_of):
    """For each level (period start, low, high in cents): the first trade after
    the period's end, in time order, priced within [low, high], and the start
    of that trade's period, by periods_of(instant) -> (start, end)."""
    out = []
    for start, low, high in levels:
        end = periods_of(start)[1]
        hit = next(((t, periods_of(t)[0]) for t, p, _, _ in trades if t >= end and low <= p <= high), None)
        out.append(hit)
    return out


def ny_day(t):
    """The local day holding t, as (its midnight, the next midnight)."""
    d = t.astimezone(NY).date()
    nxt = d + dt.timedelta(days=1)
    return (dt.datetime(d.year, d.month, d.day, tzinfo=NY), dt.datetime(nxt.year, nxt.month, nxt.day, tzinfo=NY))


class TestLevels(Case):
    COLS = ["--price-scale", "100", "--tz", "America/New_York", "--split", "day"]

    def trades(self, seed):
        """Days around the spring clock change in New York (2024-03-10), a
        random walk of trades on each, and four planted cases: day 0's point of
        control (a large lot at 50.00) is touched by the very first trade of
        day 1; day 2's (60.00) is traded again within day 2 only; day 3's
        (70.00) by nothing later; and Saturday day 1's (55.00) first on
        Monday, across the change."""
        rng = random.Random(seed)
        out = []
        price = {0: 5000, 1: 5500, 2: 6000, 3: 7000, 4: 6500, 5: 5600}
        days = [dt.date(2024, 3, 8) + dt.timedelta(days=d) for d in (0, 1, 3, 4, 5, 6)]
        for d, day in enumerate(days):
            t = dt.datetime(day.year, day.month, day.day, 9, 30, tzinfo=NY)
            p = price[d] + (1 if d in (1, 4, 5) else 0) * 30
            for i in range(150):
                t += dt.timedelta(seconds=rng.randint(1, 120))
                p += rng.choice((-2, -1, 0, 1, 2))
                if d == 3:
                    p = max(p, 7010)  # day 3 stays above its planted point of control
                if d >= 4:
                    p = max(min(p, 6990), 5560)
                out.append((t.astimezone(UTC), p, rng.randint(1, 9), rng.random() < 0.5))
            planted = {0: 5000, 1: 5500, 2: 6000, 3: 7000}.get(d)
            if planted:
                noon = dt.datetime(day.year, day.month, day.day, 12, tzinfo=NY).astimezone(UTC)
                out.append((noon, planted, 5000, True))
                if d == 2:
                    out.append((noon + dt.timedelta(hours=2), planted, 1, False))
        # The very next trade after day 0: day 1's first, at day 0's point of control.
        first_of_day1 = min(i for i, tr in enumerate(out) if tr[0].astimezone(NY).date() == days[1])
        out[first_of_day1] = (out[first_of_day1][0], 5000) + out[first_of_day1][2:]
        # Monday (day 2, after the clock change) touches Saturday's 55.00 late in the day.
        monday_late = dt.datetime(2024, 3, 11, 15, 59, 59, tzinfo=NY).astimezone(UTC)
        out.append((monday_late, 5500, 1, True))
        out.sort(key=lambda tr: tr[0])
        rng.shuffle(out[:40])  # the input order need not be the time order
        return out

    def check(self, trades, extra, expect_planted):
        data = csv_of(trades)
        out = self.ok(self.COLS + extra + ["--levels", "--format", "csv", "-"], data).splitlines()
        self.assertEqual(out[0], "period,kind,price,low,high,touched_at,touched_in")
        rows = [line.split(",") for line in out[1:]]
        ordered = sorted(trades, key=lambda tr: tr[0])
        levels = [(dt.datetime.fromisoformat(r[0]), round(float(r[3]) * 100), round(float(r[4]) * 100)) for r in rows]
        want = brute_levels(ordered, levels, ny_day)
        for r, w in zip(rows, want):
            got = None if r[5] == "" else (dt.datetime.fromisoformat(r[5]), dt.datetime.fromisoformat(r[6]))
            self.assertEqual(got, w, r)
            if w:  # the command's text for the same instants
                self.assertEqual((r[5], r[6]), (iso(w[0].astimezone(NY)), iso(w[1])))
        # Each period's three levels are its summary's point of control and value-area edges.
        summary = self.ok(self.COLS + extra + ["--summary", "--format", "json", "-"], data)
        days = json.loads(summary)["summary"]
        self.assertEqual(len(rows), 3 * len(days))
        for i, day in enumerate(days):
            self.assertEqual([r[1] for r in rows[3 * i:3 * i + 3]], ["poc", "va_high", "va_low"])
            self.assertEqual([float(r[2]) for r in rows[3 * i:3 * i + 3]], [day["poc"], day["va_high"], day["va_low"]])
        # JSON holds the same records; --naked-only keeps the untouched ones.
        doc = json.loads(self.ok(self.COLS + extra + ["--levels", "--format", "json", "-"], data))
        self.assertEqual([[l[k] for k in ("period", "kind", "touched_at")] for l in doc["levels"]],
                         [[r[0], r[1], r[5] or None] for r in rows])
        naked = self.ok(self.COLS + extra + ["--levels", "--naked-only", "--format", "csv", "-"], data)
        self.assertEqual(naked.splitlines()[1:], [line for line, r in zip(out[1:], rows) if r[5] == ""])
        if expect_planted:
            poc = {r[0][:10]: r for r in rows if r[1] == "poc"}
            self.assertEqual(poc["2024-03-08"][5:], [iso(min(t for t, p, _, _ in ordered if t >= ny_day(
                dt.datetime(2024, 3, 8, tzinfo=NY))[1]).astimezone(NY)), "2024-03-09T00:00:00-05:00"])
            self.assertEqual(poc["2024-03-09"][5:], ["2024-03-11T15:59:59-04:00", "2024-03-11T00:00:00-04:00"])
            self.assertEqual(poc["2024-03-11"][5:], ["", ""])  # touched within its own day only
            self.assertEqual(poc["2024-03-12"][5:], ["", ""])
        return rows

    def test_levels_equal_a_scan_of_the_trades(self):
        for seed in (1, 2, 3):
            with self.subTest(seed=seed):
                trades = self.trades(seed)
                self.check(trades, [], True)
                rows = self.check(trades, ["--row-size", "0.05"], True)
                # A row: every price of it touches.
                self.assertTrue(all(round(float(r[4]) * 100) - round(float(r[3]) * 100) == 4 for r in rows))

    def test_random_days(self):
        rng = random.Random(7)
        for seed in range(4):
            with self.subTest(seed=seed):
                trades = random_trades(seed, dt.datetime(2024, 11, 1, 12, tzinfo=UTC), 24 * 6,
                                       rng.randint(200, 600), spread=rng.randint(5, 60))
                self.check(trades, rng.choice([[], ["--row-size", "0.03"], ["--mode", "bucket"],
                                               ["--value-area", "0.5", "--va-step", "one"]]), False)

    def test_usage_errors(self):
        for args, message in (
                (["--levels"], "--levels follows each period's levels; it needs --split"),
                (["--naked-only", "--split", "day"], "--naked-only needs --levels"),
                (["--levels", "--split", "day", "--summary"],
                 "--levels writes its own records; it cannot be combined with --summary"),
                (["--levels", "--split", "day", "--developing", "5min"],
                 "--levels writes its own records; it cannot be combined with --developing")):
            with self.subTest(args=args):
                self.assertEqual(self.fails(args + ["-"]), "volprofile: %s\nTry 'volprofile --help'.\n" % message)


class TestChart(Case):
    def test_rays_stop_where_touched_and_bands_span_each_column(self):
        trades = TestLevels().trades(1)
        with tempfile.TemporaryDirectory() as d:
            svg = os.path.join(d, "days.svg")
            out = self.ok(TestLevels.COLS + ["--levels", "--format", "csv", "--vwap-bands", "1,2", "--svg", svg, "-"],
                          csv_of(trades))
            root = ET.parse(svg).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        lines = root.iter(ns + "line")
        purple = [l for l in root.iter(ns + "line") if l.get("stroke") == "#7b3fa0"]
        rays = [l for l in lines if l.get("stroke") in ("#e08a00", "#3d78b8") and l.get("y1") == l.get("y2")
                and float(l.get("x2")) - float(l.get("x1")) > 0 and l.get("stroke-width") != "2"]
        levels = out.splitlines()[1:]
        # Each of the six days: its VWAP and four bands (those inside the price axis).
        self.assertGreaterEqual(len(purple), 6)
        self.assertLessEqual(len(purple), 6 * 5)
        self.assertEqual(len(rays), len(levels))
        right = max(float(l.get("x2")) for l in rays)
        naked = [l for l in rays if l.get("stroke-opacity") is None]
        self.assertEqual(len(naked), sum(1 for line in levels if line.split(",")[5] == ""))
        self.assertTrue(all(float(l.get("x2")) == right for l in naked))
        self.assertTrue(all(float(l.get("x2")) < right for l in rays if l.get("stroke-opacity")))


if __name__ == "__main__":
    cli_test.PROGRAM = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
