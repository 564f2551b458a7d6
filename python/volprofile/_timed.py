"""volprofile.developing and volprofile.levels: the developing rows and the
naked levels of arrays of trades, computed by the command's own code (the
extension's _developing and _levels), as pandas DataFrames with the columns
of `volprofile --developing` and `volprofile --levels`."""

import numbers as _numbers

import numpy as _np

# The extension has no stub of its own.
from . import _core  # type: ignore[attr-defined]
from ._footprint import _sides
from ._footprint import _times as _trade_times

_VA_STEPS = ("one", "two")
_VA_GAPS = ("skip", "zero")
_VA_TIES = ("up", "down", "larger-next")


def _times(time):
    """Nanoseconds since 1970 UTC of anchor instants: datetime64 of any unit
    (tz-aware pandas values are taken in UTC), or integers already in
    nanoseconds. (The trades' times are read by _trade_times, epoch numbers
    in the unit of their magnitude.)"""
    try:
        import pandas as pd
    except ImportError:
        pd = None
    if pd is not None and isinstance(getattr(time, "dtype", None), pd.DatetimeTZDtype):
        utc = time.dt.tz_convert("UTC") if isinstance(time, pd.Series) else time.tz_convert("UTC")
        time = utc.tz_localize(None) if not isinstance(time, pd.Series) else utc.dt.tz_localize(None)
    t = _np.asarray(time)
    if t.dtype.kind == "M":
        if _np.isnat(t).any():
            raise ValueError("time: NaT at position %d" % int(_np.flatnonzero(_np.isnat(t))[0]))
        return t.astype("datetime64[ns]").view(_np.int64)
    if t.dtype.kind in "iu":
        return t.astype(_np.int64)
    raise TypeError("time: datetime64 values or integer nanoseconds since 1970, not %s" % t.dtype)


def _digits(price_scale):
    if price_scale is None:
        return 0
    if not isinstance(price_scale, int) or isinstance(price_scale, bool) or price_scale < 1 or \
            price_scale > 10 ** 9 or 10 ** (len(str(price_scale)) - 1) != price_scale:
        raise ValueError("price_scale: %r is not a power of ten from 1 to 1000000000" % (price_scale,))
    return len(str(price_scale)) - 1


def _trades(time, price, volume, side, price_scale):
    """The columns the extension takes: ns, price units, volume, buy, sell."""
    t = _trade_times(time)
    p = _core._price_column(price, price_scale, "price", None)
    v = _core._number_column(volume, "volume", None)
    if side is None:
        a = b = _np.zeros(len(v))
    else:
        s = _sides(side)
        if len(s) != len(v):
            raise ValueError("time, price, volume and side must have the same length")
        a = _np.where(s == 1, v, 0.0)
        b = _np.where(s == -1, v, 0.0)
    return t, p, v, a, b


def _row_size(row_size, price_scale):
    if row_size is None:
        return 0
    return int(_core._row_size(row_size, price_scale))


def _choice(name, value, allowed):
    if value not in allowed:
        raise ValueError("%s: %r is not one of %s" % (name, value, ", ".join(repr(a) for a in allowed)))
    return value


def _fraction(fraction):
    if isinstance(fraction, bool) or not isinstance(fraction, _numbers.Real):
        raise TypeError("fraction: a number in (0, 1], not %r" % (fraction,))
    return float(fraction)


def _bands(vwap_bands):
    if vwap_bands is None:
        return []
    if isinstance(vwap_bands, _numbers.Real):
        vwap_bands = [vwap_bands]
    out = []
    for k in vwap_bands:
        if isinstance(k, bool) or not isinstance(k, _numbers.Real):
            raise TypeError("vwap_bands: numbers of standard deviations, not %r" % (k,))
        if float(k) in out:
            raise ValueError("vwap_bands: %r is given twice" % (k,))
        out.append(float(k))
    return out


def _band_text(k):
    """K as the command writes it in a column's name: its shortest form."""
    text = repr(float(k))
    return text[:-2] if text.endswith(".0") else text


def _anchor(anchor, tz):
    """(kind, instants in ns): None is each period, "week" each week, else a
    list of instants (or one, or a comma-separated string of them): strings
    are read as the command reads --anchor (ISO 8601 without an offset on the
    clock of tz, or epoch numbers), datetime objects without a zone are on the
    clock of tz too, datetime64 values and integers (nanoseconds) are instants."""
    if anchor is None:
        return "period", []
    if isinstance(anchor, str):
        if anchor == "week":
            return "week", []
        anchor = anchor.split(",")
    elif not isinstance(anchor, (list, tuple, _np.ndarray)):
        anchor = [anchor]
    import pandas as pd
    instants = []
    for a in anchor:
        if isinstance(a, str) and a == "week":
            raise ValueError("anchor: week cannot be combined with instants: give anchor=\"week\" "
                             "or instants alone")
        if isinstance(a, str):
            instants += _core._instants([a], tz)
        elif isinstance(a, _numbers.Integral) and not isinstance(a, bool):
            instants.append(int(a))
        elif isinstance(a, _np.datetime64):
            instants.append(int(_times(_np.array([a]))[0]))
        else:
            stamp = pd.Timestamp(a)
            if stamp.tzinfo is None:
                stamp = stamp.tz_localize(tz)
            instants.append(int(stamp.value))
    if not instants:
        raise ValueError("anchor: no instant given")
    # Named as given: the first two that are one instant.
    seen = {}
    for a, t in zip(anchor, instants):
        if t in seen:
            first = seen[t]
            if isinstance(first, str) and isinstance(a, str) and first == a:
                raise ValueError("anchor: %r is given twice" % (a,))
            raise ValueError("anchor: %r and %r are the same instant" % (first, a))
        seen[t] = a
    return "times", instants


