"""volprofile.footprint: the same cells and bars as `volprofile --footprint`
on the same file, bit for bit (times in New York across a clock change, a
session window, rows, the tick test), the structured arrays without pandas,
and the argument errors."""

import csv
import decimal
import os
import pathlib
import random
import subprocess
import sys

import numpy as np
import pytest

import volprofile

BUILD = pathlib.Path(os.environ.get("VOLPROFILE_BUILD_DIR", "build/default"))
PROGRAM = BUILD / "tools" / "volprofile"
pd = pytest.importorskip("pandas")


def write_trades(path, seed, n=6000):
    """Trades over two New York days around the spring clock change: epoch
    milliseconds (ties, a few lines out of order), prices of 2 decimals,
    volumes of up to 3 decimals, buy/sell."""
    rng = random.Random(seed)
    t = 1710021600000  # 2024-03-09T17:00:00-05:00
    p = 10000
    with open(path, "w") as f:
        f.write("time,price,size,side\n")
        for _ in range(n):
            t += rng.choice([0, rng.randrange(60000)])
            p += rng.choice([-3, -1, 0, 1, 3])
            when = t - rng.randrange(30000) if rng.random() < 0.03 else t
            size = rng.choice(["%d" % rng.randrange(1, 50), "%.3f" % (rng.random() * 5),
                               "%.1f" % (rng.random() * 20)])
            f.write("%d,%d.%02d,%s,%s\n" % (when, p // 100, p % 100, size,
                                              rng.choice(["buy", "sell"])))


def read_trades(path):
    """The columns as the module takes them, each value read exactly as the command reads it."""
    with open(path) as f:
        rows = list(csv.DictReader(f))
    time = np.array([int(r["time"]) * 1_000_000 for r in rows], dtype=np.int64)
    price = np.array([float(decimal.Decimal(r["price"])) for r in rows])
    volume = np.array([float(r["size"]) for r in rows])
    side = np.array([r["side"] == "buy" for r in rows])
    return time, price, volume, side


def command(args):
    r = subprocess.run([str(PROGRAM)] + args, capture_output=True, text=True, check=True)
    lines = r.stdout.splitlines()
    names = lines[0].split(",")
    return [dict(zip(names, line.split(","))) for line in lines[1:]]


def same(frame, rows, digits):
    """Every value of the DataFrame equals the command's text read back: times
    as ISO text, prices as decimals with `digits` places, numbers as doubles."""
    assert list(frame.columns) == list(rows[0].keys()) if rows else True
    assert len(frame) == len(rows)
    for col in frame.columns:
        got = frame[col].tolist()
        want = [r[col] for r in rows]
        if col in ("bar_start", "bar_end"):
            text = [x.isoformat().replace("+00:00", "Z") for x in got]
            assert text == want, col
        elif col in ("price", "low", "high", "open", "close", "poc"):
            assert ["%.*f" % (digits, x) for x in got] == want, col
        elif col in ("imbalance", "stacked"):
            assert got == want, col
        else:
            assert [float(x) for x in got] == [float(x) for x in want], col
            assert [repr(float(x)) for x in got] == [repr(float(x)) for x in want], col


@pytest.mark.skipif(not PROGRAM.exists(), reason="the command is not built")
@pytest.mark.parametrize("bar,row,session,n", [("5min", None, None, 6000), ("1h", 0.05, None, 6000),
                                               ("15min", 0.03, "09:30-16:00", 6000),
                                               # more trades than one stretch of the module's threads
                                               ("1min", None, None, 300000)])
