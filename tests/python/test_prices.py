"""Decimal prices: price_scale=K reads prices exactly in units of 1/K or refuses
them, in add_tick, add_ticks, add_range, Profile(price_scale=K) and regroup's
row_size, by one rule (prices.cpp) that volprofile.dask uses too."""

import copy
import decimal
import fractions
import pickle
import re

import numpy as np
import pytest

import volprofile
from conftest import check_invariants
from volprofile import Profile, _core


def read(values, k):
    """The prices as add_ticks reads them at price_scale k, without a profile."""
    return _core._price_column(values, k, "prices", None)


def test_every_cent_price_reads_as_the_decimal_written():
    # 0.01 to 99,999.99: n / 100 is the double nearest the decimal, as float()
    # of its text is; truncating (price * 100).astype(int) gets 587,200 wrong.
    n = np.arange(1, 10_000_000, dtype=np.int64)
    assert np.array_equal(read(n / 100, 100), n)
    assert np.array_equal(read(-n / 100, 100), -n)
    texts = ["0.29", "1.13", "99999.99", "10000.01", "-0.07", "0.1", "0"]
    assert read(np.array([float(t) for t in texts]), 100).tolist() == [29, 113, 9999999, 1000001, -7, 10, 0]
    # Every scale, over the whole 32-bit range of its units.
    rng = np.random.default_rng(8)
    for digits in range(10):
        k = 10**digits
        units = np.concatenate([rng.integers(-2**31, 2**31, 100_000), [-2**31, 2**31 - 1, 0, 1, -1]])
        assert np.array_equal(read(units / k, k), units), k


def test_float32_prices_are_read_by_their_own_rounding():
    # A float32 is the nearest float32 of the decimal written; where float32
    # cannot tell the multiples of 1/K apart, the price is refused, not guessed.
    f = np.array([0.29, 1.13, 99999.99, -42.5, 0.0], np.float32)
    assert read(f, 100).tolist() == [29, 113, 9999999, -4250, 0]
    with pytest.raises(ValueError, match=re.escape(
            "prices: 1000000.0 at position 0 stands for several prices at price_scale 100: "
            "float32 is too coarse at this size; give float64 prices")):
        read(np.array([1000000.01], np.float32), 100)


REFUSED = [
    # (prices, price_scale, message): the first bad price is named by position and value.
    (np.array([1.0, 10000.005]), 100, "prices: 10000.005 at position 1 has more decimals than price_scale 100 allows"),
    (np.array([123456.789]), 100, "prices: 123456.789 at position 0 has more decimals than price_scale 100 allows"),
    (np.array([0.001]), 100, "prices: 0.001 at position 0 has more decimals than price_scale 100 allows"),
    (np.array([1.5]), 1, "prices: 1.5 at position 0 has more decimals than price_scale 1 allows"),
    (np.array([0.1234567891]), 10**9, "prices: 0.1234567891 at position 0 has more decimals than price_scale 1000000000 allows"),
    (np.array([1.0, np.nan]), 100, "prices: nan at position 1 is not a finite number"),
    (np.array([-np.inf]), 100, "prices: -inf at position 0 is not a finite number"),
    (np.array([21474836.48]), 100, "prices: 21474836.48 at position 0 is outside the 32-bit range at price_scale 100"),
    (np.array([184467440737095517], np.int64), 100,
     "prices: 184467440737095517 at position 0 is outside the 32-bit range at price_scale 100"),
    (np.array([0, 2**63], np.uint64), 100, "prices: 9223372036854775808 at position 1 is outside the 32-bit range"),
    (np.array([21474837], np.int32), 100, "prices: 21474837 at position 0 is outside the 32-bit range"),
    (np.array([-21474837], np.int64), 100, "prices: -21474837 at position 0 is outside the 32-bit range"),
    (np.array([1, 10**50], dtype=object), 100, "prices: 1" + "0" * 39 + "... at position 1 is outside"),
    (np.array([decimal.Decimal("0.295")], dtype=object), 100,
     "prices: Decimal('0.295') at position 0 has more decimals than price_scale 100 allows"),
    (np.array([fractions.Fraction(1, 3)], dtype=object), 100, "Fraction(1, 3) at position 0 has more decimals"),
    (np.array([decimal.Decimal("NaN")], dtype=object), 100, "Decimal('NaN') at position 0 is not a finite number"),
    (np.array(["1.5"], dtype=object), 100, "prices must be numbers, got '1.5' at position 0"),
    (np.array(["1.5"]), 100, "prices must be numbers, got dtype <U3"),
    (np.array([1.5], np.float16), 100, "prices of dtype float16 are not read with price_scale"),
]