def _frame(columns, times, tz):
    import pandas as pd
    data = {}
    for name, values in columns.items():
        if name in times:
            data[name] = pd.to_datetime(_np.asarray(values, dtype=_np.int64).view("datetime64[ns]"),
                                        utc=True).tz_convert(tz)
        else:
            data[name] = values
    return pd.DataFrame(data, columns=list(columns))


def developing(time, price, volume, side=None, *, step="5min", split="day", tz="UTC", session=None,
               row_size=None, price_scale=None, fraction=0.7, bucket=False, vwap_bands=None,
               anchor=None, va_step="two", va_gaps="skip", va_tie="up"):
    """The developing profile of trades given as arrays (one element per
    trade, in file order), as `volprofile --developing STEP` makes it: for
    each period of `split` (day, week, hour, Nmin, Nh on the clock of `tz`;
    None: one period for all, its steps from the local midnight before the
    first trade) inside the `session` window "HH:MM-HH:MM", a row at the end
    of each `step` with the point of control, the value area (`fraction` of
    the volume, under va_step, va_gaps and va_tie), the volume, the step's
    delta, and the VWAP series (each period's, each week's with
    anchor="week", or from each of a list of instants) with its cumulative
    delta, standard deviation and the bands of `vwap_bands` (vwap_upper_K,
    vwap_lower_K). Equal to the command's CSV on the same trades, bit for bit.

    time: datetime64, or epoch numbers since 1970 UTC (seconds,
    milliseconds, microseconds or nanoseconds by magnitude, as footprint()
    and the command read them). price: integer
    units, or at price_scale=K decimals with at most log10(K) decimals, read
    exactly. side: bool (True = buy) or 1/-1, filling buy and sell (without
    it delta and cvd are 0). row_size: rows of that width (in price units, a
    multiple of 1/K); bucket=True: the price buckets.

    Returns a pandas DataFrame with the command's columns (period, anchor
    with an anchor, time as tz-aware times in tz; prices divided by K; every
    other column float64, NaN where the command's CSV is empty)."""
    digits = _digits(price_scale)
    t, p, v, a, b = _trades(time, price, volume, side, price_scale)
    bands = _bands(vwap_bands)
    kind, instants = _anchor(anchor, tz)
    r = _core._developing(t, p, v, a, b, step, split, tz, session, _row_size(row_size, price_scale),
                          bool(bucket), _fraction(fraction), _choice("va_step", va_step, _VA_STEPS),
                          _choice("va_gaps", va_gaps, _VA_GAPS), _choice("va_tie", va_tie, _VA_TIES),
                          bands, kind, instants, digits)
    columns = {"period": r["period"]}
    if kind != "period":
        columns["anchor"] = r["anchor"]
    for name in ("time", "poc", "va_low", "va_high", "volume", "delta", "cvd", "vwap", "vwap_sd"):
        columns[name] = r[name]
    for i, k in enumerate(bands):
        columns["vwap_upper_" + _band_text(k)] = r["bands"][2 * i]
        columns["vwap_lower_" + _band_text(k)] = r["bands"][2 * i + 1]
    return _frame(columns, ("period", "anchor", "time"), tz)


def levels(time, price, volume, side=None, *, split="day", tz="UTC", session=None, row_size=None,
           rows=None, price_scale=None, fraction=0.7, bucket=False, naked_only=False, va_step="two",
           va_gaps="skip", va_tie="up"):
    """Each period's point of control, value-area high and value-area low
    with the first later trade that touched it, as `volprofile --levels`
    makes them (docs/analysis.md, Levels): a DataFrame with the columns
    period, kind ("poc", "va_high", "va_low"), price, low, high (the prices
    that touch the level: its row or bucket, or the price itself),
    touched_at and touched_in (the touching trade's time and the start of its
    period; NaT while the level is naked). naked_only=True keeps the naked
    ones. The arguments are those of developing(); rows=N makes N equal rows
    per period, as --rows does."""
    digits = _digits(price_scale)
    t, p, v, a, b = _trades(time, price, volume, side, price_scale)
    if rows is not None and (isinstance(rows, bool) or not isinstance(rows, _numbers.Integral) or rows < 1):
        raise ValueError("rows: %r is not a whole number from 1" % (rows,))
    r = _core._levels(t, p, v, a, b, split, tz, session, _row_size(row_size, price_scale),
                      0 if rows is None else int(rows), bool(bucket), _fraction(fraction),
                      _choice("va_step", va_step, _VA_STEPS), _choice("va_gaps", va_gaps, _VA_GAPS),
                      _choice("va_tie", va_tie, _VA_TIES), bool(naked_only), digits)
    columns = {"period": r["period"], "kind": _np.array(r["kind"], dtype=object)}
    for name in ("price", "low", "high", "touched_at", "touched_in"):
        columns[name] = r[name]
    return _frame(columns, ("period", "touched_at", "touched_in"), tz)
