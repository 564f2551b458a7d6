#!/usr/bin/env python3
"""End-to-end tests of the volprofile command's time options: time columns in
each form, --from/--to, --split in every output format, --session windows
(one wrapping midnight), day boundaries of a zone with clock changes, and
--developing, each checked against a computation made here with Python's own
time zone support (zoneinfo, on the system's tzdata).

    cli_time_test.py PROGRAM FIXTURE_DIR [unittest arguments]
"""
import datetime as dt
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zoneinfo

import cli_test
from cli_test import Case

NY = zoneinfo.ZoneInfo("America/New_York")
UTC = dt.timezone.utc
COLS = ["--price-scale", "100", "--price-col", "price", "--volume-col", "size"]


def make_ticks(seed, start, hours, n):
    """n ticks at random instants (whole milliseconds) over hours from start,
    prices 100.00 to 100.19 in cents, whole volumes; not in time order."""
    rng = random.Random(seed)
    base = int(start.timestamp() * 1000)
    ticks = []
    for _ in range(n):
        ms = base + rng.randrange(hours * 3600 * 1000)
        ticks.append((ms, 10000 + rng.randrange(20), 1 + rng.randrange(9)))
    return ticks


def write(path, header, lines):
    with open(path, "w") as f:
        f.write(header + "\n" + "".join(line + "\n" for line in lines))


