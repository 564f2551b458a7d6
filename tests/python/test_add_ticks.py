"""Bulk ingestion: conversions, validation, refusal of bools and non-finite values, a million
ticks, the GIL."""

import math
import threading
import tracemalloc

import numpy as np
import pytest

from conftest import check_invariants
from volprofile import Profile


def one_by_one(prices, volumes, a=None, b=None, bucket=False):
    p = Profile()
    n = len(prices)
    a = [0.0] * n if a is None else a
    b = [0.0] * n if b is None else b
    for i in range(n):
        p.add_tick(int(prices[i]), float(volumes[i]), float(a[i]), float(b[i]), bucket=bucket)
        check_invariants(p)
    return p


@pytest.mark.parametrize("bucket", [False, True])
def test_add_ticks_equals_add_tick_one_by_one(bucket, invariants):
    rng = np.random.default_rng(11)
    prices = rng.integers(9990, 10030, 500).astype(np.int32)
    volumes = rng.integers(-3, 20, 500) / 4.0
    a, b = rng.random(500), rng.random(500)
    p = Profile()
    assert p.add_ticks(prices, volumes, a, b, bucket=bucket) == 500
    invariants(p)
    assert p.bins("volume").tolist() == one_by_one(prices, volumes, a, b, bucket).bins("volume").tolist()


def test_input_types_are_converted(invariants):
    expected = one_by_one([3, 1, 3, 2], [1.0, 2.0, 0.5, 4.0]).bins().tolist()
    prices = [3, 1, 3, 2]
    volumes = [1.0, 2.0, 0.5, 4.0]
    inputs = [
        (prices, volumes),                                     # lists
        (tuple(prices), tuple(volumes)),                       # tuples
        (np.array(prices, np.int64), np.array(volumes, np.float32)),
        (np.array(prices, np.uint8), np.array([2, 4, 1, 8]) / 2),
        (np.array(prices, np.int16), np.array([1, 2, 0.5, 4], dtype=object)),
        (np.array(prices, ">i4"), np.array(volumes, ">f8")),   # foreign byte order
        (np.array(prices + [0] * 4, np.int32)[:4], np.array(volumes * 2)[:4]),
        (np.array([3, 9, 1, 9, 3, 9, 2], np.int32)[::2], np.repeat(volumes, 3)[::3]),  # strided
        (np.array(prices, dtype=object), volumes),             # Python ints
    ]
    for prices_in, volumes_in in inputs:
        p = Profile()
        assert p.add_ticks(prices_in, volumes_in) == 4, (prices_in, volumes_in)
        invariants(p)
        assert p.bins().tolist() == expected, (prices_in, volumes_in)
    big = Profile()
    assert big.add_ticks([2**31 - 1, -2**31], np.ones(2)) == 2
    invariants(big)
    assert big.bins()["price"].tolist() == [-2**31, 2**31 - 1]


def test_unaligned_columns():
    raw = np.zeros(17, np.uint8)
    prices = raw[1:17].view(np.int32)          # misaligned int32 view
    prices[:] = [5, 6, 5, 7]
    volumes = np.frombuffer(bytes(1) + np.array([1.0, 2.0, 3.0, 4.0]).tobytes(), np.float64,
                            offset=1)
    p = Profile()
    assert p.add_ticks(prices, volumes) == 4
    check_invariants(p)
    assert p.bins()["volume"].tolist() == [4.0, 2.0, 4.0]


def test_empty_input():
    p = Profile()
    assert p.add_ticks([], []) == 0
    assert p.add_ticks(np.array([], np.int64), np.array([], np.float32)) == 0
    check_invariants(p)
    assert len(p) == 0


