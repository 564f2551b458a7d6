"""Profile.value_area's rules (step, gaps, tie) on docs/analysis.md's example
under every combination, and Profile.volume_nodes with smoothing (against a
direct convolution in NumPy), percentiles (against numpy.percentile), zones
and prominences, and the argument errors."""

import math
import random

import numpy as np
import pytest

from volprofile import Profile

# docs/analysis.md: rows of 10 from 100 to 170, nothing at 110.
DOC_ROWS = [(100, 3), (120, 6), (130, 1), (140, 1), (150, 8), (160, 1), (170, 1)]
# (gaps, step, tie) -> (low, high, price_low, price_high, volume)
DOC_TABLE = {
    ("skip", "one", "up"): (1, 6, 120, 179, 18), ("skip", "one", "down"): (1, 4, 120, 159, 16),
    ("skip", "one", "larger-next"): (1, 5, 120, 169, 17), ("skip", "two", "up"): (0, 6, 100, 179, 21),
    ("skip", "two", "down"): (0, 4, 100, 159, 19), ("skip", "two", "larger-next"): (0, 4, 100, 159, 19),
    ("zero", "one", "up"): (1, 6, 120, 179, 18), ("zero", "one", "down"): (1, 4, 120, 159, 16),
    ("zero", "one", "larger-next"): (1, 5, 120, 169, 17), ("zero", "two", "up"): (1, 6, 110, 179, 18),
    ("zero", "two", "down"): (1, 4, 110, 159, 16), ("zero", "two", "larger-next"): (1, 4, 110, 159, 16),
}


def doc_profile():
    p = Profile()
    for price, volume in DOC_ROWS:
        assert p.add_tick(price, volume, row_size=10)
    return p


@pytest.mark.parametrize("rules", sorted(DOC_TABLE))
def test_value_area_under_every_combination(rules):
    gaps, step, tie = rules
    va = doc_profile().value_area(0.7, step=step, gaps=gaps, tie=tie, row_size=10)
    assert (va.low, va.high, va.price_low, va.price_high, va.volume) == DOC_TABLE[rules]
    assert (va.poc, va.total) == (4, 21)


def test_value_area_defaults_and_rule_spellings():
    p = doc_profile()
    default = p.value_area()
    assert (default.low, default.high) == (0, 6)
    one, step_one = p.value_area(0.7, "one_row"), p.value_area(step="one")
    assert (one.low, one.high, one.volume) == (step_one.low, step_one.high, step_one.volume) == (1, 6, 18)
    # Buckets as the grid: between 9998 and the bucket [10010, 10014] lie
    # 9999, [10000, 10004] and [10005, 10009]; above it [10015, 10019] to
    # [10025, 10029], then 10030's bucket. Two rows a step, the empty rows
    # below keep the value area from the 3 lots at 9998.
    q = Profile()
    for price, volume in ((9998, 3), (10012, 9), (10030, 1)):
        q.add_tick(price, volume, bucket=True)
    zero = q.value_area(0.7, gaps="zero", bucket=True)
    skip = q.value_area(0.7)
    assert (zero.price_low, zero.price_high, zero.volume) == (10012, 10030, 10)
    assert (skip.price_low, skip.volume) == (9998, 12)


@pytest.mark.parametrize("kwargs, message", [
    ({"gaps": "zero"}, "give row_size or bucket=True"),
    ({"gaps": "none"}, "gaps must be"),
    ({"tie": "left"}, "tie must be"),
    ({"step": "three"}, "step must be"),
    ({"rule": "one_row", "step": "two"}, "rule and step"),
    ({"gaps": "zero", "row_size": 10, "bucket": True}, "row grid"),
])
def test_value_area_argument_errors(kwargs, message):
    with pytest.raises(ValueError, match=message):
        doc_profile().value_area(**kwargs)


def convolved(v, sigma):
    """The Gaussian smoothing by a direct convolution: the kernel over
    |k| <= ceil(4 sigma), divided by the sum of the weights that fall on the
    profile."""
    r = int(math.ceil(4 * sigma))
    k = np.arange(-r, r + 1)
    w = np.exp(-0.5 * (k / sigma) ** 2)
    n = len(v)
    num = np.convolve(v, w, mode="full")[r:r + n]
    den = np.convolve(np.ones(n), w, mode="full")[r:r + n]
    return num / den


def profile_of(volumes):
    p = Profile()
    for i, v in enumerate(volumes):
        assert p.add_tick(1000 + 5 * i, float(v))
    return p


