#!/usr/bin/env python3
"""End-to-end tests of the volprofile command: run the built program on small
fixture files and check standard output, standard error and the exit status.

    cli_test.py PROGRAM FIXTURE_DIR [unittest arguments]
"""
import gzip
import json
from fractions import Fraction
import os
import pty
import random
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

PROGRAM = None
FIXTURES = None
BUILD_DIR = os.environ.get("VOLPROFILE_BUILD_DIR")


def run(args, stdin=b"", cwd=None):
    p = subprocess.run([PROGRAM] + list(args), input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, cwd=cwd, timeout=60)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def fixture(name):
    return os.path.join(FIXTURES, name)


class Case(unittest.TestCase):
    def ok(self, args, stdin=b"", cwd=None):
        rc, out, err = run(args, stdin, cwd)
        self.assertEqual((rc, err), (0, ""), "args: %r" % (args,))
        return out

    def fails(self, args, stdin=b"", cwd=None):
        rc, out, err = run(args, stdin, cwd)
        self.assertEqual(rc, 2, "args: %r, stderr: %r" % (args, err))
        self.assertEqual(out, "", "nothing on standard output on failure")
        return err


class TestOutput(Case):
    TICKS_CSV = ("price,high,low,volume,a,b\n"
                 "-0.05,-0.05,-0.05,4,4,0\n"
                 "7.00,7.00,7.00,0.1,0,0.1\n"
                 "101.20,101.20,101.20,2.2,0.5,1.7\n"
                 "101.25,101.25,101.25,4.5,1,3.5\n")

    def test_csv_is_exact_and_ordered(self):
        self.assertEqual(self.ok(["--price-scale", "100", "--format", "csv", fixture("ticks.csv")]),
                         self.TICKS_CSV)
        rows = self.TICKS_CSV.splitlines()
        self.assertEqual(self.ok(["--price-scale=100", "--format=csv", "--by", "volume", "--top", "2",
                                  fixture("ticks.csv")]),
                         "\n".join([rows[0], rows[4], rows[1]]) + "\n")
        self.assertEqual(self.ok(["--price-scale", "100", "--format", "csv", "--top", "0", fixture("ticks.csv")]),
                         rows[0] + "\n")

    def test_whitespace_input_without_header_and_optional_quantities(self):
        self.assertEqual(self.ok(["--format", "csv", fixture("plain.txt")]),
                         "price,high,low,volume,a,b\n"
                         "-3,-3,-3,15,0.5,0.25\n"
                         "5,5,5,2,1,0\n"
                         "12,12,12,1,0,1\n")

    def test_side_column_splits_buy_and_sell(self):
        # With a side column the two quantities are named as the table names them.
        expected = ("price,high,low,volume,buy,sell\n"
                    "100.49,100.49,100.49,5,5,0\n"
                    "100.50,100.50,100.50,50,30,20\n"
                    "100.51,100.51,100.51,25,15,10\n"
                    "100.52,100.52,100.52,40,0,40\n")
        by_name = ["--price-col", "price", "--volume-col", "SIZE", "--side-col", "side"]
        by_number = ["--price-col", "2", "--volume-col", "3", "--side-col", "4"]
        for cols in (by_name, by_number):
            self.assertEqual(self.ok(["--price-scale", "100", "--format", "csv"] + cols + [fixture("export.csv")]),
                             expected, cols)
        doc = json.loads(self.ok(["--price-scale", "100", "--format", "json"] + by_name + [fixture("export.csv")]))
        self.assertEqual(doc["bins"][1], {"price": 100.5, "high": 100.5, "low": 100.5, "volume": 50, "buy": 30,
                                          "sell": 20, "poc": True, "value_area": True})
        self.assertEqual((doc["totals"]["buy"], doc["totals"]["sell"], doc["totals"]["delta"]), (50, 70, -20))
        # The CSV reads back with its quantities found by those names.
        back = self.ok(["--price-scale", "100", "--format", "csv", "-"], expected.encode())
        self.assertEqual(back.replace("buy,sell", "a,b", 1), expected.replace("buy,sell", "a,b", 1))

    def test_prices_scale_exactly(self):
        data = b"price,volume\n2.147483647,1\n-2.147483648,1\n0.000000001,1\n"
        self.assertEqual(self.ok(["--price-scale", "1000000000", "--format", "csv", "-"], data),
                         "price,high,low,volume,a,b\n"
                         "-2.147483648,-2.147483648,-2.147483648,1,0,0\n"
                         "0.000000001,0.000000001,0.000000001,1,0,0\n"
                         "2.147483647,2.147483647,2.147483647,1,0,0\n")
        # Trailing zeros beyond the scale are exact, and so are leading '+' and '.5'.
        data = b"price volume\n101.2500 1\n+101.25 1\n.5 2\n-.5 3\n"
        self.assertEqual(self.ok(["--price-scale", "100", "--format", "csv", "-"], data),
                         "price,high,low,volume,a,b\n-0.50,-0.50,-0.50,3,0,0\n0.50,0.50,0.50,2,0,0\n"
                         "101.25,101.25,101.25,2,0,0\n")

    def test_doubles_round_trip_in_shortest_form(self):
        data = b"1 0.1\n1 0.2\n2 1e21\n3 5e-324\n4 -0.0\n"
        # Tick-order double sums (--per-tick); the batch path sums 0.1 + 0.2 exactly, to 0.3.
        self.assertEqual(self.ok(["--per-tick", "--format", "csv", "-"], data),
                         "price,high,low,volume,a,b\n"
                         "1,1,1,0.30000000000000004,0,0\n"
                         "2,2,2,1e+21,0,0\n"
                         "3,3,3,5e-324,0,0\n"
                         "4,4,4,-0,0,0\n")

    def test_crlf_bom_and_quoted_header(self):
        data = b'\xef\xbb\xbf"price","volume"\r\n1.5,2\r\n1.5,3\r\n'
        self.assertEqual(self.ok(["--price-scale", "10", "--price-col", "price", "--format", "csv", "-"], data),
                         "price,high,low,volume,a,b\n1.5,1.5,1.5,5,0,0\n")

    def test_header_only_when_price_and_volume_fields_are_not_numbers(self):
        # (content, options, the ticks as price:volume:a:b, or the error's start)
        cases = [
            # A word elsewhere in the line (the side) does not make a header.
            (b"1,2,buy\n1,3,sell\n", ["--side-col", "3"], "1:5:2:3"),
            (b"1,2,buy\n1,3,sell\n", ["--side-col", "3", "--no-header"], "1:5:2:3"),
            (b"093000038,5324.75,3,buy\n",
             ["--price-scale", "100", "--price-col", "2", "--volume-col", "3", "--side-col", "4"], "5324.75:3:3:0"),
            # One of the two fields a number: data, which then fails to parse.
            (b"1,x\n2,3\n", [], "<stdin>:1: column 2: 'x' is not a number"),
            (b"time,1\n2,3\n", [], "<stdin>:1: column 1: price 'time' is not a decimal number; the file has no header; "
             "name its columns with --columns, e.g. --columns time,price,quantity"),
            (b"price,volume\n2,3\n", [], "2:3:0:0"),
            (b'"Price" ; "Volume"\n2;3\n', [], "2:3:0:0"),
            # Forced either way.
            (b"px,qty\n2,3\n", ["--header"], "2:3:0:0"),
            (b"1,2\n2,3\n", ["--header"], "<stdin>:1: no price column in the header (looked for price, px or "
             "trade_price; the header's fields are '1', '2'); name it with --price-col"),
            (b"1,2\n2,3\n", ["--header", "--price-col", "2", "--volume-col", "1"], "3:2:0:0"),
            (b"price,volume\n2,3\n", ["--no-header"], "<stdin>:1: column 1: price 'price' is not a decimal number"),
            (b"x,y\n2,3\n", ["--header", "--price-col", "1", "--volume-col", "2"], "2:3:0:0"),
            # The header again further down: files joined into one (cat a.csv b.csv).
            (b"price,volume\n2,3\nprice,volume\n4,1\n", [], "<stdin>:3: column 1: price 'price' is not a decimal "
             "number; it is the header line again (files joined into one?): give each file as an input of its own, "
             "or pass such lines over with --skip-bad"),
            (b'"Price";"Volume"\r\n2;3\r\nPrice;Volume\r\n', ["--price-scale", "1"], "<stdin>:3: column 1: price "
             "'Price' is not a decimal number; it is the header line again (files joined into one?): give each file "
             "as an input of its own, or pass such lines over with --skip-bad"),
            # A line like the header but for one field is no header.
            (b"price,volume\n2,3\nprice,vol\n", [], "<stdin>:3: column 1: price 'price' is not a decimal number"),
        ]
        for content, opts, expected in cases:
            with self.subTest(content=content, opts=opts):
                rc, out, err = run(opts + ["--format", "csv", "-"], content)
                if expected.startswith("<stdin>"):
                    self.assertEqual((rc, out), (2, ""))
                    self.assertEqual(err, expected + "\n")
                else:
                    self.assertEqual((rc, err), (0, ""))
                    self.assertEqual([":".join(l.split(",")[i] for i in (0, 3, 4, 5)) for l in out.splitlines()[1:]],
                                     expected.split())

    def test_files_are_appended_in_order_into_one_profile(self):
        expected = ("price,high,low,volume,a,b\n"
                    "-0.05,-0.05,-0.05,4,4,0\n"
                    "7.00,7.00,7.00,0.1,0,0.1\n"
                    "99.00,99.00,99.00,2,0,0\n"
                    "101.20,101.20,101.20,3.2,0.5,1.7\n"
                    "101.25,101.25,101.25,4.5,1,3.5\n")
        self.assertEqual(self.ok(["--price-scale", "100", "--format", "csv", fixture("ticks.csv"),
                                  fixture("second.csv")]), expected)
        with open(fixture("second.csv"), "rb") as f:
            self.assertEqual(self.ok(["--price-scale", "100", "--format", "csv", fixture("ticks.csv"), "-"],
                                     f.read()), expected)

    def test_append_widens_ranges_of_a_shrunk_profile(self):
        # The first file shrinks nothing; the second file's bin at 3 falls into
        # no range and stays separate, its bin at 1 merges.
        a = b"1 1\n5 1\n"
        with tempfile.TemporaryDirectory() as d:
            p = os.path.join(d, "a.txt")
            with open(p, "wb") as f:
                f.write(a)
            out = self.ok(["--format", "csv", p, "-"], b"3 2\n1 4\n")
        self.assertEqual(out, "price,high,low,volume,a,b\n1,1,1,5,0,0\n3,3,3,2,0,0\n5,5,5,1,0,0\n")

    def test_bucket_mode_merges_prices_of_one_bucket(self):
        data = b"10001 1\n10004 2\n10005 4\n"
        # A bucket bin shows its bucket's bounds as low and high; its price is the first trade's.
        self.assertEqual(self.ok(["--mode", "bucket", "--format", "csv", "-"], data),
                         "price,high,low,volume,a,b\n10001,10004,10000,3,0,0\n10005,10009,10005,4,0,0\n")
        self.assertEqual(len(self.ok(["--mode", "range", "--format", "csv", "-"], data).splitlines()), 4)

    def test_bucket_bounds_at_several_price_levels(self):
        # (price, bucket low, bucket high), worked out from the width table of docs/cli.md.
        levels = [(-7, -7, -7), (9999, 9999, 9999), (10003, 10000, 10004), (49999, 49995, 49999),
                  (50003, 50000, 50009), (123456, 123450, 123499), (999999, 999900, 999999),
                  (1234567, 1234500, 1234999), (2147483647, 2147000000, 2147483647)]
        data = "".join("%d 1\n" % p for p, _, _ in levels).encode()
        out = self.ok(["--mode", "bucket", "--format", "csv", "-"], data)
        self.assertEqual(out.splitlines()[1:], ["%d,%d,%d,1,0,0" % (p, hi, lo) for p, lo, hi in levels])
        # The table and the JSON show the same bounds.
        doc = json.loads(self.ok(["--mode", "bucket", "--format", "json", "-"], data))
        self.assertEqual([(b["low"], b["high"]) for b in doc["bins"]], [(lo, hi) for _, lo, hi in levels])
        table = self.ok(["--mode", "bucket", "-"], b"123456 1\n")
        self.assertEqual(table.splitlines()[1].split()[:3], ["123456", "123450", "123499"])

    def test_bucket_mode_merges_one_bucket_across_files(self):
        with tempfile.TemporaryDirectory() as d:
            first = os.path.join(d, "a.txt")
            with open(first, "wb") as f:
                f.write(b"10001 1\n20000 8\n")
            # 10003 shares the bucket [10000, 10004] of 10001; 20004 that of 20000.
            out = self.ok(["--mode", "bucket", "--format", "csv", first, "-"], b"10003 2\n20004 1\n10005 4\n")
        self.assertEqual(out, "price,high,low,volume,a,b\n10001,10004,10000,3,0,0\n"
                              "10005,10009,10005,4,0,0\n20000,20004,20000,9,0,0\n")

    def test_sort_equal_orders_equal_volumes_by_price(self):
        data = b"2 5\n1 5\n3 5\n0 9\n"
        out = self.ok(["--by", "volume", "--sort-equal", "--format", "csv", "-"], data)
        self.assertEqual([l.split(",")[0] for l in out.splitlines()[1:]], ["0", "3", "2", "1"])

    def test_shrink_keeps_the_ends_and_the_volume(self):
        sample = os.path.join(FIXTURES, "..", "..", "..", "data", "sample_trades.csv")
        args = ["--price-scale", "100", "--price-col", "price", "--volume-col", "size", "--side-col", "side",
                "--format", "json", sample]
        full = json.loads(self.ok(args))
        small = json.loads(self.ok(args + ["--shrink", "12"]))
        self.assertGreater(full["totals"]["bins"], 12)
        self.assertEqual(small["totals"]["bins"], 12)
        self.assertEqual(len(small["bins"]), 12)
        # Sizes are whole numbers, so the sums are exact in any order.
        for key in ("volume", "buy", "sell", "delta"):
            self.assertEqual(small["totals"][key], full["totals"][key], key)
        self.assertEqual(small["bins"][0]["low"], full["bins"][0]["low"])
        self.assertEqual(small["bins"][-1]["high"], full["bins"][-1]["high"])

    def test_json_carries_bins_point_of_control_value_area_and_totals(self):
        # The per-tick path's totals add the bins' doubles up (the batch
        # path's are the exact sums: batch_cli_test.py).
        doc = json.loads(self.ok(["--per-tick", "--price-scale", "100", "--format", "json",
                                  "--value-area", "0.6", fixture("ticks.csv")]))
        self.assertEqual(doc["price_scale"], 100)
        self.assertEqual([b["price"] for b in doc["bins"]], [-0.05, 7.0, 101.2, 101.25])
        self.assertEqual([b["poc"] for b in doc["bins"]], [False, False, False, True])
        self.assertEqual([b["value_area"] for b in doc["bins"]], [False, True, True, True])
        self.assertEqual(doc["point_of_control"], {"position": 3, "price": 101.25})
        va = doc["value_area"]
        self.assertEqual((va["low"], va["high"], va["price_low"], va["price_high"]), (1, 3, 7.0, 101.25))
        self.assertEqual(va["volume"], 4.5 + 2.2 + 0.1)
        vols, a, b = [4, 0.1, 2.2, 4.5], [4, 0, 0.5, 1], [0, 0.1, 1.7, 3.5]
        total = ((vols[0] + vols[1]) + vols[2]) + vols[3]
        t = doc["totals"]
        self.assertEqual(t["bins"], 4)
        self.assertEqual(t["volume"], total)
        self.assertEqual(t["a"], 5.5)
        self.assertEqual(t["b"], ((0 + 0.1) + 1.7) + 3.5)
        self.assertEqual(t["delta"], t["a"] - t["b"])
        vwap = (((-5 * 4 + 700 * 0.1) + 10120 * 2.2) + 10125 * 4.5) / total
        self.assertAlmostEqual(t["vwap"], vwap / 100, places=9)

    def test_table_marks_point_of_control_value_area_and_totals(self):
        out = self.ok(["--price-scale", "100", "--value-area", "0.6", fixture("ticks.csv")])
        lines = out.splitlines()
        self.assertEqual(lines[0].split(), ["price", "low", "high", "volume", "a", "b"])
        body = {l.split()[0]: l for l in lines[1:5]}
        self.assertEqual(body["101.25"].split()[6], "POC")
        self.assertEqual(body["101.20"].split()[6], "VA")
        self.assertEqual(body["7.00"].split()[6], "VA")
        self.assertNotIn("VA", body["-0.05"])
        # The largest bin gets the full 40-cell bar; the others are shorter.
        self.assertEqual(body["101.25"].count("\u2588"), 40)
        self.assertEqual(body["-0.05"].split()[-1], "\u2588" * 35 + "\u258c")
        # The table rounds to the default precision; CSV and JSON keep the exact form.
        self.assertIn("bins 4   volume 10.8   a 5.5   b 5.3   delta 0.2   vwap 62.8486", out)
        self.assertIn("point of control 101.25 (volume 4.5)   value area 60%: 7.00 to 101.25, 3 bins, "
                      "volume 6.8 (63.0%)", out)
        side = self.ok(["--price-scale", "100", "--price-col", "price", "--volume-col", "size", "--side-col",
                        "side", "--top", "2", fixture("export.csv")])
        self.assertEqual(side.splitlines()[0].split(), ["price", "low", "high", "volume", "buy", "sell"])
        self.assertIn("showing 2 of 4 bins", side)
        self.assertIn("buy 50   sell 70   delta -20", side)

    def test_value_area_share_of_zero_and_negative_volumes(self):
        # The share is the plain quotient, as the VWAP is: none of a zero
        # volume, and 0 of a negative one is 0.0%, not -0.0%.
        for data, share in ((b"price,size\n1.5,0\n2.5,-1\n", "volume 0 (0.0%)"),
                            (b"price,size\n1.5,0\n2.5,0\n", "volume 0 (n/a)"),
                            (b"price,size\n1.5,-2\n2.5,-1\n", "volume -1 (33.3%)"),
                            (b"price,size\n1.5,0.0001\n2.5,-1000\n", "volume 0.0001 (0.0%)")):
            with self.subTest(data=data):
                self.assertTrue(self.ok(["--price-scale", "10", "-"], data).rstrip().endswith(share))

    def test_svg_chart(self):
        with tempfile.TemporaryDirectory() as d:
            svg = os.path.join(d, "p.svg")
            self.ok(["--price-scale", "100", "--price-col", "price", "--volume-col", "size", "--side-col", "side",
                     "--svg", svg, fixture("export.csv")])
            root = ET.parse(svg).getroot()
            ns = "{http://www.w3.org/2000/svg}"
            texts = [t.text for t in root.iter(ns + "text")]
            self.assertIn("POC 100.50", texts)
            self.assertIn("VAH 100.52", texts)
            self.assertIn("VAL 100.50", texts)
            self.assertIn("buy", texts)
            fills = [r.get("fill") for r in root.iter(ns + "rect")]
            self.assertEqual(fills.count("#2e9d5b"), 4 + 1)   # one buy bar per bin, one legend square
            self.assertEqual(fills.count("#d0453b"), 4 + 1)
            poc = [r for r in root.iter(ns + "rect") if r.get("stroke") == "#e08a00"]
            self.assertEqual(len(poc), 1)
            self.assertEqual(float(poc[0].get("width")), 640.0)  # the largest bin spans the plot
            # Without a side column: one bar per bin, the point of control in its own colour.
            self.ok(["--svg", svg, fixture("plain.txt")])
            fills = [r.get("fill") for r in ET.parse(svg).getroot().iter(ns + "rect")]
            self.assertEqual(fills.count("#e08a00"), 1)
            self.assertEqual(fills.count("#3d78b8") + fills.count("#a9bdd3"), 2)

    def test_help_and_version(self):
        self.assertTrue(self.ok(["--help"]).startswith("Usage: volprofile"))
        self.assertRegex(self.ok(["--version"]), r"^volprofile \d+\.\d+\.\d+\n$")


