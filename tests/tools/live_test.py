#!/usr/bin/env python3
"""End-to-end tests of --follow and --serve on 127.0.0.1: a file followed
while trades are appended in steps, truncated and rotated, each update of the
server (and the outputs after SIGINT) equal to the profile of the trades
written so far; a load of update streams and page requests while a million
trades are appended; bad requests refused.

    live_test.py PROGRAM [unittest arguments]
"""
import csv
import gzip
import http.client
import io
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import cli_test
from cli_test import Case

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "data")


def rows_of(period):
    out, price = [], 0
    for i, step in enumerate(period["p"]):
        price += step
        out.append((price, period["v"][i], period["a"][i], period["b"][i]))
    return out


def csv_rows(text, digits=2):
    """(period or None, price units, volume, buy, sell) of the command's CSV."""
    out = []
    for r in csv.DictReader(io.StringIO(text)):
        out.append((r.get("period"), round(float(r["price"]) * 10 ** digits), float(r["volume"]),
                    float(r["buy"]), float(r["sell"])))
    return out


class Live:
    """The command following or serving a file, with its events read on a thread."""

    def __init__(self, args):
        self.proc = subprocess.Popen([cli_test.PROGRAM] + args, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.stderr = []
        self.url = None
        deadline = time.time() + 20
        while self.url is None and time.time() < deadline:
            line = self.proc.stderr.readline().decode()
            if not line:
                break
            self.stderr.append(line)
            m = re.search(r"serving http://127\.0\.0\.1:(\d+)/", line)
            if m:
                self.port = int(m.group(1))
                self.url = "127.0.0.1:%d" % self.port
        self.drain = threading.Thread(target=self._drain, daemon=True)
        self.drain.start()

    def _drain(self):
        for line in self.proc.stderr:
            self.stderr.append(line.decode())

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        # Standard error is the drain thread's alone: it has all of it once
        # the process has ended and the pipe is at its end.
        out = self.proc.stdout.read()
        self.proc.wait(timeout=30)
        self.drain.join(timeout=30)
        return self.proc.returncode, out.decode(), "".join(self.stderr)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Events:
    """One update stream: each event's data and the time the server sent it (its id, in ms)."""

    def __init__(self, url, timeout=60):
        host, port = url.split(":")
        self.conn = http.client.HTTPConnection(host, int(port), timeout=timeout)
        self.conn.request("GET", "/events")
        self.response = self.conn.getresponse()
        self.events = []
        self.error = None
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        try:
            data, sent = None, None
            for raw in self.response:
                line = raw.decode().rstrip("\n")
                if line.startswith("id: "):
                    sent = int(line[4:])
                elif line.startswith("data: "):
                    data = line[6:]
                elif line == "" and data is not None:
                    with self.lock:
                        self.events.append((sent, json.loads(data)))
                        self.lock.notify_all()
                    data = None
        except Exception as e:  # the stream closed at the end of the test
            self.error = e

    def wait_for(self, predicate, timeout=30):
        deadline = time.time() + timeout
        with self.lock:
            while True:
                for _, e in reversed(self.events):
                    if predicate(e):
                        return e
                left = deadline - time.time()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def close(self):
        self.conn.close()


def total(event):
    return sum(p["volume"] or 0 for p in event["periods"])


class TestFollow(Case):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def follow(self, path, *extra):
        """Starts `--follow --serve` over path with CSV output and returns the
        running command and its update stream, both stopped at cleanup."""
        live = Live([path, "--follow", "--serve", "127.0.0.1:0", "--refresh", "50", "--format", "csv",
                     *extra])
        self.addCleanup(live.kill)
        events = Events(live.url)
        self.addCleanup(events.close)
        return live, events

    def follow_in_steps(self, source, args, digits=2):
        args = args + ["--price-scale", "100"]
        with open(source) as f:
            header, *lines = f.read().splitlines(keepends=True)
        steps = [lines[:3000], lines[3000:6000], lines[6000:9000], lines[9000:12000]]
        d = self.dir.name
        path = os.path.join(d, "trades.csv")
        so_far = os.path.join(d, "so_far.csv")
        save = os.path.join(d, "live.vpf" if "--split" not in args else "live-days")
        svg = os.path.join(d, "live.svg")
        with open(path, "w") as f:
            f.write(header)
        live = Live([path, "--follow", "--serve", "127.0.0.1:0", "--refresh", "100", "--format", "csv",
                     "--save", save, "--svg", svg] + args)
        self.addCleanup(live.kill)
        self.assertIsNotNone(live.url, "".join(live.stderr))
        events = Events(live.url)
        self.addCleanup(events.close)
        written = []
        for i, step in enumerate(steps):
            if i == 2:
                # Rotation by rename: the old file moves away, a new one (with
                # its header) takes its path.
                os.rename(path, path + ".1")
                with open(path, "w") as f:
                    f.write(header)
            with open(path, "a") as f:
                # In two writes, the first ending inside a line.
                text = "".join(step)
                f.write(text[:len(text) // 2 + 7])
                f.flush()
                time.sleep(0.05)
                f.write(text[len(text) // 2 + 7:])
            written += step
            with open(so_far, "w") as f:
                f.write(header + "".join(written))
            want = csv_rows(self.ok([so_far, "--format", "csv"] + args), digits)
            want_volume = sum(r[2] for r in want)
            got = events.wait_for(lambda e: total(e) == want_volume)
            self.assertIsNotNone(got, "step %d: no update with volume %s (last %s)" % (
                i, want_volume, total(events.events[-1][1]) if events.events else None))
            got_rows = [(p["label"] or None, *r) for p in got["periods"] for r in rows_of(p)]
            self.assertEqual([r[1:] for r in got_rows], [r[1:] for r in want], "step %d" % i)
            if "--split" in args:
                self.assertEqual(len(got["periods"]), len({r[0] for r in want}))
        rc, out, err = live.stop()
        self.assertEqual(rc, 0, err)
        self.assertIn("replaced by a new file (rotated)", err)
        self.assertEqual(out, self.ok([so_far, "--format", "csv"] + args))
        # The files after the signal: as a run over all the trades writes them.
        again = os.path.join(d, "again")
        os.mkdir(again)
        os.rename(so_far, path)  # the same name, so the same title
        self.ok([path, "--per-tick", "--format", "csv", "--save", os.path.join(again, "x"), "--svg",
                 os.path.join(again, "x.svg")] + args)
        with open(svg) as a, open(os.path.join(again, "x.svg")) as b:
            self.assertEqual(a.read(), b.read())
        if os.path.isdir(save):
            self.assertEqual(sorted(os.listdir(save)), sorted(os.listdir(os.path.join(again, "x"))))
        else:
            with open(save, "rb") as a, open(os.path.join(again, "x"), "rb") as b:
                self.assertEqual(a.read(), b.read())

    def test_profile_follows_appends_and_a_rotation(self):
        self.follow_in_steps(os.path.join(DATA, "sample_trades.csv"), [])

    def test_split_days_follow_with_the_current_day_open(self):
        self.follow_in_steps(os.path.join(DATA, "sample_week.csv"), ["--split", "day", "--row-size", "0.05"])

    def test_truncation_reads_from_the_start_and_a_header_carries_over(self):
        d = self.dir.name
        path = os.path.join(d, "t.csv")
        with open(path, "w") as f:
            f.write("when,size,price\n2024-06-11T10:00:00Z,5,100.25\n")
        live, events = self.follow(path)
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 5))
        # Truncated and written again without a header: read by the same columns.
        with open(path, "w") as f:
            f.write("2024-06-11T10:01:00Z,7,100.50\n")
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 12), "".join(live.stderr))
        rc, out, err = live.stop()
        self.assertEqual(rc, 0, err)
        self.assertIn("truncated; reading it again from its start", err)
        self.assertEqual(out, "price,high,low,volume,a,b\n100.25,100.25,100.25,5,0,0\n"
                              "100.50,100.50,100.50,7,0,0\n")

    def test_a_rotated_file_with_a_header_of_its_own_is_read_by_it(self):
        # The new file names its columns in another order: its header says
        # where the price is, not the first file's.
        path = os.path.join(self.dir.name, "t.csv")
        with open(path, "w") as f:
            f.write("price,size\n101,1\n")
        live, events = self.follow(path, "--price-scale", "1")
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 1))
        os.rename(path, path + ".1")
        with open(path, "w") as f:
            f.write("size,price\n5,200\n")
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 6), "".join(live.stderr))
        os.rename(path, path + ".2")
        with open(path, "w") as f:
            f.write("7,300\n")  # without a header: the first file's columns
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 306), "".join(live.stderr))
        rc, out, err = live.stop()
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, "price,high,low,volume,a,b\n7,7,7,300,0,0\n101,101,101,1,0,0\n"
                              "200,200,200,5,0,0\n")

    def test_a_line_cut_off_by_a_truncation_is_not_read(self):
        # The writer was inside a line when the file was truncated: its
        # start, "10", never gets an end, and is not a trade.
        path = os.path.join(self.dir.name, "t.csv")
        with open(path, "w") as f:
            f.write("price,size\n101,1\n10")
        live, events = self.follow(path, "--price-scale", "1")
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 1), "".join(live.stderr))
        with open(path, "w") as f:
            f.write("400,2\n")
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 3), "".join(live.stderr))
        rc, out, err = live.stop()
        self.assertEqual(rc, 0, err)
        self.assertIn("truncated; reading it again from its start; the unfinished line before the "
                      "truncation (2 bytes) is not read", err)
        self.assertEqual(out, "price,high,low,volume,a,b\n101,101,101,1,0,0\n400,400,400,2,0,0\n")

    def test_an_unfinished_last_line_at_the_signal_is_not_read(self):
        # The writer is inside a line when the command is stopped: the line's
        # start is no trade ("102,5" may be becoming "102,50"; "10" is no
        # line at all), so the outputs hold the whole lines only.
        for tail in ("102,5", "10"):
            with self.subTest(tail=tail):
                path = os.path.join(self.dir.name, "t.csv")
                with open(path, "w") as f:
                    f.write("price,size\n101,1\n" + tail)
                live, events = self.follow(path, "--price-scale", "1")
                self.assertIsNotNone(events.wait_for(lambda e: total(e) == 1), "".join(live.stderr))
                rc, out, err = live.stop()
                self.assertEqual(rc, 0, err)
                self.assertIn("t.csv: the unfinished last line (%d bytes) is not read" % len(tail), err)
                self.assertEqual(out, "price,high,low,volume,a,b\n101,101,101,1,0,0\n")

    def test_copy_and_truncate_with_the_writer_at_its_old_offset(self):
        # The file is copied away and truncated, but its writer goes on at its
        # own offset: the file then reads as NUL bytes up to the writer's new
        # line. They are passed over and said; the new lines are read.
        path = os.path.join(self.dir.name, "t.csv")
        first = "price,size\n101,1\n102,2\n"
        with open(path, "w") as f:
            f.write(first)
        live, events = self.follow(path, "--price-scale", "1")
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 3), "".join(live.stderr))
        os.truncate(path, 0)
        deadline = time.time() + 20
        while not any("truncated" in line for line in live.stderr) and time.time() < deadline:
            time.sleep(0.02)
        with open(path, "r+b") as f:
            f.seek(len(first))
            f.write(b"103,3\n")
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 6), "".join(live.stderr))
        with open(path, "ab") as f:
            f.write(b"104,4\n")
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 10), "".join(live.stderr))
        rc, out, err = live.stop()
        self.assertEqual(rc, 0, err)
        self.assertIn("truncated; reading it again from its start", err)
        self.assertIn("t.csv: passed over %d NUL bytes where a line would start" % len(first), err)
        self.assertEqual(out, "price,high,low,volume,a,b\n101,101,101,1,0,0\n102,102,102,2,0,0\n"
                              "103,103,103,3,0,0\n104,104,104,4,0,0\n")

    def test_a_removed_file_is_said_and_read_on_until_a_new_one_takes_its_path(self):
        path = os.path.join(self.dir.name, "t.csv")
        writer = open(path, "w")
        self.addCleanup(writer.close)
        writer.write("price,size\n101,1\n")
        writer.flush()
        live, events = self.follow(path, "--price-scale", "1")
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 1))
        os.remove(path)
        # A writer that holds the file still adds to it.
        writer.write("102,2\n")
        writer.flush()
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 3), "".join(live.stderr))
        deadline = time.time() + 20
        while "removed" not in "".join(live.stderr) and time.time() < deadline:
            time.sleep(0.05)
        self.assertIn("t.csv: removed; reading on the file it named until a new one takes its path",
                      "".join(live.stderr))
        with open(path, "w") as f:
            f.write("price,size\n103,4\n")
        self.assertIsNotNone(events.wait_for(lambda e: total(e) == 7), "".join(live.stderr))
        rc, out, err = live.stop()
        self.assertEqual(rc, 0, err)
        self.assertEqual(err.count("removed;"), 1, err)
        self.assertIn("replaced by a new file (rotated)", err)
        self.assertEqual(out, "price,high,low,volume,a,b\n101,101,101,1,0,0\n102,102,102,2,0,0\n"
                              "103,103,103,4,0,0\n")

    def test_refused(self):
        trades = os.path.join(DATA, "sample_trades.csv")
        for args, message in [
            ([trades, trades, "--follow"], "--follow reads one file of trades, given by its path"),
            (["-", "--follow"], "--follow reads one file of trades"),
            ([trades, "--follow", "--footprint", "1min"], "--follow cannot be combined with --footprint"),
            ([trades, "--serve", "0", "--tpo", "--row-size", "0.05"], "--serve cannot be combined with --tpo"),
            ([trades, "--follow", "--split", "day", "--levels"], "--follow cannot be combined with --levels"),
            ([trades, "--serve", "0", "--split", "day", "--vwap-bands", "1"],
             "--serve cannot be combined with --vwap-bands"),
            ([trades, "--follow", "--anchor", "week"], "--follow cannot be combined with --anchor"),
            ([trades, "--serve", "x"], "--serve: 'x' is not [ADDR:]PORT"),
            ([trades, "--serve", "::1:80"], "is not [ADDR:]PORT"),
            ([trades, "--serve", "70000"], "is not [ADDR:]PORT"),
            ([trades, "--refresh", "0"], "--refresh: '0' is not a whole number from 10"),
        ]:
            with self.subTest(args=args):
                self.assertIn(message, self.fails(args))
        # A file that is not text: refused for what it is, before any line.
        d = self.dir.name
        text = os.path.join(d, "t.csv")
        with open(text, "w") as f:
            f.write("price,size\n101,1\n102,2\n")
        with open(text, "rb") as f, gzip.open(os.path.join(d, "t.csv.gz"), "wb") as g:
            g.write(f.read())
        subprocess.run(["zstd", "-q", "-f", text, "-o", os.path.join(d, "t.csv.zst")], check=True)
        self.ok([text, "--save", os.path.join(d, "t.vpf")])
        for name, what in [("t.csv.gz", "gzip-compressed"), ("t.csv.zst", "zstd-compressed"),
                           ("t.vpf", "a stored profile")]:
            path = os.path.join(d, name)
            for option, rule in [(["--follow"], "--follow reads a file of trades as text as it grows"),
                                 (["--serve", "127.0.0.1:0"], "--serve reads a file of trades as text")]:
                with self.subTest(name=name, option=option):
                    err = self.fails([path] + option)
                    self.assertEqual(err.splitlines()[-1], "volprofile: %s is %s, but %s; give it without %s "
                                     "(which reads it as any input)" % (path, what, rule, option[0]))
        # A port taken already.
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen()
        self.addCleanup(s.close)
        err = self.fails([trades, "--serve", "127.0.0.1:%d" % s.getsockname()[1]])
        self.assertIn("cannot listen", err)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def raw_request(port, data, timeout=15):
    """Sends bytes, returns what came back before the server closed (or the timeout)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        s.sendall(data)
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return got, False
            if not chunk:
                return got, True
            got += chunk
    finally:
        s.close()


class TestServe(Case):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def test_load_of_streams_and_pages_while_a_million_trades_come(self):
        refresh = 200
        path = os.path.join(self.dir.name, "big.csv")
        rng = random.Random(3)
        chunks = []
        for c in range(20):
            lines = []
            for _ in range(50_000):
                lines.append("%d.%02d,%d,%s\n" % (rng.randint(95, 104), rng.randint(0, 99), rng.randint(1, 99),
                                                  "buy" if rng.random() < 0.5 else "sell"))
            chunks.append("".join(lines))
        with open(path, "w") as f:
            f.write("price,size,side\n")
        live = Live([path, "--follow", "--serve", "127.0.0.1:0", "--refresh", str(refresh), "--summary",
                     "--format", "csv", "--price-scale", "100"])
        self.addCleanup(live.kill)
        streams = [Events(live.url, timeout=120) for _ in range(50)]
        for s in streams:
            self.addCleanup(s.close)
        baseline = rss_kib(live.proc.pid)
        peak = [baseline]
        done = threading.Event()

        def watch():
            while not done.is_set():
                peak[0] = max(peak[0], rss_kib(live.proc.pid))
                time.sleep(0.05)

        page_errors, pages = [], [0]

        def fetch(n):
            conn = http.client.HTTPConnection("127.0.0.1", live.port, timeout=30)
            for i in range(n):
                try:
                    conn.request("GET", "/")
                    r = conn.getresponse()
                    body = r.read()
                    if r.status != 200 or b'id="vp-data"' not in body:
                        page_errors.append(r.status)
                    pages[0] += 1
                    if r.getheader("Connection", "").lower() == "close":
                        conn.close()
                        conn = http.client.HTTPConnection("127.0.0.1", live.port, timeout=30)
                except Exception as e:
                    page_errors.append(repr(e))
                    conn.close()
                    conn = http.client.HTTPConnection("127.0.0.1", live.port, timeout=30)
            conn.close()

        watcher = threading.Thread(target=watch)
        watcher.start()
        fetchers = [threading.Thread(target=fetch, args=(100,)) for _ in range(10)]
        for t in fetchers:
            t.start()
        with open(path, "a") as f:
            for c in chunks:
                f.write(c)
                f.flush()
                time.sleep(0.05)
        for t in fetchers:
            t.join(timeout=120)
        want = sum(float(line.split(",")[1]) for c in chunks for line in c.splitlines())
        for s in streams:
            self.assertIsNotNone(s.wait_for(lambda e: total(e) == want, timeout=60), "a stream missed the end")
        done.set()
        watcher.join()
        self.assertEqual(page_errors, [])
        self.assertEqual(pages[0], 1000)
        for s in streams:
            times = [t for t, _ in s.events]
            gaps = [b - a for a, b in zip(times, times[1:])]
            # Appending takes a second or more, so every stream sees several
            # updates; how many depends on the machine (fewer under the
            # sanitizers), at least two give one gap to check.
            self.assertGreaterEqual(len(times), 2)
            # At most one update per --refresh, by the server's clock.
            self.assertGreaterEqual(min(gaps), refresh, gaps)
        # One update is a few hundred kB; 50 streams share it.
        self.assertLess(peak[0] - baseline, 200 * 1024, "RSS grew from %d to %d KiB" % (baseline, peak[0]))
        rc, out, err = live.stop()
        self.assertEqual(rc, 0, err)
        self.assertEqual(float(list(csv.DictReader(io.StringIO(out)))[0]["volume"]), want)

    def test_bad_requests_are_refused_and_nothing_else_is_served(self):
        trades = os.path.join(DATA, "sample_trades.csv")
        live = Live([trades, "--serve", "127.0.0.1:0", "--summary", "--price-scale", "100"])
        self.addCleanup(live.kill)
        port = live.port
        status = lambda got: int(got.split(b" ", 2)[1]) if got.startswith(b"HTTP/1.1 ") else None
        cases = [
            (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405),
            # Another method is refused as such, with a body or without.
            (b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nx=1", 405),
            (b"PUT /events HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nx=1\r\n0\r\n\r\n", 405),
            (b"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 405),
            (b"DELETE /events HTTP/1.1\r\nHost: x\r\n\r\n", 405),
            (b"GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404),
            (b"GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404),
            (b"GET //index.html HTTP/1.1\r\nHost: x\r\n\r\n", 404),
            (b"GET /?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 404),
            (b"GET " + trades.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n", 404),
            (b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n", 431),
            (b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 413),
            (b"NOT HTTP AT ALL\r\n\r\n", 400),
        ]
        for data, want in cases:
            with self.subTest(request=data[:40]):
                got, closed = raw_request(port, data)
                self.assertEqual(status(got), want, got[:200])
                self.assertTrue(closed, "the connection is closed after a refusal")
        # The page and the stream are there, for the names of this machine;
        # another name is a page of elsewhere whose name was made to point
        # here (DNS rebinding), which must not read the profile.
        for host, want in ((b"127.0.0.1:%d" % port, 200), (b"localhost:%d" % port, 200), (b"LocalHost", 200),
                           (b"[::1]:%d" % port, 200), (b"127.1.2.3", 200), (b"evil.example:%d" % port, 403),
                           (b"evil.example", 403), (b"127.0.0.1.evil.example", 403), (b"x", 403)):
            for path in (b"/", b"/events"):
                with self.subTest(host=host, path=path):
                    got, _ = raw_request(port, b"GET " + path + b" HTTP/1.1\r\nHost: " + host +
                                         b"\r\nConnection: close\r\n\r\n", timeout=1)
                    self.assertEqual(status(got), want, got[:200])
        # A slow client that never finishes its request is closed.
        start = time.monotonic()
        got, closed = raw_request(port, b"GET / HTTP/1.1\r\nHost: x\r\n", timeout=30)
        self.assertTrue(closed)
        self.assertEqual(got, b"")
        self.assertLess(time.monotonic() - start, 20)
        rc, out, err = live.stop()
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, self.ok([trades, "--summary", "--price-scale", "100"]))


if __name__ == "__main__":
    cli_test.PROGRAM = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
