"""The Profile class method by method: results, bins, errors."""

import copy
import math
import pickle

import numpy as np
import pytest

import volprofile
from conftest import check_invariants
from volprofile import Profile


def make(ticks, bucket=False):
    p = Profile()
    for t in ticks:
        assert p.add_tick(*t, bucket=bucket)
        check_invariants(p)
    return p


def test_empty_profile(invariants):
    p = Profile()
    assert len(p) == 0 and not p
    assert p.max_volume == 0.0
    assert repr(p) == "Profile(bins=0, max_volume=0.0)"
    assert p.bins().shape == (0,) and p.bins().dtype == volprofile.bin_dtype
    assert p.point_of_control() is None and p.value_area() is None
    invariants(p)


def test_add_tick_merges_and_ranks(invariants):
    p = Profile()
    assert p.add_tick(100, 5.0, 1.0, 2.0) is True
    invariants(p)
    assert p.add_tick(100, 3.0, 0.5, 0.5) is True
    invariants(p)
    assert p.add_tick(90, 10.0) is True
    invariants(p)
    assert len(p) == 2
    assert [(b.price, b.volume, b.a, b.b) for b in (p.by_price(0), p.by_price(1))] == [
        (90, 10.0, 0.0, 0.0), (100, 8.0, 1.5, 2.5)]
    assert p.by_volume(0).price == 90 and p.by_volume(1).price == 100
    assert p.max_volume == 10.0


def test_replace_tick_adds_like_add_tick(invariants):
    p, q = Profile(), Profile()
    for price, v in [(7, 1.5), (7, 2.25), (9, 4.0)]:
        assert p.replace_tick(price, v, 1.0, 0.0) and q.add_tick(price, v, 1.0, 0.0)
        invariants(p)
    assert p.bins().tolist() == q.bins().tolist()
    assert p.by_price(0).volume == 3.75


SINGLE_CALLS = {
    "add_tick": lambda p, v, a, b: p.add_tick(10, v, a, b),
    "replace_tick": lambda p, v, a, b: p.replace_tick(10, v, a, b, bucket=True),
    "add_range": lambda p, v, a, b: p.add_range(10, 12, 8, v, a, b),
    "replace_range": lambda p, v, a, b: p.replace_range(10, 12, 8, v, a, b),
}


@pytest.mark.parametrize("call", sorted(SINGLE_CALLS))
def test_single_calls_refuse_bools_and_non_finite_values(call, invariants):
    add = SINGLE_CALLS[call]
    p = make([(10, 1.0), (20, 2.0)])
    before = p.bins().tolist()
    refused = [
        (TypeError, (True, 0.0, 0.0), "bool"),
        (TypeError, (1.0, np.bool_(True), 0.0), "numpy.bool_"),
        (TypeError, (1.0, 0.0, False), "bool"),
        (ValueError, (math.nan, 0.0, 0.0), "volume: nan is not a finite number"),
        (ValueError, (-math.inf, 0.0, 0.0), "volume: -inf is not a finite number"),
        (ValueError, (1.0, math.inf, 0.0), "a: inf is not a finite number"),
        (ValueError, (1.0, 0.0, np.float32("nan")), "b: nan is not a finite number"),
        (ValueError, (10**400, 0.0, 0.0), "volume: 1" + "0" * 39 + "... is not a finite number"),
    ]
    for error, args, message in refused:
        with pytest.raises(error) as info:
            add(p, *args)
        assert message in str(info.value), (args, str(info.value))
        invariants(p)
        assert p.bins().tolist() == before
    # Integers and NumPy numbers that are not bools are taken.
    assert add(p, np.int64(2), np.float32(0.5), 3) is True
    invariants(p)