class TestBadInput(Case):
    # (file content, extra options, expected message; FILE stands for the file's path)
    CASES = [
        (b"price,volume\n1.00,2\n3.00\n", [], "FILE:3: column 2: missing (the line has 1 field)"),
        (b"1 2\n3\n", [], "FILE:2: column 2: missing (the line has 1 field)"),
        (b"price,volume\n1.00,\n", [], "FILE:2: column 2: empty value"),
        (b"1,,2\n", [], "FILE:1: column 2: empty value"),
        (b",price,volume\n0,1,\n", ["--price-col", "price", "--volume-col", "volume"], "FILE:2: column 3: empty value"),
        (b"price,volume\n1.00,1.5x\n", [], "FILE:2: column 2: '1.5x' is not a number"),
        (b"# c\nprice,volume\n1,nan\n", [], "FILE:3: column 2: volume 'nan' is not a finite number"),
        (b"1 inf\n", [], "FILE:1: column 2: volume 'inf' is not a finite number"),
        (b"1 1e999\n", [], "FILE:1: column 2: volume '1e999' is not a finite number"),
        # Overflow by magnitude, however it is spelt; the value cut at 40 characters.
        (b"1 1" + b"0" * 500 + b"e-1\n", [], "FILE:1: column 2: volume '1" + "0" * 39 + "...' is not a finite number"),
        (b"1 0.5e309\n", [], "FILE:1: column 2: volume '0.5e309' is not a finite number"),
        # Quantities follow the same rule as volumes (the Python module's too).
        (b"1,2,nan\n", [], "FILE:1: column 3: value 'nan' is not a finite number"),
        (b"1,2,0,-inf\n", [], "FILE:1: column 4: value '-inf' is not a finite number"),
        (b"1,2\n3,\x004\n", [], "FILE:2: NUL byte at byte 3 of the line; is this a text file?"),
        (b"\x00" * 5000, [], "FILE:1: NUL byte at byte 1 of the line; is this a text file?"),
        (b"1,2\n" + b"9" * (1 << 20 | 1), [], "FILE:2: line longer than 1048576 bytes"),
        (b"price,volume,a\n1,2,x\n", [], "FILE:2: column 3: 'x' is not a number"),
        (b"price,volume\n21474836.48,1\n", [],
         "FILE:2: column 1: price '21474836.48' is out of range (-21474836.48 to 21474836.47)"),
        (b"price,volume\n-99999999999999999999,1\n", [],
         "FILE:2: column 1: price '-99999999999999999999' is out of range (-21474836.48 to 21474836.47)"),
        (b"price,volume\n101.255,1\n", [],
         "FILE:2: column 1: price '101.255' has more decimals than --price-scale 100 allows"),
        (b"price,volume\n1.2.3,1\n", [], "FILE:2: column 1: price '1.2.3' is not a decimal number"),
        (b"price,volume\n1e3,1\n", [], "FILE:2: column 1: price '1e3' is not a decimal number"),
        (b"price,volume\n1,\x01\n", [], "FILE:2: column 2: '\\x01' is not a number"),
        (b"price,volume,side\n1,2,hold\n", ["--side-col", "side"], "FILE:2: column 3: side 'hold' is neither buy ('buy', 'b') nor sell ('sell', 's'); see --side-map"),
        (b"\n# c\n\nprice,volume\n\n1,2\n1,\n", [], "FILE:7: column 2: empty value"),
        (b"1 2\n", ["--price-col", "price"], "FILE: --price-col 'price' names a column, but the file has no header line "
         "(name its columns with --columns)"),
        (b"price,volume\n1,2\n", ["--volume-col", "size"], "FILE:1: --volume-col: no column named 'size' in the header"),
    ]

    def test_each_kind_of_malformed_line(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "in.csv")
            for content, opts, message in self.CASES:
                with self.subTest(content=content):
                    with open(path, "wb") as f:
                        f.write(content)
                    err = self.fails(["--price-scale", "100"] + opts + [path])
                    self.assertEqual(err, message.replace("FILE", path) + "\n")
                    err = self.fails(["--price-scale", "100"] + opts + ["-"], content)
                    self.assertEqual(err, message.replace("FILE", "<stdin>") + "\n")

    def test_skip_bad_counts_and_reports_the_first_lines(self):
        data = b"price,volume\n" + b"".join(b"%d,x%d\n" % (i, i) for i in range(8)) + b"5,2\n5,3\n"
        first = ["  <stdin>:%d: column 2: 'x%d' is not a number" % (i + 2, i) for i in range(5)]
        rc, out, err = run(["--skip-bad=8", "--format", "csv", "-"], data)
        self.assertEqual(rc, 0)
        self.assertEqual(out, "price,high,low,volume,a,b\n5,5,5,5,0,0\n")
        self.assertEqual(err.splitlines(), ["volprofile: skipped 8 bad lines; the first:"] + first)
        # One more than the limit stops the run at that line.
        self.assertEqual(self.fails(["--skip-bad=7", "-"], data).splitlines(),
                         ["<stdin>:9: more than 7 bad lines (--skip-bad=7); the first:"] + first)
        # Without a limit, no more than half of a file's data lines may be bad.
        self.assertEqual(self.fails(["--skip-bad", "-"], data).splitlines(),
                         ["<stdin>: skipped 8 of 10 data lines, more than half (--skip-bad=N sets a limit); "
                          "the first:"] + first)
        rc, out, err = run(["--skip-bad", "--format", "csv", "-"], data + b"6,1\n" * 6)
        self.assertEqual((rc, out), (0, "price,high,low,volume,a,b\n5,5,5,5,0,0\n6,6,6,6,0,0\n"))
        self.assertEqual(err.splitlines()[0], "volprofile: skipped 8 bad lines; the first:")
        # The limit counts the lines skipped in all the files of the run.
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "a.csv")
            with open(path, "wb") as f:
                f.write(b"price,volume\n1,x\n1,1\n1,1\n")
            self.assertEqual(self.fails(["--skip-bad=1", path, "-"], b"2,2\n2,y\n").splitlines()[0],
                             "<stdin>:2: more than 1 bad line (--skip-bad=1); the first:")
            self.assertEqual(run(["--skip-bad=2", path, "-"], b"2,2\n2,y\n")[0], 0)
        # Column errors are not skipped: they concern the whole file.
        self.fails(["--skip-bad", "--volume-col", "size", "-"], data)

    def test_input_without_ticks_is_an_error(self):
        with tempfile.TemporaryDirectory() as d:
            empty = os.path.join(d, "empty.csv")
            open(empty, "wb").close()
            for content in (b"", b"price,volume\n", b"# nothing but a comment\n\n"):
                with self.subTest(content=content):
                    self.assertEqual(self.fails(["-"], content), "volprofile: no ticks read from <stdin>\n")
                    self.assertEqual(self.fails([empty, "-"], content),
                                     "volprofile: no ticks read from %s, <stdin>\n" % empty)
            # Every line skipped under a limit that allows it.
            err = self.fails(["--skip-bad=5", "-"], b"1,x\n2,y\n")
            self.assertTrue(err.endswith("\nvolprofile: no ticks read from <stdin>\n"), err)
            # One file with ticks is enough.
            self.assertEqual(self.ok(["--format", "csv", empty, "-"], b"1 2\n"), "price,high,low,volume,a,b\n1,1,1,2,0,0\n")

    def test_unreadable_inputs(self):
        with tempfile.TemporaryDirectory() as d:
            missing = os.path.join(d, "nope.csv")
            self.assertEqual(self.fails([missing]),
                             "volprofile: cannot open '%s': No such file or directory\n" % missing)
            self.assertEqual(self.fails([d]), "volprofile: cannot read '%s': Is a directory\n" % d)
            # A later file that cannot be read stops the run too, before any output.
            self.fails([fixture("plain.txt"), missing])
            self.assertIn("cannot write", self.fails(["--svg", os.path.join(missing, "x.svg"), fixture("plain.txt")]))

    def test_usage_errors(self):
        cases = [
            (["--price-scale", "7"], "--price-scale: '7' is not a power of ten from 1 to 1000000000"),
            (["--price-scale", "0"], "--price-scale: '0' is not a power of ten from 1 to 1000000000"),
            (["--price-scale", "10000000000"],
             "--price-scale: '10000000000' is not a power of ten from 1 to 1000000000"),
            (["--price-scale", "1e2"], "--price-scale: '1e2' is not a power of ten from 1 to 1000000000"),
            (["--rows", "0"], "--rows: '0' is not a whole number from 1 to 1000000000"),
            (["--rows", "ten"], "--rows: 'ten' is not a whole number from 1 to 1000000000"),
            (["--shrink", "1"], "--shrink: '1' is not a whole number from 2 to 1000000000"),
            (["--price-scale", "100", "--row-size", "0.125"],
             "--row-size: '0.125' is not a whole multiple of 1/100 (--price-scale 100)"),
            (["--price-scale", "1", "--row-size", "0.5"],
             "--row-size: '0.5' is not a whole multiple of 1/1 (--price-scale 1)"),
            (["--row-size", "0.0000000001"],
             "--row-size: '0.0000000001' is not a whole multiple of 1/1000000000 (--price-scale 1000000000)"),
            (["--row-size", "0"], "--row-size: '0' is not a positive decimal number"),
            (["--row-size", "-5"], "--row-size: '-5' is not a positive decimal number"),
            (["--row-size", "1e2"], "--row-size: '1e2' is not a positive decimal number"),
            (["--row-size", "5", "--rows", "3"], "--row-size and --rows both set the row width; give one of them"),
            (["--row-size", "5", "--mode", "bucket"],
             "--row-size makes rows of one width; it cannot be combined with --mode bucket, whose buckets "
             "widen with the price"),
            (["--precision", "0"], "--precision: '0' is not a whole number from 1 to 17"),
            (["--precision", "18"], "--precision: '18' is not a whole number from 1 to 17"),
            (["--title"], "--title needs a value"),
            (["--top", "-1"], "--top: '-1' is not a whole number from 0 to 1000000000000"),
            (["--mode", "tick"], "--mode: 'tick' is neither range nor bucket"),
            (["--format", "xml"], "--format: 'xml' is not table, csv or json"),
            (["--by", "time"], "--by: 'time' is neither price nor volume"),
            (["--value-area", "0"], "--value-area: '0' is not a fraction in (0, 1]"),
            (["--value-area", "nan"], "--value-area: 'nan' is not a fraction in (0, 1]"),
            (["--value-area", "1.5"], "--value-area: '1.5' is not a fraction in (0, 1]"),
            (["--price-col", "0"], "--price-col: '0' is not a whole number from 1 to 1000000"),
            (["--side-col", "4", "--a-col", "3"],
             "--side-col fills both quantities; it cannot be combined with --a-col or --b-col"),
            (["--frobnicate"], "unknown option '--frobnicate'"),
            (["--sort-equal=yes"], "--sort-equal takes no value"),
            (["--top"], "--top needs a value"),
            (["--skip-bad=x"], "--skip-bad: 'x' is not a whole number from 0 to 1000000000000000000"),
            (["--skip-bad=-1"], "--skip-bad: '-1' is not a whole number from 0 to 1000000000000000000"),
            (["--skip-bad="], "--skip-bad: '' is not a whole number from 0 to 1000000000000000000"),
        ]
        for opts, message in cases:
            with self.subTest(opts=opts):
                args = opts if opts in (["--top"], ["--title"]) else opts + [fixture("plain.txt")]
                self.assertEqual(self.fails(args), "volprofile: %s\nTry 'volprofile --help'.\n" % message)
        self.assertEqual(self.fails([]),
                         "volprofile: no input file (use - for standard input)\nTry 'volprofile --help'.\n")