BAD_INPUTS = [
    ("lengths", [1, 2, 3], [1.0, 2.0], None, None),
    ("a length", [1, 2], [1.0, 2.0], [0.0], None),
    ("b length", [1, 2], [1.0, 2.0], None, [0.0, 1.0, 2.0]),
    ("float prices", [1.0, 2.0], [1.0, 1.0], None, None),
    ("float array prices", np.array([1.5, 2.0]), [1.0, 1.0], None, None),
    ("a float among ints", np.array([1, 2.5], dtype=object), [1.0, 1.0], None, None),
    ("too high", [1, 2**31], [1.0, 1.0], None, None),
    ("too low", np.array([-2**31 - 1, 0], np.int64), [1.0, 1.0], None, None),
    ("uint64 too high", np.array([0, 2**63], np.uint64), [1.0, 1.0], None, None),
    ("huge Python int", [1, 2**80], [1.0, 1.0], None, None),
    ("string prices", ["1", "2"], [1.0, 1.0], None, None),
    ("None price", [1, None], [1.0, 1.0], None, None),
    ("string volumes", [1, 2], ["x", "y"], None, None),
    ("None volume", [1, 2], [1.0, None], None, None),
    ("object volume", [1, 2], np.array([1.0, object()], dtype=object), None, None),
    ("complex volumes", [1, 2], np.array([1j, 2j]), None, None),
    ("string a", [1, 2], [1.0, 1.0], ["a", "b"], None),
    ("two-dimensional", [[1, 2]], [[1.0, 2.0]], None, None),
    ("scalar", 5, 1.0, None, None),
    ("ragged", [1, [2, 3]], [1.0, 1.0], None, None),
]


# Bools are refused wherever a number is expected, though NumPy would turn
# them into 0 and 1; masked arrays are refused whatever their mask, since
# numpy.asarray would drop it.
TYPE_ERRORS = [
    ("bool prices", np.array([True, False]), [1.0, 1.0], None, None, "dtype bool"),
    ("bool in a volume list", [2, 3], [True, 2.5], None, None, "True at position 0"),
    ("NumPy bool in a tuple", (2, 3), (1.0, np.bool_(False)), None, None, "False at position 1"),
    ("bool in an object array", [2, 3], np.array([1.0, True], dtype=object), None, None,
     "True at position 1"),
    ("bool among object prices", np.array([1, True], dtype=object), [1.0, 1.0], None, None,
     "True at position 1"),
    ("bool in a price list", [1, False], [1.0, 1.0], None, None, "False at position 1"),
    ("bool array a", [1, 2], [1.0, 1.0], np.array([True, False]), None, "dtype bool"),
    ("masked volumes", [1, 2], np.ma.masked_array([1.0, 2.0], [False, True]), None, None,
     "masked array"),
    ("masked prices, nothing masked", np.ma.masked_array([1, 2]), [1.0, 1.0], None, None,
     "masked array"),
    ("masked b", [1, 2], [1.0, 1.0], None, np.ma.masked_array([0.0, 1.0], [True, False]),
     "masked array"),
]

# NaN and infinities in volumes and quantities, as floats of any width or as
# Python numbers (an integer beyond the double range counts as infinite).
NOT_FINITE = [
    ("NaN volume, read in place", [1, 2, 3], np.array([1.0, 2.0, np.nan]), None, None,
     "volumes: nan at position 2"),
    ("infinite volume, strided", [1, 2], np.array([1.0, 0.0, np.inf, 0.0])[::2], None, None,
     "volumes: inf at position 1"),
    ("NaN in a list", [1, 2], [math.nan, 1.0], None, None, "volumes: nan at position 0"),
    ("infinite a, float32", [1, 2], [1.0, 1.0], np.array([0, -np.inf], np.float32), None,
     "a: -inf at position 1"),
    ("NaN b", [1, 2], [1.0, 1.0], None, [0.0, math.nan], "b: nan at position 1"),
    ("huge integer volume", [1, 2], np.array([1, 10**400], dtype=object), None, None,
     "volumes: " + "1" + "0" * 39 + "... at position 1"),
    ("huge negative integer b", [1, 2], [1.0, 1.0], None, np.array([-10**400, 0], dtype=object),
     "b: -" + "1" + "0" * 38 + "... at position 0"),
    ("infinite float in an object array", [1], np.array([math.inf], dtype=object), None, None,
     "volumes: inf at position 0"),
]


def _refused(p, case, error):
    _, prices, volumes, a, b, message = case
    before = p.bins().tolist()
    with pytest.raises(error) as info:
        p.add_ticks(prices, volumes, a, b)
    check_invariants(p)
    assert p.bins().tolist() == before
    return str(info.value), message


@pytest.mark.parametrize("case", BAD_INPUTS, ids=[c[0] for c in BAD_INPUTS])
def test_bad_input_raises_value_error_before_adding(case, invariants):
    _, prices, volumes, a, b = case
    p = Profile()
    p.add_tick(1, 10.0)
    invariants(p)
    before = p.bins().tolist()
    with pytest.raises(ValueError):
        p.add_ticks(prices, volumes, a, b)
    invariants(p)
    assert p.bins().tolist() == before


