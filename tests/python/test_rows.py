"""Rows of equal width (row_size=, regroup), side= and __version__."""

import os
import pathlib
import re
from collections import defaultdict

import numpy as np
import pytest

import volprofile
from conftest import check_invariants
from volprofile import Profile

LO, HI = -2**31, 2**31 - 1


def expected_rows(prices, volumes, a, b, width):
    """The rows computed here, independently of the library: Python's // is a
    floor division, and a row's bounds are cut to the 32-bit range."""
    sums = defaultdict(lambda: [0.0, 0.0, 0.0])
    for p, v, x, y in zip(prices, volumes, a, b):
        start = int(p) // width * width
        row = sums[start]
        row[0] += float(v)
        row[1] += float(x)
        row[2] += float(y)
    out = []
    for start in sorted(sums):
        low, high = max(start, LO), min(start + width - 1, HI)
        out.append((low, high, low, *sums[start]))
    return out


def rows_of(p):
    return [(r[0], r[1], r[2], r[3], r[4], r[5]) for r in p.bins().tolist()]


def random_ticks(rng, n, lo, hi):
    prices = rng.integers(lo, hi, n).astype(np.int64)
    # Whole-number volumes: every order of summing gives the same sums.
    volumes = rng.integers(1, 50, n).astype(np.float64)
    return prices, volumes, rng.integers(0, 9, n) * 1.0, rng.integers(0, 9, n) * 1.0


ROW_CASES = [
    ("negative and positive prices", -500, 500, 10),
    ("a row of one tick", -50, 50, 1),
    ("wide rows", -100_000, 100_000, 7_919),
    ("the 32-bit ends", LO, LO + 40, 10),
    ("the top of the range", HI - 40, HI + 1, 25),
    ("rows wider than the range", -3, 4, 2**40),
]


@pytest.mark.parametrize("case", ROW_CASES, ids=[c[0] for c in ROW_CASES])
def test_row_size_gives_independently_computed_rows(case):
    _, lo, hi, width = case
    rng = np.random.default_rng(width % 1000)
    prices, volumes, a, b = random_ticks(rng, 2000, lo, hi)
    want = expected_rows(prices, volumes, a, b, width)

    bulk = Profile()
    assert bulk.add_ticks(prices, volumes, a, b, row_size=width) == len(prices)
    check_invariants(bulk)
    assert rows_of(bulk) == want

    # add_tick (and replace_tick, which adds alike) with the same row_size
    # builds the same profile, both rankings.
    single = Profile()
    for i in range(0, len(prices), 7):
        add = single.add_tick if i % 2 else single.replace_tick
        assert add(int(prices[i]), volumes[i], a[i], b[i], row_size=width)
        check_invariants(single)
    sub = Profile()
    sub.add_ticks(prices[::7], volumes[::7], a[::7], b[::7], row_size=width)
    check_invariants(sub)
    assert single.bins("price").tolist() == sub.bins("price").tolist()
    assert single.bins("volume").tolist() == sub.bins("volume").tolist()

    # Regrouping the full-resolution profile gives the same rows.
    full = Profile()
    full.add_ticks(prices, volumes, a, b)
    check_invariants(full)
    assert rows_of(full.regroup(row_size=width)) == want


def rows_needed(lo, hi, width):
    return hi // width - lo // width + 1


@pytest.mark.parametrize("n_rows", [1, 2, 3, 7, 24, 1000])
def test_regroup_rows_gives_n_equal_rows_of_the_smallest_width(n_rows):
    rng = np.random.default_rng(n_rows)
    prices, volumes, a, b = random_ticks(rng, 3000, 1_003, 9_871)
    p = Profile()
    p.add_ticks(prices, volumes, a, b)
    check_invariants(p)
    before = p.bins().tolist()
    lo, hi = int(prices.min()), int(prices.max())

    out = p.regroup(rows=n_rows)
    check_invariants(out)
    assert p.bins().tolist() == before                 # this profile is not changed
    got = rows_of(out)
    widths = {high - low + 1 for _, high, low, *_ in got}
    assert len(widths) == 1
    width = widths.pop()
    assert rows_needed(lo, hi, width) <= n_rows
    assert width == 1 or rows_needed(lo, hi, width - 1) > n_rows
    assert got == expected_rows(prices, volumes, a, b, width)
    assert len(out) <= n_rows