def test_range_mode_and_bucket_mode(invariants):
    p = Profile()
    assert p.add_range(105, 110, 100, 2.0, 1.0, 1.0)
    assert p.add_tick(101, 1.0)                      # inside [100, 110]: merges
    invariants(p)
    b = p.by_price(0)
    assert (len(p), b.price, b.high, b.low, b.volume, b.a) == (1, 105, 110, 100, 3.0, 1.0)
    assert p.add_range(105, 200, 0, 1.0)             # matches: only quantities added
    invariants(p)
    b = p.by_price(0)
    assert (b.high, b.low, b.volume) == (110, 100, 4.0)
    assert p.replace_range(300, 300, 300, 1.0)       # no match: stored as given
    invariants(p)
    assert len(p) == 2

    q = Profile()
    assert q.add_tick(10001, 1.0, bucket=True) and q.add_tick(10004, 2.0, bucket=True)
    assert len(q) == 1 and q.by_price(0).price == 10001 and q.by_price(0).volume == 3.0
    invariants(q)
    assert q.replace_tick(10005, 1.0, bucket=True) and len(q) == 2
    invariants(q)
    assert q.add_range(10002, 10002, 10002, 1.0, bucket=True) and len(q) == 2
    invariants(q)
    assert q.replace_range(10002, 10002, 10002, 1.0, bucket=True) and len(q) == 2
    invariants(q)
    assert q.by_price(0).volume == 5.0
    # The same ticks in range mode make separate bins.
    assert len(make([(10001, 1.0), (10004, 2.0)])) == 2


def test_bin_is_a_read_only_copy():
    p = make([(100, 5.0, 1.0, 2.0)])
    b = p.by_price(0)
    for field in ("price", "high", "low", "volume", "a", "b"):
        with pytest.raises(AttributeError):
            setattr(b, field, 1)
    with pytest.raises(AttributeError):
        b.extra = 1
    assert repr(b) == "Bin(price=100, high=100, low=100, volume=5.0, a=1.0, b=2.0)"
    p.add_tick(100, 1.0)
    check_invariants(p)
    assert b.volume == 5.0                      # a copy: later merges do not reach it
    assert p.by_price(0) == p.by_volume(0) and b != p.by_price(0)
    assert hash(p.by_price(0)) == hash(p.by_volume(0))
    with pytest.raises(TypeError):
        volprofile.Bin()


def test_repr_prints_the_largest_volume_as_python_does():
    cases = [([(1, 12.5)], "Profile(bins=1, max_volume=12.5)"),
             ([(1, 0.1), (2, 0.2)], "Profile(bins=2, max_volume=0.2)"),
             ([(1, 1e300), (1, 1e300)], "Profile(bins=1, max_volume=2e+300)"),
             ([(1, -3.0)], "Profile(bins=1, max_volume=0.0)"),
             ([(1, 3)], "Profile(bins=1, max_volume=3.0)")]
    for ticks, text in cases:
        assert repr(make(ticks)) == text


@pytest.mark.parametrize("reader", ["by_price", "by_volume"])
def test_positions_out_of_range_raise_index_error(reader):
    p = make([(1, 1.0), (2, 2.0)])
    read = getattr(p, reader)
    assert read(1).price in (1, 2)
    assert read(np.int64(0)).price in (1, 2)
    for bad in (-1, 2, 2**31, 2**31 - 1, -2**31 - 1, 2**80, -2**80):
        with pytest.raises(IndexError):
            read(bad)
    for bad in (0.0, True, np.bool_(False)):
        with pytest.raises(TypeError):
            read(bad)
    with pytest.raises(IndexError):
        getattr(Profile(), reader)(0)


def test_bins_structured_array():
    p = make([(30, 1.0, 0.5, 0.5), (10, 3.0, 3.0, 0.0), (20, 2.0, 0.0, 2.0)])
    by_price = p.bins()
    assert by_price.dtype.names == ("price", "high", "low", "volume", "a", "b")
    assert [by_price.dtype[f] for f in by_price.dtype.names] == [np.dtype(np.int32)] * 3 + [
        np.dtype(np.float64)] * 3
    assert by_price["price"].tolist() == [10, 20, 30]
    assert p.bins(order="volume")["volume"].tolist() == [3.0, 2.0, 1.0]
    assert by_price[2].tolist() == (30, 30, 30, 1.0, 0.5, 0.5)
    by_price["volume"][:] = 0                       # the array is the caller's own
    assert p.by_price(0).volume == 3.0
    with pytest.raises(ValueError):
        p.bins("slot")