@pytest.mark.parametrize("case", TYPE_ERRORS, ids=[c[0] for c in TYPE_ERRORS])
def test_bools_and_masked_arrays_raise_type_error(case):
    p = Profile()
    assert p.add_tick(1, 10.0)
    check_invariants(p)
    text, message = _refused(p, case, TypeError)
    assert message in text


@pytest.mark.parametrize("case", NOT_FINITE, ids=[c[0] for c in NOT_FINITE])
def test_non_finite_values_are_refused_naming_their_position(case):
    p = Profile()
    assert p.add_tick(1, 10.0)
    check_invariants(p)
    text, message = _refused(p, case, ValueError)
    assert text == message + " is not a finite number"


def test_overlong_values_are_cut_in_messages():
    p = Profile()
    for prices, volumes in (([10**400], [1.0]), (np.array([10**400], dtype=object), [1.0]),
                            ([1], np.array(["x" * 500], dtype=object))):
        with pytest.raises(ValueError) as info:
            p.add_ticks(prices, volumes)
        assert len(str(info.value)) < 120, str(info.value)
    check_invariants(p)
    assert len(p) == 0


def test_int32_and_float64_are_read_in_place():
    # Few distinct prices, so the profile itself stays tiny; a converted copy
    # of a column would be megabytes, and NumPy reports its buffers to
    # tracemalloc.
    n = 1_000_000
    prices = (np.arange(n) % 50).astype(np.int32)
    volumes = np.ones(n)
    a = np.ones(n)

    def peak(*columns):
        p = Profile()
        tracemalloc.start()
        try:
            assert p.add_ticks(*columns) == n
            return tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
            check_invariants(p)

    assert peak(prices, volumes, a, a) < 100_000
    assert peak(prices[::1], volumes[::1]) < 100_000
    assert peak(prices.astype(np.int64), volumes) > 4 * n      # int64 prices are converted
    assert peak(prices, volumes.astype(np.float32)) > 8 * n    # so are float32 volumes


def test_a_million_ticks(invariants):
    rng = np.random.default_rng(2024)
    n = 1_000_000
    prices = (20_000 + np.cumsum(rng.integers(-2, 3, n))).astype(np.int32)
    volumes = rng.integers(1, 400, n) / 8.0
    side = rng.random(n) < 0.5
    buy, sell = np.where(side, volumes, 0.0), np.where(side, 0.0, volumes)

    p = Profile()
    assert p.add_ticks(prices, volumes, buy, sell) == n
    invariants(p)

    # The same profile from NumPy: one bin per distinct price, its sums taken
    # in tick order (np.add.at is unbuffered, so the sums round the same way).
    uniq, pos = np.unique(prices, return_inverse=True)
    sums = np.zeros((3, len(uniq)))
    for row, column in enumerate((volumes, buy, sell)):
        np.add.at(sums[row], pos, column)
    got = p.bins()
    assert got["price"].tolist() == uniq.tolist()
    assert got["high"].tolist() == uniq.tolist() and got["low"].tolist() == uniq.tolist()
    for row, field in enumerate(("volume", "a", "b")):
        assert np.array_equal(got[field], sums[row]), field
    assert p.max_volume == sums[0].max()
    t = p.totals()
    assert t.bins == len(uniq) and math.isclose(t.delta, t.a - t.b)


def test_gil_is_released_during_the_loop():
    # While the loop runs without the GIL, this thread can run, and finds the
    # profile marked busy; with the GIL held it could not run until the end.
    n = 2_000_000
    prices = (np.arange(n) % 64).astype(np.int32)
    volumes = np.ones(n)
    p = Profile()
    result = {}
    worker = threading.Thread(target=lambda: result.setdefault("taken", p.add_ticks(prices, volumes)))
    saw_busy = False
    worker.start()
    while worker.is_alive() and not saw_busy:
        try:
            len(p)
        except RuntimeError as e:
            assert "in use" in str(e)
            saw_busy = True
    worker.join()
    check_invariants(p)
    assert result["taken"] == n
    assert saw_busy
    assert len(p) == 64


# ---- the batch path: aggregate=True ------------------------------------------------

