"""volprofile.dask on a real cluster: two worker processes on the loopback
interface, a few million ticks generated on the workers over several
partitions. The merged profiles must have the bins and prices of one profile
built in this process from the same ticks, and whole-number volumes must be
exactly equal. Each test starts and stops its own cluster."""

import functools
import re

import numpy as np
import pandas as pd
import pytest

import dask.dataframe as dd
from distributed import Client, LocalCluster, get_task_stream

import volprofile
import volprofile.dask
from conftest import check_invariants

PARTS = 12
ROWS = 250_000  # per partition: 3 million ticks
SYMBOLS = np.array(["AAA", "BBB", "CCC"])
START = pd.Timestamp("2024-03-07T00:00:00Z").value  # New York changes its clocks on the 10th


def ticks(part, fractional=False):
    """One partition of trades, the same wherever it is made: a random walk of
    cent prices per symbol, whole (or tenth) lots, buy/sell words, and times
    over six days in time order across the partitions."""
    rng = np.random.default_rng(1000 + part)
    symbol = rng.integers(0, 3, ROWS)
    price = 10000 + 5000 * symbol + np.cumsum(rng.integers(-3, 4, ROWS)) + 40 * (part % 5)
    size = rng.integers(1, 100, ROWS).astype(np.float64)
    if fractional:
        size = size / 10
    span = 6 * 86400 * 10**9 // PARTS
    time = START + part * span + np.sort(rng.integers(0, span, ROWS))
    return pd.DataFrame({
        "symbol": SYMBOLS[symbol],
        "price": price / 100,  # decimals, read back with price_scale=100
        "volume": size,
        "side": np.where(rng.random(ROWS) < 0.5, "buy", "SELL"),
        "time": pd.to_datetime(time, utc=True),
    })


def frame(fractional=False):
    return dd.from_map(ticks, range(PARTS), fractional=fractional, meta=ticks(0).iloc[:0])


@functools.lru_cache(maxsize=None)
def everything(fractional=False):
    """All partitions in one frame, with the buy flags worked out once."""
    df = pd.concat([ticks(i, fractional) for i in range(PARTS)], ignore_index=True)
    return df.assign(buy=df["side"] == "buy")


def local(df, row_size=None, **kwargs):
    """The same profile built in this process in one go (row_size in cents)."""
    p = volprofile.Profile()
    if row_size is not None:
        kwargs["row_size"] = row_size
    prices = np.rint(df["price"].to_numpy() * 100).astype(np.int64)
    buy = df["buy"] if "buy" in df else df["side"].str.lower() == "buy"
    p.add_ticks(prices, df["volume"].to_numpy(), side=buy.to_numpy(), **kwargs)
    return p


@pytest.fixture
def client():
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      scheduler_port=0, dashboard_address=None) as cluster, Client(cluster) as c:
        assert len(c.scheduler_info()["workers"]) == 2
        assert all(w.startswith("tcp://127.0.0.1:") for w in c.scheduler_info()["workers"])
        yield c


def expect_equal(merged, single, exact=True):
    check_invariants(merged)
    got, want = merged.bins("price"), single.bins("price")
    assert len(got) == len(want) > 0
    for field in ("price", "high", "low"):
        assert np.array_equal(got[field], want[field]), field
    for field in ("volume", "a", "b"):
        if exact:
            assert np.array_equal(got[field], want[field]), field
        else:
            np.testing.assert_allclose(got[field], want[field], rtol=1e-12)


def test_one_profile_equals_the_single_process_one(client):
    # row_size is read at price_scale, like the prices: 0.25 is 25 cents.
    for options, row_size in (({}, None), ({"row_size": 0.25}, 25), ({"bucket": True}, None)):
        with get_task_stream(client) as stream:
            merged = volprofile.dask.build_profile(frame(), side="side", price_scale=100, split_every=3, **options)
        # Both workers built and merged: 12 partitions, then 4, 2 and 1 merges.
        assert len({task["worker"] for task in stream.data}) == 2
        assert sum("merge_some" in task["key"] for task in stream.data) == 4 + 2 + 1
        assert merged.price_scale == 100
        expect_equal(merged, local(everything(), **dict(options, row_size=row_size)))
    # Fractional volumes: the same bins, sums equal up to the order of addition.
    merged = volprofile.dask.build_profile(frame(fractional=True), side="side", price_scale=100)
    expect_equal(merged, local(everything(fractional=True)), exact=False)


