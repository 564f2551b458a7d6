"""volprofile.footprint: the footprint of arrays of trades, computed by the
command's own code (the extension's _footprint), as two pandas DataFrames, or
NumPy structured arrays where pandas is not installed."""

import numpy as _np

# The extension has no stub of its own.
from . import _core  # type: ignore[attr-defined]

_CELL_COLUMNS = ("bar_start", "price", "low", "high", "volume", "buy", "sell", "delta",
                 "buy_trades", "sell_trades", "imbalance")
_BAR_COLUMNS = ("bar_start", "bar_end", "open", "high", "low", "close", "volume", "buy", "sell",
                "delta", "delta_min", "delta_max", "cvd", "trades", "poc", "rows", "stacked")
_PRICE_COLUMNS = {"price", "low", "high", "open", "close", "poc"}
_IMBALANCE = _np.array(["", "buy", "sell", "both"])


# Epoch numbers are read by magnitude, as the command reads them: below 10**11
# seconds, below 10**14 milliseconds, below 10**17 microseconds, else
# nanoseconds, so every time from 1973 on is read in its own unit.
_MAGNITUDES = (1e11, 1e14, 1e17)
_PER_UNIT = (10**9, 10**6, 10**3, 1)


def _epoch_ns(t):
    """Epoch numbers (an integer or float array) as int64 nanoseconds, each in
    the unit of its magnitude; ValueError naming the first that is not finite
    or whose instant lies outside the range of nanoseconds."""
    floating = t.dtype.kind == "f"
    values = t.astype(_np.float64) if floating else t
    if floating and not _np.isfinite(values).all():
        i = int(_np.flatnonzero(~_np.isfinite(values))[0])
        raise ValueError("time: %r at position %d is not a finite number" % (float(values[i]), i))
    whole = _np.trunc(values) if floating else values
    magnitude = _np.abs(whole.astype(_np.float64))
    per = _np.select([magnitude < m for m in _MAGNITUDES], list(_PER_UNIT[:3]), _PER_UNIT[3])
    # |whole| * per must stay below 2**63; in float64, with room for its rounding.
    bad = magnitude >= _np.float64(2**63) / per - 1
    if t.dtype.kind == "u":
        bad |= t > _np.uint64(2**63 - 1)
    if bad.any():
        i = int(_np.flatnonzero(bad)[0])
        raise ValueError("time: %r at position %d is out of range (1677-09-21 to 2262-04-11)"
                         % (t.flat[i].item(), i))
    ns = whole.astype(_np.int64) * per.astype(_np.int64)
    if floating:
        # The fraction is exact (x - trunc(x)); it is rounded to a nanosecond.
        ns += _np.rint((values - whole) * per).astype(_np.int64)
    return ns


def _times(time):
    """Nanoseconds since 1970 UTC: datetime64 of any unit (a tz-aware pandas
    column is taken in UTC), or epoch numbers (integers or floats) in seconds,
    milliseconds, microseconds or nanoseconds by their magnitude."""
    try:
        import pandas as pd
    except ImportError:
        pd = None
    if pd is not None and isinstance(time, (pd.Series, pd.Index)) and \
            isinstance(time.dtype, pd.DatetimeTZDtype):
        # A Series converts its values through .dt; its own tz_convert is its index's.
        if isinstance(time, pd.Series):
            time = time.dt.tz_convert("UTC").dt.tz_localize(None)
        else:
            time = time.tz_convert("UTC").tz_localize(None)
    t = _np.asarray(time)
    if t.dtype.kind == "M":
        if _np.isnat(t).any():
            raise ValueError("time: NaT at position %d" % int(_np.flatnonzero(_np.isnat(t))[0]))
        return t.astype("datetime64[ns]").view(_np.int64)
    if t.dtype.kind in "iuf":
        return _epoch_ns(t)
    raise TypeError("time: datetime64 values or epoch numbers (s, ms, us or ns by magnitude), not %s"
                    % t.dtype)


def _units(values, scale, name):
    """Prices in integer units of 1/scale: integers (or floats holding whole
    numbers) as they are without a scale; with one, by the rule of add_ticks
    (exact decimals, ValueError naming the first price that is not one)."""
    if scale is not None:
        return _np.asarray(_core._price_column(values, scale, name, None), dtype=_np.int32)
    a = _np.asarray(values)
    if a.dtype.kind not in "iuf":
        raise TypeError("%s: numbers, not %s" % (name, a.dtype))
    if a.dtype.kind == "f" and (~_np.isfinite(a) | (a != _np.rint(a))).any():
        raise ValueError("%s: whole numbers of price units without price_scale" % name)
    units = a.astype(_np.float64) if a.dtype.kind == "f" else a
    if units.size and (units.min() < -2**31 or units.max() > 2**31 - 1):
        raise ValueError("%s: outside the 32-bit range of price units" % name)
    return units.astype(_np.int32)


def _sides(side):
    s = _np.asarray(side)
    if s.dtype == _np.bool_:
        return _np.where(s, 1, -1).astype(_np.int8)
    if s.dtype.kind not in "iu":
        raise TypeError("side: bool (True = buy) or integers (1 buy, -1 sell), not %s" % s.dtype)
    bad = (s != 1) & (s != -1)
    if bad.any():
        i = int(_np.flatnonzero(bad)[0])
        raise ValueError("side at position %d: %r is neither 1 (buy) nor -1 (sell)" % (i, s.flat[i]))
    return s.astype(_np.int8)


def _price_text(units, digits):
    sign = "-" if units < 0 else ""
    if digits == 0:
        return "%d" % units
    whole, frac = divmod(abs(int(units)), 10 ** digits)
    return "%s%d.%0*d" % (sign, whole, digits, frac)


