"""Shared helpers: the invariant check and the C++ reference runner."""

import math
import os
import subprocess
from collections import Counter

import numpy as np
import pytest


def _key(row):
    # Bins compared field by field; a and b may hold NaN, compared by repr.
    return tuple(repr(x) if isinstance(x, float) else x for x in row)


def check_invariants(p, prices_ascend=True):
    """What the container promises after every operation, seen from Python:
    the two rankings hold the same bins, prices ascend along the price ranking,
    volumes never rise along the volume ranking, no volume is NaN, and the
    single-bin readers agree with bins(). prices_ascend=False for a profile
    given ranges whose price lies outside them (or whose low is above their
    high), where later bins may stand where prices fall."""
    by_price = p.bins("price")
    by_volume = p.bins("volume")
    n = len(p)
    assert by_price.shape == (n,) and by_volume.shape == (n,)
    rows_p = [_key(r.tolist()) for r in by_price]
    rows_v = [_key(r.tolist()) for r in by_volume]
    assert Counter(rows_p) == Counter(rows_v), "the rankings hold different bins"
    if prices_ascend:
        assert np.all(np.diff(by_price["price"].astype(np.int64)) >= 0), "prices do not ascend"
    vols = by_volume["volume"]
    assert not np.isnan(vols).any(), "a NaN volume is stored"
    assert np.all(vols[:-1] >= vols[1:]), "volumes rise along the volume ranking"
    for i in {0, n // 2, n - 1} if n else ():
        assert _key(by_price[i].tolist()) == _key(_bin_tuple(p.by_price(i)))
        assert _key(by_volume[i].tolist()) == _key(_bin_tuple(p.by_volume(i)))
    expected_max = 0.0 if n == 0 or not vols[0] >= 0.0 else float(vols[0])
    assert repr(p.max_volume) == repr(expected_max)


def _bin_tuple(b):
    return (b.price, b.high, b.low, b.volume, b.a, b.b)


@pytest.fixture
def invariants():
    return check_invariants


# ---- the C++ reference ---------------------------------------------------------

REFERENCE = os.environ.get("VOLPROFILE_REFERENCE")


def _num(x):
    return repr(float(x))


def script_line(target, op, *args):
    words = [str(target), op]
    for a in args:
        words.append(_num(a) if isinstance(a, float) else str(a))
    return " ".join(words)


def run_reference(lines, tmp_path):
    """Runs the script on the C++ side; returns the parsed output."""
    if not REFERENCE:
        pytest.skip("VOLPROFILE_REFERENCE is not set (run the tests through ctest)")
    script = tmp_path / "script.txt"
    script.write_text("\n".join(lines) + "\n")
    out = subprocess.run([REFERENCE, str(script)], check=True, capture_output=True, text=True).stdout
    it = iter(out.splitlines())
    parsed = {"results": [bool(int(x)) for x in next(it).split()[1:]]}
    for section in ("price", "volume"):
        name, count = next(it).split()
        assert name == section
        parsed[section] = [_parse_bin(next(it)) for _ in range(int(count))]
    for line in it:
        name, *rest = line.split()
        parsed[name] = rest
    return parsed


def _parse_bin(line):
    w = line.split()
    return (int(w[0]), int(w[1]), int(w[2]), float(w[3]), float(w[4]), float(w[5]))


def bins_as_tuples(p, order):
    return [tuple(r.tolist()) for r in p.bins(order)]


def same_bins(xs, ys):
    """Exact equality of bin lists, NaN in a or b equal to NaN, -0.0 != 0.0."""
    return [_key(x) for x in xs] == [_key(y) for y in ys]


def same_float(x, y):
    return repr(float(x)) == repr(float(y)) or (math.isnan(x) and math.isnan(y))
