#!/usr/bin/env python3
"""End-to-end tests of stored profiles in the volprofile command: --save, and
stored profiles given as inputs (merged like files of ticks).

    stored_test.py PROGRAM [unittest arguments]
"""
import json
import os
import random
import shutil
import sys
import tempfile
import unittest

import cli_test
from cli_test import Case


def write_days(directory, days=3, ticks=400, seed=5):
    """Files of trades of a few days, prices in cents with a side column,
    times in New York across the change to daylight saving (2024-03-10)."""
    rng = random.Random(seed)
    paths = []
    for d in range(days):
        path = os.path.join(directory, "day%d.csv" % d)
        price = 10000 + 50 * d
        with open(path, "w") as f:
            f.write("time,price,size,side\n")
            for i in range(ticks):
                price += rng.choice((-2, -1, 0, 1, 2))
                # 14:00Z plus i minutes: both sides of New York's midnight.
                t = 1709906400 + 86400 * d + 60 * i + 14 * 3600
                f.write("%d,%d.%02d,%d,%s\n" % (t, price // 100, price % 100, rng.randint(1, 9),
                                                rng.choice(("buy", "sell"))))
        paths.append(path)
    return paths


class TestStoredProfiles(Case):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="volprofile_stored_")
        self.days = write_days(self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def save_days(self, *options):
        stored = []
        for i, day in enumerate(self.days):
            stored.append(self.path("day%d.vpf" % i))
            self.ok(["--price-scale", "100"] + list(options) + ["--save", stored[-1], day])
        return stored

    def test_daily_profiles_merge_like_their_ticks(self):
        stored = self.save_days()
        for output in (["--format", "csv"], ["--format", "json", "--rows", "12"], ["--format", "json", "--shrink", "9"]):
            with self.subTest(output=output):
                # A stored profile does not say that its quantities are buy and
                # sell volume: --side-col says it, as the tick files' side column does.
                base = ["--price-scale", "100", "--side-col", "side"] + output
                want = self.ok(base + self.days)
                self.assertEqual(self.ok(base + stored), want)
                # Stored and tick files mixed, in any order of the same days.
                self.assertEqual(self.ok(base + [stored[0], self.days[1], stored[2]]), want)
        self.assertGreater(len(json.loads(want)["bins"]), 2)

    def test_save_writes_the_final_profile(self):
        # A shrunk bucket profile's bins span several buckets: read back on
        # either path, they keep the bounds they were shown and saved with.
        for options in (["--rows", "7"], ["--mode", "bucket"], ["--shrink", "5", "--sort-equal"],
                        ["--mode", "bucket", "--shrink", "5"]):
            for path in ([], ["--per-tick"]):
                with self.subTest(options=options, path=path):
                    run = ["--price-scale", "100", "--format", "csv"] + options
                    shown = self.ok(run + ["--save", self.path("final.vpf")] + self.days)
                    mode = options[:2] if options[0] == "--mode" else []
                    self.assertEqual(self.ok(["--price-scale", "100", "--format", "csv", "--side-col", "side"] +
                                             mode + path + [self.path("final.vpf")]),
                                     shown)

    def test_split_saves_one_profile_per_period_named_by_its_start(self):
        split = ["--price-scale", "100", "--split", "day", "--tz", "America/New_York"]
        out_dir = self.path("days")
        csv = self.ok(split + ["--format", "csv", "--save", out_dir] + self.days)
        rows = {}
        for line in csv.splitlines()[1:]:
            period, rest = line.split(",", 1)
            rows.setdefault(period[:10] + ".vpf", []).append(rest)
        self.assertEqual(sorted(os.listdir(out_dir)), sorted(rows))
        self.assertIn("2024-03-10.vpf", rows)  # the day the clocks went forward
        for name, bins in rows.items():
            with self.subTest(period=name):
                got = self.ok(["--price-scale", "100", "--format", "csv", os.path.join(out_dir, name)])
                self.assertEqual(got.splitlines()[1:], bins)
        # The periods together are the whole input again.
        files = [os.path.join(out_dir, n) for n in sorted(rows)]
        self.assertEqual(self.ok(["--price-scale", "100", "--format", "csv", "--side-col", "side"] + files),
                         self.ok(["--price-scale", "100", "--format", "csv"] + self.days))
        # Periods shorter than a day carry their local time and offset.
        hours = self.path("hours")
        self.ok(split[:2] + ["--split", "6h", "--tz", "America/New_York", "--save", hours, self.days[0]])
        self.assertEqual(sorted(os.listdir(hours)), ["2024-03-08T1800-0500.vpf", "2024-03-09T0000-0500.vpf"])

    def test_a_stored_profile_is_told_by_its_bytes_not_its_name(self):
        shutil.copy(self.days[0], self.path("ticks.vpf"))
        stored = self.save_days()
        shutil.copy(stored[0], self.path("profile.csv"))
        base = ["--price-scale", "100", "--format", "csv", "--side-col", "side"]
        self.assertEqual(self.ok(base + [self.path("ticks.vpf")]), self.ok(base + [self.days[0]]))
        self.assertEqual(self.ok(base + [self.path("profile.csv")]), self.ok(base + [self.days[0]]))

    def test_refusals_name_the_files(self):
        stored = self.save_days()
        tenths = self.path("tenths.vpf")
        with open(self.path("tenths.csv"), "w") as f:
            f.write("100.5,1\n")
        self.ok(["--price-scale", "10", "--save", tenths, self.path("tenths.csv")])
        bucket = self.path("bucket.vpf")
        self.ok(["--price-scale", "100", "--mode", "bucket", "--save", bucket, self.days[0]])
        with open(stored[1], "rb") as f:
            data = bytearray(f.read())
        with open(self.path("short.vpf"), "wb") as f:
            f.write(data[:100])
        data[200] ^= 1
        with open(self.path("flipped.vpf"), "wb") as f:
            f.write(data)
        cases = [
            (["--price-scale", "100", stored[0], tenths],
             "cannot merge %s (stored with --price-scale 100 --mode range) and %s (stored with --price-scale 10 "
             "--mode range)" % (stored[0], tenths)),
            (["--price-scale", "100", bucket, stored[0]], "cannot merge %s (stored with --price-scale 100 --mode bucket)"
             " and %s (stored with --price-scale 100 --mode range)" % (bucket, stored[0])),
            (["--price-scale", "1", stored[0]], "%s was stored with --price-scale 100 --mode range, but this run "
                                                "reads with --price-scale 1 --mode range" % stored[0]),
            # The price scale found from the prices must agree with the stored one's.
            (["--mode", "bucket", stored[0]], "%s was stored with --price-scale 100 --mode range, but this run "
                                              "reads with --price-scale 100 --mode bucket" % stored[0]),
            (["--price-scale", "100", self.path("short.vpf")],
             "%s: truncated at byte 100" % self.path("short.vpf")),
            (["--price-scale", "100", self.path("flipped.vpf")], "%s: checksum mismatch" % self.path("flipped.vpf")),
            (["--price-scale", "100", "--split", "day", stored[0]], "%s is a stored profile, which keeps no times"
             % stored[0]),
            (["--price-scale", "100", "--save", self.path("no/such/dir/x.vpf"), self.days[0]],
             "--save: cannot write '%s'" % self.path("no/such/dir/x.vpf")),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                err = self.fails(args)
                self.assertTrue(err.startswith("volprofile: " + want), err)
        # A refused save leaves nothing behind.
        self.assertFalse(os.path.exists(self.path("no")))


class TestReadmeStoredProfiles(Case):
    def test_the_readme_commands_draw_the_week_from_its_days(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
            section = f.read().split("### Stored profiles", 1)[1]
        block = section.split("```sh\n", 1)[1].split("```", 1)[0]
        commands = [line.split()[1:] for line in block.splitlines()]
        self.assertEqual(len(commands), 2)
        with tempfile.TemporaryDirectory() as d:
            save, week = ([a.replace("build/demo", d) for a in c if a != ">/dev/null"] for c in commands)
            self.ok(save, cwd=root)
            days = sorted(os.listdir(os.path.join(d, "days")))
            self.assertEqual(len(days), 5)
            week = [a for a in week if not a.endswith("*.vpf")] + [os.path.join(d, "days", n) for n in days]
            from_days = self.ok(week, cwd=root)
            self.assertTrue(os.path.getsize(os.path.join(d, "week.svg")) > 0)
        csv = save[-1]
        from_ticks = self.ok([a for a in week if not a.endswith(".vpf") and a != "--svg" and not a.endswith(".svg")]
                             + [csv], cwd=root)
        self.assertEqual(from_days, from_ticks)


if __name__ == "__main__":
    cli_test.PROGRAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