def test_regroup_does_not_depend_on_the_order_of_the_ticks():
    rng = np.random.default_rng(5)
    prices = rng.integers(-300, 300, 5000)
    volumes = rng.integers(1, 1000, 5000) / 64.0     # exact binary fractions
    results = []
    for order in (np.arange(5000), rng.permutation(5000), np.arange(5000)[::-1]):
        p = Profile()
        p.add_ticks(prices[order], volumes[order])
        check_invariants(p)
        results.append(p.regroup(rows=9).bins().tolist())
    assert results[0] == results[1] == results[2]


def test_regroup_of_an_empty_profile_is_empty():
    assert len(Profile().regroup(rows=5)) == 0
    assert len(Profile().regroup(row_size=5)) == 0


REFUSED = [
    ("regroup without an argument", lambda p: p.regroup(), ValueError, "exactly one"),
    ("regroup with both", lambda p: p.regroup(rows=2, row_size=3), ValueError, "exactly one"),
    ("zero rows", lambda p: p.regroup(rows=0), ValueError, "rows must be"),
    ("negative width", lambda p: p.regroup(row_size=-4), ValueError, "row_size must be"),
    ("huge width", lambda p: p.regroup(row_size=2**70), ValueError, "row_size must be"),
    ("one row over -1 and 0", lambda p: p.regroup(rows=1), ValueError, "-1 and 0"),
    ("bool rows", lambda p: p.regroup(rows=True), TypeError, ""),
    ("float width", lambda p: p.regroup(row_size=2.0), TypeError, ""),
    ("row_size 0 in add_ticks", lambda p: p.add_ticks([1], [1.0], row_size=0), ValueError,
     "row_size must be"),
    ("row_size with bucket", lambda p: p.add_ticks([1], [1.0], row_size=5, bucket=True),
     ValueError, "cannot be combined"),
    ("row_size -1 in add_tick", lambda p: p.add_tick(1, 1.0, row_size=-1), ValueError,
     "row_size must be"),
    ("bool row_size in add_tick", lambda p: p.add_tick(1, 1.0, row_size=True), TypeError, ""),
    ("side with a", lambda p: p.add_ticks([1], [1.0], [1.0], side=[True]), ValueError,
     "either side or a and b"),
    ("side of 0", lambda p: p.add_ticks([1, 2], [1.0, 1.0], side=np.array([1, 0], np.int8)),
     ValueError, "side: 0 at position 1 is neither 1 (buy) nor -1 (sell)"),
    ("side of 2", lambda p: p.add_ticks([1], [1.0], side=[2]), ValueError, "side: 2 at position 0"),
    ("float side", lambda p: p.add_ticks([1], [1.0], side=[1.0]), ValueError, "dtype float64"),
    ("side of another length", lambda p: p.add_ticks([1, 2], [1.0, 1.0], side=[True]),
     ValueError, "same length"),
    # The message names the columns given, not the a and b made of zeros.
    ("volumes of another length", lambda p: p.add_ticks([1, 2], [1.0]), ValueError,
     "prices and volumes must have the same length, got 2 and 1"),
    ("a of another length", lambda p: p.add_ticks([1, 2], [1.0, 1.0], [1.0]), ValueError,
     "prices, volumes and a must have the same length, got 2, 2 and 1"),
    ("b of another length", lambda p: p.add_ticks([1, 2], [1.0, 1.0], b=[1.0]), ValueError,
     "prices, volumes and b must have the same length, got 2, 2 and 1"),
    ("a and b, b of another length", lambda p: p.add_ticks([1, 2], [1.0, 1.0], [1.0, 2.0], [1.0]),
     ValueError, "prices, volumes, a and b must have the same length, got 2, 2, 2 and 1"),
    ("masked side", lambda p: p.add_ticks([1], [1.0], side=np.ma.masked_array([True])), TypeError,
     "masked array"),
]


