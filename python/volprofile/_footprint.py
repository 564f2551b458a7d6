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


def _times(time):
    """Nanoseconds since 1970 UTC: datetime64 of any unit (a tz-aware pandas
    column is taken in UTC), or integers already in nanoseconds."""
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
    if t.dtype.kind in "iu":
        return t.astype(_np.int64)
    raise TypeError("time: datetime64 values or integer nanoseconds since 1970, not %s" % t.dtype)


def _units(values, scale, name):
    """Prices in integer units of 1/scale: integers as they are without a
    scale, else price x scale, which must be a whole number."""
    a = _np.asarray(values)
    if a.dtype.kind not in "iuf":
        raise TypeError("%s: numbers, not %s" % (name, a.dtype))
    if scale is None:
        if a.dtype.kind == "f" and (~_np.isfinite(a) | (a != _np.rint(a))).any():
            raise ValueError("%s: whole numbers of price units without price_scale" % name)
        units = a.astype(_np.float64) if a.dtype.kind == "f" else a
    else:
        scaled = a.astype(_np.float64) * scale
        units = _np.rint(scaled)
        bad = ~_np.isfinite(scaled) | (_np.abs(scaled - units) > 1e-6 * _np.maximum(1.0, _np.abs(scaled)))
        if bad.any():
            i = int(_np.flatnonzero(bad)[0])
            raise ValueError("%s at position %d: %r has more decimals than price_scale %d allows"
                             % (name, i, a.flat[i], scale))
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

    time: datetime64 or integer nanoseconds since 1970 UTC. price: integer
    units, or with price_scale=K (a power of ten) prices with at most log10(K)
    decimals. side: bool (True = buy) or integers (1 buy, -1 sell); None with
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
    v = _np.asarray(volume, dtype=_np.float64)
    if not _np.isfinite(v).all():
        raise ValueError("volume at position %d is not a finite number"
                         % int(_np.flatnonzero(~_np.isfinite(v))[0]))
    s = None if side is None else _sides(side)
    rows = 1
    if row_size is not None:
        rows = int(_units(_np.array([row_size]), price_scale, "row_size")[0])
        if rows < 1:
            raise ValueError("row_size: %r is not positive" % (row_size,))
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