def test_module_equals_the_command_bit_for_bit(tmp_path, bar, row, session, n):
    path = tmp_path / "t.csv"
    write_trades(path, hash((bar, row)) & 0xFFFF, n)
    time, price, volume, side = read_trades(path)
    cells, bars = volprofile.footprint(time, price, volume, side, bar=bar, tz="America/New_York",
                                       row_size=row, price_scale=100, session=session,
                                       imbalance_ratio=2.5, imbalance_min=1.5, stacked=2)
    args = ["--price-scale", "100", "--tz", "America/New_York", "--footprint", bar,
            "--imbalance-ratio", "2.5", "--imbalance-min", "1.5", "--stacked", "2", "--time-unit", "ms"]
    args += ["--row-size", str(row)] if row else []
    args += ["--session", session] if session else []
    same(cells, command(args + ["--format", "csv", str(path)]), 2)
    same(bars, command(args + ["--summary", "--format", "csv", str(path)]), 2)
    assert len(bars) > 10 and (bars["stacked"] != "").any()
    if session is None:
        # The bars step over the spring change: 01:00 then 03:00.
        starts = [b.isoformat() for b in bars["bar_start"]]
        assert any(s.startswith("2024-03-10T03:") for s in starts)
        assert not any(s.startswith("2024-03-10T02:") for s in starts)


@pytest.mark.skipif(not PROGRAM.exists(), reason="the command is not built")
def test_tick_test_equals_the_command(tmp_path):
    path = tmp_path / "t.csv"
    write_trades(path, 11, 3000)
    time, price, volume, _ = read_trades(path)
    cells, bars = volprofile.footprint(time, (price * 100).round().astype(np.int64), volume,
                                       infer_side="tick", bar="5min")
    args = ["--price-scale", "100", "--footprint", "5min", "--infer-side", "tick", "--time-unit", "ms"]
    rows = command(args + ["--summary", "--format", "csv", str(path)])
    # Without price_scale the module's prices are integer units.
    assert bars["poc"].tolist() == [int(decimal.Decimal(r["poc"]) * 100) for r in rows]
    assert bars["delta_min"].tolist() == [float(r["delta_min"]) for r in rows]
    assert bars["cvd"].tolist() == [float(r["cvd"]) for r in rows]
    assert cells["buy"].sum() + cells["sell"].sum() < cells["volume"].sum()  # the first has no side