def footprint(time, price, volume, side=None, *, bar="5min", tz="UTC", row_size=None,
              price_scale=None, session=None, imbalance_ratio=3, imbalance_min=0, stacked=3,
              infer_side=None):
    """The footprint of trades given as arrays (one element per trade, in file
    order): for every bar of `bar` (Ns, Nmin, Nh, aligned on the clock of `tz`
    from each local midnight, inside the `session` window "HH:MM-HH:MM" if
    given) and every price row, the volume bought and sold, trade counts and
    diagonal imbalances; per bar its open/high/low/close, delta with its
    intrabar least and greatest value, cumulative delta, trades, point of
    control, rows and stacked imbalance zones. The same numbers as
    `volprofile --footprint` on the same trades (docs/orderflow.md).

    time: datetime64, or epoch numbers since 1970 UTC in seconds,
    milliseconds, microseconds or nanoseconds judged by magnitude as the
    command judges them. price: integer units, or with price_scale=K (a power
    of ten) prices with at most log10(K) decimals, read exactly as add_ticks
    reads them. side: bool (True = buy) or integers (1 buy, -1 sell); None with
    infer_side="tick" (the tick test). row_size: the row width in price units
    (a multiple of 1/K); default one unit.

    Returns (cells, bars): pandas DataFrames with the command's CSV columns
    (times tz-aware in `tz`, prices divided by K when price_scale is given),
    or NumPy structured arrays (times datetime64[ns] in UTC) where pandas is
    not installed."""
    if infer_side not in (None, "tick"):
        raise ValueError("infer_side: %r is not 'tick'" % (infer_side,))
    if side is None and infer_side is None:
        raise ValueError("footprint needs side (bool or 1/-1 per trade) or infer_side='tick'")
    if side is not None and infer_side is not None:
        raise ValueError("side and infer_side='tick' cannot both be given")
    if price_scale is not None:
        if not isinstance(price_scale, int) or isinstance(price_scale, bool) or price_scale < 1 or \
                price_scale > 10 ** 9 or 10 ** (len(str(price_scale)) - 1) != price_scale:
            raise ValueError("price_scale: %r is not a power of ten from 1 to 1000000000"
                             % (price_scale,))
    digits = 0 if price_scale is None else len(str(price_scale)) - 1
    t = _times(time)
    p = _units(price, price_scale, "price")
    # Volumes by the rule of add_ticks: finite numbers, not bools or strings.
    v = _np.ascontiguousarray(_core._number_column(volume, "volume", None), dtype=_np.float64)
    s = None if side is None else _sides(side)
    rows = 1
    if row_size is not None:
        if isinstance(row_size, (int, float)) and not isinstance(row_size, bool) and row_size <= 0:
            raise ValueError("row_size: %r is not positive" % (row_size,))
        rows = int(_core._row_size(row_size, price_scale))
    if not isinstance(stacked, int) or isinstance(stacked, bool) or stacked < 1:
        raise ValueError("stacked: %r is not a whole number from 1" % (stacked,))
    if not imbalance_ratio > 0 or not _np.isfinite(imbalance_ratio):
        raise ValueError("imbalance_ratio: %r is not a positive number" % (imbalance_ratio,))
    if not imbalance_min >= 0 or not _np.isfinite(imbalance_min):
        raise ValueError("imbalance_min: %r is not a non-negative number" % (imbalance_min,))
    r = _core._footprint(t, p, v, s, bar, tz, rows, session, float(imbalance_ratio),
                         float(imbalance_min), stacked, infer_side == "tick")

    zones = r["zones"]
    stacked_text = []
    for first, count in zip(r["bars"]["first_zone"].tolist(), r["bars"]["zones"].tolist()):
        stacked_text.append(" ".join(
            "%s:%s..%s:%d" % ("buy" if zones["buy"][k] else "sell",
                              _price_text(zones["low"][k], digits),
                              _price_text(zones["high"][k], digits), zones["rows"][k])
            for k in range(first, first + count)))
    cells = dict(r["cells"])
    cells["imbalance"] = _IMBALANCE[cells["imbalance"]]
    bars = {k: r["bars"][k] for k in _BAR_COLUMNS if k != "stacked"}
    bars["stacked"] = _np.array(stacked_text, dtype=object if stacked_text else "U1")
    for table in (cells, bars):
        for k in list(table):
            if k in _PRICE_COLUMNS:
                table[k] = table[k].astype(_np.int64) if price_scale is None else \
                    table[k] / float(price_scale)
    try:
        import pandas as pd
    except ImportError:
        return _structured(cells, _CELL_COLUMNS), _structured(bars, _BAR_COLUMNS)

    def frame(table, columns):
        data = {}
        for k in columns:
            if k in ("bar_start", "bar_end"):
                data[k] = pd.to_datetime(table[k], utc=True).tz_convert(tz)
            else:
                data[k] = table[k]
        return pd.DataFrame(data, columns=list(columns))

    return frame(cells, _CELL_COLUMNS), frame(bars, _BAR_COLUMNS)


def _structured(table, columns):
    n = len(table[columns[0]])
    fields = []
    for k in columns:
        a = table[k]
        if k in ("bar_start", "bar_end"):
            fields.append((k, "datetime64[ns]"))
        elif a.dtype == object:
            width = max([len(x) for x in a] + [1])
            fields.append((k, "U%d" % width))
        else:
            fields.append((k, a.dtype))
    out = _np.empty(n, dtype=fields)
    for k in columns:
        out[k] = table[k].view("datetime64[ns]") if k in ("bar_start", "bar_end") else table[k]
    return out