def test_bins_padding_is_zero():
    # Heap blocks of the same size as the result, filled with 0xAB and freed
    # first: padding left unwritten would show their bytes.
    p = make([(i, float(i), 1.0, 2.0) for i in range(100)])
    for order in ("price", "volume"):
        for _ in range(5):
            junk = [bytearray(b"\xab" * (100 * volprofile.bin_dtype.itemsize)) for _ in range(20)]
            del junk
            rows = p.bins(order)
            raw = np.frombuffer(rows.tobytes(), np.uint8).reshape(100, volprofile.bin_dtype.itemsize)
            assert not raw[:, 12:16].any(), order
    assert pickle.dumps(p.bins()) == pickle.dumps(p.bins())


def test_price_arguments_are_checked():
    p = Profile()
    assert p.add_tick(2**31 - 1, 1.0) and p.add_tick(-2**31, 1.0) and p.add_tick(np.int16(5), 1.0)
    check_invariants(p)
    for bad in (2**31, -2**31 - 1, 2**100):
        with pytest.raises(ValueError):
            p.add_tick(bad, 1.0)
        with pytest.raises(ValueError):
            p.add_range(0, bad, 0, 1.0)
    for bad in (1.0, 1.5, "1", None, True, np.bool_(False)):
        with pytest.raises(TypeError):
            p.add_tick(bad, 1.0)
        with pytest.raises(TypeError):
            p.add_range(0, 0, bad, 1.0)
    with pytest.raises(ValueError) as info:
        p.add_tick(-10**400, 1.0)
    assert str(info.value) == "price -" + "1" + "0" * 38 + "... is outside the 32-bit range"
    with pytest.raises(TypeError):
        p.add_tick(1, "x")
    with pytest.raises(TypeError):
        p.add_tick(1, 1.0, 0.0, 0.0, True)  # bucket is keyword-only
    check_invariants(p)
    assert len(p) == 3


def test_append_merges_and_widens(invariants):
    p = make([(10, 1.0), (20, 2.0)])
    q = Profile()
    assert q.add_range(20, 25, 15, 4.0, 1.0, 0.0) and q.add_tick(40, 0.5)
    assert p.append(q) is True
    invariants(p)
    assert [(b.price, b.high, b.low, b.volume) for b in map(p.by_price, range(len(p)))] == [
        (10, 10, 10, 1.0), (20, 25, 15, 6.0), (40, 40, 40, 0.5)]
    assert len(q) == 2                              # other is only read
    assert p.append(p) and [b.volume for b in map(p.by_price, range(3))] == [2.0, 12.0, 1.0]
    invariants(p)
    empty = Profile()
    assert empty.append(p) and empty.bins().tolist() == p.bins().tolist()
    invariants(empty)
    assert p.append(Profile()) and len(p) == 3
    invariants(p)


def test_append_reports_a_refused_bin(invariants):
    # Infinite volumes, from finite ticks whose sum overflows, meet in a NaN sum.
    p = make([(10, 1e308), (10, 1e308), (20, 1.0)])
    q = make([(10, -1e308), (10, -1e308), (20, 1.0), (30, 1.0)])
    assert p.append(q) is False                     # 10 refused, the rest merged
    invariants(p)
    assert [(b.price, b.volume) for b in map(p.by_price, range(len(p)))] == [
        (10, math.inf), (20, 2.0), (30, 1.0)]
    with pytest.raises(TypeError):
        p.append([1, 2])