def _walk(rng, n, spread, lo=-400):
    prices = lo + np.cumsum(rng.integers(-spread, spread + 1, n))
    return prices.astype(np.int64)


AGGREGATE_CASES = [
    ("range mode", {}),
    ("bucket mode", {"bucket": True}),
    ("row mode", {"row_size": 7}),
]


@pytest.mark.parametrize("case", AGGREGATE_CASES, ids=[c[0] for c in AGGREGATE_CASES])
@pytest.mark.parametrize("start", ["empty", "filled"])
@pytest.mark.parametrize("spread", [3, 50_000_000])     # a direct table, and the hash table
def test_aggregate_gives_the_bins_of_the_per_tick_loop(case, start, spread):
    # Whole-number volumes: every order of summing gives the same sums, so
    # the bins and their prices are those of the per-tick loop, and the volume
    # ranking differs at most in the order among equal volumes.
    _, kwargs = case
    rng = np.random.default_rng(spread)
    n = 20_000
    prices = np.clip(_walk(rng, n, spread) + 10_000, -2**31, 2**31 - 1)
    volumes = rng.integers(1, 40, n).astype(np.float64)
    a, b = rng.integers(0, 5, n) * 1.0, rng.integers(-5, 0, n) * 1.0
    each, batch = Profile(), Profile()
    if start == "filled":
        for p in (each, batch):
            assert p.add_ticks(prices[::50] + 3, volumes[::50], **kwargs) == len(prices[::50])
            check_invariants(p)
    assert each.add_ticks(prices, volumes, a, b, **kwargs) == n
    check_invariants(each)
    assert batch.add_ticks(prices, volumes, a, b, aggregate=True, **kwargs) == n
    check_invariants(batch)
    assert batch.bins("price").tolist() == each.bins("price").tolist()
    assert batch.bins("volume")["volume"].tolist() == each.bins("volume")["volume"].tolist()
    each.sort_equal_volumes()
    batch.sort_equal_volumes()
    check_invariants(each)
    check_invariants(batch)
    assert batch.bins("volume").tolist() == each.bins("volume").tolist()


def test_aggregate_into_an_empty_profile_is_exact_for_any_volumes():
    # Each sum starts from its price's first tick and adds the rest in tick
    # order, as the per-tick loop adds them into the new bin: the same bits,
    # also for fractions, -0.0 and side=; equal volumes rank by descending
    # price, as after sort_equal_volumes.
    rng = np.random.default_rng(8)
    n = 30_000
    prices = _walk(rng, n, 4)
    volumes = rng.random(n) * 3 - 1
    volumes[:5] = -0.0
    side = rng.random(n) < 0.5
    for kwargs in ({}, {"row_size": 5}):
        each, batch = Profile(), Profile()
        each.add_ticks(prices, volumes, side=side, **kwargs)
        check_invariants(each)
        batch.add_ticks(prices, volumes, side=side, aggregate=True, **kwargs)
        check_invariants(batch)
        assert np.array_equal(batch.bins().view(np.uint8), each.bins().view(np.uint8))
        before = batch.bins("volume").tolist()
        batch.sort_equal_volumes()
        each.sort_equal_volumes()
        assert batch.bins("volume").tolist() == before == each.bins("volume").tolist()


def test_aggregate_falls_back_to_the_per_tick_loop_when_a_sum_overflows():
    # Price 5 holds -inf (a sum that overflowed). Summed first, the two 1e308
    # ticks would be +inf and meet -inf as NaN; one by one they leave -inf.
    results = []
    for aggregate in (False, True):
        p = Profile()
        assert p.add_ticks([5, 5, 6], [-1e308, -1e308, 1.0]) == 3
        check_invariants(p)
        assert p.add_ticks([5, 7, 5], [1e308, 2.0, 1e308], aggregate=aggregate) == 3
        check_invariants(p)
        results.append(p.bins().tolist())
    assert results[0] == results[1]
    assert results[1][0][3] == -math.inf


def test_aggregate_checks_its_input_like_the_loop():
    p = Profile()
    for bad, error in (((["1"], [1.0]), ValueError), (([1], [math.nan]), ValueError),
                       (([1], [True]), TypeError)):
        with pytest.raises(error):
            p.add_ticks(*bad, aggregate=True)
    check_invariants(p)
    assert len(p) == 0 and p.add_ticks([], [], aggregate=True) == 0
