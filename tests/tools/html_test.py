#!/usr/bin/env python3
"""End-to-end tests of --html: the data inside the page equals the command's
CSV, text from the input cannot leave the page's data element, and a day at
full resolution (~130k rows) stays within 5 MB. The browser tests
(tests/browser) check what the page does with it.

    html_test.py PROGRAM [unittest arguments]
"""
import csv
import io
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import cli_test
from cli_test import Case

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "data")


def page_data(html):
    """The JSON of the page's data element; exactly one such element."""
    found = re.findall(r'<script type="application/json" id="vp-data">(.*?)</script>', html, re.S)
    assert len(found) == 1, "one data element"
    return json.loads(found[0])


def rows_of(period, digits):
    """The rows of a period of the page's data as (price, low, high, volume, a, b) in price units."""
    out, price = [], 0
    for i, step in enumerate(period["p"]):
        price += step
        low = price + (period["lo"][i] if "lo" in period else 0)
        high = price + (period["hi"][i] if "hi" in period else 0)
        out.append((price, low, high, period["v"][i], period["a"][i], period["b"][i]))
    return out


def units(text, digits):
    return round(float(text) * 10 ** digits)


class TestHtml(Case):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()

    def page(self, args):
        path = os.path.join(self.dir.name, "page.html")
        self.ok(args + ["--html", path, "--price-scale", "100"])
        with open(path, encoding="utf-8") as f:
            return f.read()

    def test_data_equals_the_csv(self):
        trades = os.path.join(DATA, "sample_trades.csv")
        week = os.path.join(DATA, "sample_week.csv")
        for args in ([trades], [trades, "--row-size", "0.25"], [trades, "--mode", "bucket"],
                     [trades, "--shrink", "40"], [week, "--split", "day"]):
            with self.subTest(args=args):
                data = page_data(self.page(args))
                self.assertEqual(data["digits"], 2)
                self.assertTrue(data["side"])
                table = list(csv.DictReader(io.StringIO(self.ok(args + ["--format", "csv", "--price-scale", "100"]))))
                summary = list(csv.DictReader(io.StringIO(
                    self.ok(args + ["--summary", "--format", "csv", "--price-scale", "100"]))))
                periods = [None] if "period" not in table[0] else sorted({r["period"] for r in table})
                self.assertEqual(len(data["periods"]), len(periods))
                for period, line, got in zip(periods, summary, data["periods"]):
                    want = [r for r in table if period is None or r["period"] == period]
                    self.assertEqual(rows_of(got, 2), [
                        (units(r["price"], 2), units(r["low"], 2), units(r["high"], 2), float(r["volume"]),
                         float(r["buy"]), float(r["sell"])) for r in want])
                    poc = got["poc"]
                    self.assertEqual(rows_of(got, 2)[poc][0], units(line["poc"], 2))
                    self.assertEqual((got["va_low"], got["va_high"]), (units(line["va_low"], 2), units(line["va_high"], 2)))
                    self.assertAlmostEqual(got["vwap"] / 100, float(line["vwap"]), places=9)
                    self.assertEqual(got["volume"], float(line["volume"]))
                    if period is not None:
                        self.assertEqual(got["label"], period[:10])
                    # The value area's rows are the positions the summary's bounds name.
                    rows = rows_of(got, 2)
                    self.assertEqual((rows[got["va_lo"]][1], rows[got["va_hi"]][2]), (got["va_low"], got["va_high"]))

    def test_footprint_data_equals_the_cells_csv(self):
        trades = os.path.join(DATA, "sample_trades.csv")
        args = [trades, "--footprint", "30min", "--row-size", "0.05", "--tz", "America/New_York"]
        data = page_data(self.page(args))
        self.assertEqual(data["kind"], "footprint")
        cells = list(csv.DictReader(io.StringIO(self.ok(args + ["--format", "csv", "--price-scale", "100"]))))
        bars = list(csv.DictReader(io.StringIO(self.ok(args + ["--summary", "--format", "csv", "--price-scale", "100"]))))
        self.assertEqual(len(data["periods"]), len(bars))
        flags = {"": 0, "buy": 1, "sell": 2, "both": 3}
        for bar, got in zip(bars, data["periods"]):
            want = [c for c in cells if c["bar_start"] == bar["bar_start"]]
            self.assertEqual(got["label"], bar["bar_start"][:10] + " " + bar["bar_start"][11:16])
            self.assertEqual([(r[0], r[1], r[2], r[3], r[4], r[5]) for r in rows_of(got, 2)], [
                (units(c["price"], 2), units(c["low"], 2), units(c["high"], 2), float(c["volume"]), float(c["buy"]),
                 float(c["sell"])) for c in want])
            self.assertEqual(got["bt"], [int(c["buy_trades"]) for c in want])
            self.assertEqual(got["st"], [int(c["sell_trades"]) for c in want])
            self.assertEqual(got["imb"], [flags[c["imbalance"]] for c in want])
            self.assertEqual(rows_of(got, 2)[got["poc"]][0], units(bar["poc"], 2))
            self.assertEqual((got["volume"], got["delta"], got["cvd"]),
                             (float(bar["volume"]), float(bar["delta"]), float(bar["cvd"])))

    def test_bands_and_levels_as_the_summary_and_levels_have_them(self):
        week = os.path.join(DATA, "sample_week.csv")
        args = [week, "--split", "day", "--price-scale", "100"]
        data = page_data(self.page(args + ["--vwap-bands", "1,2", "--levels"]))
        summary = list(csv.DictReader(io.StringIO(self.ok(args + ["--vwap-bands", "1,2", "--summary", "--format", "csv"]))))
        for line, period in zip(summary, data["periods"]):
            got = {b["name"]: b["price"] / 100 for b in period["bands"]}
            for k in ("1", "2"):
                self.assertAlmostEqual(got["+%s sd" % k], float(line["vwap_upper_" + k]), places=9)
                self.assertAlmostEqual(got["\u2212%s sd" % k], float(line["vwap_lower_" + k]), places=9)
        levels = list(csv.DictReader(io.StringIO(self.ok(args + ["--levels", "--format", "csv"]))))
        starts = [line["period"] for line in summary]
        self.assertEqual([(l["kind"], l["price"], l["period"], l["touched_in"]) for l in data["levels"]], [
            (l["kind"], units(l["price"], 2), starts.index(l["period"]),
             starts.index(l["touched_in"]) if l["touched_in"] else None) for l in levels])
        self.assertTrue(any(l["touched_in"] is None for l in data["levels"]))
        self.assertTrue(any(l["touched_in"] is not None for l in data["levels"]))
        # Without them the page has neither.
        plain = page_data(self.page(args))
        self.assertNotIn("levels", plain)
        self.assertNotIn("bands", plain["periods"][0])

    def test_letter_profile_data_equals_the_tpo_csv(self):
        week = os.path.join(DATA, "sample_week.csv")
        args = [week, "--tpo", "30min", "--row-size", "0.05", "--tz", "America/New_York"]
        data = page_data(self.page(args))
        self.assertEqual(data["kind"], "tpo")
        rows = list(csv.DictReader(io.StringIO(self.ok(args + ["--format", "csv", "--price-scale", "100"]))))
        summary = list(csv.DictReader(io.StringIO(self.ok(args + ["--summary", "--format", "csv", "--price-scale", "100"]))))
        self.assertEqual(len(data["periods"]), len(summary))
        for line, got in zip(summary, data["periods"]):
            want = [r for r in rows if r["period"] == line["period"]]
            mine = rows_of(got, 2)
            self.assertEqual([(r[0], r[2], r[3]) for r in mine],
                             [(units(r["low"], 2), units(r["high"], 2), float(r["tpo"])) for r in want])
            self.assertEqual(["".join(got["letters"][str(m)] for m in marks) for marks in got["marks"]],
                             [r["letters"] for r in want])
            self.assertEqual(got["vol"], [float(r["volume"]) for r in want])
            self.assertEqual((mine[got["poc"]][0], got["va_low"], got["va_high"]),
                             (units(line["tpo_poc"], 2), units(line["tpo_va_low"], 2),
                              units(line["tpo_va_high"], 2)))

    def test_row_size_is_the_base_of_the_page_rows(self):
        trades = os.path.join(DATA, "sample_trades.csv")
        self.assertEqual(page_data(self.page([trades]))["row_size"], 1)
        self.assertEqual(page_data(self.page([trades, "--row-size", "0.25"]))["row_size"], 25)
        self.assertEqual(page_data(self.page([trades, "--rows", "10"]))["row_size"],
                         rows_of(page_data(self.page([trades, "--rows", "10"]))["periods"][0], 2)[0][2]
                         - rows_of(page_data(self.page([trades, "--rows", "10"]))["periods"][0], 2)[0][1] + 1)

    def test_each_period_has_its_own_row_width(self):
        # --rows N makes rows of each period's own width, which the page's
        # coarser rows are multiples of.
        week = os.path.join(DATA, "sample_week.csv")
        data = page_data(self.page([week, "--split", "day", "--rows", "20"]))
        rows = list(csv.DictReader(io.StringIO(self.ok(
            [week, "--split", "day", "--rows", "20", "--format", "csv", "--price-scale", "100"]))))
        starts = list(dict.fromkeys(r["period"] for r in rows))
        widths = [max(units(r["high"], 2) - units(r["low"], 2) + 1 for r in rows if r["period"] == start)
                  for start in starts]
        self.assertEqual([p["row_size"] for p in data["periods"]], widths)
        self.assertGreater(len(set(widths)), 1, "the sample's days differ in width")

    def test_anchored_vwap_is_named_and_drawn(self):
        week = os.path.join(DATA, "sample_week.csv")
        anchor = "2024-06-11T09:30-04:00"
        summary_args = ["--summary", "--format", "csv", "--anchor", anchor, "--price-scale", "100"]
        for args, anchored in (
                ([week], "212 rows, volume 678.5k, VWAP 100.4257, "
                         "VWAP anchored at 2024-06-11T13:30:00Z 100.1992, value area 70%"),
                ([week, "--split", "day"], "5 periods, 356 rows, volume 678.5k, "
                                           "VWAP anchored at 2024-06-11T13:30:00Z, value area 70%")):
            with self.subTest(args=args):
                data = page_data(self.page(args + ["--anchor", anchor]))
                self.assertEqual(data["subtitle"], anchored)
                self.assertNotIn("anchored", page_data(self.page(args))["subtitle"])
                # The chart says it too: beside the profile's VWAP, or in the legend
                # of the VWAP lines drawn (purple), one a day from the anchor on.
                svg = os.path.join(self.dir.name, "a.svg")
                self.ok(args + ["--anchor", anchor, "--svg", svg, "--price-scale", "100"])
                with open(svg, encoding="utf-8") as f:
                    text = f.read()
                words = " ".join(re.findall(r"<text[^>]*>([^<]*)</text>", text))
                if len(args) == 1:
                    self.assertIn("VWAP 100.4257, VWAP anchored at 2024-06-11T13:30:00Z 100.1992", words)
                    continue
                self.assertIn("purple: VWAP anchored at 2024-06-11T13:30:00Z", words)
                self.assertEqual(text.count('stroke="#7b3fa0"'), 4)
                # Each day's VWAP line is the anchored series' (none before the anchor).
                summary = list(csv.DictReader(io.StringIO(self.ok(args + summary_args))))
                want = [float(line["vwap"]) if line["anchor"] else None for line in summary]
                got = [p["anchored_vwap"] / 100 if p["anchored_vwap"] is not None else None
                       for p in data["periods"]]
                self.assertEqual(got[0], None)
                for g, w in zip(got[1:], want[1:]):
                    self.assertAlmostEqual(g, w, places=4)

    def test_a_page_of_no_trades_says_so(self):
        path = os.path.join(self.dir.name, "empty.csv")
        with open(path, "w") as f:
            f.write("price,size\n")
        page = os.path.join(self.dir.name, "empty.html")
        proc = subprocess.Popen([cli_test.PROGRAM, path, "--follow", "--html", page, "--format", "json"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.time() + 20
        while not os.path.exists(page) and time.time() < deadline:
            time.sleep(0.05)
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        # The JSON of no bins: nothing made up, and no price scale lost.
        got = json.loads(out)
        self.assertEqual((got["bins"], got["point_of_control"], got["value_area"], got["totals"]["bins"]),
                         ([], None, None, 0))
        with open(page, encoding="utf-8") as f:
            data = page_data(f.read())
        self.assertEqual((data["subtitle"], data["periods"][0]["p"]), ("no trades", []))

    def test_text_stays_inside_the_data(self):
        # A title and file names are the only text from outside: a title that
        # would close the element, open a comment or is not UTF-8 stays data.
        path = os.path.join(self.dir.name, "t.csv")
        with open(path, "w") as f:
            f.write("100.00,5\n101.00,7\n")
        html = self.page([path, "--title", "</script><script>alert(1)</script><!-- & \"x\""])
        self.assertEqual(html.count("</script>"), 2, "the data's and the page script's")
        self.assertEqual(page_data(html)["title"], "</script><script>alert(1)</script><!-- & \"x\"")
        rc, _, err = cli_test.run([path, "--title", os.fsdecode(b"bad \xff byte"), "--html",
                                   os.path.join(self.dir.name, "bad.html")])
        self.assertEqual((rc, err), (0, ""))
        with open(os.path.join(self.dir.name, "bad.html"), encoding="utf-8") as f:
            self.assertEqual(page_data(f.read())["title"], "bad \ufffd byte")

    def test_a_day_at_full_resolution_fits_in_5_mb(self):
        # 130,000 distinct prices at a scale of 4 decimals, sides mixed.
        rng = random.Random(7)
        path = os.path.join(self.dir.name, "day.csv")
        with open(path, "w") as f:
            f.write("price,size,side\n")
            prices = list(range(1_000_000, 1_130_000))
            rng.shuffle(prices)
            for p in prices + prices[:100_000]:
                f.write("%d.%04d,%d,%s\n" % (p // 10000, p % 10000, rng.randint(1, 900),
                                             "buy" if rng.random() < 0.5 else "sell"))
        out = os.path.join(self.dir.name, "day.html")
        self.ok([path, "--html", out, "--price-scale", "10000"])
        self.assertLessEqual(os.path.getsize(out), 5_000_000)
        with open(out, encoding="utf-8") as f:
            self.assertEqual(len(page_data(f.read())["periods"][0]["v"]), 130_000)

    def test_refused_and_failing(self):
        trades = os.path.join(DATA, "sample_trades.csv")
        self.assertIn("--html: empty file name", self.fails([trades, "--html", ""]))
        err = self.fails([trades, "--html", os.path.join(self.dir.name, "no", "such", "x.html")])
        self.assertIn("cannot write", err)


if __name__ == "__main__":
    cli_test.PROGRAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