def test_shrink(invariants):
    p = make([(10, 5.0), (11, 1.0), (12, 4.0), (13, 2.0), (14, 6.0)])
    assert p.shrink(10) is True and len(p) == 5
    invariants(p)
    assert p.shrink(3) is True
    invariants(p)
    assert len(p) == 3 and p.by_price(0).price == 10 and p.by_price(2).price == 14
    assert p.totals().volume == 18.0
    two = make([(1, 1.0), (2, 1.0)])
    assert two.shrink(1) is False and len(two) == 2   # the end bins are never absorbed
    invariants(two)
    assert two.shrink(-2**80) is False
    invariants(two)
    assert two.shrink(2**80) is True
    invariants(two)


def test_sort_equal_volumes(invariants):
    p = make([(1, 2.0), (3, 2.0), (2, 2.0), (4, 1.0)])
    assert p.sort_equal_volumes() is None
    invariants(p)
    assert p.bins("volume")["price"].tolist() == [3, 2, 1, 4]


def test_clear_and_copy(invariants):
    p = make([(1, 2.0), (5, 3.0)])
    for dup in (p.copy(), copy.copy(p), copy.deepcopy(p)):
        assert dup is not p and dup.bins().tolist() == p.bins().tolist()
        dup.add_tick(9, 1.0)
        invariants(dup)
        assert len(dup) == 3 and len(p) == 2
    p.clear()
    invariants(p)
    assert len(p) == 0 and p.add_tick(4, 1.0) and len(p) == 1
    invariants(p)


def test_point_of_control_and_value_area():
    # Volumes by price position: 1 2 9 4 4 1; total 21, 70% = 14.7.
    p = make([(100 + i, v) for i, v in enumerate([1.0, 2.0, 9.0, 4.0, 4.0, 1.0])])
    assert p.point_of_control() == 2
    va = p.value_area()
    # Two rows: above 4+4=8 beats below 2+1=3 -> 17 >= 14.7.
    assert (va.poc, va.low, va.high, va.price_low, va.price_high, va.volume, va.total) == (
        2, 2, 4, 102, 104, 17.0, 21.0)
    one = p.value_area(0.7, "one_row")
    assert (one.low, one.high, one.volume) == (2, 4, 17.0)
    full = p.value_area(fraction=1.0)
    assert (full.low, full.high, full.volume) == (0, 5, 21.0)
    assert repr(va) == ("ValueArea(poc=2, low=2, high=4, price_low=102, price_high=104, "
                        "volume=17.0, total=21.0)")
    for bad in (0.0, -0.1, 1.5, math.nan):
        with pytest.raises(ValueError):
            p.value_area(bad)
        with pytest.raises(ValueError):
            Profile().value_area(bad)
    with pytest.raises(ValueError):
        p.value_area(0.7, rule="three_rows")
    # Equal largest volumes: the one nearest the middle of the price span.
    assert make([(0, 5.0), (7, 5.0), (10, 5.0)]).point_of_control() == 1


def test_volume_nodes_and_totals():
    p = make([(i, v, v / 2, v / 4) for i, v in enumerate([5.0, 1.0, 5.0, 9.0, 5.0, 1.0, 5.0])])
    nodes = p.volume_nodes(1)
    assert (nodes.high, nodes.low) == ([0, 3, 6], [1, 5])
    assert repr(nodes) == "VolumeNodes(high=[0, 3, 6], low=[1, 5])"
    nodes.high.append(99)                           # a new list on each access
    assert nodes.high == [0, 3, 6]
    assert p.volume_nodes(2**40).high == [3]
    for bad in (0, -1, -2**40):
        with pytest.raises(ValueError):
            p.volume_nodes(bad)
    t = p.totals()
    assert (t.volume, t.a, t.b, t.delta, t.bins) == (31.0, 15.5, 7.75, 7.75, 7)
    assert t.vwap == sum(i * v for i, v in enumerate([5, 1, 5, 9, 5, 1, 5])) / 31.0
    assert math.isnan(Profile().totals().vwap) and Profile().totals().bins == 0
    assert repr(make([(2, 1.0)]).totals()) == (
        "Totals(volume=1.0, a=0.0, b=0.0, delta=0.0, vwap=2.0, bins=1)")