SAMPLE_WEEK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "sample_week.csv")


class TestPriceScaleAuto(Case):
    """--price-scale auto (the default): the smallest power of ten that holds
    every price of the first MiB read, said on standard error unless it is 1."""

    @staticmethod
    def said(digits):
        return "volprofile: prices read in units of %s: --price-scale 1%s\n" % (
            "0." + "0" * (digits - 1) + "1", "0" * digits) if digits else ""

    def test_scale_found_from_the_prices(self):
        # (content, options, the decimals found)
        cases = [
            (b"price,volume\n7,1\n-3,2\n", [], 0),
            (b"price,volume\n1.5,1\n1.25,2\n7,3\n", [], 2),
            # Zeros past the last digit do not count; a price in a bad line does not either.
            (b"price,volume\n101.250,1\n101.2,1\n", [], 2),
            (b"price,volume\n101.2,1\n1.2345,x\n", ["--skip-bad=1"], 1),
            (b"1.000000001 1\n", [], 9),
            # The row width must be a multiple of the unit.
            (b"7 1\n", ["--row-size", "0.05"], 2),
            (b"7.5 1\n", ["--price-scale", "auto"], 1),
        ]
        for content, opts, digits in cases:
            with self.subTest(content=content, opts=opts):
                rc, out, err = run(opts + ["--format", "json", "-"], content)
                self.assertEqual((rc, err.replace("volprofile: skipped 1 bad line", "")[:len(self.said(digits))]),
                                 (0, self.said(digits)))
                self.assertEqual(json.loads(out)["price_scale"], 10 ** digits)
                explicit = ["--price-scale", str(10 ** digits)]
                if "--skip-bad=1" not in opts:
                    self.assertEqual(out, self.ok(opts + explicit + ["--format", "json", "-"], content))

    def test_later_prices_with_more_decimals_name_the_scale_to_give(self):
        # Past the first MiB, a price with more decimals than those found stops the run.
        lines = ["price,volume"] + ["%d.%02d,1" % (100 + i % 7, i % 100) for i in range(150000)] + ["101.255,1"]
        data = ("\n".join(lines) + "\n").encode()
        self.assertGreater(len(data), 1 << 20)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "in.csv")
            with open(path, "wb") as f:
                f.write(data)
            # The scale found is said before the error.
            self.assertEqual(self.fails([path]),
                             self.said(2) + "%s:%d: column 1: price '101.255' has more decimals than --price-scale 100 "
                             "allows (the scale found from the start of %s); give --price-scale 1000\n"
                             % (path, len(lines), path))
            self.assertEqual(self.fails(["-"], data).splitlines(True)[1].split(": ", 1)[1],
                             "column 1: price '101.255' has more decimals than --price-scale 100 allows (the scale "
                             "found from the start of <stdin>); give --price-scale 1000\n")
            self.assertEqual(self.fails(["-"], b"1.5 1\n" + b"1 1\n" * 300000 + b"1.12345678901 1\n").splitlines()[1],
                             "<stdin>:300002: column 1: price '1.12345678901' has more decimals than --price-scale 10 "
                             "allows (the scale found from the start of <stdin>); no --price-scale holds it (at most 9 "
                             "decimals)")
            # An explicit scale keeps its message.
            self.assertEqual(self.fails(["--price-scale", "1", "-"], b"1.5 1\n"),
                             "<stdin>:1: column 1: price '1.5' has more decimals than --price-scale 1 allows\n")

    def test_a_line_that_makes_no_tick_is_refused_for_its_own_fault(self):
        # Its price did not count for the scale found, so its decimals are
        # not what is wrong with it: the message names the field that is.
        # (header, the bad line, a good line, the message)
        cases = [
            (b"price,size", b"1.5,nan", b"7,1", "column 2: volume 'nan' is not a finite number"),
            (b"price,size", b"1.25,", b"7,1", "column 2: empty value"),
            (b"price,size", b"1.25", b"7,1", "column 2: missing (the line has 1 field)"),
            (b"price,size,side", b"1.25,1,hold", b"7,1,buy",
             "column 3: side 'hold' is neither buy ('buy', 'b') nor sell ('sell', 's'); see --side-map"),
            (b"price,size,a", b"1.25,1,inf", b"7,1,2", "column 3: value 'inf' is not a finite number"),
            (b"time,price,size", b"soon,1.25,1", b"2024-06-11T09:30Z,7,1",
             "column 1: time 'soon' is neither an epoch number nor an ISO 8601 date-time"),
        ]
        for header, bad, good, message in cases:
            with self.subTest(bad=bad):
                time = ["--time-col", "time"] if header.startswith(b"time") else []
                self.assertEqual(self.fails(time + ["-"], b"\n".join([header, bad, b""])),
                                 "<stdin>:2: " + message + "\n")
                self.assertEqual(self.fails(time + ["-"], b"\n".join([header, good, bad, b""])),
                                 "<stdin>:3: " + message + "\n")
                # Skipped, the line is reported the same way.
                rc, _, err = run(time + ["--skip-bad", "-"], b"\n".join([header, good, bad, good, good, b""]))
                self.assertEqual(rc, 0)
                self.assertIn("\n  <stdin>:3: " + message + "\n", err)
        # (A line whose other fields are good is refused for its decimals:
        # test_later_prices_with_more_decimals_name_the_scale_to_give.)

    def test_files_and_stored_profiles_read_at_the_scale_first_found(self):
        with tempfile.TemporaryDirectory() as d:
            def write(name, text):
                path = os.path.join(d, name)
                with open(path, "w") as f:
                    f.write(text)
                return path
            tenths, hundredths = write("t.csv", "1.5 1\n2 1\n"), write("h.csv", "1.25 1\n")
            empty = write("e.csv", "price,volume\n")
            # A file without prices sets nothing; one with fewer decimals reads at the scale found.
            self.assertEqual(run([empty, hundredths, tenths])[2], self.said(2))
            self.assertEqual(self.fails([tenths, hundredths]),
                             self.said(1) + "%s:1: column 1: price '1.25' has more decimals than --price-scale 10 "
                             "allows (the scale found from the start of %s); give --price-scale 100\n"
                             % (hundredths, tenths))
            stored = os.path.join(d, "h.vpf")
            self.assertEqual(run(["--save", stored, hundredths])[0], 0)
            # A stored profile gives its scale, said by the file itself.
            rc, out, err = run(["--format", "json", stored, tenths])
            self.assertEqual((rc, err, json.loads(out)["price_scale"]), (0, "", 100))
            thousandths = write("k.csv", "1.125 1\n")
            self.assertEqual(self.fails([stored, thousandths]),
                             "%s:1: column 1: price '1.125' has more decimals than --price-scale 100 allows (the "
                             "scale of the stored profile %s); a stored profile keeps its scale, so merging these "
                             "prices needs it saved again from its trades with --price-scale 1000\n"
                             % (thousandths, stored))

    def test_options_read_at_the_scale_found_give_what_the_given_scale_gives(self):
        for opts in (["--row-size", "0.05"], ["--split", "day", "--row-size", "0.05", "--format", "json"],
                     ["--developing", "30min", "--row-size", "0.05"], ["--footprint", "30min", "--row-size", "0.05"],
                     ["--mode", "bucket", "--summary", "--format", "csv"]):
            with self.subTest(opts=opts):
                rc, out, err = run(opts + [SAMPLE_WEEK])
                self.assertEqual((rc, err), (0, self.said(2)))
                self.assertEqual(out, self.ok(["--price-scale", "100"] + opts + [SAMPLE_WEEK]))

    def test_the_time_examples_of_docs_cli_run_on_the_sample_week(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        with open(os.path.join(root, "docs", "cli.md"), encoding="utf-8") as f:
            section = f.read().split("\n## Time\n", 1)[1]
        block = section.split("```sh\n", 1)[1].split("```", 1)[0]
        commands = [line.split()[1:] for line in block.splitlines()]
        self.assertEqual(len(commands), 4)
        with tempfile.TemporaryDirectory() as d:
            for command in commands:
                with self.subTest(command=command):
                    args = [SAMPLE_WEEK if a == "trades.csv" else os.path.join(d, a) if a.endswith(".svg") else a
                            for a in command[:command.index("trades.csv") + 1]]
                    rc, out, err = run(args)
                    self.assertEqual((rc, err), (0, "" if "--price-scale" in args else self.said(2)))
                    self.assertGreater(len(out), 100)
                    if "--price-scale" not in args:
                        self.assertEqual(out, self.ok(["--price-scale", "100"] + args))


    def test_the_sample_lines_of_docs_cli_are_what_their_commands_print(self):
        """Each example of --summary, --developing and --levels in docs/cli.md
        names its command on the sample week; its lines are in that command's
        output."""
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        with open(os.path.join(root, "docs", "cli.md"), encoding="utf-8") as f:
            doc = f.read()
        blocks = re.findall(r"`(volprofile [^`]*data/sample_week\.csv)`[^`]*?:\n\n *```text\n(.*?)```", doc, re.S)
        headers = {lines.split("\n", 1)[0].strip().split(",")[1] for _, lines in blocks}
        self.assertEqual(headers, {"volume", "time", "kind"}, blocks)
        for command, lines in blocks:
            with self.subTest(command=command):
                args = [SAMPLE_WEEK if a == "data/sample_week.csv" else a for a in command.split()[1:]]
                out = set(self.ok(args).splitlines())
                for line in (l.strip() for l in lines.strip().splitlines()):
                    self.assertTrue(line in out, "%r is not a line of the output" % line)


class TestSummary(Case):
    """--summary: one line of figures per profile or period, checked against the
    JSON of the same profiles."""
    HEADER = "period,volume,buy,sell,delta,vwap,poc,va_low,va_high,va_relation,bins"
    WEEK = ["--price-scale", "100", "--row-size", "0.05", "--tz", "America/New_York", "--split", "day"]

    @staticmethod
    def relation(before, va):
        """docs/analysis.md's relation of a value area to the one before."""
        (pl, ph), (cl, ch) = before, va
        if (cl, ch) == (pl, ph):
            return "same"
        if cl > ph or ch < pl:
            return "higher" if cl > ph else "lower"
        if pl <= cl and ch <= ph:
            return "inside"
        if cl <= pl and ph <= ch:
            return "outside"
        return "overlap_higher" if cl > pl else "overlap_lower"

    @staticmethod
    def figures(profile, period, before=None):
        t, poc, va = profile["totals"], profile["point_of_control"], profile["value_area"]
        bounds = (va["price_low"], va["price_high"])
        return [period, t["volume"], t["buy"], t["sell"], t["delta"], t["vwap"], poc["price"], va["price_low"],
                va["price_high"], TestSummary.relation(before, bounds) if before else None, t["bins"]]

    def test_summary_agrees_with_the_profiles(self):
        days = json.loads(self.ok(self.WEEK + ["--format", "json", SAMPLE_WEEK]))["profiles"]
        expected = [self.figures(p, p["period_start"], i and (days[i - 1]["value_area"]["price_low"],
                                                              days[i - 1]["value_area"]["price_high"]))
                    for i, p in enumerate(days)]
        self.assertEqual(len(expected), 5)
        lines = self.ok(self.WEEK + ["--summary", "--format", "csv", SAMPLE_WEEK]).splitlines()
        self.assertEqual(lines[0], self.HEADER)
        # Every double reads back exactly from its shortest form.
        number = lambda x: None if x == "" else x if x.isalpha() or "_" in x else json.loads(x)
        self.assertEqual([[f[0]] + [number(x) for x in f[1:]] for f in (l.split(",") for l in lines[1:])],
                         expected)
        doc = json.loads(self.ok(self.WEEK + ["--summary", "--format", "json", SAMPLE_WEEK]))
        self.assertEqual(doc["price_scale"], 100)
        self.assertEqual([list(r.values()) for r in doc["summary"]], expected)
        self.assertEqual(list(doc["summary"][0]), self.HEADER.split(","))
        # The table: the same fields, volumes rounded as the profile's table rounds them.
        table = self.ok(self.WEEK + ["--summary", SAMPLE_WEEK]).splitlines()
        self.assertEqual(table[0].split(), self.HEADER.split(","))
        self.assertEqual(table[1].split(), [expected[0][0], "177578", "89674", "87904", "1770", "%.4f" % expected[0][5],
                                            "101.05", "100.95", "101.19", "-", "11"])
        self.assertEqual(table[2].split()[-2], expected[1][-2])

    def test_one_profile_without_periods_or_side(self):
        data = b"1 0.1\n1 0.2\n3 0.4\n"
        # Tick-order double sums (--per-tick): the batch path's volume is 0.7.
        self.assertEqual(self.ok(["--per-tick", "--summary", "--format", "csv", "-"], data),
                         "period,volume,a,b,delta,vwap,poc,va_low,va_high,va_relation,bins\n"
                         ",0.7000000000000001,0,0,0,%r,3,1,3,,2\n" % ((1 * 0.1 + 1 * 0.2 + 3 * 0.4) / (0.1 + 0.2 + 0.4)))
        doc = json.loads(self.ok(["--summary", "--format", "json", "-"], data))
        self.assertEqual(doc["summary"][0]["period"], None)
        # The table leaves out the period it does not have and rounds the sums.
        table = self.ok(["--summary", "-"], data).splitlines()
        self.assertEqual(table[0].split(), "volume a b delta vwap poc va_low va_high bins".split())
        self.assertEqual(table[1].split()[0], "0.7")

    def test_summary_with_options_it_cannot_take_is_a_usage_error(self):
        for args, message in (
                (["--developing", "5min"], "--developing writes its own CSV; it cannot be combined with --summary"),
                (["--top", "3"], "--summary writes one line per profile; --top, which picks or orders bins, has no "
                                 "effect on it"),
                (["--by", "volume"], "--summary writes one line per profile; --by volume, which picks or orders "
                                     "bins, has no effect on it")):
            with self.subTest(args=args):
                self.assertEqual(self.fails(["--summary"] + args + ["-"]),
                                 "volprofile: %s\nTry 'volprofile --help'.\n" % message)


class TestPandas(Case):
    """The CSV read as docs/cli.md says: pandas' round_trip parser gives back
    every double exactly (its default parser does not). Run with the system
    interpreter, whose pandas scripts/install-deps installs."""

    def test_round_trip_reading_keeps_every_double(self):
        import io
        import pandas as pd
        rng = random.Random(3)
        lines = ["%d %r %r %r" % (rng.randint(1, 300), rng.random() * 10 ** rng.randint(-6, 9), rng.random(),
                                  -rng.random() * 1e-3) for _ in range(3000)]
        out = self.ok(["--format", "csv", "-"], ("\n".join(lines) + "\n").encode())
        frame = pd.read_csv(io.StringIO(out), float_precision="round_trip")
        self.assertEqual(list(frame.columns), ["price", "high", "low", "volume", "a", "b"])
        cells = [line.split(",") for line in out.splitlines()[1:]]
        self.assertGreater(len(cells), 200)
        for column, values in (("volume", 3), ("a", 4), ("b", 5)):
            self.assertEqual(list(frame[column]), [float(c[values]) for c in cells], column)
        summary = self.ok(["--summary", "--format", "csv", "-"], ("\n".join(lines) + "\n").encode())
        row = pd.read_csv(io.StringIO(summary), float_precision="round_trip").iloc[0]
        self.assertEqual(row["vwap"], float(summary.splitlines()[1].split(",")[5]))


def make_trades(seed, n=400):
    """Trades on a 0.25 grid with whole-lot sizes, so that any order of
    summation gives the exact totals: (price in cents, size, is_buy)."""
    rng = random.Random(seed)
    price = 532475
    trades = []
    for _ in range(n):
        price += 25 * rng.choice((-1, 0, 0, 1))
        trades.append((price, rng.randint(1, 50), rng.random() < 0.5))
    return trades


def expected_csv(trades, sides=True):
    bins = {}
    for price, size, buy in trades:
        v, a, b = bins.get(price, (0, 0, 0))
        bins[price] = (v + size, a + (size if buy and sides else 0), b + (size if not buy and sides else 0))
    lines = ["price,high,low,volume,buy,sell" if sides else "price,high,low,volume,a,b"]
    for price in sorted(bins):
        p = "%d.%02d" % divmod(price, 100)
        lines.append("%s,%s,%s,%d,%d,%d" % ((p, p, p) + bins[price]))
    return "\n".join(lines) + "\n"


def cents(price):
    return "%d.%02d" % divmod(price, 100)


class TestReadingFiles(Case):
    """Files as exchanges and vendors write them, read with one command line,
    checked against sums computed here."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        cls.trades = make_trades(15)
        # An aggregated-trades export: the price in column 2, a buyer-maker flag for the side.
        agg = ["agg_trade_id,price,quantity,first_trade_id,last_trade_id,transact_time,is_buyer_maker"]
        for i, (price, size, buy) in enumerate(cls.trades):
            agg.append("%d,%s,%d,%d,%d,%d,%s" % (9000 + i, cents(price), size, 3 * i, 3 * i + 2,
                                                 1718098200000 + i, "false" if buy else "true"))
        # A futures export separated by ';' with a header, CRLF line ends and
        # quoted fields, one holding the separator and a doubled quote.
        semi = ['"Date";"Time";"Price";"Volume";"Note"']
        for i, (price, size, buy) in enumerate(cls.trades):
            note = '"lot ""%d""; ok"' % i if i % 7 == 0 else "x"
            semi.append('2024-06-11;09:30:%02d.%03d;"%s";%d;%s' % (i // 1000, i % 1000, cents(price), size, note))
        # The exchange's headerless dump of the same layout, ids past 10^8.
        dump = ["%d,%s,%d,%d,%d,%d,%s" % (100000000 + i, cents(price), size, 3 * i, 3 * i + 2,
                                          1718098200000 + i, "false" if buy else "true")
                for i, (price, size, buy) in enumerate(cls.trades)]
        # A headerless TSV: time, price, size, side word.
        tsv = ["%09d\t%s\t%d\t%s" % (93000038 + i, cents(price), size, "buy" if buy else "sell")
               for i, (price, size, buy) in enumerate(cls.trades)]
        cls.files = {}
        for name, lines, eol in (("agg.csv", agg, "\n"), ("futures.csv", semi, "\r\n"), ("ticks.tsv", tsv, "\n"),
                                 ("dump.csv", dump, "\n")):
            text = (eol.join(lines) + eol).encode()
            path = os.path.join(d, name)
            with open(path, "wb") as f:
                f.write(text)
            with gzip.open(path + ".gz", "wb") as f:
                f.write(text)
            subprocess.run(["zstd", "-q", "-f", path, "-o", path + ".zst"], check=True)
            # The format goes by the magic bytes, not the name.
            shutil.copy(path + ".gz", os.path.join(d, name.split(".")[0] + "-gz.txt"))
            cls.files[name] = path

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    AGG_COLUMNS = "agg_trade_id,price,quantity,first_trade_id,last_trade_id,transact_time,is_buyer_maker"
    COMMANDS = {
        "agg.csv": ["--price-scale", "100"],
        "dump.csv": ["--price-scale", "100", "--columns", AGG_COLUMNS],
        "futures.csv": ["--price-scale", "100"],
        "ticks.tsv": ["--price-scale", "100", "--price-col", "2", "--volume-col", "3", "--side-col", "4"],
    }

    def test_exports_plain_and_compressed(self):
        for name, opts in self.COMMANDS.items():
            expected = expected_csv(self.trades, sides=name != "futures.csv")
            path = self.files[name]
            for variant in (path, path + ".gz", path + ".zst", os.path.join(self.dir.name, name.split(".")[0] + "-gz.txt")):
                with self.subTest(file=variant):
                    self.assertEqual(self.ok(opts + ["--format", "csv", variant]), expected)
            for suffix in (".gz", ".zst"):
                with open(path + suffix, "rb") as f:
                    self.assertEqual(self.ok(opts + ["--format", "csv", "-"], f.read()), expected, suffix)

    def test_readme_export_commands(self):
        """The README's two commands for an aggregated-trades export, run on
        one with its header and on the headerless dump, as written there."""
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
            readme = " ".join(f.read().split())
        start = readme.index("An aggregated-trades export")
        commands = re.findall(r"`volprofile ((?:[^`]* )?)trades\.csv\.gz`", readme[start:start + 800])
        self.assertEqual(len(commands), 2, commands)
        for command, name in zip(commands, ("agg.csv", "dump.csv")):
            with self.subTest(command=command):
                rc, out, err = run(command.split() + ["--format", "csv", self.files[name] + ".gz"])
                self.assertEqual((rc, err), (0, "volprofile: prices read in units of 0.01: --price-scale 100\n"))
                self.assertEqual(out, expected_csv(self.trades))

    def test_headerless_dump_without_names_is_refused_with_a_hint(self):
        hint = ("the file has no header; name its columns with --columns, e.g. --columns " + self.AGG_COLUMNS)
        for opts in ([], ["--price-scale", "100"], ["--no-header"]):
            with self.subTest(opts=opts):
                self.assertEqual(self.fails(opts + [self.files["dump.csv"]]),
                                 "%s:1: %s (its first line has 7 fields; without names or --price-col and "
                                 "--volume-col only columns 1 to 4 are read, as price, volume, a and b)\n"
                                 % (self.files["dump.csv"], hint))
        # A narrower file whose first column is no price gets the hint in the price's message.
        self.assertEqual(self.fails(["-"], b"1718098200000,43000.1,0.5\n"),
                         "<stdin>:1: column 1: price '1718098200000' is out of range (-2147483648 to 2147483647); "
                         "the file has no header; name its columns with --columns, e.g. --columns time,price,quantity\n")
        self.assertEqual(self.fails(["-"], b"2024-06-10T09:30:00Z 43000.1 0.5\n"),
                         "<stdin>:1: column 1: price '2024-06-10T09:30:00Z' is not a decimal number; the file has no "
                         "header; name its columns with --columns, e.g. --columns time,price,quantity\n")
        # Further lines and chosen columns are judged as they are.
        self.assertEqual(self.fails(["-"], b"1,2\nx,3\n"), "<stdin>:2: column 1: price 'x' is not a decimal number\n")

    def test_the_hint_names_the_layout_of_the_dump_at_hand(self):
        # The exchanges' other headerless dumps: trades (a flag after the
        # side's) and aggregated trades with that flag. The names the hint
        # gives read the side from its own column.
        trades = [("1000001", "64000.10", "0.005", "320.0005", "1718098200038", "true"),
                  ("1000002", "64000.20", "0.010", "640.002", "1718098200120", "false")]
        cases = [
            ([t + ("true",) for t in trades], "id,price,qty,quote_qty,time,is_buyer_maker,is_best_match"),
            (trades, "id,price,qty,quote_qty,time,is_buyer_maker"),
            ([(t[0], t[1], t[2], t[0], t[0], t[4], t[5], "True") for t in trades],
             "agg_trade_id,price,quantity,first_trade_id,last_trade_id,transact_time,is_buyer_maker,is_best_match"),
            ([t[:3] + (t[0], t[0], t[4], t[5]) for t in trades], self.AGG_COLUMNS),
        ]
        expected = ("period,price,high,low,volume,buy,sell\n"
                    "2024-06-11T00:00:00Z,64000.1,64000.1,64000.1,0.005,0,0.005\n"
                    "2024-06-11T00:00:00Z,64000.2,64000.2,64000.2,0.01,0.01,0\n")
        for rows, names in cases:
            content = "".join(",".join(r) + "\n" for r in rows).encode()
            with self.subTest(names=names):
                self.assertIn("e.g. --columns %s (its first line has %d fields" % (names, len(rows[0])),
                              self.fails(["-"], content))
                rc, out, _ = run(["--columns", names, "--format", "csv", "--split", "day", "-"], content)
                self.assertEqual((rc, out), (0, expected))

    def test_columns_name_the_fields_of_a_headerless_file(self):
        # (content, options, price:volume:a:b or the error)
        cases = [
            (b"3,7,S\n", ["--columns", "qty,px,taker_side"], "7:3:0:3"),
            # Blanks around the names are trimmed; names are compared in any case.
            (b"7;3;1;2\n", ["--columns", " Price ; Volume,A,B".replace(";", ",")], "7:3:1:2"),
            # Options take the names too, or numbers.
            (b"1,7,3,9\n", ["--columns", "id,last,vol,n", "--price-col", "last", "--volume-col", "4"], "7:9:0:0"),
            # A header line is passed over (the names replace it); --no-header keeps it as data.
            (b"p,v\n7,3\n", ["--columns", "price,volume"], "7:3:0:0"),
            (b"7,3\n8,1\n", ["--columns", "price,volume", "--header"], "8:1:0:0"),
            (b"p,v\n7,3\n", ["--columns", "price,volume", "--no-header"],
             "<stdin>:1: column 1: price 'p' is not a decimal number"),
            (b"1,7,3,true\n", ["--columns", "id,price,quantity,is_buyer_maker"], "7:3:0:3"),
            (b"1,7,3\n", ["--columns", "id,last,vol"],
             "<stdin>: no price column among the --columns names (looked for price, px or trade_price; the "
             "--columns names are 'id', 'last', 'vol'); name it with --price-col"),
            (b"7,3\n", ["--columns", "price,volume", "--side-col", "side"],
             "<stdin>: --side-col: no column named 'side' among the --columns names"),
            (b"7,3\n", ["--columns", "price,volume", "--split", "day"],
             "<stdin>: no time column (time, timestamp, transact_time, ts or datetime) among the --columns names "
             "'price', 'volume'; give --time-col"),
        ]
        self.table(cases)
        # The time column by its name, and --stats saying where the names came from.
        rc, out, err = run(["--stats", "--columns", self.AGG_COLUMNS, "--price-scale", "100", "--split", "day",
                            "--format", "csv", self.files["dump.csv"]])
        self.assertEqual(rc, 0, err)
        self.assertEqual(out.splitlines()[1].split(",")[0], "2024-06-11T00:00:00Z")
        self.assertIn(": columns named by --columns, separator ','; price column 2 'price', volume column 3 "
                      "'quantity', side column 7 'is_buyer_maker' (buy false/0, sell true/1), time column 6 "
                      "'transact_time'\n", err)

    def test_stats_say_which_columns_were_read(self):
        rc, _, err = run(["--stats", "--price-scale", "100", self.files["agg.csv"] + ".gz", self.files["futures.csv"]])
        self.assertEqual(rc, 0)
        self.assertIn("agg.csv.gz: header on line 1, separator ','; price column 2 'price', volume column 3 "
                      "'quantity', side column 7 'is_buyer_maker' (buy false/0, sell true/1); gzip-compressed\n", err)
        self.assertIn("futures.csv: header on line 1, separator ';'; price column 3 'Price', volume column 4 "
                      "'Volume'\n", err)
        rc, _, err = run(["--stats", "-"], b"1 2 3\n")
        self.assertIn("<stdin>: no header, separator runs of blanks; price column 1, volume column 2, a column 3, "
                      "b column 4 (when the line has them)", err)

    def test_one_of_a_thing_is_singular(self):
        # One line, tick, bin, thread, bar, cell, zone, row, period or letter
        # is never "1 bins" in what the command says.
        one = b"time,price,size,side\n2024-06-11T10:00:00Z,101,1,buy\n"
        slip = re.compile(r"\b1 (lines|ticks|bins|threads|bars|cells|stacked zones|rows|periods|letters)\b")
        for args, said in (
                (["--threads", "1"], "2 lines, 1 tick, 0.0 MB, 1 bin\n"),  # "on 1 thread" on the batch path
                (["--per-tick"], "2 lines, 1 tick, 0.0 MB, 1 bin\n"),
                (["--footprint", "5min", "--stacked", "1", "--imbalance-ratio", "1"],
                 "footprint: 1 bar, 1 cell, 1 stacked zone;"),
                (["--tpo", "30min", "--price-scale", "1"], "letter profiles: 1, 1 row\n"),
                (["--split", "day", "--levels"], "levels: 3 over 1 period,")):
            with self.subTest(args=args):
                rc, out, err = run(["--stats"] + args + ["-"], one)
                self.assertEqual(rc, 0, err)
                self.assertIn(said, err)
                self.assertIsNone(slip.search(out + err), out + err)

    def test_side_split_shown_for_a_side_column_found_by_name(self):
        out = self.ok(["--price-scale", "100", "--top", "1", self.files["agg.csv"]])
        self.assertEqual(out.splitlines()[0].split(), ["price", "low", "high", "volume", "buy", "sell"])

    def test_line_numbers_are_those_of_the_text(self):
        bad = b"price,volume\n1,2\n# c\n1,x\n"
        with tempfile.TemporaryDirectory() as d:
            for suffix, data in (("", bad), (".gz", gzip.compress(bad)),
                                 (".zst", subprocess.run(["zstd", "-q", "-c"], input=bad, stdout=subprocess.PIPE,
                                                         check=True).stdout)):
                path = os.path.join(d, "in.csv" + suffix)
                with open(path, "wb") as f:
                    f.write(data)
                self.assertEqual(self.fails([path]), "%s:4: column 2: 'x' is not a number\n" % path)

    def test_broken_compressed_streams(self):
        text = "".join("%d,%d\n" % (100 + i % 7, i) for i in range(3000)).encode()
        gz = gzip.compress(text)
        zst = subprocess.run(["zstd", "-q", "-c"], input=text, stdout=subprocess.PIPE, check=True).stdout
        flip = lambda b, at: b[:at] + bytes([b[at] ^ 0x55]) + b[at + 1:]
        cases = [
            ("a.gz", gz[:len(gz) // 2], "FILE: truncated gzip stream (the input ends inside it)"),
            ("b.gz", gz[:-4], "FILE: truncated gzip stream (the input ends inside it)"),
            ("c.gz", flip(gz, len(gz) // 2), "FILE: corrupt gzip stream ("),
            ("d.gz", gz + b"garbage", "FILE: corrupt gzip stream ("),
            ("e.gz", b"\x1f\x8b", "FILE: truncated gzip stream (the input ends inside it)"),
            ("f.zst", zst[:len(zst) // 2], "FILE: truncated zstd stream (the input ends inside it)"),
            ("g.zst", flip(zst, len(zst) // 2), "FILE: corrupt zstd stream ("),
            ("h.zst", zst[:4], "FILE: truncated zstd stream (the input ends inside it)"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for name, data, message in cases:
                with self.subTest(name=name):
                    path = os.path.join(d, name)
                    with open(path, "wb") as f:
                        f.write(data)
                    self.assertTrue(self.fails([path]).startswith(message.replace("FILE", path)), name)
                    self.assertTrue(self.fails(["-"], data).startswith(message.replace("FILE", "<stdin>")), name)
            # Members or frames written one after the other read as one input.
            expected = self.ok(["--format", "csv", "-"], text + text)
            self.assertEqual(self.ok(["--format", "csv", "-"], gz + gz), expected)
            self.assertEqual(self.ok(["--format", "csv", "-"], zst + zst), expected)

    def test_columns_found_by_header_name(self):
        # (header and a line, options, price:volume:a:b or the error)
        cases = [
            (b"qty,PX,Taker_Side\n3,7,S\n", [], "7:3:0:3"),
            (b"time,trade_price,amount,size\n1,7,9,3\n", [], "7:3:0:0"),
            (b"price,size,aggressor\n7,3,buy\n", [], "7:3:3:0"),
            (b"Price,Volume,a,b\n7,3,1,2\n", [], "7:3:1:2"),
            # An option names one column; the others are still found by name.
            (b"price,volume,qty\n7,3,5\n", ["--volume-col", "qty"], "7:5:0:0"),
            (b"price,volume,side,a\n7,3,x,4\n", ["--a-col", "a"], "7:3:4:0"),
            (b"id,last,vol\n1,7,3\n", [],
             "<stdin>:1: no price column in the header (looked for price, px or trade_price; the header's fields "
             "are 'id', 'last', 'vol'); name it with --price-col"),
            (b"id,price,vol\n1,7,3\n", [],
             "<stdin>:1: no volume column in the header (looked for size, qty, quantity, volume or amount; the "
             "header's fields are 'id', 'price', 'vol'); name it with --volume-col"),
        ]
        self.table(cases)

    def table(self, cases):
        for content, opts, expected in cases:
            with self.subTest(content=content, opts=opts):
                rc, out, err = run(opts + ["--format", "csv", "-"], content)
                if expected.startswith("<stdin>"):
                    self.assertEqual((rc, out, err), (2, "", expected + "\n"))
                else:
                    self.assertEqual((rc, err), (0, ""))
                    self.assertEqual([":".join(l.split(",")[i] for i in (0, 3, 4, 5)) for l in out.splitlines()[1:]],
                                     expected.split())

    def test_separators_and_quotes(self):
        cases = [
            (b"price;volume\n7;3\n", [], "7:3:0:0"),
            (b"price|volume\n7|3\n", [], "7:3:0:0"),
            (b"price\tvolume\n7\t3\n", [], "7:3:0:0"),
            (b"price  volume\n7 \t 3\n", [], "7:3:0:0"),
            # The most frequent separator of the first line wins.
            (b"price;volume;note\n7;3;a,b\n", [], "7:3:0:0"),
            # A number with a decimal comma: said so, beside the other separator it could be.
            (b"7\t3\t1,5\n", [], "<stdin>:1: column 3: '1,5' is not a number; a decimal comma? numbers are "
             "read with a decimal point (1.5); or is the separator ','? see --delimiter"),
            (b"Date;Time;Price;Volume\n11.06.2024;09:30:00;5324,75;3\n", ["--price-col", "Price", "--volume-col",
                                                                         "Volume"],
             "<stdin>:2: column 3: price '5324,75' is not a decimal number; a decimal comma? numbers are read with "
             "a decimal point (5324.75); or is the separator ','? see --delimiter"),
            (b"price;qty\n101;-0,25\n", ["--delimiter", ";"], "<stdin>:2: column 2: '-0,25' is not a number; a "
             "decimal comma? numbers are read with a decimal point (-0.25)"),
            # Quoted in a comma-separated file, where the comma cannot be the separator.
            (b'"price","qty"\n"101,25","3"\n', [], "<stdin>:2: column 1: price '101,25' is not a decimal number; a "
             "decimal comma? numbers are read with a decimal point (101.25)"),
            (b'price,qty\n101,"0,5"\n', [], "<stdin>:2: column 2: '0,5' is not a number; a decimal comma? numbers "
             "are read with a decimal point (0.5)"),
            # Empty fields between tabs count.
            (b"price\tside\tvolume\n7\t\t3\n", ["--side-col", "2"], "<stdin>:2: column 2: empty value"),
            # Without a header, a trailing separator (or two) is no a or b; an empty field before a value is.
            (b"7,3,\n7,2,,\n8,1,4,\n", [], "7:5:0:0 8:1:4:0"),
            (b"7;3;;\n", [], "7:3:0:0"),
            (b"7,3,,5\n", [], "<stdin>:1: column 3: empty value"),
            (b"7,3,\n", ["--a-col", "3"], "<stdin>:1: column 3: empty value"),
            # Lines ended by a carriage return alone (old Mac exports) read as one line.
            (b"price,size\r1,2\r3,4\r", [], "<stdin>:1: the first line holds carriage returns (\\r) inside it: "
             "are the lines ended by \\r alone (old Mac line ends)? lines end with \\n or \\r\\n (tr '\\r' '\\n' "
             "converts them)"),
            # Quotes: the separator and doubled quotes inside, blanks around them.
            (b'"price","note","volume"\n"7", "a,""b"",c" ,"3"\n', [], "7:3:0:0"),
            (b'price volume note\n7 3 "a b"\n', ["--a-col", "note"], "<stdin>:2: column 3: 'a b' is not a number"),
            (b'price,volume\n"7,3\n', [], "<stdin>:2: column 1: unterminated quoted field (a quoted field cannot "
             "span lines)"),
            (b'price,volume\n"7"x,3\n', [], "<stdin>:2: column 1: text after the closing quote of a quoted field"),
            # The first line must split, since it decides where the columns are.
            (b'price,"volume\n7,3\n', ["--skip-bad"], "<stdin>:1: the first line does not split into fields: "
             "unterminated quoted field (a quoted field cannot span lines) in column 2"),
            # --delimiter forces the separator.
            (b"price;volume;a,b,c\n7;3;x,y,z\n", [], "<stdin>:1: no price column in the header (looked for price, px or "
             "trade_price; the header's fields are 'price;volume;a', 'b', 'c'); name it with --price-col"),
            (b"price;volume;a,b,c\n7;3;x,y,z\n", ["--delimiter", ";"], "7:3:0:0"),
            (b"7,5 3\n", ["--delimiter", "space", "--price-scale", "10"],
             "<stdin>:1: column 1: price '7,5' is not a decimal number; a decimal comma? numbers are read with a "
             "decimal point (7.5)"),
            (b"7\t3\n", ["--delimiter", "tab"], "7:3:0:0"),
            (b"7:3\n", ["--delimiter=:"], "7:3:0:0"),
            # A field that fails to parse in a line holding another separator.
            (b"price volume\n7;3\n", [], "<stdin>:2: column 1: price '7;3' is not a decimal number; is the separator "
             "';'? see --delimiter"),
            (b"price,volume\n7;3\n", [], "<stdin>:2: column 1: price '7;3' is not a decimal number; is the "
             "separator ';'? see --delimiter"),
            (b"size,price\n3;7\n", [], "<stdin>:2: column 2: missing (the line has 1 field); is the separator ';'? "
             "see --delimiter"),
            (b"price,volume\n7,;3\n", [], "<stdin>:2: column 2: ';3' is not a number; is the separator ';'? see "
             "--delimiter"),
            (b"price,volume\n7\t3\n", [], "<stdin>:2: column 1: price '7\\x093' is not a decimal number; is the "
             "separator '\\t'? see --delimiter"),
            (b"price volume\n7|3 x\n", [], "<stdin>:2: column 1: price '7|3' is not a decimal number; is the "
             "separator '|'? see --delimiter"),
            (b"7,3|x\n", [], "<stdin>:1: column 2: '3|x' is not a number; is the separator '|'? see --delimiter"),
        ]
        self.table(cases)

    def test_side_codes(self):
        cases = [
            (b"price,size,side\n7,3,B\n7,2,s\n8,1,SELL\n", [], "7:5:3:2 8:1:0:1"),
            (b"price,size,is_buyer_maker\n7,3,True\n7,2,0\n8,1,false\n8,4,1\n", [], "7:5:2:3 8:5:1:4"),
            (b"price,size,side\n7,3,A\n7,2,B\n", ["--side-map", "A=sell,B=buy"], "7:5:2:3"),
            (b"price,size,side\n7,3,1\n7,2,-1\n", ["--side-map", "1=buy,-1=sell"], "7:5:3:2"),
            # Blanks around a token or a side are trimmed, as they are around a field.
            (b"price,size,side\n7,3, A \n7,2,B\n", ["--side-map", " A = sell , B=buy"], "7:5:2:3"),
            # A map replaces the buyer-maker rule too.
            (b"price,size,is_buyer_maker\n7,3,yes\n", ["--side-map=yes=sell,no=buy"], "7:3:0:3"),
            # Vendors' A and B differ in meaning: never guessed.
            (b"price,size,side\n7,3,A\n", [],
             "<stdin>:2: column 3: side 'A' is neither buy ('buy', 'b') nor sell ('sell', 's'); see --side-map"),
            (b"price,size,is_buyer_maker\n7,3,yes\n", [],
             "<stdin>:2: column 3: side 'yes' is neither buy ('false', '0') nor sell ('true', '1'); see --side-map"),
            (b"price,size,side\n7,3,buy\n", ["--side-map", "A=sell,B=buy"],
             "<stdin>:2: column 3: side 'buy' is neither buy ('B') nor sell ('A'); see --side-map"),
            (b"price,size\n7,3\n", ["--side-map", "A=sell"],
             "<stdin>: --side-map is given, but the file has no side column (name it with --side-col)"),
        ]
        self.table(cases)

    def test_usage_errors_of_the_reading_options(self):
        cases = [
            (["--delimiter", "ab"], "--delimiter: 'ab' is not a separator (one punctuation character other than "
             "\" # . + -, or tab, or space)"),
            (["--delimiter", "."], None),
            (["--delimiter", "x"], None),
            (["--delimiter", ""], None),
            (["--side-map", ""], "--side-map: '' is not TOKEN=buy or TOKEN=sell"),
            (["--side-map", "A=up"], "--side-map: 'A=up' is not TOKEN=buy or TOKEN=sell"),
            (["--side-map", "A=buy,"], "--side-map: '' is not TOKEN=buy or TOKEN=sell"),
            (["--side-map", "=buy"], "--side-map: '=buy' is not TOKEN=buy or TOKEN=sell"),
            (["--side-map", "a=buy,A=sell"], "--side-map: the code 'A' is given twice"),
            (["--side-map", "a=buy, A =sell"], "--side-map: the code 'A' is given twice"),
            (["--side-map", " =buy"], "--side-map: ' =buy' is not TOKEN=buy or TOKEN=sell"),
            (["--header", "--no-header"], "--header and --no-header cannot be combined"),
            (["--columns", "price,,volume"], "--columns: 'price,,volume' has an empty name (NAME,NAME,...)"),
            (["--columns", "price, Price"], "--columns: the name 'Price' is given twice"),
            (["--header=1"], "--header takes no value"),
        ]
        for opts, message in cases:
            with self.subTest(opts=opts):
                err = self.fails(opts + [fixture("plain.txt")])
                self.assertTrue(err.endswith("\nTry 'volprofile --help'.\n"), err)
                if message is not None:
                    self.assertEqual(err, "volprofile: %s\nTry 'volprofile --help'.\n" % message)
def csv_bins(out):
    """(price, high, low, volume, a, b) tuples of a CSV output, numbers as written."""
    return [tuple(line.split(",")) for line in out.splitlines()[1:]]


def rows_by_hand(ticks, width):
    """Rows of an integer width over (price, volume) ticks: Python's // rounds down for negatives too."""
    rows = {}
    for price, volume in ticks:
        start = price // width * width
        rows[start] = rows.get(start, 0) + volume
    return [(start, start + width - 1, rows[start]) for start in sorted(rows)]


def smallest_width(low, high, n):
    """The smallest width whose aligned rows hold low..high in at most n rows, by trying each."""
    w = 1
    while high // w - low // w + 1 > n:
        w += 1
    return w


class TestRows(Case):
    TICKS = [(-23, 1), (-20, 2), (-11, 4), (-10, 8), (-1, 16), (0, 32), (4, 64), (9, 128), (10, 256), (37, 512),
             (-23, 1024)]

    def data(self, scale=1):
        return "".join("%s %d\n" % (self.price_text(p, scale), v) for p, v in self.TICKS).encode()

    @staticmethod
    def price_text(units, scale):
        if scale == 1:
            return str(units)
        digits = len(str(scale)) - 1
        sign = "-" if units < 0 else ""
        return "%s%d.%0*d" % (sign, abs(units) // scale, digits, abs(units) % scale)

    def test_row_size_against_rows_by_hand(self):
        for width in (1, 2, 5, 10, 25, 100):
            with self.subTest(width=width):
                out = self.ok(["--row-size", str(width), "--format", "csv", "-"], self.data())
                want = [(str(lo), str(hi), str(lo), str(v)) for lo, hi, v in rows_by_hand(self.TICKS, width)]
                self.assertEqual([(b[0], b[1], b[2], b[3]) for b in csv_bins(out)], want)

    def test_row_size_in_price_units_at_a_price_scale(self):
        # At --price-scale 100 a row size of 0.05 is 5 units of 1/100 and 0.01 is one tick.
        for text, width in (("0.05", 5), ("0.01", 1), ("0.1", 10), ("1", 100)):
            with self.subTest(row_size=text):
                out = self.ok(["--price-scale", "100", "--row-size", text, "--format", "csv", "-"], self.data(100))
                want = [(self.price_text(lo, 100), self.price_text(hi, 100), self.price_text(lo, 100), str(v))
                        for lo, hi, v in rows_by_hand(self.TICKS, width)]
                self.assertEqual([b[:4] for b in csv_bins(out)], [tuple(w) for w in want])

    def test_rows_takes_the_smallest_width_that_spans_the_range(self):
        low, high = min(p for p, _ in self.TICKS), max(p for p, _ in self.TICKS)
        for n in (2, 3, 4, 7, 60, 1000):
            with self.subTest(rows=n):
                width = smallest_width(low, high, n)
                out = self.ok(["--rows", str(n), "--format", "csv", "-"], self.data())
                want = [(str(lo), str(hi), str(lo), str(v)) for lo, hi, v in rows_by_hand(self.TICKS, width)]
                self.assertEqual([b[:4] for b in csv_bins(out)], want)
                self.assertLessEqual(len(want), n)
        # One row cannot hold both -1 and 0.
        self.assertIn("no single row holds both -1 and 0", self.fails(["--rows", "1", "-"], self.data()))
        self.assertEqual(csv_bins(self.ok(["--rows", "1", "--format", "csv", "-"], b"5 1\n6 2\n")),
                         [("4", "7", "4", "3", "0", "0")])

    def test_rows_do_not_depend_on_the_order_of_the_ticks(self):
        lines = self.data().splitlines(keepends=True)
        forward = self.ok(["--rows", "4", "--format", "csv", "-"], b"".join(lines))
        self.assertEqual(self.ok(["--rows", "4", "--format", "csv", "-"], b"".join(reversed(lines))), forward)

    def test_row_size_then_shrink(self):
        out = self.ok(["--row-size", "5", "--shrink", "3", "--format", "csv", "-"], self.data())
        bins = csv_bins(out)
        self.assertEqual(len(bins), 3)
        # The ends are kept, the volume is kept, and every bin is made of whole rows.
        self.assertEqual((bins[0][2], bins[-1][1]), ("-25", "39"))
        self.assertEqual(sum(int(b[3]) for b in bins), sum(v for _, v in self.TICKS))
        for b in bins:
            self.assertEqual((int(b[2]) % 5, (int(b[1]) + 1) % 5), (0, 0), b)

    def test_shrink_that_stops_above_the_target_fails(self):
        # +inf beside -inf cannot merge: the shrink stops at 4 bins.
        err = self.fails(["--shrink", "2", "-"], b"1 1\n2 1e308\n2 1e308\n3 -1e308\n3 -1e308\n4 1\n")
        self.assertEqual(err, "volprofile: --shrink 2 stopped at 4 bins: neighbouring bins whose merged volume "
                              "would be NaN (+inf beside -inf)\n")
        # The per-tick path sums each price, then the row (+inf beside -inf); the
        # batch path sums the row's quantities as they come, to +inf.
        err = self.fails(["--per-tick", "--row-size", "10", "-"], b"1 1e308\n1 1e308\n2 -1e308\n2 -1e308\n")
        self.assertEqual(err, "volprofile: --row-size: the volumes of the row starting at 0 sum to NaN\n")

    def test_traded_vwap_is_exact_and_does_not_change_with_the_rows(self):
        # Summed in doubles, 2^53 + 1 + 1 loses both ones and the VWAP would read 3.
        data = b"3 9007199254740992\n1 1\n1 1\n"
        want = float(Fraction(3 * 2 ** 53 + 2, 2 ** 53 + 2))
        self.assertEqual(want, 2.9999999999999996)
        for opts in ([], ["--row-size", "10"], ["--rows", "1"], ["--shrink", "2"]):
            with self.subTest(opts=opts):
                doc = json.loads(self.ok(opts + ["--format", "json", "-"], data))
                self.assertEqual(doc["totals"]["vwap"], want)
        sample = os.path.join(FIXTURES, "..", "..", "..", "data", "sample_trades.csv")
        args = ["--price-scale", "100", "--price-col", "price", "--volume-col", "size", "--format", "json", sample]
        vwaps = {json.loads(self.ok(args + opts))["totals"]["vwap"]
                 for opts in ([], ["--row-size", "0.25"], ["--rows", "7"], ["--shrink", "5"])}
        self.assertEqual(len(vwaps), 1, vwaps)

    def test_precision_rounds_the_table_only(self):
        data = b"1 20.676199999999998\n2 1\n"
        table = self.ok(["-"], data)
        self.assertEqual(table.splitlines()[1].split()[3], "20.6762")
        self.assertEqual(self.ok(["--precision", "3", "-"], data).splitlines()[1].split()[3], "20.7")
        self.assertEqual(csv_bins(self.ok(["--format", "csv", "-"], data))[0][3], "20.676199999999998")
        # Whole lots up to ten digits read exactly.
        self.assertEqual(self.ok(["-"], b"1 1234567891\n").splitlines()[1].split()[3], "1234567891")


class TestChart(Case):
    NS = "{http://www.w3.org/2000/svg}"

    def chart(self, args, stdin=b"", name="p.svg"):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, name)
            self.ok(["--svg", path] + args, stdin)
            with open(path, "rb") as f:
                return ET.fromstring(f.read())

    def texts(self, root):
        return [t.text for t in root.iter(self.NS + "text")]

    def test_extreme_volumes_get_a_chart(self):
        # Subnormal and near-largest volumes used to make the axis loop run forever.
        for data in (b"1,5e-324\n", b"1,4e-323\n", b"1,1.7976931348623157e308\n2,1\n", b"1,1e308\n2,-1e308\n"):
            with self.subTest(data=data):
                root = self.chart(["-"], data)
                texts = self.texts(root)
                self.assertIn("volume", texts)
                self.assertIn("0", texts)
                self.assertLess(len(texts), 40)
        self.assertIn("1e-324", self.texts(self.chart(["-"], b"1,5e-324\n")))
        self.assertIn("1e308", self.texts(self.chart(["-"], b"1,1.7976931348623157e308\n2,1\n")))

    def test_no_volume_axis_without_a_positive_volume(self):
        # Zero and negative volumes draw no bar, so there is nothing to scale:
        # no ticks, only the axis's name; the smallest positive volume gets them.
        for data in (b"1,0\n2,-1\n", b"1,-5\n", b"1,-0\n"):
            with self.subTest(data=data):
                texts = self.texts(self.chart(["-"], data))
                self.assertIn("volume", texts)
                self.assertNotIn("0", texts)
        self.assertIn("0", self.texts(self.chart(["-"], b"1,5e-324\n2,-1\n")))

    def test_axis_ticks_in_short_forms(self):
        # Profiles whose value area does not reach the lowest bin: a short plot
        # with VAL at its foot gives the last axis label up to the VAL label.
        texts = self.texts(self.chart(["-"], b"1 350000\n2 1200000\n3 350000\n"))
        self.assertTrue({"0", "200k", "1M", "1.2M"} <= set(texts), texts)
        texts = self.texts(self.chart(["-"], b"1 0.01\n2 0.05\n3 0.01\n4 0.01\n"))
        self.assertIn("0.05", texts)

    def test_bars_are_as_tall_as_their_price_extent(self):
        # Rows of 10 over 40 units at 18 px a unit: bins [0, 9] and [30, 39], a gap of two rows between.
        root = self.chart(["--row-size", "10", "-"], b"3 5\n31 10\n")
        bars = [r for r in root.iter(self.NS + "rect") if r.get("fill") in ("#e08a00", "#3d78b8", "#a9bdd3")]
        self.assertEqual(len(bars), 2)
        (y_hi, h_hi), (y_lo, h_lo) = sorted((float(r.get("y")), float(r.get("height"))) for r in bars)
        unit = 18
        self.assertAlmostEqual(h_hi, 10 * unit - 2, places=1)   # less the gap between bars
        self.assertAlmostEqual(h_lo, 10 * unit - 2, places=1)
        self.assertAlmostEqual(y_lo - y_hi, 30 * unit, places=1)
        self.assertIn("price", self.texts(root))

    def test_title_file_name_and_any_bytes_in_it(self):
        with tempfile.TemporaryDirectory() as d:
            bad = os.path.join(d.encode(), b"bad\xffname\x01.csv")
            with open(bad, "wb") as f:
                f.write(b"1 2\n")
            svg = os.path.join(d, "p.svg")
            subprocess.run([PROGRAM.encode(), b"--svg", svg.encode(), bad], check=True, stdout=subprocess.DEVNULL)
            with open(svg, "rb") as f:
                root = ET.fromstring(f.read())   # raises unless well-formed
            self.assertEqual(self.texts(root)[0], "Volume profile: bad\ufffdname\ufffd.csv")
            # The chart of daily profiles too.
            with open(bad, "wb") as f:
                f.write(b"time,price,size\n2024-06-10T10:00:00Z,1,2\n2024-06-11T10:00:00Z,2,3\n")
            subprocess.run([PROGRAM.encode(), b"--split", b"day", b"--svg", svg.encode(), bad], check=True,
                           stdout=subprocess.DEVNULL)
            with open(svg, "rb") as f:
                root = ET.fromstring(f.read())
            self.assertIn("bad\ufffdname\ufffd.csv", " ".join(t.text or "" for t in root.iter(self.NS + "text")))
        root = self.chart(["--title", b"ES \xe2\x80\x94 <1 day> & \xc3\x28", "-"], b"1 2\n")
        self.assertEqual(self.texts(root)[0], "Volume profile: ES \u2014 <1 day> & \ufffd(")
        self.assertEqual(self.texts(self.chart(["-"], b"1 2\n"))[0], "Volume profile")
        self.assertEqual(self.texts(self.chart(["--title", "ES <Dec> & co", fixture("plain.txt")]))[0],
                         "Volume profile: ES <Dec> & co")
        self.assertEqual(self.texts(self.chart([fixture("plain.txt"), "-"], b"1 2\n"))[0],
                         "Volume profile: plain.txt")

    def test_subtitle_fits_the_width(self):
        # A long price scale makes long prices; the subtitle wraps instead of running off the chart.
        data = b"21474836.47 1\n-21474836.48 1\n0.01 3\n"
        root = self.chart(["--price-scale", "100", "--value-area", "0.999", "-"], data)
        width = float(root.get("width"))
        for t in root.iter(self.NS + "text"):
            if t.get("font-size") is None and t.get("text-anchor") is None:
                self.assertLessEqual(float(t.get("x")) + 7.0 * len(t.text), width, t.text)


    def test_subtitles_round_figures_as_the_table_does(self):
        data = b"time,price,size,side\n2024-06-10T10:00Z,7,0.1,buy\n2024-06-10T11:00Z,8,0.2,sell\n"
        table = self.ok(["--split", "day", "-"], data)
        self.assertIn("volume 0.3   buy 0.1   sell 0.2   delta -0.1", table)
        subtitles = [" ".join(t.text for t in self.chart(opts, data).iter(self.NS + "text")
                              if t.get("fill") == "#444444" and t.get("x") in ("90", "100"))
                     for opts in (["--split", "day", "-"], ["-"])]
        self.assertIn("volume 0.3;", subtitles[0])
        self.assertIn("volume 0.3, delta -0.1,", subtitles[1])
        for text in subtitles:
            self.assertNotIn("0.30000000000000004", text)
        self.assertIn("volume 1.5e+07", " ".join(
            t.text for t in self.chart(["--precision", "2", "-"], b"7 15000000\n").iter(self.NS + "text")))


class TestChartLayout(Case):
    """The charts' title, subtitle, legend and labels never overlap nor leave
    the canvas, at any number of periods and with long file names: each text's
    box is measured with the advance widths and the ascent and descent of the
    font the chart names first (DejaVu Sans, read with fontTools). Run with the
    system interpreter, whose fontTools scripts/install-deps installs."""
    NS = "{http://www.w3.org/2000/svg}"
    FONT_DIR = "/usr/share/fonts/truetype/dejavu"

    @classmethod
    def setUpClass(cls):
        from fontTools.ttLib import TTFont
        cls.fonts = {}
        for bold, name in ((False, "DejaVuSans.ttf"), (True, "DejaVuSans-Bold.ttf")):
            font = TTFont(os.path.join(cls.FONT_DIR, name))
            cls.fonts[bold] = (font.getBestCmap(), font["hmtx"], font["head"].unitsPerEm, font["hhea"].ascent,
                               -font["hhea"].descent)
        cls.dir = tempfile.TemporaryDirectory()
        sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "gen_sample.py")
        cls.month = os.path.join(cls.dir.name, "trades-of-the-instrument-at-its-primary-exchange-june-2024.csv")
        with open(cls.month, "w") as f:
            subprocess.run([sys.executable, sample, "--seed", "3", "--trades", "200", "--days", "30", "--date",
                            "2024-06-03", "--offset=-04:00"], stdout=f, check=True)
        cls.other = os.path.join(cls.dir.name, "and-a-second-file-with-a-name-just-as-long-as-the-first.csv")
        shutil.copy(cls.month, cls.other)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def width(self, text, size, bold):
        cmap, hmtx, em, _, _ = self.fonts[bold]
        # A character the font lacks comes from another font, about an em wide.
        return sum(hmtx[cmap[ord(c)]][0] if ord(c) in cmap else em for c in text) * size / em

    def boxes(self, root):
        """(x0, y0, x1, y1, what) of every text and of the legend's squares."""
        out = []
        for t in root.iter(self.NS + "text"):
            size = float(t.get("font-size", root.get("font-size")))
            bold = t.get("font-weight") == "bold"
            w = self.width(t.text, size, bold)
            x = float(t.get("x"))
            x0 = {"start": x, "middle": x - w / 2, "end": x - w}[t.get("text-anchor", "start")]
            _, _, em, ascent, descent = self.fonts[bold]
            y = float(t.get("y"))
            out.append((x0, y - ascent * size / em, x0 + w, y + descent * size / em, t.text))
        for g in root.iter(self.NS + "g"):
            if g.get("class") == "legend":
                for r in g.iter(self.NS + "rect"):
                    x, y = float(r.get("x")), float(r.get("y"))
                    out.append((x, y, x + float(r.get("width")), y + float(r.get("height")), "legend square"))
        return out

    def check(self, args):
        path = os.path.join(self.dir.name, "chart.svg")
        self.ok(["--svg", path] + args)
        root = ET.parse(path).getroot()
        width, height = float(root.get("width")), float(root.get("height"))
        boxes = self.boxes(root)
        for i, a in enumerate(boxes):
            self.assertTrue(a[0] >= 0 and a[1] >= 0 and a[2] <= width and a[3] <= height,
                            "%r leaves the canvas of %g x %g" % (a, width, height))
            for b in boxes[i + 1:]:
                self.assertFalse(a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3],
                                 "%r overlaps %r" % (a, b))
        return root, boxes

    def test_daily_charts_at_any_number_of_periods(self):
        base = ["--price-scale", "100", "--row-size", "0.05", "--tz", "America/New_York", "--split", "day"]
        for days, last in ((1, "2024-06-04"), (2, "2024-06-05"), (4, "2024-06-07"), (30, "2024-08-01")):
            for files in ([self.month], [self.month, self.other]):
                # The side column is found by its name; --a-col reads no side (and shows no legend).
                for side in ([], ["--side-col", "side"], ["--a-col", "size"]):
                    with self.subTest(days=days, files=len(files), side=side):
                        root, boxes = self.check(base + side + ["--to", last] + files)
                        dates = [b[4] for b in boxes if re.fullmatch(r"2024-\d\d-\d\d", b[4])]
                        self.assertEqual(len(dates), days if days < 30 else 15, dates)
                        # The plot spans the canvas but for the margins, however few the periods.
                        axis = [l for l in root.iter(self.NS + "line") if l.get("stroke") == "#888888"
                                and l.get("y1") == l.get("y2")]
                        length = float(axis[-1].get("x2")) - float(axis[-1].get("x1"))
                        self.assertGreater(length, 0.75 * float(root.get("width")))
                        self.assertEqual(sum(b[4] == "legend square" for b in boxes), 0 if side[:1] == ["--a-col"]
                                         else 2)

    def test_single_charts_with_long_titles(self):
        days = os.path.join(self.dir.name, "days")
        self.ok(["--price-scale", "100", "--tz", "America/New_York", "--split", "day", "--to", "2024-06-10",
                 "--save", days, self.month])
        stored = sorted(os.path.join(days, n) for n in os.listdir(days))
        self.assertEqual(len(stored), 5)
        # The README's week command: five file names and a legend.
        self.check(["--price-scale", "100", "--row-size", "0.05", "--side-col", "side"] + stored)
        for title in ("Ünïcödé " * 20, "x" * 300, "a b " * 60):
            with self.subTest(title=title[:12]):
                self.check(["--price-scale", "100", "--side-col", "side", "--title", title, self.month])
        self.check(["--price-scale", "100", "--shrink", "3", self.month, self.other])

    def test_single_charts_of_few_bins(self):
        """The labels of the point of control and the value area, stacked on the
        right of a short plot, reach down to the volume axis: its last label
        (at the right end when the largest volume is a round number) gives way."""
        path = os.path.join(self.dir.name, "few.csv")
        for body in ("100,100000\n101,50000\n102,20000\n", "100,100000\n", "100,0.05\n", "100,1e-300\n"):
            with self.subTest(body=body):
                with open(path, "w") as f:
                    f.write("price,qty\n" + body)
                root, boxes = self.check([path])
                self.assertIn("VAL 100", [b[4] for b in boxes])
        self.check(["--price-scale", "100", "--rows", "1", self.month])

    def test_footprint_charts_with_long_titles(self):
        """The footprint chart's title wraps, its subtitle is whole at any number
        of bars (one bar makes the narrowest chart), and a plot of one row still
        has its price labelled."""
        one = os.path.join(self.dir.name, "W" * 70 + ".csv")
        with open(one, "w") as f:
            f.write("time,price,size,side\n2024-06-11T09:30:00Z,101.01,1.5,buy\n"
                    "2024-06-11T09:30:01Z,101.01,2.25,sell\n")
        base = ["--price-scale", "100", "--tz", "America/New_York"]
        cases = [(["--footprint", "5min", one], "101.01"),
                 (["--footprint", "5min", "--title", "Ünïcödé MMMM " * 12, one], "101.01"),
                 (["--footprint", "30min", "--row-size", "0.05", "--to", "2024-06-04", self.month, self.other], None),
                 (["--footprint", "15min", "--split", "day", "--to", "2024-06-10", self.month], None)]
        for args, price in cases:
            with self.subTest(args=args[:2]):
                root, boxes = self.check(base + args)
                texts = [b[4] for b in boxes]
                subtitle = " ".join(t.text for t in root.iter(self.NS + "text") if t.get("fill") == "#444444")
                self.assertRegex(subtitle, r"^\d+ bars? from \S+ to \S+, volume \S+, delta \S+, \d+ stacked zones?$")
                # Only the title may be cut (its second line, with an ellipsis).
                self.assertFalse([t.text for t in root.iter(self.NS + "text")
                                  if "\u2026" in t.text and t.get("font-weight") != "bold"])
                if price:
                    self.assertIn(price, texts)


