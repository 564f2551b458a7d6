"""volprofile.dask on a real cluster: two worker processes on the loopback
interface, a few million ticks generated on the workers over several
partitions. The merged profiles must have the bins and prices of one profile
built in this process from the same ticks, and whole-number volumes must be
exactly equal. Each test starts and stops its own cluster."""

import functools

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


def local(df, **kwargs):
    """The same profile built in this process in one go."""
    p = volprofile.Profile()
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
    for options in ({}, {"row_size": 25}, {"bucket": True}):
        with get_task_stream(client) as stream:
            merged = volprofile.dask.build_profile(frame(), side="side", price_scale=100, split_every=3, **options)
        # Both workers built and merged: 12 partitions, then 4, 2 and 1 merges.
        assert len({task["worker"] for task in stream.data}) == 2
        assert sum("merge_some" in task["key"] for task in stream.data) == 4 + 2 + 1
        expect_equal(merged, local(everything(), **options))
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
        (dict(), "need price_scale"),  # decimal prices
        (dict(price_scale=10), "more decimals than price_scale 10 allows"),
        (dict(price_scale=100, freq="D"), "need the time column"),
        (dict(price_scale=0), "price_scale must be"),
        (dict(price_scale=100, split_every=1), "split_every"),
    ]
    for kwargs, message in cases:
        with pytest.raises(ValueError, match=message):
            volprofile.dask.build_profile(df, **kwargs)
    with pytest.raises(ValueError, match="side 'hold' is neither buy nor sell"):
        volprofile.dask.build_profile(df.assign(side="hold"), side="side", price_scale=100)
    with pytest.raises(TypeError):
        volprofile.dask.build_profile(df.to_numpy())