def test_one_profile_per_symbol_and_day(client):
    merged = volprofile.dask.build_profile(frame(), by=["symbol"], side="side", time="time", freq="D",
                                           tz="America/New_York", start="2024-03-08", end="2024-03-12T12:00",
                                           price_scale=100)
    df = everything()
    t = df["time"]
    df = df[(t >= pd.Timestamp("2024-03-08", tz="UTC")) & (t < pd.Timestamp("2024-03-12T12:00", tz="UTC"))]
    day = df["time"].dt.tz_convert("America/New_York").dt.tz_localize(None).dt.floor("D")
    want = {key: local(group) for key, group in df.groupby([df["symbol"], day])}
    assert sorted(merged) == sorted(want)
    assert ("AAA", pd.Timestamp("2024-03-10")) in merged  # the day of 23 hours
    assert {p.price_scale for p in merged.values()} == {100}
    # From the evening of the 7th (New York) to the morning of the 12th.
    assert len(want) == 3 * 6
    for key in want:
        expect_equal(merged[key], want[key])


def test_pandas_frames_and_bad_input():
    df = ticks(0).iloc[:5000]
    expect_equal(volprofile.dask.build_profile(df, side="side", price_scale=100), local(df))
    by = volprofile.dask.build_profile(df.assign(price=np.rint(df["price"] * 100).astype(np.int32)), by="symbol")
    assert sorted(by) == ["AAA", "BBB", "CCC"]
    assert isinstance(by["AAA"], volprofile.Profile)
    cases = [
        (dict(), "must be integers, got floating-point values (dtype float64): give price_scale=K"),
        (dict(price_scale=10), "more decimals than price_scale 10 allows"),
        (dict(price_scale=100, freq="D"), "need the time column"),
        (dict(price_scale=0), "price_scale must be a power of ten"),
        (dict(price_scale=100, split_every=1), "split_every"),
    ]
    for kwargs, message in cases:
        with pytest.raises(ValueError, match=re.escape(message)):
            volprofile.dask.build_profile(df, **kwargs)
    with pytest.raises(ValueError, match="side column 'side': 'hold' at index 0 is neither buy nor sell"):
        volprofile.dask.build_profile(df.assign(side="hold"), side="side", price_scale=100)
    with pytest.raises(TypeError):
        volprofile.dask.build_profile(df.to_numpy())


def test_prices_volumes_and_sides_are_read_as_add_ticks_reads_them():
    # Labels that are not positions, so that the messages show which is which.
    df = pd.DataFrame({"price": [10000.01, 123456.78, 0.29], "volume": [1.0, 2.0, 3.0],
                       "side": ["buy", "s", "SELL"]}, index=["r0", "r1", "r2"])
    p = volprofile.dask.build_profile(df, price_scale=100, side="side")
    check_invariants(p)
    assert p.price_scale == 100
    assert p.bins()[["price", "volume", "a", "b"]].tolist() == [
        (29, 3.0, 0.0, 3.0), (1000001, 1.0, 1.0, 0.0), (12345678, 2.0, 0.0, 2.0)]
    # Nullable integer columns read as integers; whole-number floats need price_scale=1.
    ints = volprofile.dask.build_profile(df.assign(price=pd.array([5, 7, 5], dtype="Int64")))
    assert ints.bins()["price"].tolist() == [5, 7] and ints.price_scale is None
    assert volprofile.dask.build_profile(df.assign(price=[5.0, 7.0, 5.0]), price_scale=1).bins()["price"].tolist() == [5, 7]
    cases = [
        (dict(price=[1.0, 10000.005, 2.0]), {}, ValueError,
         "price column 'price': 10000.005 at index 'r1' has more decimals than price_scale 100 allows"),
        (dict(price=[123456.789, 1.0, 2.0]), {}, ValueError, "123456.789 at index 'r0' has more decimals"),
        (dict(price=np.array([1, 184467440737095517, 2], np.int64)), {}, ValueError,
         "price column 'price': 184467440737095517 at index 'r1' is outside the 32-bit range at price_scale 100"),
        (dict(price=[1.0, 2.0, np.nan]), {}, ValueError,
         "price column 'price': a missing value (nan) at index 'r2': drop or fill the rows without one first"),
        (dict(price=pd.Series([1, None, 3], index=df.index)), {}, ValueError,  # an int column with a gap is float64
         "price column 'price': a missing value (nan) at index 'r1'"),
        (dict(price=pd.array([1, None, 3], dtype="Int64")), {}, ValueError,
         "price column 'price': a missing value (<NA>) at index 'r1'"),
        (dict(volume=[1.0, np.nan, 2.0]), {}, ValueError, "volume column 'volume': a missing value (nan) at index 'r1'"),
        (dict(volume=[True, False, True]), {}, TypeError, "volume column 'volume' must be numbers, not bools"),
        (dict(volume=np.array([1.0, True, 2.0], dtype=object)), {}, TypeError,
         "volume column 'volume': True at index 'r1' is a bool"),
        (dict(volume=["1", "2", "3"]), {}, ValueError, "volume column 'volume' must be numbers, got '1' at index 'r0'"),
        (dict(volume=pd.array([True, False, True], dtype="boolean")), {}, TypeError, "must be numbers, not bools"),
        (dict(volume=[1.0, np.inf, 2.0]), {}, ValueError, "volume column 'volume': inf at index 'r1' is not a finite number"),
        (dict(side=[1, -1, 2]), dict(side="side"), ValueError,
         "side column 'side': 2 at index 'r2' is neither buy nor sell"),
        (dict(side=["buy", None, "sell"]), dict(side="side"), ValueError, "side column 'side': a missing value (None)"),
        (dict(price=[0.29, 1.5, 2.0]), dict(row_size=0.125), ValueError, "row_size 0.125 has more decimals"),
        # A column named that the frame does not have, before anything is computed.
        ({}, dict(price="px"), KeyError, "price='px': the DataFrame has no column 'px' (its columns are 'price', "
         "'volume', 'side')"),
        ({}, dict(side="taker"), KeyError, "side='taker': the DataFrame has no column 'taker'"),
        ({}, dict(time="ts"), KeyError, "time='ts': the DataFrame has no column 'ts'"),
        ({}, dict(by=["volume", "symbol"]), KeyError, "by='symbol': the DataFrame has no column 'symbol'"),
    ]
    for columns, kwargs, error, message in cases:
        with pytest.raises(error, match=re.escape(message)):
            volprofile.dask.build_profile(df.assign(**columns), **dict(dict(price_scale=100), **kwargs))


