#!/usr/bin/env python3
"""End-to-end tests of how the volprofile command opens its inputs and writes
its output files: every input opened once and told apart by its first bytes
(through pipes, FIFOs and process substitution too), compressed inputs of
every kind, stored profiles among them.

    io_test.py PROGRAM [unittest arguments]
"""
import gzip
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

import cli_test
from cli_test import Case


def zstd(data, *options):
    return subprocess.run(["zstd", "-q", "-c"] + list(options), input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def pzstd(data):
    return subprocess.run(["pzstd", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout


def bash(script, *args):
    """Runs a bash script with the program as $1 and args after it; returns
    (status, stdout, stderr)."""
    p = subprocess.run(["bash", "-c", script, "bash", cli_test.PROGRAM] + list(args), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


class TestInputsOpenedOnce(Case):
    # The ways of handing the command a stream: $1 the program, $2 the file,
    # $3 a scratch directory, the options after them.
    DELIVERIES = {
        "path": '"$1" "${@:4}" "$2"',
        "file as standard input": '"$1" "${@:4}" - < "$2"',
        "pipe to -": 'cat "$2" | "$1" "${@:4}" -',
        "pipe to /dev/stdin": 'cat "$2" | "$1" "${@:4}" /dev/stdin',
        "process substitution": '"$1" "${@:4}" <(cat "$2")',
        "named FIFO": 'rm -f "$3/fifo"; mkfifo "$3/fifo"; cat "$2" > "$3/fifo" & "$1" "${@:4}" "$3/fifo"; '
                      's=$?; wait; exit $s',
    }

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        # The headerless example first: a sniff that loses 8 bytes reads it as '1,7' and '100,3'.
        small = b"100,5\n101,7\n100,3\n"
        large = b"price,size\n" + b"".join(b"%d.%02d,%d\n" % (100 + i % 13, i % 100, 1 + i % 9) for i in range(40000))
        cls.texts = {"small": small, "large": large}
        cls.contents = {}
        for name, text in cls.texts.items():
            opts = ["--price-scale", "100"] if name == "large" else []
            path = os.path.join(d, name + ".csv")
            with open(path, "wb") as f:
                f.write(text)
            stored = os.path.join(d, name + ".vpf")
            cls.run_ok(opts + ["--save", stored, path])
            with open(stored, "rb") as f:
                profile = f.read()
            cls.contents.update({
                (name, "text"): text,
                (name, "gzip"): gzip.compress(text),
                (name, "zstd"): zstd(text),
                # pzstd begins with a skippable frame; --long=31 from a pipe declares a 2 GiB window.
                (name, "pzstd"): pzstd(text),
                (name, "zstd --long=31"): zstd(text, "--long=31"),
                (name, "stored profile"): profile,
                (name, "gzip stored profile"): gzip.compress(profile),
                (name, "zstd stored profile"): zstd(profile),
            })

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    @staticmethod
    def run_ok(args):
        rc, out, err = cli_test.run(args)
        assert (rc, err) == (0, ""), (args, rc, err)
        return out

    def test_every_delivery_of_every_content_reads_all_of_it(self):
        d = self.dir.name
        for (name, kind), data in self.contents.items():
            opts = ["--format", "csv"] + (["--price-scale", "100"] if name == "large" else [])
            want = self.run_ok(opts + [os.path.join(d, name + ".csv")])
            path = os.path.join(d, "input")
            with open(path, "wb") as f:
                f.write(data)
            for delivery, script in self.DELIVERIES.items():
                with self.subTest(text=name, content=kind, delivery=delivery):
                    self.assertEqual(bash(script, path, d, *opts), (0, want, ""))
        self.assertEqual(self.run_ok(["--format", "csv", os.path.join(d, "small.csv")]).splitlines()[1:],
                         ["100,100,100,8,0,0", "101,101,101,7,0,0"])

    def test_stored_files_set_the_scale_before_ticks_and_piped_ones_at_their_turn(self):
        d = self.dir.name
        cents = os.path.join(d, "large.vpf")  # stored at --price-scale 100
        whole = os.path.join(d, "whole.csv")
        with open(whole, "wb") as f:
            f.write(b"price,size\n105,2\n")
        both = self.run_ok(["--price-scale", "100", "--format", "csv", whole, os.path.join(d, "large.csv")])
        # A stored file anywhere sets the scale of --price-scale auto before any ticks are read.
        self.assertEqual(self.run_ok(["--format", "csv", whole, cents]), both)
        # Through a pipe it is met at its turn: first, it sets the scale ...
        script = 'cat "$2" | "$1" --format csv - "$3"'
        self.assertEqual(bash(script, cents, whole), (0, both, ""))
        # ... after a file of ticks that set another one, it is refused naming both.
        script = 'cat "$2" | "$1" --format csv "$3" -'
        self.assertEqual(bash(script, cents, whole),
                         (2, "", "volprofile: <stdin> was stored with --price-scale 100 --mode range, but this run "
                                 "reads with --price-scale 1 --mode range (the scale found from the start of %s): "
                                 "give the same --price-scale and --mode\n" % whole))

    def test_compressed_stream_errors_say_what_is_wrong(self):
        text = self.texts["small"]
        # A frame header declaring a window beyond the reader's limit:
        # window descriptor 0xb0 is 2^32 bytes, 0xaa is 2^31 + 2^29.
        header = b"\x28\xb5\x2f\xfd\x00"
        cases = [
            (header + b"\xb0" + b"\x00" * 8, "FILE: zstd stream needs a window of 4 GiB, more than the 2 GiB this reader takes"),
            (header + b"\xaa" + b"\x00" * 8, "FILE: zstd stream needs a window of 2.5 GiB, more than the 2 GiB this reader takes"),
            # After a complete frame, the next one's header is read the same way.
            (zstd(text) + header + b"\xb0" + b"\x00" * 8, "FILE: zstd stream needs a window of 4 GiB"),
            (gzip.compress(self.contents[("small", "stored profile")][:60]),
             "volprofile: FILE: truncated at byte 60 (the profile has "),
            (gzip.compress(self.contents[("small", "stored profile")] + b"x"),
             "volprofile: FILE: the profile's 126 bytes are followed by more"),
        ]
        d = self.dir.name
        path = os.path.join(d, "broken")
        for data, message in cases:
            with self.subTest(message=message):
                with open(path, "wb") as f:
                    f.write(data)
                self.assertTrue(self.fails([path]).startswith(message.replace("FILE", path)))
                self.assertTrue(self.fails(["-"], data).startswith(message.replace("FILE", "<stdin>")))


class TestOutputs(Case):
    """--save and --svg: claimed before anything is read, refused when they
    would replace an input, written to temporary files and put in place
    together only when the whole run succeeded."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="volprofile_outputs_")
        self.input = self.path("in.csv")
        with open(self.input, "w") as f:
            f.write("time,price,size\n2024-06-11T10:00:00Z,100,5\n2024-06-12T10:00:00Z,101,7\n")
        # A second input that stops the run when it is read.
        self.bad = self.path("bad.csv")
        with open(self.bad, "w") as f:
            f.write("price,size\n1,x\n")
        self.keep = self.path("keep.vpf")
        self.ok(["--save", self.keep, self.input])
        with open(self.keep, "rb") as f:
            self.kept = f.read()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def names(self):
        return sorted(os.listdir(self.dir))

    def assertInputsWhole(self):
        with open(self.input) as f:
            self.assertTrue(f.read().startswith("time,price,size\n"))
        with open(self.keep, "rb") as f:
            self.assertEqual(f.read(), self.kept)

    def test_an_output_that_is_an_input_is_refused_before_anything_is_read(self):
        os.symlink("in.csv", self.path("link.csv"))
        os.link(self.input, self.path("hard.csv"))
        os.makedirs(self.path("sub"))
        same = "' is the same file as the input '%s'; an output never replaces an input\n"
        for option in ("--svg", "--save"):
            for output in (self.input, self.path("link.csv"), self.path("hard.csv"), self.path("sub/../in.csv")):
                with self.subTest(option=option, output=output):
                    # The refusal comes before bad.csv is read (its error would come first otherwise).
                    self.assertEqual(self.fails([option, output, self.input, self.bad]),
                                     "volprofile: %s: '%s" % (option, output) + same % self.input)
                    self.assertInputsWhole()
            with self.subTest(option=option, stdin="redirected from the file"):
                self.assertEqual(bash('"$1" "$3" "$2" - < "$2"', self.input, option),
                                 (2, "", "volprofile: %s: '%s" % (option, self.input) + same % "<stdin>"))
                self.assertInputsWhole()
        # A stored input is an input too.
        self.assertEqual(self.fails(["--save", self.keep, self.keep]),
                         "volprofile: --save: '%s" % self.keep + same % self.keep)
        # A period's file in an existing --save directory is checked when its name is known.
        days = self.path("days")
        os.makedirs(days)
        shutil.copy(self.input, os.path.join(days, "2024-06-12.vpf"))
        period = os.path.join(days, "2024-06-12.vpf")
        self.assertEqual(self.fails(["--split", "day", "--save", days, period]),
                         "volprofile: --save: '%s" % period + same % period)
        self.assertEqual(sorted(os.listdir(days)), ["2024-06-12.vpf"])
        self.assertInputsWhole()

    def test_a_dash_names_no_output_file(self):
        # '-' reads standard input; as an output it would make a file named '-'.
        for option in ("--svg", "--save", "--html"):
            with self.subTest(option=option):
                self.assertEqual(self.fails([option, "-", self.input], cwd=self.path(".")),
                                 "volprofile: %s: '-' is not an output file (for standard output give "
                                 "/dev/stdout)\nTry 'volprofile --help'.\n" % option)
                self.assertEqual(self.names(), ["bad.csv", "in.csv", "keep.vpf"])
        self.assertTrue(self.ok(["--svg", "/dev/stdout", self.input]).startswith("<svg"))

    def test_a_run_that_fails_replaces_no_output(self):
        svg = self.path("out.svg")
        days = self.path("days")
        cases = [
            # Refused before reading: a chart in a missing directory.
            (["--save", self.keep, "--svg", self.path("missing/dir/x.svg"), self.input],
             "volprofile: --svg: cannot write '%s': No such file or directory\n" % self.path("missing/dir/x.svg")),
            # A later input that stops the run after the outputs were claimed.
            (["--save", self.keep, "--svg", svg, self.input, self.bad], "%s:2: column 2: 'x' is not a number\n" % self.bad),
            # An output written in place fails after the others were written: none is put in place.
            (["--save", self.keep, "--svg", "/dev/full", self.input],
             "volprofile: --svg: cannot write '/dev/full': No space left on device; no other output was written\n"),
            (["--split", "day", "--save", days, "--svg", "/dev/full", self.input],
             "volprofile: --svg: cannot write '/dev/full': No space left on device; no other output was written\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.fails(args), message)
                self.assertInputsWhole()
                self.assertEqual(self.names(), ["bad.csv", "in.csv", "keep.vpf"])
        # The same with the directory of periods there already: its files stay as they were.
        os.makedirs(days)
        with open(os.path.join(days, "2024-06-11.vpf"), "w") as f:
            f.write("old")
        self.fails(["--split", "day", "--save", days, "--svg", "/dev/full", self.input])
        self.assertEqual(sorted(os.listdir(days)), ["2024-06-11.vpf"])
        with open(os.path.join(days, "2024-06-11.vpf")) as f:
            self.assertEqual(f.read(), "old")
        # And when the run succeeds, every output is there.
        out = self.ok(["--split", "day", "--save", days, "--svg", svg, self.input])
        self.assertEqual(sorted(os.listdir(days)), ["2024-06-11.vpf", "2024-06-12.vpf"])
        self.assertTrue(os.path.getsize(svg) > 0 and out)

    def test_save_replaces_files_only(self):
        # Through a symlink: the target is replaced, the link stays, the mode is kept.
        target = self.path("target.vpf")
        shutil.copy(self.keep, target)
        os.chmod(target, 0o600)
        os.symlink("target.vpf", self.path("link.vpf"))
        self.ok(["--save", self.path("link.vpf"), self.input])
        self.assertTrue(os.path.islink(self.path("link.vpf")))
        self.assertEqual(os.stat(target).st_mode & 0o7777, 0o600)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.kept)
        # A FIFO is written in place and stays a FIFO.
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        rc, out, err = bash('cat "$2" > "$3/got" & "$1" --save "$2" "$3/in.csv" >/dev/null; s=$?; wait; exit $s',
                            fifo, self.dir)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        with open(self.path("got"), "rb") as f:
            self.assertEqual(f.read(), self.kept)
        # A directory is refused.
        self.assertEqual(self.fails(["--save", self.dir, self.input]),
                         "volprofile: --save: cannot write '%s': Is a directory\n" % self.dir)

    def test_a_save_killed_midway_leaves_the_old_file_whole(self):
        big = self.path("big.csv")
        with open(big, "w") as f:
            f.write("".join("%d,1\n" % (1000 + 3 * i) for i in range(5000)))
        # The file size limit's signal ends the command while it writes the temporary file.
        rc, _, _ = bash('ulimit -f 16; exec "$1" --save "$2" "$3" >/dev/null', self.keep, big)
        self.assertEqual(rc, -signal.SIGXFSZ)
        self.assertInputsWhole()
        left = [n for n in self.names() if n not in ("bad.csv", "big.csv", "in.csv", "keep.vpf")]
        self.assertEqual(len(left), 1, left)
        self.assertTrue(left[0].startswith("keep.vpf.volprofile-partial."), left)


class TestDevelopingStreamed(Case):
    """--developing writes its rows as they are made (in pieces of 1 MiB): the
    output of millions of rows is that of a computation made here, in the
    order of the periods."""

    @staticmethod
    def expected(days, step, split):
        """Two trades a day, (00:00Z, 100, 1) and (12:00Z, 101, 2) on each of
        `days` days from 2024-06-01 (without split, the last day has only the
        first); the rows of their developing profile."""
        import datetime
        utc = datetime.timezone.utc
        day0 = datetime.datetime(2024, 6, 1, tzinfo=utc)
        fmt = lambda t: t.strftime("%Y-%m-%dT%H:%M:%SZ")
        lines = ["period,time,poc,va_low,va_high,volume,delta,cvd,vwap,vwap_sd"]
        # No side: delta and cvd 0. One lot at 100, then two at 101: the VWAP
        # 302 / 3 with sd sqrt(2) / 3, rounded once.
        first, both = "100,100,100,1,0,0,100,0", "101,100,101,3,0,0,100.66666666666667,0.4714045207910317"
        if split:
            for d in range(days):
                start = day0 + datetime.timedelta(days=d)
                for k in range(1, 12 * 3600 // step + 2):
                    values = both if k * step > 12 * 3600 else first
                    lines.append("%s,%s,%s" % (fmt(start), fmt(start + datetime.timedelta(seconds=k * step)), values))
        else:
            last = (days - 1) * 86400
            for k in range(1, last // step + 2):
                values = both if k * step > 12 * 3600 else first
                lines.append("%s,%s,%s" % (fmt(day0), fmt(day0 + datetime.timedelta(seconds=k * step)), values))
        return "\n".join(lines) + "\n"

    def test_rows_of_many_pieces_are_those_computed(self):
        for days, step, split in ((2, 1, False), (3, 5, True)):
            with self.subTest(days=days, step=step, split=split):
                trades = ["time,price,size"]
                for d in range(days if split else 1):
                    trades += ["2024-06-%02dT00:00:00Z,100,1" % (1 + d), "2024-06-%02dT12:00:00Z,101,2" % (1 + d)]
                if not split:
                    # One period: the second trade at 12:00, then a last one a day later at the same price as the first.
                    trades.append("2024-06-%02dT00:00:00Z,100,0" % days)
                data = ("\n".join(trades) + "\n").encode()
                args = ["--developing", "%ds" % step] + (["--split", "day"] if split else []) + ["-"]
                out = self.ok(args, data)
                want = self.expected(days, step, split)
                self.assertGreater(len(want), 1 << 20)
                self.assertTrue(out == want, "%d lines, want %d" % (out.count("\n"), want.count("\n")))


if __name__ == "__main__":
    cli_test.PROGRAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
