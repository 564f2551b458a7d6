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


if __name__ == "__main__":
    cli_test.PROGRAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