def test_epoch_times_take_their_unit_from_their_magnitude():
    # The case: milliseconds were read as nanoseconds, all in 1970-01-01.
    seconds = np.array([1709910000, 1709910000 + 86400])  # 2024-03-08T15:00Z and a day later
    days = [pd.Timestamp("2024-03-08"), pd.Timestamp("2024-03-09")]
    for unit, per in (("s", 1), ("ms", 10**3), ("us", 10**6), ("ns", 10**9)):
        for times in (seconds * per, seconds * per + per / 2, pd.array(list(seconds * per), dtype="Int64")):
            df = pd.DataFrame({"price": [1, 2], "volume": [1.0, 1.0], "t": times})
            for forced in (None, unit):
                got = volprofile.dask.build_profile(df, time="t", freq="D", time_unit=forced)
                assert sorted(got) == days, (unit, forced, times)
    df = pd.DataFrame({"price": [1, 2, 3], "volume": [1.0, 1.0, 1.0], "t": seconds[[0, 0, 1]] * 1000})
    kept = volprofile.dask.build_profile(df, time="t", start=seconds[1], end=seconds[1] * 1000 + 1)
    assert kept.bins()["price"].tolist() == [3]  # epoch start and end read by the same rule
    # Milliseconds of 1970 read as seconds land in 1972: refused, with the way out.
    early = pd.DataFrame({"price": [1, 2], "volume": [1.0, 1.0], "t": [86_400_000, 90_000_000]})
    with pytest.raises(ValueError, match=re.escape(
            "time column 't': every time read by magnitude (as epoch s, ms, us or ns) lies before 1980 "
            "or from 2100 on (1972-09-27 00:00:00+00:00 to 1972-11-07 16:00:00+00:00): give time_unit=")):
        volprofile.dask.build_profile(early, time="t", freq="D")
    assert sorted(volprofile.dask.build_profile(early, time="t", freq="D", time_unit="ms")) == [pd.Timestamp("1970-01-02")]
    cases = [
        (early, dict(time="t", time_unit="h"), "time_unit must be 's', 'ms', 'us' or 'ns', got 'h'"),
        (early, dict(time_unit="s"), "need the time column"),
        (early.assign(t=pd.to_datetime(early["t"], unit="ms")), dict(time="t", time_unit="ms"),
         "time column 't' holds datetime64[ns], not epoch numbers"),
        (early.assign(t=[1e30, 1.0]), dict(time="t"), "time column 't': 1e+30 at index 0 is out of range"),
    ]
    for frame_, kwargs, message in cases:
        with pytest.raises(ValueError, match=re.escape(message)):
            volprofile.dask.build_profile(frame_, **kwargs)