def test_structured_arrays_without_pandas():
    script = r"""
import sys
sys.modules["pandas"] = None
import numpy as np, volprofile
t = np.array([0, 60, 400], dtype="datetime64[s]")
cells, bars = volprofile.footprint(t, [100, 101, 100], [1.0, 2.0, 3.0], [True, False, True])
print(cells.dtype.names)
print(bars.dtype.names)
print(cells["imbalance"].tolist(), bars["cvd"].tolist(), bars["bar_start"].dtype,
      bars["bar_start"].view("i8").tolist())
print(bars["stacked"].tolist())
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                         env=dict(os.environ)).stdout.splitlines()
    assert out[0] == str(("bar_start", "price", "low", "high", "volume", "buy", "sell", "delta",
                          "buy_trades", "sell_trades", "imbalance"))
    assert out[1].startswith("('bar_start', 'bar_end', 'open'")
    # Bar 1: buy 1 at 100, sell 2 at 101; bar 2: buy 3 at 100.
    assert out[2] == "['buy', 'sell', 'buy'] [-1.0, 2.0] datetime64[ns] [0, 300000000000]"
    assert out[3] == "['', '']"


@pytest.mark.parametrize("kwargs,error,message", [
    ({}, ValueError, "needs side"),
    ({"side": [1, 0, -1]}, ValueError, "side at position 1: 0 is neither 1"),
    ({"side": [1, 1, 1], "infer_side": "tick"}, ValueError, "cannot both"),
    ({"infer_side": "quote"}, ValueError, "is not 'tick'"),
    ({"side": [1, 1, 1], "bar": "5m"}, ValueError, "bar: '5m' is not"),
    ({"side": [1, 1, 1], "tz": "Mars/Base"}, ValueError, "tz:"),
    ({"side": [1, 1, 1], "session": "9-16"}, ValueError, "session: '9-16'"),
    ({"side": [1, 1, 1], "price_scale": 100, "row_size": 0.005}, ValueError, "row_size"),
    ({"side": [1, 1, 1], "price_scale": 30}, ValueError, "price_scale"),
    ({"side": [1, 1, 1], "imbalance_ratio": 0}, ValueError, "imbalance_ratio"),
    ({"side": [1, 1, 1], "stacked": 0}, ValueError, "stacked"),
])
def test_argument_errors(kwargs, error, message):
    with pytest.raises(error, match=message):
        volprofile.footprint(np.array([0, 1, 2]), [100, 101, 102], [1.0, 1.0, 1.0], **kwargs)


@pytest.mark.parametrize("price,message", [
    # The module's rule for every price: exact, with no tolerance that grows
    # with the price (10000.005 and 123456.789 were rounded to cents).
    (1.005, "price: 1.005 at position 1 has more decimals than price_scale 100 allows"),
    (10000.005, "price: 10000.005 at position 1 has more decimals than price_scale 100 allows"),
    (123456.789, "price: 123456.789 at position 1 has more decimals than price_scale 100 allows"),
    (np.int64(2**40), "price"),
])
def test_prices_beyond_the_scale_are_refused(price, message):
    with pytest.raises(ValueError, match=message):
        volprofile.footprint(np.array([0, 1]), np.array([1.0, price], dtype=type(price)), [1.0, 1.0],
                             [True, True], price_scale=100)
    with pytest.raises(ValueError, match="whole numbers of price units"):
        volprofile.footprint(np.array([0, 1]), [1.0, 1.5], [1.0, 1.0], [True, True])


@pytest.mark.parametrize("volume,error,message", [
    (["1", "2"], ValueError, "volume must be numbers"),
    ([True, False], TypeError, "volume: True at position 0 is a bool"),
    ([1.0, float("inf")], ValueError, "volume: inf at position 1 is not a finite number"),
])
def test_volumes_as_add_ticks_takes_them(volume, error, message):
    with pytest.raises(error, match=message):
        volprofile.footprint(np.array([0, 1]), [100, 101], volume, [True, False])


def test_epoch_numbers_are_read_by_magnitude_as_the_command_reads_them():
    """An exchange's millisecond times (transact_time) give the bars of their
    instants, not one bar in 1970: seconds, milliseconds, microseconds and
    nanoseconds by magnitude, integers or floats."""
    ns = np.array([1718098200, 1718098260, 1718098501], dtype=np.int64) * 10**9 + 500_000_000
    want_cells, want_bars = volprofile.footprint(ns.astype("datetime64[ns]"), [100, 101, 100], [1.0, 2.0, 3.0],
                                                 [True, False, True], bar="5min")
    assert str(want_bars["bar_start"].iloc[0]) == "2024-06-11 09:30:00+00:00"
    for t in (ns // 10**6, ns // 10**3, ns, ns / 1e9, (ns // 10**6).astype(np.uint64)):
        cells, bars = volprofile.footprint(t, [100, 101, 100], [1.0, 2.0, 3.0], [True, False, True], bar="5min")
        pd.testing.assert_frame_equal(bars, want_bars)
        pd.testing.assert_frame_equal(cells, want_cells)
    with pytest.raises(ValueError, match="time: 1e\\+20 at position 0 is out of range"):
        volprofile.footprint(np.array([1e20]), [100], [1.0], [True])
    with pytest.raises(ValueError, match="time: nan at position 1 is not a finite number"):
        volprofile.footprint(np.array([1.7e9, np.nan]), [100, 100], [1.0, 1.0], [True, True])


def test_a_bar_beyond_the_range_of_times_is_refused():
    with pytest.raises(ValueError, match="time at position 1: time out of range for --footprint 5min"):
        volprofile.footprint(np.array([0, 9223372036854775000]), [100, 100], [1.0, 1.0], [True, True])