def strict_extrema(v, radius):
    high, low = [], []
    for i in range(len(v)):
        others = [v[j] for j in range(max(0, i - radius), min(len(v), i + radius + 1)) if j != i]
        if others and all(v[i] > o for o in others):
            high.append(i)
        if others and all(v[i] < o for o in others):
            low.append(i)
    return high, low


@pytest.mark.parametrize("seed", range(12))
def test_smoothing_equals_a_direct_convolution(seed):
    rng = random.Random(seed)
    n = rng.randint(1, 120)
    volumes = np.array([rng.choice([rng.randint(0, 50), rng.random() * 1e3]) for _ in range(n)])
    sigma = rng.choice([0.3, 1.0, 2.5, 7.0, 100.0])
    radius = rng.randint(1, 4)
    nodes = profile_of(volumes).volume_nodes(radius, smooth="gaussian", sigma_rows=sigma)
    want = convolved(volumes, sigma)
    assert np.allclose(nodes.volumes, want, rtol=1e-12, atol=1e-9)
    # The nodes are the strict extrema of the smoothed volumes.
    assert (nodes.high, nodes.low) == strict_extrema(list(nodes.volumes), radius)


@pytest.mark.parametrize("seed", range(8))
def test_percentile_zones(seed):
    rng = random.Random(100 + seed)
    volumes = np.array([rng.randint(0, 20) for _ in range(rng.randint(1, 80))], dtype=float)
    low_p, high_p = sorted(rng.sample(range(0, 101), 2))
    nodes = profile_of(volumes).volume_nodes(method="percentile", low_percentile=low_p,
                                             high_percentile=high_p)
    top, bottom = np.percentile(volumes, high_p), np.percentile(volumes, low_p)

    def runs(mask):
        out, i = [], 0
        while i < len(mask):
            if mask[i]:
                j = i
                while j + 1 < len(mask) and mask[j + 1]:
                    j += 1
                out.append((i, j))
                i = j + 1
            else:
                i += 1
        return out

    assert [(z.low, z.high) for z in nodes.high_zones] == runs(volumes >= top)
    assert [(z.low, z.high) for z in nodes.low_zones] == runs(volumes <= bottom)
    for z in nodes.high_zones:
        assert z.centre == z.low + int(np.argmax(volumes[z.low:z.high + 1]))
    for z in nodes.low_zones:
        assert z.centre == z.low + int(np.argmin(volumes[z.low:z.high + 1]))


def test_documented_nodes_and_zones():
    p = profile_of([2, 3, 9, 4, 2, 2, 5, 7, 5, 1, 1, 3])
    plain = p.volume_nodes(1)
    assert (plain.high, plain.low) == ([2, 7, 11], [0])
    assert [(z.centre, z.low, z.high, z.prominence) for z in plain.high_zones] == \
        [(2, 2, 2, 7), (7, 6, 8, 5), (11, 11, 11, 2)]
    assert plain.high_zones[1].price_low == 1030 and plain.high_zones[1].price_high == 1040
    assert p.volume_nodes(1, min_prominence=3).high == [2, 7]
    smooth = p.volume_nodes(1, smooth="gaussian", sigma_rows=1.0)
    assert (smooth.high, smooth.low) == ([2, 7, 11], [0, 4, 10])
    assert [round(x, 4) for x in smooth.volumes] == [2.8989, 4.3376, 5.5351, 4.56, 3.0508, 3.1482, 4.5739,
                                                    5.3885, 4.2774, 2.4242, 1.7723, 2.1672]
    assert [round(z.prominence, 4) for z in smooth.high_zones] == [2.6361, 2.3377, 0.3949]
    assert p.volume_nodes(2, smooth="gaussian").high == [2, 7]
    pct = p.volume_nodes(method="percentile")
    assert [(z.centre, z.low, z.high) for z in pct.low_zones] == [(0, 0, 0), (4, 4, 5), (9, 9, 10)]


@pytest.mark.parametrize("kwargs, message", [
    ({"radius": 0}, "radius"),
    ({"smooth": "box"}, "smooth must be"),
    ({"smooth": "gaussian", "sigma_rows": 0}, "sigma_rows"),
    ({"method": "peaks"}, "method must be"),
    ({"method": "percentile", "low_percentile": 60, "high_percentile": 40}, "percentiles"),
    ({"min_prominence": -1}, "min_prominence"),
])
def test_volume_nodes_argument_errors(kwargs, message):
    with pytest.raises(ValueError, match=message):
        profile_of([1, 2, 1]).volume_nodes(**kwargs)
