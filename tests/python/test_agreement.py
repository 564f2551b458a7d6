"""The module against the C++ library on the same operations (tests/python/reference.cpp)."""

import math

import numpy as np
import pytest

from conftest import bins_as_tuples, run_reference, same_bins, same_float, script_line
from volprofile import Profile

# The module refuses NaN and infinite volumes and quantities (ValueError),
# so those operations are checked to raise and left out of the C++ script;
# infinite volumes still arise from sums of +-1e308 that overflow.
SPECIAL = [0.0, -0.0, 1.0, -2.5, math.inf, -math.inf, math.nan, 1e308, -1e308, 1e308, -1e308]


def random_script(rng, steps):
    """Seeded random operations on two profiles: (target, op, args) tuples."""
    ops = []
    for _ in range(steps):
        target = int(rng.random() < 0.25)
        r = rng.random()
        price = int(rng.choice([rng.integers(9_990, 10_040), rng.integers(-5, 5),
                                2**31 - 1, -2**31]))
        if rng.random() < 0.06:
            volume = float(rng.choice(SPECIAL))
        else:
            volume = float(rng.integers(-2, 12)) / 2
        a, b = float(rng.random()), float(rng.integers(0, 3))
        if r < 0.55:
            ops.append((target, str(rng.choice(list("tTrR"))), (price, volume, a, b)))
        elif r < 0.75:
            half = int(rng.integers(0, 6))
            high, low = min(price + half, 2**31 - 1), max(price - half, -2**31)
            ops.append((target, str(rng.choice(list("gGhH"))), (price, high, low, volume, a, b)))
        elif r < 0.82:
            ops.append((target, "a", ()))
        elif r < 0.85:
            ops.append((target, "A", ()))
        elif r < 0.93:
            ops.append((target, "s", (int(rng.integers(-1, 30)),)))
        elif r < 0.99:
            ops.append((target, "o", ()))
        else:
            ops.append((target, "c", ()))
    return ops


def refused(op, args):
    """Whether the module refuses the operation's volume or quantities."""
    return op in "tTrRgGhH" and not all(math.isfinite(x) for x in args[-3:])


def apply(profiles, target, op, args):
    p = profiles[target]
    if op in "tTrR":
        add = p.add_tick if op in "tT" else p.replace_tick
        return add(*args, bucket=op.isupper())
    if op in "gGhH":
        add = p.add_range if op in "gG" else p.replace_range
        return add(*args, bucket=op.isupper())
    if op == "a":
        return p.append(profiles[1 - target])
    if op == "A":
        return p.append(p)
    if op == "s":
        return p.shrink(*args)
    if op == "o":
        return p.sort_equal_volumes() is None
    p.clear()
    return True


def compare_analysis(p, ref):
    poc = p.point_of_control()
    assert ref["poc"] == (["none"] if poc is None else [str(poc)])
    for name, kwargs in (("va_two_rows", {}), ("va_one_row", {"rule": "one_row"}),
                         ("va_all", {"fraction": 1.0})):
        va = p.value_area(**kwargs)
        if va is None:
            assert ref[name] == ["none"]
            continue
        want = ref[name]
        assert [va.poc, va.low, va.high, va.price_low, va.price_high] == [int(x) for x in want[:5]]
        assert same_float(va.volume, float(want[5])) and same_float(va.total, float(want[6]))
    for radius in (1, 2):
        words = ref[f"nodes{radius}"]
        split = words.index("low")
        nodes = p.volume_nodes(radius)
        assert nodes.high == [int(x) for x in words[1:split]]
        assert nodes.low == [int(x) for x in words[split + 1:]]
    t = p.totals()
    want = ref["totals"]
    for got, w in zip((t.volume, t.a, t.b, t.delta, t.vwap), want[:5]):
        assert same_float(got, float(w))
    assert t.bins == int(want[5])


@pytest.mark.parametrize("seed", range(12))
def test_random_operations_agree_with_cpp(seed, tmp_path, invariants):
    rng = np.random.default_rng(seed)
    ops = random_script(rng, 300)
    profiles = [Profile(), Profile()]
    results = []
    taken = []
    for target, op, args in ops:
        if refused(op, args):
            before = profiles[target].bins().tolist()
            with pytest.raises(ValueError, match="is not a finite number"):
                apply(profiles, target, op, args)
            assert profiles[target].bins().tolist() == before
        else:
            results.append(apply(profiles, target, op, args))
            taken.append((target, op, args))
        invariants(profiles[target])
    ref = run_reference([script_line(t, op, *args) for t, op, args in taken], tmp_path)
    assert results == ref["results"], f"seed {seed}"
    p = profiles[0]
    assert same_bins(bins_as_tuples(p, "price"), ref["price"]), f"seed {seed}"
    assert same_bins(bins_as_tuples(p, "volume"), ref["volume"]), f"seed {seed}"
    assert same_float(p.max_volume, float(ref["max_volume"][0]))
    compare_analysis(p, ref)


@pytest.mark.parametrize("bucket", [False, True])
def test_add_ticks_agrees_with_the_cpp_loop(bucket, tmp_path):
    rng = np.random.default_rng(77)
    n = 20_000
    prices = (10_000 + np.cumsum(rng.integers(-3, 4, n))).astype(np.int32)
    volumes = rng.random(n) * 10
    volumes[rng.integers(0, n, 20)] = 1e308               # sums that overflow to infinity
    volumes[rng.integers(0, n, 5)] = -1e308
    a, b = rng.random(n), -rng.random(n)
    op = "T" if bucket else "t"
    lines = [script_line(0, op, int(prices[i]), float(volumes[i]), float(a[i]), float(b[i]))
             for i in range(n)]
    ref = run_reference(lines, tmp_path)
    p = Profile()
    assert p.add_ticks(prices, volumes, a, b, bucket=bucket) == sum(ref["results"])
    assert same_bins(bins_as_tuples(p, "price"), ref["price"])
    assert same_bins(bins_as_tuples(p, "volume"), ref["volume"])
    compare_analysis(p, ref)