@pytest.mark.parametrize("case", REFUSED, ids=[c[0] for c in REFUSED])
def test_bad_arguments_change_nothing(case):
    _, call, error, message = case
    p = Profile()
    assert p.add_tick(-1, 1.0) and p.add_tick(0, 2.0)
    check_invariants(p)
    before = p.bins().tolist()
    with pytest.raises(error, match=re.escape(message)):
        call(p)
    check_invariants(p)
    assert p.bins().tolist() == before


def test_regroup_refuses_a_row_whose_volumes_sum_to_nan():
    # +inf and -inf bins (from sums that overflow) in one row of width 10.
    p = Profile()
    for price, v in ((1, 1e308), (1, 1e308), (2, -1e308), (2, -1e308), (30, 1.0)):
        assert p.add_tick(price, v)
        check_invariants(p)
    with pytest.raises(ValueError, match="row starting at 0 sum to NaN"):
        p.regroup(row_size=10)
    assert len(p.regroup(row_size=1)) == 3


def test_regroup_says_when_the_prices_of_the_profile_fall():
    """Ranges given with their price outside them place later bins where
    prices fall, so that the row [0, 9] comes twice, +inf then -inf: regroup
    says the prices fall (a ValueError), not that memory ran out."""
    p = Profile()
    assert p.add_range(2, 31, 17, -1e308)
    assert p.add_range(25, 18, 2, -1e308)  # into the range [17, 31]: -inf
    assert p.add_range(11, 1, 13, 1.0)
    assert p.add_tick(6, 1e308, bucket=True) and p.add_tick(2, 1e308)
    check_invariants(p, prices_ascend=False)
    assert [tuple(b)[::3] for b in p.bins().tolist()] == [
        (2, 1e308), (6, 1e308), (11, 1.0), (2, -float("inf"))]
    for kwargs in ({"row_size": 10}, {"row_size": 1000}, {"rows": 2}, {"rows": 1}):
        with pytest.raises(ValueError, match=re.escape(
                "the reference prices fall along the price index (11 at position 2, then 2)")):
            p.regroup(**kwargs)
    check_invariants(p, prices_ascend=False)


@pytest.mark.parametrize("side_of", [
    lambda buy: buy,                                    # bool, True = buy
    lambda buy: np.where(buy, 1, -1).astype(np.int8),   # int8, 1 buy, -1 sell
    lambda buy: np.where(buy, 1, -1).astype(np.int64),  # any integer dtype
    lambda buy: [bool(x) for x in buy],                 # a list of bools
])
def test_side_fills_the_two_quantities(side_of):
    rng = np.random.default_rng(3)
    prices = rng.integers(100, 140, 1000).astype(np.int32)
    volumes = rng.random(1000) * 10
    buy = rng.random(1000) < 0.4
    want = Profile()
    want.add_ticks(prices, volumes, np.where(buy, volumes, 0.0), np.where(buy, 0.0, volumes))
    for kwargs in ({}, {"bucket": True}, {"row_size": 4}):
        got, ref = Profile(), Profile()
        assert got.add_ticks(prices, volumes, side=side_of(buy), **kwargs) == 1000
        check_invariants(got)
        ref.add_ticks(prices, volumes, np.where(buy, volumes, 0.0), np.where(buy, 0.0, volumes),
                      **kwargs)
        assert got.bins("volume").tolist() == ref.bins("volume").tolist()
    t = got.totals()
    assert t.a + t.b == pytest.approx(t.volume)


def test_version_is_the_project_version():
    source = pathlib.Path(os.environ.get("VOLPROFILE_SOURCE_DIR",
                                         pathlib.Path(__file__).parents[2]))
    cmake = (source / "CMakeLists.txt").read_text()
    version = re.search(r"project\(\s*volprofile\s+VERSION\s+(\d+\.\d+\.\d+)", cmake).group(1)
    assert volprofile.__version__ == version
