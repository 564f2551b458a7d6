"""volprofile.developing and volprofile.levels: the same rows as
`volprofile --developing` and `volprofile --levels` on the same file, bit for
bit (the sample week, and random files over New York days across a clock
change with periods, sessions, rows, buckets, anchors, bands, value-area
rules, whole and fractional lots), and the argument errors."""

import csv
import decimal
import math
import os
import pathlib
import random
import subprocess

import numpy as np
import pytest

import volprofile

BUILD = pathlib.Path(os.environ.get("VOLPROFILE_BUILD_DIR", "build/default"))
PROGRAM = BUILD / "tools" / "volprofile"
SAMPLE_WEEK = pathlib.Path(__file__).resolve().parents[2] / "data" / "sample_week.csv"
pd = pytest.importorskip("pandas")


def command(args):
    if not os.access(PROGRAM, os.X_OK):
        pytest.skip("the volprofile command is not built (run the tests through ctest)")
    r = subprocess.run([str(PROGRAM)] + [str(a) for a in args], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    return lines[0].split(","), [line.split(",") for line in lines[1:]]


def read_trades(path):
    """The columns as the module takes them, each value read exactly as the
    command reads it: times as instants, prices as decimals, volumes as the
    doubles nearest their text."""
    with open(path) as f:
        rows = list(csv.DictReader(f))
    time = pd.to_datetime([r["time"] for r in rows], utc=True)
    price = np.array([float(decimal.Decimal(r["price"])) for r in rows])
    volume = np.array([float(r["size"]) for r in rows])
    side = np.array([r["side"] == "buy" for r in rows]) if "side" in rows[0] else None
    return time, price, volume, side


def same(frame, header, lines):
    """The DataFrame holds the command's CSV: the same columns, and in each
    cell the same instant or the same double (NaN for an empty field)."""
    assert list(frame.columns) == header
    assert len(frame) == len(lines)
    for name, values in zip(header, zip(*lines)) if lines else ():
        column = frame[name]
        if name in ("period", "time", "anchor", "touched_at", "touched_in"):
            want = [pd.NaT if v == "" else pd.Timestamp(v) for v in values]
            got = list(column)
            assert all((g is pd.NaT and w is pd.NaT) or g == w for g, w in zip(got, want)), name
        elif name == "kind":
            assert list(column) == list(values)
        else:
            want = np.array([math.nan if v == "" else float(v) for v in values])
            got = column.to_numpy(dtype=np.float64)
            assert np.array_equal(got, want, equal_nan=True), (name, got[got != want][:3], want[got != want][:3])


def write_trades(path, seed, n, fractional, with_side):
    """n trades over New York days around the spring clock change (epoch
    milliseconds, some lines out of time order), prices of 2 decimals in a
    random walk, whole or fractional sizes."""
    rng = random.Random(seed)
    t = 1709913600000  # 2024-03-08T11:00:00-05:00
    p = 10000 + rng.randrange(200)
    with open(path, "w") as f:
        f.write("time,price,size" + (",side" if with_side else "") + "\n")
        for _ in range(n):
            t += rng.choice([0, rng.randrange(600000)])
            p += rng.choice([-3, -1, 0, 0, 1, 3])
            when = t - rng.randrange(60000) if rng.random() < 0.03 else t
            size = "%.3f" % (rng.random() * 5) if fractional and rng.random() < 0.5 else "%d" % rng.randrange(1, 50)
            iso = pd.Timestamp(when, unit="ms", tz="UTC").isoformat()
            f.write("%s,%d.%02d,%s%s\n" % (iso, p // 100, p % 100, size,
                                           ("," + rng.choice(["buy", "sell"])) if with_side else ""))


# (command options, developing() keywords)
CASES = [
    ([], {}),
    (["--developing", "30min", "--session", "09:30-16:00"], {"step": "30min", "session": "09:30-16:00"}),
    (["--developing", "1h", "--row-size", "0.05", "--vwap-bands", "1,2.5"],
     {"step": "1h", "row_size": 0.05, "vwap_bands": [1, 2.5]}),
    (["--developing", "45min", "--mode", "bucket", "--va-gaps", "zero", "--va-tie", "larger-next"],
     {"step": "45min", "bucket": True, "va_gaps": "zero", "va_tie": "larger-next"}),
    (["--developing", "2h", "--anchor", "week", "--split", "hour", "--value-area", "0.5"],
     {"step": "2h", "anchor": "week", "split": "hour", "fraction": 0.5}),
    (["--developing", "20min", "--anchor", "2024-03-08T13:00,2024-03-11T10:30:00", "--vwap-bands", "2",
      "--va-step", "one"],
     {"step": "20min", "anchor": ["2024-03-08T13:00", "2024-03-11T10:30:00"], "vwap_bands": 2, "va_step": "one"}),
    (["--developing", "3h", "--no-split"], {"step": "3h", "split": None}),
]


@pytest.mark.parametrize("seed", range(len(CASES)))
def test_developing_equals_the_command_on_random_files(tmp_path, seed):
    options, keywords = CASES[seed]
    path = tmp_path / "trades.csv"
    write_trades(path, seed, 1500, fractional=seed % 2 == 1, with_side=seed != 2)
    time, price, volume, side = read_trades(path)
    args = ["--price-scale", "100", "--tz", "America/New_York"]
    if "--split" not in options and "--no-split" not in options:
        args += ["--split", "day"]
    if "--developing" not in options:
        args += ["--developing", "5min"]
    header, lines = command(args + [o for o in options if o != "--no-split"] + [path])
    frame = volprofile.developing(time, price, volume, side, tz="America/New_York", price_scale=100,
                                  **keywords)
    assert len(lines) > 20
    same(frame, header, lines)


def test_developing_and_levels_equal_the_command_on_the_sample_week():
    with open(SAMPLE_WEEK) as f:
        rows = list(csv.DictReader(f))
    time = pd.to_datetime([r["timestamp"] for r in rows], utc=True)
    price = np.array([float(decimal.Decimal(r["price"])) for r in rows])
    volume = np.array([float(r["size"]) for r in rows])
    side = np.array([r["side"] == "buy" for r in rows])
    args = ["--price-scale", "100", "--tz", "America/New_York", "--split", "day"]
    header, lines = command(args + ["--developing", "5min", "--vwap-bands", "1,2", SAMPLE_WEEK])
    same(volprofile.developing(time, price, volume, side, tz="America/New_York", price_scale=100,
                               vwap_bands=(1, 2)), header, lines)
    for extra, keywords in (([], {}), (["--row-size", "0.05"], {"row_size": 0.05}),
                            (["--rows", "12", "--naked-only"], {"rows": 12, "naked_only": True})):
        header, lines = command(args + ["--levels", "--format", "csv"] + extra + [SAMPLE_WEEK])
        same(volprofile.levels(time, price, volume, side, tz="America/New_York", price_scale=100, **keywords),
             header, lines)


@pytest.mark.parametrize("seed", range(4))
def test_levels_equal_the_command_on_random_files(tmp_path, seed):
    path = tmp_path / "trades.csv"
    write_trades(path, 100 + seed, 2000, fractional=seed % 2 == 0, with_side=True)
    time, price, volume, side = read_trades(path)
    options, keywords = [
        ([], {}), (["--session", "18:00-17:00"], {"session": "18:00-17:00"}),
        (["--mode", "bucket", "--va-gaps", "zero"], {"bucket": True, "va_gaps": "zero"}),
        (["--row-size", "0.03", "--split", "4h"], {"row_size": 0.03, "split": "4h"})][seed]
    args = ["--price-scale", "100", "--tz", "America/New_York"] + ([] if "--split" in options else ["--split", "day"])
    header, lines = command(args + ["--levels", "--format", "csv"] + options + [path])
    frame = volprofile.levels(time, price, volume, side, tz="America/New_York", price_scale=100, **keywords)
    assert len(lines) >= 9
    same(frame, header, lines)
    assert str(frame["period"].dt.tz) == "America/New_York"


def test_integer_prices_and_nanosecond_times():
    # Without a price scale: whole price units and integer nanoseconds.
    t = (1717977600 + np.array([0, 60, 120, 86400 + 10], dtype=np.int64)) * 10**9
    frame = volprofile.developing(t, [100, 101, 101, 103], [1, 2, 1, 5], step="1min")
    assert list(frame["poc"]) == [100, 101, 101, 103]
    assert list(frame["vwap"])[:3] == [100, 302 / 3, 403 / 4]
    levels = volprofile.levels(t, [100, 101, 101, 103], [1, 2, 1, 5])
    assert list(levels["kind"]) == ["poc", "va_high", "va_low"] * 2
    assert levels["touched_at"].isna().all()


def test_epoch_numbers_are_read_in_the_unit_of_their_magnitude():
    # As footprint() and the command read them: an exchange's millisecond
    # transact_time goes in as it is (it was taken as nanoseconds: every
    # trade on 1970-01-01).
    seconds = 1718098200 + np.array([0, 70, 130, 400, 86400 + 10], dtype=np.int64)
    price, volume, side = [100, 101, 101, 103, 99], [1, 2, 1, 5, 3], [True, False, True, True, False]
    want_dev = volprofile.developing(seconds.astype("datetime64[s]"), price, volume, side, step="1min")
    want_lev = volprofile.levels(seconds.astype("datetime64[s]"), price, volume, side)
    assert str(want_dev["period"].iloc[0].date()) == "2024-06-11"
    for unit, times in [("s", seconds), ("ms", seconds * 1000), ("us", seconds * 10**6), ("ns", seconds * 10**9),
                        ("float s", seconds + 0.0)]:
        pd.testing.assert_frame_equal(volprofile.developing(times, price, volume, side, step="1min"), want_dev,
                                      obj=unit)
        pd.testing.assert_frame_equal(volprofile.levels(times, price, volume, side), want_lev, obj=unit)


@pytest.mark.parametrize("call, error, message", [
    (lambda t: volprofile.developing(t, [1.5], [1], step="5min"), (ValueError, TypeError), "price"),
    (lambda t: volprofile.developing(t, [100], [1], step="5"), ValueError, "step: '5'"),
    (lambda t: volprofile.developing(t, [100], [1], split="fortnight"), ValueError, "split: 'fortnight'"),
    (lambda t: volprofile.developing(t, [100], [1], va_gaps="zero"), ValueError, "needs row_size"),
    (lambda t: volprofile.developing(t, [100], [1], va_tie="left"), ValueError, "va_tie"),
    (lambda t: volprofile.developing(t, [100], [1], fraction=0), ValueError, "fraction"),
    (lambda t: volprofile.developing(t, [100], [1], vwap_bands=[1, 1]), ValueError, "given twice"),
    (lambda t: volprofile.developing(t, [100], [1], anchor="noon"), ValueError, "anchor: 'noon'"),
    (lambda t: volprofile.developing(t, [100], [1], anchor="2024-06-10T10:00,2024-06-10T10:00"), ValueError,
     "anchor: '2024-06-10T10:00' is given twice"),
    (lambda t: volprofile.developing(t, [100], [1], anchor=["2024-06-10T10:00Z", 1718013600 * 10**9]),
     ValueError, "anchor: '2024-06-10T10:00Z' and 1718013600000000000 are the same instant"),
    (lambda t: volprofile.developing(t, [100], [1], anchor="week,2024-06-10"), ValueError,
     "anchor: week cannot be combined with instants"),
    (lambda t: volprofile.developing(t, [100], [1], anchor=["2024-06-10", "week"]), ValueError,
     "anchor: week cannot be combined with instants"),
    (lambda t: volprofile.developing(t, [100], [1], anchor="0"), ValueError,
     "anchor: '0' is before 1980 as epoch seconds: give the anchor as an ISO 8601"),
    (lambda t: volprofile.developing(t, [100], [1], anchor="2024-06-10T23:59:60"), ValueError,
     "is a leap second"),
    (lambda t: volprofile.developing(t, [100], [1], tz="Mars/Olympus"), ValueError, "tz"),
    (lambda t: volprofile.developing(t, [100, 101], [1], step="5min"), ValueError, "length"),
    (lambda t: volprofile.levels(t, [100], [1], split=None), ValueError, "split must be given"),
    (lambda t: volprofile.levels(t, [100], [1], rows=0), ValueError, "rows"),
])
def test_argument_errors(call, error, message):
    with pytest.raises(error, match=message):
        call(np.array([1718000000 * 10**9], dtype=np.int64))


def test_the_documented_example_runs_as_written():
    """docs/python.md's example of developing() and levels(), run from the
    source directory: the rows are the command's on the sample week."""
    doc = (SAMPLE_WEEK.parents[1] / "docs" / "python.md").read_text()
    section = doc.split("\n### Developing values and levels\n", 1)[1].split("\n### ", 1)[0]
    code = section.split("```python\n", 1)[1].split("\n```", 1)[0]
    scope = {}
    cwd = os.getcwd()
    os.chdir(SAMPLE_WEEK.parents[1])
    try:
        exec(compile(code, "docs/python.md", "exec"), scope)
    finally:
        os.chdir(cwd)
    same(scope["rows"], *command(["--developing", "5min", "--split", "day", "--tz", "America/New_York",
                                  "--price-scale", "100", "--vwap-bands", "1,2", SAMPLE_WEEK]))
    same(scope["naked"], *command(["--levels", "--naked-only", "--format", "csv", "--split", "day",
                                   "--tz", "America/New_York", "--price-scale", "100", "--row-size",
                                   "0.05", SAMPLE_WEEK]))