def price_text(cents):
    return "%d.%02d" % (cents // 100, cents % 100)


def iso_ms(ms, zone):
    return dt.datetime.fromtimestamp(ms / 1000, zone).isoformat(timespec="milliseconds")


def iso(instant):
    """The command's form: seconds, offset, Z for UTC."""
    text = instant.isoformat()
    return text[:-6] + "Z" if instant.tzinfo is UTC else text


def profile_csv(ticks):
    """price,high,low,volume,a,b lines of the profile of (ms, cents, volume) ticks."""
    vol = {}
    for _, p, v in ticks:
        vol[p] = vol.get(p, 0) + v
    return ["%s,%s,%s,%d,0,0" % (price_text(p), price_text(p), price_text(p), vol[p]) for p in sorted(vol)]


def analysis(ticks, fraction=0.7, row=1):
    """Point of control and two-row value area of the profile of the ticks, by
    the rules of docs/analysis.md, in rows of width row (bins at their row's
    start): (poc price, va low, va high, total)."""
    vol = {}
    for _, p, v in ticks:
        start = p // row * row
        vol[start] = vol.get(start, 0) + v
    prices = sorted(vol)
    v = [vol[p] for p in prices]
    n = len(v)
    best = max(v)
    mid2 = prices[0] + prices[-1]
    poc = min((i for i in range(n) if v[i] == best), key=lambda i: (abs(2 * prices[i] - mid2), prices[i]))
    total = sum(v)
    target = fraction * total
    lo = hi = poc
    got = v[poc]
    while not got >= target and (lo > 0 or hi < n - 1):
        up = [i for i in (hi + 1, hi + 2) if i < n]
        down = [i for i in (lo - 1, lo - 2) if i >= 0]
        take_up = bool(up) and (not down or sum(v[i] for i in up) >= sum(v[i] for i in down))
        for i in (up if take_up else down):
            got += v[i]
        if take_up:
            hi = up[-1]
        else:
            lo = down[-1]
    return prices[poc], prices[lo], prices[hi] + row - 1, total


def local_day(ms, zone):
    return dt.datetime.fromtimestamp(ms / 1000, zone).date()


def midnight(day, zone):
    return dt.datetime(day.year, day.month, day.day, tzinfo=zone)


class TestTimeColumns(Case):
    # Two days around the spring clock change in New York, in UTC hours.
    TICKS = make_ticks(1, dt.datetime(2024, 3, 9, 12, tzinfo=UTC), 60, 400)

    def expected_days(self, ticks, zone):
        days = {}
        for t in ticks:
            days.setdefault(local_day(t[0], zone), []).append(t)
        lines = ["period,price,high,low,volume,a,b"]
        for day in sorted(days):
            start = iso(midnight(day, zone))
            lines += [start + "," + row for row in profile_csv(days[day])]
        return "\n".join(lines) + "\n"

    def test_every_time_form_gives_the_same_days(self):
        ms_rows = [(ms, "%s,%d" % (price_text(p), v)) for ms, p, v in self.TICKS]
        forms = {
            "seconds": [("%d.%03d" % divmod(ms, 1000)) for ms, _ in ms_rows],
            "milliseconds": [str(ms) for ms, _ in ms_rows],
            "microseconds": [str(ms * 1000) for ms, _ in ms_rows],
            "nanoseconds": [str(ms * 1000000) for ms, _ in ms_rows],
            "iso_z": [iso_ms(ms, UTC).replace("+00:00", "Z") for ms, _ in ms_rows],
            "iso_offset": [iso_ms(ms, NY) for ms, _ in ms_rows],
            "iso_local": [iso_ms(ms, NY)[:-6] for ms, _ in ms_rows],  # read in --tz
        }
        expected = self.expected_days(self.TICKS, NY)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.csv")
            for name, times in forms.items():
                with self.subTest(form=name):
                    write(path, "price,size,timestamp", [row + "," + t for (_, row), t in zip(ms_rows, times)])
                    out = self.ok(COLS + ["--split", "day", "--tz", "America/New_York", "--format", "csv", path])
                    self.assertEqual(out, expected)
            # A named column, a numbered one, and a forced unit.
            write(path, "when,price,size", ["%d,%s" % (ms // 1000, row) for ms, row in ms_rows])
            whole_seconds = [(ms // 1000 * 1000, p, v) for ms, p, v in self.TICKS]
            for col in (["--time-col", "when"], ["--time-col", "1"]):
                self.assertEqual(self.ok(COLS + col + ["--split", "day", "--tz", "America/New_York", "--format", "csv",
                                                       path]), self.expected_days(whole_seconds, NY))
            write(path, "time,price,size", ["%d,%s" % (ms // 1000 * 1000, row) for ms, row in ms_rows])
            self.assertEqual(self.ok(COLS + ["--time-unit", "ms", "--split", "day", "--format", "csv", path]),
                             self.expected_days(whole_seconds, UTC))

    def test_day_boundaries_across_clock_changes_in_json(self):
        # Ticks every 20 minutes from Saturday to Tuesday around each change.
        for first in (dt.datetime(2024, 3, 9, tzinfo=UTC), dt.datetime(2024, 11, 2, tzinfo=UTC)):
            ticks = [(int(first.timestamp() * 1000) + k * 1200000, 10000 + k % 7, 1) for k in range(3 * 72)]
            body = ["%d,%s,%d" % (ms // 1000, price_text(p), v) for ms, p, v in ticks]
            out = self.ok(COLS + ["--split", "day", "--tz", "America/New_York", "--format", "json", "-"],
                          ("time,price,size\n" + "\n".join(body) + "\n").encode())
            profiles = json.loads(out)["profiles"]
            days = sorted({local_day(t[0], NY) for t in ticks})
            self.assertEqual([p["period_start"] for p in profiles], [iso(midnight(d, NY)) for d in days])
            self.assertEqual([p["period_end"] for p in profiles],
                             [iso(midnight(d + dt.timedelta(days=1), NY)) for d in days])
            for p, d in zip(profiles, days):
                n = sum(1 for t in ticks if local_day(t[0], NY) == d)
                self.assertEqual(p["totals"]["volume"], n, d)
            # The day of the change has 23 or 25 hours.
            change = [p for p in profiles if p["period_start"].startswith(("2024-03-10", "2024-11-03"))][0]
            hours = (dt.datetime.fromisoformat(change["period_end"]) -
                     dt.datetime.fromisoformat(change["period_start"])).total_seconds() / 3600
            self.assertEqual(hours, 23 if first.month == 3 else 25)

    def test_from_and_to_keep_a_half_open_range(self):
        ticks = [(1718098200000 + k * 60000, 10000 + k, 1) for k in range(10)]  # 09:30Z to 09:39Z
        body = "".join("%d,%s,1\n" % (ms, price_text(p)) for ms, p, _ in ticks).encode()
        data = b"ts,price,size\n" + body
        for bounds in (["--from", "2024-06-11T09:32:00Z", "--to", "2024-06-11T09:35:00Z"],
                       ["--from", "1718098320", "--to", "2024-06-11T05:35:00-04:00"],
                       ["--tz", "America/New_York", "--from", "2024-06-11T05:32", "--to", "1718098500000"]):
            with self.subTest(bounds=bounds):
                out = self.ok(COLS + bounds + ["--format", "csv", "-"], data)
                self.assertEqual(out, "price,high,low,volume,a,b\n" + "\n".join(profile_csv(ticks[2:5])) + "\n")
        # --from alone, --to alone.
        self.assertEqual(self.ok(COLS + ["--from", "2024-06-11T09:38:00Z", "--format", "csv", "-"], data).count("\n"), 3)
        self.assertEqual(self.ok(COLS + ["--to", "2024-06-11T09:31:00Z", "--format", "csv", "-"], data).count("\n"), 2)

    def test_unordered_ticks_and_several_files_give_the_same_periods(self):
        rows = ["%d,%s,%d" % (ms, price_text(p), v) for ms, p, v in self.TICKS]
        args = COLS + ["--split", "6h", "--tz", "America/New_York", "--format", "csv"]
        with tempfile.TemporaryDirectory() as d:
            a, b = os.path.join(d, "a.csv"), os.path.join(d, "b.csv")
            write(a, "ts,price,size", sorted(rows))
            one = self.ok(args + [a])
            write(a, "ts,price,size", rows[::2])
            write(b, "ts,price,size", rows[1::2])
            self.assertEqual(self.ok(args + [b, a]), one)
        # Six-hour periods from each local midnight; the day of the change
        # has a last one of five hours.
        starts = sorted({line.split(",")[0] for line in one.splitlines()[1:]})
        self.assertIn("2024-03-10T00:00:00-05:00", starts)
        self.assertIn("2024-03-10T07:00:00-04:00", starts)
        self.assertIn("2024-03-10T19:00:00-04:00", starts)


class TestSessions(Case):
    def test_session_wrapping_midnight_belongs_to_the_day_it_ends(self):
        # Ticks every 10 minutes over four days in Chicago, across the spring
        # change (2024-03-10), with an 18:00-17:00 session.
        chicago = zoneinfo.ZoneInfo("America/Chicago")
        first = dt.datetime(2024, 3, 8, 12, tzinfo=chicago)
        ticks = [(int(first.timestamp() * 1000) + k * 600000, 10000 + (k * 7) % 13, 1 + k % 3) for k in range(4 * 144)]
        sessions = {}
        for t in ticks:
            local = dt.datetime.fromtimestamp(t[0] / 1000, chicago)
            minute = local.hour * 60 + local.minute
            if 17 * 60 <= minute < 18 * 60:
                continue
            day = local.date() + dt.timedelta(days=1 if minute >= 18 * 60 else 0)
            sessions.setdefault(day, []).append(t)
        body = "".join("%s,%s,%d\n" % (iso_ms(ms, UTC), price_text(p), v) for ms, p, v in ticks).encode()
        out = self.ok(COLS + ["--split", "day", "--tz", "America/Chicago", "--session", "18:00-17:00", "--format",
                              "json", "-"], b"datetime,price,size\n" + body)
        profiles = json.loads(out)["profiles"]
        days = sorted(sessions)
        self.assertEqual(len(profiles), len(days))
        for p, day in zip(profiles, days):
            before = day - dt.timedelta(days=1)
            self.assertEqual(p["period_start"], iso(dt.datetime(before.year, before.month, before.day, 18, tzinfo=chicago)))
            self.assertEqual(p["period_end"], iso(dt.datetime(day.year, day.month, day.day, 17, tzinfo=chicago)))
            want = profile_csv(sessions[day])
            got = ["%s,%s,%s,%d,0,0" % (price_text(round(b["price"] * 100)), price_text(round(b["high"] * 100)),
                                        price_text(round(b["low"] * 100)), b["volume"]) for b in p["bins"]]
            self.assertEqual(got, want, day)
        # Each period is saved under the date it belongs to, the one the chart
        # shows under its column, not the date of the evening it starts on;
        # weeks under their Monday, though their first window opens on Sunday.
        run = COLS + ["--tz", "America/Chicago", "--session", "18:00-17:00", "-"]
        with tempfile.TemporaryDirectory() as d:
            self.ok(run[:-1] + ["--split", "day", "--save", os.path.join(d, "days"), "--svg",
                                os.path.join(d, "days.svg"), "-"], b"datetime,price,size\n" + body)
            self.assertEqual(sorted(os.listdir(os.path.join(d, "days"))), ["%s.vpf" % day for day in days])
            for day in days:
                stored = self.ok(["--price-scale", "100", "--format", "csv",
                                  os.path.join(d, "days", "%s.vpf" % day)])
                self.assertEqual(stored.splitlines()[1:], profile_csv(sessions[day]), day)
            labels = [t.text for t in ET.parse(os.path.join(d, "days.svg")).getroot().iter(
                "{http://www.w3.org/2000/svg}text")]
            self.assertEqual([t for t in labels if t in {str(day) for day in days}], [str(day) for day in days])
            self.ok(run[:-1] + ["--split", "week", "--save", os.path.join(d, "weeks"), "-"],
                    b"datetime,price,size\n" + body)
            mondays = sorted({str(day - dt.timedelta(days=day.weekday())) for day in days})
            self.assertEqual(sorted(os.listdir(os.path.join(d, "weeks"))), ["%s.vpf" % m for m in mondays])

    def test_session_without_split_filters_and_weeks_gather_sessions(self):
        # Regular hours 09:30-16:00 in UTC over two weeks of hourly ticks.
        first = dt.datetime(2024, 6, 3, tzinfo=UTC)  # a Monday
        ticks = [(int(first.timestamp() * 1000) + k * 1800000, 10000 + k % 5, 1) for k in range(14 * 48)]
        inside = [t for t in ticks
                  if 9 * 60 + 30 <= (t[0] // 60000) % 1440 < 16 * 60]
        data = ("ts,price,size\n" + "".join("%d,%s,1\n" % (ms, price_text(p)) for ms, p, _ in ticks)).encode()
        out = self.ok(COLS + ["--session", "09:30-16:00", "--format", "csv", "-"], data)
        self.assertEqual(out, "price,high,low,volume,a,b\n" + "\n".join(profile_csv(inside)) + "\n")
        weeks = json.loads(self.ok(COLS + ["--session", "09:30-16:00", "--split", "week", "--format", "json", "-"],
                                   data))["profiles"]
        self.assertEqual([(p["period_start"], p["period_end"]) for p in weeks],
                         [("2024-06-03T09:30:00Z", "2024-06-09T16:00:00Z"), ("2024-06-10T09:30:00Z", "2024-06-16T16:00:00Z")])
        self.assertEqual(sum(p["totals"]["volume"] for p in weeks), len(inside))


class TestSplitOutput(Case):
    TICKS = make_ticks(5, dt.datetime(2024, 6, 10, 13, tzinfo=UTC), 60, 300)

    def data(self):
        return ("ts,price,size\n" + "".join("%d,%s,%d\n" % (ms, price_text(p), v) for ms, p, v in self.TICKS)).encode()

    def test_table_sections_and_chart_columns(self):
        days = sorted({local_day(t[0], NY) for t in self.TICKS})
        out = self.ok(COLS + ["--split", "day", "--tz", "America/New_York", "-"], self.data())
        heads = [line for line in out.splitlines() if line.startswith("period ")]
        self.assertEqual(heads, ["period %s to %s" % (iso(midnight(d, NY)), iso(midnight(d + dt.timedelta(days=1), NY)))
                                 for d in days])
        for section, d in zip(("\n" + out).split("\nperiod ")[1:], days):
            ticks = [t for t in self.TICKS if local_day(t[0], NY) == d]
            poc = analysis(ticks)[0]
            self.assertIn("point of control %s" % price_text(poc), section)
        with tempfile.TemporaryDirectory() as d:
            svg = os.path.join(d, "days.svg")
            self.ok(COLS + ["--split", "day", "--tz", "America/New_York", "--rows", "8", "--svg", svg, "-"], self.data())
            root = ET.parse(svg).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        texts = [t.text for t in root.iter(ns + "text")]
        for day in days:
            self.assertIn(day.isoformat(), texts)
        self.assertEqual(sum(1 for line in root.iter(ns + "line") if line.get("stroke") == "#e08a00"), len(days))
        # --rows applies to each period: at most 8 bars (one rect each) per column.
        bars = [r for r in root.iter(ns + "rect") if r.get("fill") in ("#e08a00", "#3d78b8", "#a9bdd3")]
        self.assertLessEqual(len(bars), 8 * len(days))
        self.assertGreater(len(bars), len(days))

    def test_csv_and_json_per_period_with_row_options(self):
        out = self.ok(COLS + ["--split", "day", "--tz", "America/New_York", "--by", "volume", "--top", "2", "--format",
                              "csv", "-"], self.data())
        lines = out.splitlines()
        self.assertEqual(lines[0], "period,price,high,low,volume,a,b")
        days = sorted({local_day(t[0], NY) for t in self.TICKS})
        self.assertEqual([line.split(",")[0] for line in lines[1:]], [iso(midnight(d, NY)) for d in days for _ in (0, 1)])
        profiles = json.loads(self.ok(COLS + ["--split", "day", "--tz", "America/New_York", "--format", "json", "-"],
                                      self.data()))["profiles"]
        for p, d in zip(profiles, days):
            ticks = [t for t in self.TICKS if local_day(t[0], NY) == d]
            poc, low, high, total = analysis(ticks)
            self.assertEqual(round(p["point_of_control"]["price"] * 100), poc)
            self.assertEqual((round(p["value_area"]["price_low"] * 100), round(p["value_area"]["price_high"] * 100)),
                             (low, high))
            self.assertEqual(p["totals"]["volume"], total)


class TestDeveloping(Case):
    def test_developing_rows_equal_an_independent_computation(self):
        ticks = make_ticks(9, dt.datetime(2024, 6, 10, 13, tzinfo=UTC), 36, 500)
        step = 5 * 60 * 1000
        expected = ["period,time,poc,va_low,va_high,volume"]
        by_day = {}
        for t in ticks:
            by_day.setdefault(local_day(t[0], NY), []).append(t)
        for day in sorted(by_day):
            start = midnight(day, NY)
            start_ms = int(start.timestamp() * 1000)
            ts = sorted(by_day[day], key=lambda t: t[0])
            first_step = (ts[0][0] - start_ms) // step
            last_step = (ts[-1][0] - start_ms) // step
            for k in range(first_step, last_step + 1):
                end = start_ms + (k + 1) * step
                poc, low, high, total = analysis([t for t in ts if t[0] < end])
                expected.append("%s,%s,%s,%s,%s,%d" % (iso(start), iso(dt.datetime.fromtimestamp(end / 1000, NY)),
                                                       price_text(poc), price_text(low), price_text(high), total))
        data = ("transact_time,price,size\n" + "".join("%d,%s,%d\n" % (ms, price_text(p), v) for ms, p, v in ticks))
        out = self.ok(COLS + ["--split", "day", "--tz", "America/New_York", "--developing", "5min", "-"], data.encode())
        # The columns up to volume (the series' columns have tests of their own).
        self.assertEqual([",".join(r.split(",")[:6]) for r in out.splitlines()], expected)
        # Without --split: one period, its steps from the first tick's local midnight.
        out = self.ok(COLS + ["--tz", "America/New_York", "--developing", "1h", "--format", "csv", "-"], data.encode())
        rows = out.splitlines()[1:]
        first_day = min(by_day)
        self.assertEqual({r.split(",")[0] for r in rows}, {iso(midnight(first_day, NY))})
        self.assertEqual(rows[-1].split(",")[2:5], [price_text(x) for x in analysis(ticks)[:3]])

    def test_developing_in_rows_of_a_size(self):
        # Rows of 0.05: each tick goes into its row as it comes, and the last
        # step of a period is the period's final profile.
        ticks = make_ticks(13, dt.datetime(2024, 6, 11, 13, tzinfo=UTC), 8, 400)
        ticks = [(ms, p * 3 - 20000, v) for ms, p, v in ticks]  # 100.00 to 100.57
        data = ("ts,price,size\n" + "".join("%d,%s,%d\n" % (ms, price_text(p), v) for ms, p, v in ticks)).encode()
        args = COLS + ["--split", "day", "--row-size", "0.05"]
        rows = self.ok(args + ["--developing", "30min", "-"], data).splitlines()[1:]
        start_ms = int(midnight(dt.date(2024, 6, 11), UTC).timestamp() * 1000)
        for r in rows:
            end = dt.datetime.fromisoformat(r.split(",")[1]).timestamp() * 1000
            want = analysis([t for t in ticks if t[0] < end], row=5)
            self.assertEqual(r.split(",")[2:6], [price_text(x) for x in want[:3]] + [str(want[3])])
        self.assertEqual(rows[0].split(",")[1], "2024-06-11T13:30:00Z")
        self.assertEqual(len(rows), (max(t[0] for t in ticks) - start_ms) // 1800000 - 26 + 1)
        final = json.loads(self.ok(args + ["--format", "json", "-"], data))["profiles"][0]
        self.assertEqual(price_text(round(final["point_of_control"]["price"] * 100)), rows[-1].split(",")[2])
        self.assertEqual(price_text(round(final["value_area"]["price_high"] * 100)), rows[-1].split(",")[4])


EARLY = ("is before 1980 as epoch seconds (a time of day without its date?): a time needs its date (ISO 8601, or "
         "an epoch number), or give --time-unit s to read such numbers as seconds")

TIME_OF_DAY = ("is neither an epoch number nor an ISO 8601 date-time: it is a time of day without its date; a time "
               "needs its date in the same field (2024-06-11T09:30:00, or an epoch number)")


class TestTimeErrors(Case):
    def test_bad_times_and_missing_time_columns(self):
        cases = [
            (b"price,size,ts\n1,1,1718098200\n1,1,soon\n", [],
             "FILE:3: column 3: time 'soon' is neither an epoch number nor an ISO 8601 date-time"),
            (b"price,size,time\n1,1,2024-02-30T10:00Z\n", [],
             "FILE:2: column 3: time '2024-02-30T10:00Z' is neither an epoch number nor an ISO 8601 date-time"),
            (b"price,size,time\n1,1,99999999999\n", [],
             "FILE:2: column 3: time '99999999999' is out of range (1677-09-21 to 2262-04-11)"),
            (b"price,size,time\n1,1,2024-03-10T02:30:00\n", ["--tz", "America/New_York"],
             "FILE:2: column 3: local time '2024-03-10T02:30:00' does not exist in America/New_York (the clock skips it)"),
            (b"price,size,time\n1,1,2016-12-31T23:59:60Z\n", [],
             "FILE:2: column 3: time '2016-12-31T23:59:60Z' is a leap second (second 60): leap seconds are not "
             "supported"),
            (b"price,size,time\n1,1,2024-06-11T24:30\n", [],
             "FILE:2: column 3: time '2024-06-11T24:30' has hour 24 with minutes or seconds: only 24:00, the next "
             "day's 00:00, may have it"),
            (b"price,size,time\n1,1,2024-06-11T09:30:00.1234567890Z\n", [],
             "FILE:2: column 3: time '2024-06-11T09:30:00.1234567890Z' has more than 9 fractional digits "
             "(nanoseconds are the finest unit)"),
            (b"price,size,time\n1,1,1718098200.1234567890\n", [],
             "FILE:2: column 3: time '1718098200.1234567890' has more than 9 fractional digits (nanoseconds are the "
             "finest unit)"),
            (b"price,size,time\n1,1,\n", [], "FILE:2: column 3: empty value"),
            # A number that by its magnitude would be seconds before 1980 is no
            # trade's time: most often a time of day whose date is in another
            # column (Date;Time;Price;Volume), which was read as 1970-01-02.
            (b"Date;Time;Price;Volume\n20240611;093000;5324.75;3\n", [],
             "FILE:2: column 2: time '093000' " + EARLY),
            (b"price,size,time\n1,1,153000038\n", [], "FILE:2: column 3: time '153000038' " + EARLY),
            (b"price,size,time\n1,1,-5\n", [], "FILE:2: column 3: time '-5' " + EARLY),
            # The date column chosen, written YYYYMMDD: a date without its time.
            (b"Date;Time;Price;Volume\n20240611;093000;5324.75;3\n", ["--price-col", "3", "--volume-col", "4",
                                                                       "--time-col", "Date"],
             "FILE:2: column 1: time '20240611' is before 1980 as epoch seconds (a date written YYYYMMDD?): a time "
             "needs its date and time in one field (2024-06-11T09:30:00, or an epoch number), or give --time-unit s "
             "to read such numbers as seconds"),
            # The same export with its time written HH:MM:SS: a time of day.
            (b"Date;Time;Price;Volume\n20240611;09:30:00;5324.75;3\n", ["--price-col", "3", "--volume-col", "4"],
             "FILE:2: column 2: time '09:30:00' " + TIME_OF_DAY),
            (b"price,size,time\n1,1,9:30\n", [], "FILE:2: column 3: time '9:30' " + TIME_OF_DAY),
            (b"price,size,time\n1,1,15:30:00.038\n", [], "FILE:2: column 3: time '15:30:00.038' " + TIME_OF_DAY),
            (b"price,size,when\n1,1,5\n", [],
             "FILE:1: no time column (time, timestamp, transact_time, ts or datetime) among the header's fields "
             "'price', 'size', 'when'; give --time-col"),
            (b"1,1,5\n", [],
             "FILE: the time options need a time column; the file has no header line, so give --time-col (or name "
             "its columns with --columns)"),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "in.csv")
            for content, opts, message in cases:
                with self.subTest(content=content):
                    with open(path, "wb") as f:
                        f.write(content)
                    err = self.fails(["--price-col", "1", "--volume-col", "2", "--split", "day"] + opts + [path])
                    self.assertEqual(err, message.replace("FILE", path) + "\n")
            # 1980 on is read by magnitude as before; --time-unit s reads any seconds.
            with open(path, "wb") as f:
                f.write(b"price,size,time\n1,1,093000\n2,1,315532800\n")
            self.assertEqual(self.ok(["--price-col", "1", "--volume-col", "2", "--split", "day", "--time-unit", "s",
                                      "--summary", "--format", "csv", path]).splitlines()[1:],
                             ["1970-01-02T00:00:00Z,1,0,0,0,1,1,1,1,,1",
                              "1980-01-01T00:00:00Z,1,0,0,0,2,2,2,2,higher,1"])
            self.assertEqual(self.fails(["--price-col", "1", "--volume-col", "2", "--from", "0", path]),
                             "volprofile: --from: '0' " + EARLY + "\nTry 'volprofile --help'.\n")
            # --time-col alone reads and checks the times.
            with open(path, "wb") as f:
                f.write(b"price,size,t\n1,1,x\n")
            self.assertIn("column 3: time 'x'", self.fails(["--price-col", "1", "--volume-col", "2", "--time-col", "t",
                                                            path]))
            with open(path, "wb") as f:
                f.write(b"price,size,ts\n1,1,1718098200\n")
            self.assertEqual(self.fails(["--price-col", "1", "--volume-col", "2", "--from", "2025-01-01", path]),
                             "volprofile: no ticks inside --from/--to in %s\n" % path)
            # The message names the filters given, and only those.
            self.assertEqual(self.fails(["--price-col", "1", "--volume-col", "2", "--from", "2025-01-01", "--session",
                                         "09:30-16:00", path]),
                             "volprofile: no ticks inside --from/--to and the --session window in %s\n" % path)

    def test_usage_errors(self):
        cases = [
            (["--split", "month"], "--split: 'month' is not day, week, hour, Nmin or Nh (at most a day)"),
            (["--split", "0min"], "--split: '0min' is not day, week, hour, Nmin or Nh (at most a day)"),
            (["--session", "18:00"], "--session: '18:00' is not HH:MM-HH:MM with two different times"),
            (["--session", "09:00-09:00"], "--session: '09:00-09:00' is not HH:MM-HH:MM with two different times"),
            (["--tz", "Mars/Base"], "--tz: no time zone named 'Mars/Base' in the system's database"),
            # A name in another case: the database's own spelling is given.
            (["--tz", "america/new_york"],
             "--tz: no time zone named 'america/new_york' in the system's database (names are case-sensitive: "
             "'America/New_York')"),
            (["--tz", "utc"], "--tz: no time zone named 'utc' in the system's database (names are case-sensitive: "
             "'UTC')"),
            (["--time-unit", "min"], "--time-unit: 'min' is not s, ms, us or ns"),
            (["--from", "yesterday"], "--from: 'yesterday' is neither an epoch number nor an ISO 8601 date-time"),
            (["--from", "09:30"], "--from: '09:30' " + TIME_OF_DAY),
            (["--tz", "Mars/\x1b[31m" + "x" * 60],
             "--tz: no time zone named 'Mars/\\x1b[31mxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' in the system's database"),
            (["--tz", "America/New_York", "--to", "2024-03-10T02:15"],
             "--to: '2024-03-10T02:15' does not exist in America/New_York (the clock skips it)"),
            (["--from", "2016-12-31T23:59:60Z"],
             "--from: '2016-12-31T23:59:60Z' is a leap second (second 60): leap seconds are not supported"),
            (["--to", "99999999999"], "--to: '99999999999' is out of range (1677-09-21 to 2262-04-11)"),
            (["--from", "2024-06-12", "--to", "2024-06-11"], "--from must be before --to"),
            (["--developing", "5"], "--developing: '5' is not a step of Ns, Nmin or Nh (at most a day)"),
            (["--developing", "5min", "--format", "json"],
             "--developing writes CSV; it cannot be combined with --format table or json"),
            (["--time-col", "0"], "--time-col: '0' is not a whole number from 1 to 1000000"),
            (["--developing", "5min", "--shrink", "10"],
             "--developing follows the profile as it grows; --shrink needs the whole profile (--row-size works with it)"),
        ]
        for opts, message in cases:
            with self.subTest(opts=opts):
                self.assertEqual(self.fails(opts + [cli_test.fixture("plain.txt")]),
                                 "volprofile: %s\nTry 'volprofile --help'.\n" % message)


LAST = "2262-04-11T23:47:16.854775807Z"  # the range's last instant
FIRST = "1677-09-21T00:12:43.145224192Z"


class TestRangeEnds(Case):
    """Ticks at the ends of the range: a period or a developing step that
    would pass either end is an error naming the line, never a wrap or a hang;
    one that fits is kept."""

    def run_times(self, times, opts):
        data = ("time,price,size\n" + "".join("%s,100,%d\n" % (t, k + 1) for k, t in enumerate(times))).encode()
        # A short timeout of its own: a period stepping forever is a failure, not a wait.
        p = subprocess.run([cli_test.PROGRAM] + opts + ["-"], input=data, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=20)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def test_periods_and_steps_past_either_end(self):
        late = "would end after the last instant, " + LAST
        early = "would start before the first instant, " + FIRST
        errors = [
            ([LAST], ["--split", "hour"],
             "<stdin>:2: time out of range for --split hour in UTC: the period of %s %s" % (LAST, late)),
            (["2262-04-11T23:00:00Z", LAST], ["--split", "90min", "--tz", "Asia/Tokyo"],
             "<stdin>:2: time out of range for --split 90min in Asia/Tokyo: the period of "
             "2262-04-12T08:00:00+09:00 " + late),
            (["2262-04-11T20:00:00Z"], ["--split", "day", "--tz", "Asia/Tokyo"],
             "<stdin>:2: time out of range for --split day in Asia/Tokyo: the period of "
             "2262-04-12T05:00:00+09:00 " + late),
            (["2262-04-10T12:00:00Z"], ["--split", "week"],
             "<stdin>:2: time out of range for --split week in UTC: the period of 2262-04-10T12:00:00Z " + late),
            (["2262-04-11T22:00:00Z"], ["--split", "day", "--session", "21:00-23:50"],
             "<stdin>:2: time out of range for --split day --session 21:00-23:50 in UTC: the period of "
             "2262-04-11T22:00:00Z " + late),
            (["-9223372036854775808"], ["--split", "day"],
             "<stdin>:2: time out of range for --split day in UTC: the period of %s %s" % (FIRST, early)),
            (["1677-09-21T00:20:00Z"], ["--split", "hour", "--tz", "Etc/GMT+12"],
             "<stdin>:2: time out of range for --split hour in Etc/GMT+12: the period of "
             "1677-09-20T12:20:00-12:00 " + early),
            (["1677-09-22T00:00:00Z", "1677-09-21T23:00:00Z"], ["--developing", "5min"],
             "<stdin>:3: time out of range for --developing 5min in UTC: the steps of 1677-09-21T23:00:00Z " + early),
            (["2262-04-11T23:00:00Z", LAST], ["--developing", "5min"],
             "<stdin>:3: time out of range for --developing 5min in UTC: the step of %s %s" % (LAST, late)),
            ([LAST], ["--footprint", "5min", "--infer-side", "tick"],
             "<stdin>:2: time out of range for --footprint 5min in UTC: the period of %s %s" % (LAST, late)),
        ]
        for times, opts, message in errors:
            with self.subTest(opts=opts, times=times):
                self.assertEqual(self.run_times(times, opts), (2, "", message + "\n"))
        # Periods that end at or before the last instant are kept.
        rc, out, err = self.run_times(["2262-04-10T20:00:00Z"], ["--split", "day", "--tz", "Asia/Tokyo",
                                                                  "--format", "json"])
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual([(p["period_start"], p["period_end"]) for p in json.loads(out)["profiles"]],
                         [("2262-04-11T00:00:00+09:00", "2262-04-12T00:00:00+09:00")])
        rc, out, err = self.run_times(["1677-09-22T00:00:00Z"], ["--split", "day", "--format", "json"])
        self.assertEqual([(p["period_start"], p["period_end"]) for p in json.loads(out)["profiles"]],
                         [("1677-09-22T00:00:00Z", "1677-09-23T00:00:00Z")])
        # A window starting past the range holds no tick: dropped, not an error.
        rc, out, err = self.run_times(["2262-04-11T23:00:00Z"], ["--split", "day", "--tz", "Asia/Tokyo",
                                                                  "--session", "09:30-16:00"])
        self.assertEqual((rc, err), (2, "volprofile: no ticks inside the --session window in <stdin>\n"))
        # Without --split the last step is cut short at the last instant.
        rc, out, err = self.run_times(["2262-04-11T23:40:00Z", "2262-04-11T23:47:16.854775806Z"],
                                      ["--developing", "5min"])
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual([",".join(r.split(",")[:6]) for r in out.splitlines()[1:]],
                         ["2262-04-11T00:00:00Z,2262-04-11T23:45:00Z,100,100,100,1",
                          "2262-04-11T00:00:00Z,%s,100,100,100,3" % LAST])

    def test_midnight_as_24_00(self):
        rc, out, err = self.run_times(["2024-06-11T23:59:59.999Z", "2024-06-11T24:00:00Z", "2024-06-12T00:00Z"],
                                      ["--split", "day", "--format", "json"])
        self.assertEqual((rc, err), (0, ""))
        days = json.loads(out)["profiles"]
        self.assertEqual([(p["period_start"], p["totals"]["volume"]) for p in days],
                         [("2024-06-11T00:00:00Z", 1), ("2024-06-12T00:00:00Z", 5)])
        rc, out, err = self.run_times(["2024-06-11T23:59:59.999Z", "2024-06-12T00:00Z"],
                                      ["--to", "2024-06-11T24:00", "--format", "json"])
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(json.loads(out)["totals"]["volume"], 1)


class TestWeekSample(Case):
    ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

    def test_committed_week_is_what_the_generator_writes(self):
        made = subprocess.run([sys.executable, os.path.join(self.ROOT, "tools", "gen_sample.py"), "--seed", "20240610",
                               "--trades", "3000", "--days", "5", "--date", "2024-06-10", "--offset=-04:00"],
                              stdout=subprocess.PIPE, check=True).stdout
        with open(os.path.join(self.ROOT, "data", "sample_week.csv"), "rb") as f:
            self.assertEqual(made, f.read())

    def test_readme_command_draws_the_five_days(self):
        with open(os.path.join(self.ROOT, "README.md"), encoding="utf-8") as f:
            command = [line for line in f if line.startswith("volprofile ") and "--split day" in line][0]
        with tempfile.TemporaryDirectory() as d:
            args = [a.replace("build/demo", d) for a in command.split()[1:]]
            self.ok(args, cwd=self.ROOT)
            root = ET.parse(os.path.join(d, "days.svg")).getroot()
        texts = [t.text for t in root.iter("{http://www.w3.org/2000/svg}text")]
        self.assertEqual([t for t in texts if t.startswith("2024-06-")],
                         ["2024-06-1%d" % day for day in range(5)])


if __name__ == "__main__":
    cli_test.PROGRAM = os.path.abspath(sys.argv[1])
    cli_test.FIXTURES = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
