"""The volprofile command against the module on the same data: stored profiles
the module built merged and saved by the command, and bucket mode's bins in
the order and after the shrink the module gives."""

import csv
import io
import os
import subprocess

import numpy as np
import pytest

import volprofile
from conftest import check_invariants
from volprofile import Profile


def command():
    build = os.environ.get("VOLPROFILE_BUILD_DIR")
    path = os.path.join(build, "tools", "volprofile") if build else None
    if not path or not os.access(path, os.X_OK):
        pytest.skip("the volprofile command is not built (run the tests through ctest)")
    return path


def run(*args, stdin=b""):
    """The command's CSV rows as (price, high, low, volume, a, b) tuples, on
    its per-tick path, which adds each tick through the library as the module
    does (the batch path orders equal volumes by building in price order)."""
    p = subprocess.run([command(), "--per-tick", "--format", "csv"] + [str(a) for a in args], input=stdin,
                       capture_output=True, timeout=60)
    assert (p.returncode, p.stderr.decode()) == (0, ""), args
    rows = list(csv.reader(io.StringIO(p.stdout.decode())))
    return [(int(r[0]), int(r[1]), int(r[2])) + tuple(float(x) for x in r[3:6]) for r in rows[1:]]


def rows_of(p, order):
    return [tuple(r) for r in p.bins(order).tolist()]


def same(a, b):
    assert rows_of(a, "price") == rows_of(b, "price")
    assert rows_of(a, "volume") == rows_of(b, "volume")
    assert a.to_bytes() == b.to_bytes()


def test_merges_and_saves_profiles_whose_prices_fall(tmp_path):
    """Each stored profile loads on its own; their merge, whose reference
    prices fall along the price index, is saved and loads again."""
    first, second = Profile(), Profile()
    assert first.add_range(30, 16, 15, 2.0)  # price above its range
    for price in (24, 26, 11):
        assert first.add_tick(price, 3.0)
    assert second.add_range(2, 0, 12, 3.0)  # low above high
    for price in (25, 8, 0, 17):
        assert second.add_tick(price, 1.0)
    paths = [tmp_path / "first.vpf", tmp_path / "second.vpf"]
    for p, path in zip((first, second), paths):
        p.save(path)
    want = Profile()
    assert want.append(first) and want.append(second)
    check_invariants(want, prices_ascend=False)
    prices = want.bins("price")["price"]
    assert (prices[1:] < prices[:-1]).any()

    merged = tmp_path / "merged.vpf"
    shown = run("--price-scale", "1", "--save", merged, *paths)
    assert shown == rows_of(want, "price")
    same(volprofile.load(merged), want)
    assert run("--price-scale", "1", merged) == shown
    # Rows need the prices in order, and say so.
    for rows in (["--rows", "3"], ["--row-size", "10"]):
        p = subprocess.run([command(), "--per-tick", "--price-scale", "1"] + rows + [str(merged)],
                           capture_output=True, timeout=60)
        assert p.returncode == 2 and p.stdout == b""
        assert p.stderr.decode().startswith(
            "volprofile: %s: the reference prices fall along the price index (" % rows[0])


def bucket_ticks(seed, n=3000):
    """Prices over a few hundred buckets five wide, volumes of few values, so
    that equal volumes are everywhere."""
    rng = np.random.default_rng(seed)
    prices = 10000 + rng.integers(0, 1500, n)
    volumes = rng.integers(1, 4, n).astype(float)
    return prices, volumes


def bucket_profile(prices, volumes):
    p = Profile()
    assert p.add_ticks(prices, volumes, bucket=True) == len(prices)
    return p


def bucket_bounds(price):
    # The bucket of a price from 10000 below 50000: five wide.
    assert 10000 <= price < 50000
    low = price // 5 * 5
    return low, low + 4


def ticks_csv(prices, volumes):
    return ("price,volume\n" + "".join("%d,%g\n" % t for t in zip(prices, volumes))).encode()


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_bucket_mode_lists_equal_volumes_in_the_order_the_profile_holds(seed):
    prices, volumes = bucket_ticks(seed)
    p = bucket_profile(prices, volumes)
    got = run("--mode", "bucket", "--by", "volume", "-", stdin=ticks_csv(prices, volumes))
    want = [(b[0],) + bucket_bounds(b[0])[::-1] + tuple(b[3:]) for b in rows_of(p, "volume")]
    assert got == want


@pytest.mark.parametrize("seed,n", [(4, 40), (5, 7), (6, 150)])
def test_bucket_mode_shrinks_as_the_module_does(seed, n):
    prices, volumes = bucket_ticks(seed)
    p = bucket_profile(prices, volumes)
    assert p.shrink(n)
    check_invariants(p)
    got = run("--mode", "bucket", "--shrink", n, "-", stdin=ticks_csv(prices, volumes))
    # The same bins; each shows the buckets from its low to its high.
    want = [(b[0], bucket_bounds(b[1])[1], bucket_bounds(b[2])[0]) + tuple(b[3:])
            for b in rows_of(p, "price")]
    assert got == want


def test_bucket_bounds_of_a_stored_profile_with_both_infinities_in_one_bucket(tmp_path):
    """Two bins of one bucket, +inf and -inf: shown apart with the bucket's
    bounds, where merging them would make a NaN."""
    p = Profile()
    for price, volume in ((10001, 1e308), (10003, -1e308)):
        assert p.add_tick(price, volume) and p.add_tick(price, volume)  # sums overflow
    path = tmp_path / "inf.vpf"
    p.save(path, bucket=True)
    assert run("--mode", "bucket", "--price-scale", "1", path) == [
        (10001, 10004, 10000, float("inf"), 0.0, 0.0),
        (10003, 10004, 10000, -float("inf"), 0.0, 0.0)]
