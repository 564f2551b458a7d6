"""volprofile.tpo: the same rows and profile records as `volprofile --tpo`
on the same file (times in New York across the spring clock change, session
windows, rows, both fills, volumes of several decimals summed as the
command's default path sums them), the columns without volume, the
structured arrays without pandas, tz-aware pandas times, and the argument
errors."""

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

PRICES = {"price", "low", "high", "tpo_poc", "tpo_va_low", "tpo_va_high", "ib_low", "ib_high",
          "excess_high", "excess_low", "open"}


def write_trades(path, seed, n=8000):
    """Trades over three New York days around the spring clock change: epoch
    milliseconds (ties, a few lines out of order), prices of 2 decimals,
    volumes of up to 3 decimals."""
    rng = random.Random(seed)
    t = 1709935200000  # 2024-03-08T17:00:00-05:00
    p = 10000
    with open(path, "w") as f:
        f.write("time,price,size\n")
        for _ in range(n):
            t += rng.choice([0, rng.randrange(90000)])
            p += rng.choice([-4, -1, 0, 1, 4])
            when = t - rng.randrange(30000) if rng.random() < 0.03 else t
            size = rng.choice(["%d" % rng.randrange(1, 50), "%.3f" % (rng.random() * 5),
                               "%.1f" % (rng.random() * 20)])
            f.write("%d,%d.%02d,%s\n" % (when, p // 100, p % 100, size))


def read_trades(path):
    with open(path) as f:
        rows = list(csv.DictReader(f))
    time = np.array([int(r["time"]) * 1_000_000 for r in rows], dtype=np.int64)
    price = np.array([float(decimal.Decimal(r["price"])) for r in rows])
    volume = np.array([float(r["size"]) for r in rows])
    return time, price, volume


def command(args):
    r = subprocess.run([str(PROGRAM)] + args, capture_output=True, text=True, check=True)
    lines = r.stdout.splitlines()
    names = lines[0].split(",")
    return [dict(zip(names, line.split(","))) for line in lines[1:]]


def text_of(value, col, digits):
    """A value of the module's frames as the command's CSV writes it."""
    if value is pd.NA or (isinstance(value, float) and np.isnan(value)):
        return ""
    if col == "period":
        return value.isoformat()
    if col in PRICES:
        return "%.*f" % (digits, value)
    if isinstance(value, (bool, np.bool_)):
        return "true" if value else "false"
    if isinstance(value, str):
        return value
    return repr(float(value))


def same(frame, rows, digits):
    assert list(frame.columns) == list(rows[0].keys())
    assert len(frame) == len(rows)
    for col in frame.columns:
        got = [text_of(x, col, digits) for x in frame[col].tolist()]
        want = [r[col] for r in rows]
        if col not in PRICES and col not in ("period", "letters", "single_prints", "open_relation",
                                             "ext_up_by", "ext_down_by", "poor_high", "poor_low"):
            want = [repr(float(x)) if x else "" for x in want]
        assert got == want, col


@pytest.mark.skipif(not PROGRAM.exists(), reason="the command is not built")
@pytest.mark.parametrize("period,row,session,fill,rules", [
    ("30min", 0.05, None, "range", {}),
    ("15min", None, "09:30-16:00", "trades", {"va_step": "one", "va_tie": "down"}),
    ("1h", None, "18:00-17:00", "trades", {"va_gaps": "zero", "va_tie": "larger-next"}),
    ("1h", 0.03, "18:00-17:00", "range", {})])
def test_module_equals_the_command(tmp_path, period, row, session, fill, rules):
    path = tmp_path / "t.csv"
    write_trades(path, int(period[:-3] if period.endswith("min") else 60) * 7 + len(fill))
    time, price, volume = read_trades(path)
    rows, profiles = volprofile.tpo(time, price, volume=volume, period=period, tz="America/New_York",
                                    row_size=row, price_scale=100, session=session, fill=fill, ib=3,
                                    excess=3, value_area=0.6, **rules)
    args = ["--price-scale", "100", "--tz", "America/New_York", "--tpo", period, "--tpo-fill", fill,
            "--ib", "3", "--excess", "3", "--value-area", "0.6", "--time-unit", "ms"]
    for name, word in rules.items():
        args += ["--" + name.replace("_", "-"), word]
    args += ["--row-size", str(row)] if row else []
    args += ["--session", session] if session else []
    same(rows, command(args + ["--format", "csv", str(path)]), 2)
    same(profiles, command(args + ["--summary", "--format", "csv", str(path)]), 2)
    assert len(profiles) >= 2
    # Fractional volumes: the module sums them exactly, as the command's default path does.
    assert (rows["volume"] != rows["volume"].round()).any()
    if rules:
        # The rules change the value areas of these trades.
        _, default = volprofile.tpo(time, price, period=period, tz="America/New_York", row_size=row,
                                    price_scale=100, session=session, fill=fill, ib=3, excess=3, value_area=0.6)
        assert (default["tpo_va_low"] != profiles["tpo_va_low"]).any() or \
            (default["tpo_va_high"] != profiles["tpo_va_high"]).any()


def test_columns_without_volume_and_in_units():
    t = np.array([0, 60, 1800, 1860], dtype="datetime64[s]")
    rows, profiles = volprofile.tpo(t, [100, 103, 101, 102])
    assert list(rows.columns) == ["period", "price", "low", "high", "letters", "tpo"]
    assert "volume" not in profiles.columns
    assert rows["letters"].tolist() == ["A", "AB", "AB", "A"]
    assert rows["price"].tolist() == [100, 101, 102, 103]
    assert profiles["tpo_poc"].tolist() == [101] and profiles["ib_low"].tolist() == [100]
    assert profiles["excess_high"].isna().all() and profiles["open_relation"].tolist() == [""]


def test_tz_aware_pandas_times():
    # A tz-aware Series is converted through .dt (its own tz_convert is its index's).
    t = pd.Series(pd.to_datetime(["2024-06-11T09:30:00-04:00", "2024-06-11T10:05:00-04:00"], utc=True))
    rows, profiles = volprofile.tpo(t, [5, 6], tz="America/New_York", split="day")
    assert profiles["period"].tolist() == [pd.Timestamp("2024-06-11T00:00:00-04:00")]
    assert rows["letters"].tolist() == ["T", "U"]
    cells, bars = volprofile.footprint(t, [5, 6], [1.0, 1.0], [True, False], bar="1h")
    assert len(bars) == 2


def test_structured_arrays_without_pandas():
    script = r"""
import sys
sys.modules["pandas"] = None
import numpy as np, volprofile
t = np.array([0, 60, 1800], dtype="datetime64[s]")
rows, profiles = volprofile.tpo(t, [100, 102, 104], volume=[1.0, 2.0, 3.0], ib=1)
print(rows.dtype.names)
print(profiles.dtype.names)
print(rows["letters"].tolist(), rows["volume"].tolist(), profiles["ext_up"].tolist(),
      profiles["ext_up_by"].tolist(), profiles["excess_low"].tolist(), profiles["period"].dtype)
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True,
                         env=dict(os.environ)).stdout.splitlines()
    assert out[0] == str(("period", "price", "low", "high", "letters", "tpo", "volume"))
    assert out[1].startswith("('period', 'tpo_poc', 'tpo_va_low'")
    # A (the initial balance) marks 100 to 102, B 104 alone: 103 is a gap, 104 is
    # 2 rows above the initial balance, and the run 100..102 is excess at the bottom.
    assert out[2] == "['A', 'A', 'A', 'B'] [1.0, 0.0, 2.0, 3.0] [2] ['B'] [102.0] datetime64[ns]"


@pytest.mark.parametrize("kwargs,message", [
    ({"period": "5m"}, "period: '5m' is not"),
    ({"split": "month"}, "split: 'month' is not"),
    ({"split": None}, "split: a letter profile is one period's"),
    ({"tz": "Mars/Base"}, "tz:"),
    ({"session": "9-16"}, "session: '9-16'"),
    ({"fill": "all"}, "fill: 'all' is neither"),
    ({"va_tie": "larger_next"}, "va_tie: 'larger_next' is not 'up' or 'down' or 'larger-next'"),
    ({"ib": 0}, "ib: 0 is not a whole number from 1"),
    ({"excess": 1.5}, "excess: 1.5 is not"),
    ({"value_area": 0}, "value_area: 0 is not a fraction"),
    ({"price_scale": 100, "row_size": 0.005}, "row_size"),
    ({"volume": [1.0, float("nan"), 1.0]}, "volume at position 1"),
])
def test_argument_errors(kwargs, message):
    with pytest.raises(ValueError, match=message):
        volprofile.tpo(np.array([0, 1, 2]), [100, 101, 102], **kwargs)


def test_a_profile_beyond_the_range_of_times_is_refused():
    with pytest.raises(ValueError, match="time at position 1: time out of range for --split day"):
        volprofile.tpo(np.array([0, 9223372036854775000]), [100, 100])