class TestReadmeDemo(Case):
    def test_readme_shows_what_the_demo_command_prints(self):
        root = os.path.join(FIXTURES, "..", "..", "..")
        with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        block = readme.split("$ volprofile ", 1)[1].split("```", 1)[0]
        command, shown = block.split("\n", 1)
        with tempfile.TemporaryDirectory() as d:
            args = [a.replace("build/demo", d) for a in command.split()]
            out = self.ok(args, cwd=root)
            self.assertTrue(os.path.getsize(os.path.join(d, "profile.svg")) > 0)
        self.assertEqual(out, shown)


class TestSample(unittest.TestCase):
    def test_committed_sample_is_what_the_generator_writes(self):
        root = os.path.join(FIXTURES, "..", "..", "..")
        made = subprocess.run([sys.executable, os.path.join(root, "tools", "gen_sample.py"), "--seed", "20240611",
                               "--trades", "30000"], stdout=subprocess.PIPE, check=True).stdout
        with open(os.path.join(root, "data", "sample_trades.csv"), "rb") as f:
            self.assertEqual(made, f.read())


class TestProgress(unittest.TestCase):
    def test_progress_only_on_a_terminal(self):
        # Not a terminal: nothing on standard error (every run in TestOutput checks that too).
        rc, _, err = run(["-"], b"1 1\n" * 1000)
        self.assertEqual((rc, err), (0, ""))
        # A terminal on standard error, and input that keeps coming for a while.
        master, slave = pty.openpty()
        p = subprocess.Popen([PROGRAM, "--format", "csv", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=slave)
        os.close(slave)
        for _ in range(8):
            p.stdin.write(b"1 1\n" * 500)
            p.stdin.flush()
            time.sleep(0.25)
        p.stdin.close()
        out = p.stdout.read()
        p.stdout.close()
        p.wait(timeout=30)
        seen = b""
        while select.select([master], [], [], 0.2)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(out, b"price,high,low,volume,a,b\n1,1,1,4000,0,0\n")
        self.assertIn(b"<stdin>: ", seen)
        self.assertIn(b"M ticks/s", seen)
        self.assertTrue(seen.endswith(b"\r\x1b[K"), seen[-40:])


@unittest.skipUnless(BUILD_DIR, "needs VOLPROFILE_BUILD_DIR")
class TestInstalled(unittest.TestCase):
    def test_installed_program_finds_the_installed_library(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
            env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
            p = subprocess.run([os.path.join(prefix, "bin", "volprofile"), "--price-scale", "100", "--format",
                                "csv", fixture("ticks.csv")], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, cwd="/")
            self.assertEqual((p.returncode, p.stderr), (0, b""))
            self.assertEqual(p.stdout.decode(), TestOutput.TICKS_CSV)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv[1])
    FIXTURES = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