@pytest.mark.parametrize("prices, k, message", REFUSED, ids=[c[2][:50] for c in REFUSED])
def test_bad_prices_are_refused_before_anything_is_added(prices, k, message):
    p = Profile()
    assert p.add_tick(7, 1.0)
    with pytest.raises(ValueError) as e:
        p.add_ticks(prices, np.ones(len(prices)), price_scale=k)
    assert message in str(e.value)
    check_invariants(p)
    assert p.bins().tolist() == [(7, 7, 7, 1.0, 0.0, 0.0)]


def test_the_edges_of_the_range_and_mixed_objects_are_taken():
    p = Profile()
    prices = np.array([21474836.47, -21474836.48, 101.25], np.float64)
    assert p.add_ticks(prices, [1.0, 2.0, 3.0], price_scale=100) == 3
    check_invariants(p)
    assert p.bins()["price"].tolist() == [-2**31, 10125, 2**31 - 1]
    mixed = np.array([3, 0.29, decimal.Decimal("1.10"), fractions.Fraction(5, 4), np.float32(2.5)], dtype=object)
    assert read(mixed, 100).tolist() == [300, 29, 110, 125, 250]
    assert read(np.array([21474836, -21474836], np.int64), 100).tolist() == [2147483600, -2147483600]
    assert read(np.array([2, 3], np.uint8), 10).tolist() == [20, 30]


def test_single_prices_and_ranges():
    p = Profile()
    assert p.add_tick(0.29, 1.0, price_scale=100)
    assert p.replace_tick(decimal.Decimal("0.29"), 2.0, price_scale=100)
    assert p.add_range(1.25, 1.5, 1, 4.0, price_scale=100)
    assert p.replace_range(1.25, 1.5, 1, 1.0, price_scale=100)
    assert p.add_tick(101.25, 1.0, row_size=0.5, price_scale=100)
    check_invariants(p)
    assert p.bins().tolist() == [(29, 29, 29, 3.0, 0.0, 0.0), (125, 150, 100, 5.0, 0.0, 0.0),
                                 (10100, 10149, 10100, 1.0, 0.0, 0.0)]
    cases = [
        (lambda: p.add_tick(0.295, 1.0, price_scale=100), ValueError,
         "price 0.295 has more decimals than price_scale 100 allows"),
        (lambda: p.add_range(1.25, 1.505, 1, 1.0, price_scale=100), ValueError,
         "high 1.505 has more decimals than price_scale 100 allows"),
        (lambda: p.add_range(1.25, 1.5, float("nan"), 1.0, price_scale=100), ValueError,
         "low nan is not a finite number"),
        (lambda: p.add_tick(2e7, 1.0, price_scale=1000), ValueError,
         "price 20000000.0 is outside the 32-bit range at price_scale 1000"),
        (lambda: p.add_tick(1, 1.0, row_size=0.125, price_scale=100), ValueError,
         "row_size 0.125 has more decimals than price_scale 100 allows"),
        (lambda: p.add_tick(1, 1.0, row_size=0.001, price_scale=10), ValueError, "row_size 0.001 has more decimals"),
        (lambda: p.add_tick(1, 1.0, row_size=-0.5, price_scale=10), ValueError, "row_size must come to 1 to"),
        (lambda: p.add_tick(True, 1.0, price_scale=100), TypeError, "price must be a number, not bool"),
        (lambda: p.add_tick("1.5", 1.0, price_scale=100), TypeError, "price must be a number, not str"),
        # Without a scale a float price is refused, with the way to read it.
        (lambda: p.add_tick(1.5, 1.0), TypeError, "price must be an integer, not 1.5: give price_scale=K"),
        (lambda: p.add_range(1, 2.0, 1, 1.0), TypeError, "high must be an integer, not 2.0: give price_scale=K"),
        (lambda: p.add_ticks(np.array([1.5]), [1.0]), ValueError,
         "prices must be integers, got floating-point values (dtype float64): give price_scale=K to read "
         "decimal prices exactly in units of 1/K (price_scale=100 for cents)"),
        (lambda: p.add_ticks(np.array([1, 2.5], dtype=object), [1.0, 1.0]), ValueError,
         "prices must be integers, got 2.5 at position 1: give price_scale=K"),
    ]
    before = p.bins().tolist()
    for call, error, message in cases:
        with pytest.raises(error) as e:
            call()
        assert message in str(e.value), (message, str(e.value))
        check_invariants(p)
        assert p.bins().tolist() == before


def test_price_scale_must_be_a_power_of_ten():
    for bad in (0, -10, 7, 20, 10**10, 100.0, True, "100"):
        with pytest.raises(ValueError, match="price_scale must be a power of ten from 1 to 1000000000"):
            Profile(price_scale=bad)
        with pytest.raises(ValueError, match="price_scale must be a power of ten"):
            Profile().add_tick(1, 1.0, price_scale=bad)
        with pytest.raises(ValueError, match="price_scale must be a power of ten"):
            Profile().to_bytes(price_scale=bad)
    assert [Profile(price_scale=10**d).price_scale for d in range(10)] == [10**d for d in range(10)]
    assert Profile().price_scale is None and Profile(price_scale=None).price_scale is None


def test_a_profile_with_a_price_scale_reads_every_price_argument_at_it():
    p = Profile(price_scale=100)
    assert repr(p) == "Profile(bins=0, max_volume=0.0, price_scale=100)"
    assert p.add_tick(101.25, 2.0) and p.add_tick(101, 1.0) and p.add_range(101.5, 101.75, 101.5, 3.0)
    assert p.add_ticks(np.array([101.25, 101.26]), [1.0, 1.0], price_scale=100) == 2
    check_invariants(p)
    assert p.bins()[["price", "high", "low", "volume"]].tolist() == [
        (10100, 10100, 10100, 1.0), (10125, 10125, 10125, 3.0), (10126, 10126, 10126, 1.0),
        (10150, 10175, 10150, 3.0)]
    assert volprofile.stored_info(p.to_bytes()) == (100, False)
    assert volprofile.stored_info(p.to_bytes(price_scale=100, bucket=True)) == (100, True)
    # Its scale goes with every copy; regroup's row_size is read at it.
    for dup in (p.copy(), copy.copy(p), copy.deepcopy(p), pickle.loads(pickle.dumps(p)), p.regroup(rows=2)):
        assert dup.price_scale == 100
    assert p.regroup(row_size=0.25).bins()[["price", "high", "low"]].tolist() == [
        (10100, 10124, 10100), (10125, 10149, 10125), (10150, 10174, 10150)]
    assert p.regroup(row_size=1).bins()["high"].tolist() == [10199]  # one whole price unit is 1.00
    # Stored bytes give a profile without a scale; stored_info has the one recorded.
    assert Profile.from_bytes(p.to_bytes()).price_scale is None
    before = p.bins().tolist()
    for call, message in [
            (lambda: p.add_tick(1, 1.0, price_scale=10), "price_scale=10 differs from this profile's price_scale 100"),
            (lambda: p.to_bytes(price_scale=1), "price_scale=1 differs"),
            (lambda: p.append(Profile(price_scale=10)), "cannot append a profile of price_scale 10 to one of price_scale 100"),
            (lambda: p.add_tick(101.255, 1.0), "price 101.255 has more decimals than price_scale 100 allows"),
            (lambda: p.regroup(row_size=0.125), "row_size 0.125 has more decimals")]:
        with pytest.raises(ValueError, match=re.escape(message)):
            call()
        check_invariants(p)
        assert p.bins().tolist() == before
    assert p.append(Profile()) and Profile().append(p)  # a profile without a scale merges with any


def test_row_size_and_rows_say_what_they_take():
    p = Profile()
    assert p.add_ticks([1, 5, 9], [1.0, 1.0, 1.0]) == 3
    check_invariants(p)
    cases = [
        (lambda: p.regroup(row_size=0.25), TypeError,
         "row_size must be a whole number of price units, not 0.25: give price_scale=K to give it as a "
         "decimal (row_size=0.25 with price_scale=100 is 25 units)"),
        (lambda: p.add_ticks([1], [1.0], row_size=2.5), TypeError, "row_size must be a whole number of price units"),
        (lambda: p.regroup(row_size="4"), TypeError, "row_size must be a whole number from 1 to 2**63 - 1, not str"),
        (lambda: p.regroup(rows=2.5), TypeError, "rows must be a whole number from 1 to 2**63 - 1, not 2.5"),
        (lambda: p.regroup(rows=0), ValueError, "rows must be a whole number from 1 to 2**63 - 1, got 0"),
    ]
    for call, error, message in cases:
        with pytest.raises(error, match=re.escape(message)):
            call()
    assert p.regroup(row_size=0.04, price_scale=100).bins()["price"].tolist() == [0, 4, 8]
    assert p.regroup(row_size=4).bins()["price"].tolist() == [0, 4, 8]
    check_invariants(p)


def test_an_empty_side_column_goes_with_empty_prices():
    p = Profile()
    for side in ([], np.array([], np.float64), np.array([], bool)):
        assert p.add_ticks([], [], side=side) == 0
    assert p.add_ticks(np.array([], np.float64), [], price_scale=100) == 0
    check_invariants(p)
    assert len(p) == 0
