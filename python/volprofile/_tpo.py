"""volprofile.tpo: the letter profiles (time at price) of arrays of trades,
computed by the command's own code (the extension's _tpo), as two pandas
DataFrames, or NumPy structured arrays where pandas is not installed."""

import numpy as _np

# The extension has no stub of its own.
from . import _core  # type: ignore[attr-defined]
from ._footprint import _price_text, _times, _units

_ROW_COLUMNS = ("period", "price", "low", "high", "letters", "tpo", "volume")
_PROFILE_COLUMNS = ("period", "tpo_poc", "tpo_va_low", "tpo_va_high", "ib_low", "ib_high", "poor_high",
                    "poor_low", "excess_high", "excess_low", "single_prints", "open", "open_relation", "ext_up",
                    "ext_up_by", "ext_down", "ext_down_by", "tpo", "periods", "volume")
_PRICES = {"price", "low", "high", "tpo_poc", "tpo_va_low", "tpo_va_high", "open"}
# Prices and counts that some profiles have not: NaN (or pandas' NA) there.
_MAYBE = {"ib_low": "has_ib", "ib_high": "has_ib", "excess_high": "has_excess_high",
          "excess_low": "has_excess_low", "ext_up": "has_ib", "ext_down": "has_ib"}


def _label(k):
    if k < 0:
        return ""
    letter = k % 52
    text = chr(ord("A") + letter) if letter < 26 else chr(ord("a") + letter - 26)
    return text + (str(k // 52) if k >= 52 else "")


def _strings(values):
    return _np.array(values, dtype=object) if len(values) else _np.array([], dtype="U1")


_VA_RULES = {"va_step": ("one", "two"), "va_gaps": ("skip", "zero"), "va_tie": ("up", "down", "larger-next")}


def tpo(time, price, *, volume=None, period="30min", split="day", tz="UTC", session=None, row_size=None,
        price_scale=None, fill="range", ib=2, excess=2, value_area=0.7, va_step="two", va_gaps="skip",
        va_tie="up"):
    """The letter profiles of trades given as arrays (one element per trade, in
    file order): each profile (a `split` period of the clock of `tz`: "day",
    "week", "hour", "Nmin", "Nh"; with `session` "HH:MM-HH:MM" a day's window)
    cut from its start into letter periods of `period` (Ns, Nmin, Nh), each
    marking the rows where price was during it (`fill="range"`: from its low
    to its high; "trades": the rows it traded at). The same profiles as
    `volprofile --tpo` on the same trades (docs/analysis.md states the rules).

    time: datetime64, or epoch numbers (seconds, milliseconds, microseconds
    or nanoseconds since 1970 UTC, told by their magnitude). price: integer
    units, or with price_scale=K (a power of ten) prices with at most
    log10(K) decimals. row_size: the row width in price units (a multiple of
    1/K); default one unit. volume: the trades' volumes, for the rows' and
    profiles' volume columns (left out without it), summed exactly as the
    command's default path sums the decimals of a file. ib: the initial
    balance's periods; excess: the single prints at an extreme that make
    excess; value_area: the letters' share in the value area, grown under
    va_step, va_gaps and va_tie (the words of --va-step, --va-gaps, --va-tie).

    Returns (rows, profiles): pandas DataFrames with the columns of the
    command's CSV and --summary CSV (period tz-aware in `tz`, prices divided
    by K when price_scale is given; what a profile lacks is NaN, pandas' NA
    for counts, or ""), or NumPy structured arrays (times datetime64[ns] in
    UTC, NaN and -1 for what is missing) where pandas is not installed."""
    if price_scale is not None:
        if not isinstance(price_scale, int) or isinstance(price_scale, bool) or price_scale < 1 or \
                price_scale > 10 ** 9 or 10 ** (len(str(price_scale)) - 1) != price_scale:
            raise ValueError("price_scale: %r is not a power of ten from 1 to 1000000000" % (price_scale,))
    for name, value in (("ib", ib), ("excess", excess)):
        if not isinstance(value, int) or isinstance(value, bool) or value < 1:
            raise ValueError("%s: %r is not a whole number from 1" % (name, value))
    if not isinstance(value_area, (int, float)) or isinstance(value_area, bool) or not 0 < value_area <= 1:
        raise ValueError("value_area: %r is not a fraction in (0, 1]" % (value_area,))
    for name, words in _VA_RULES.items():
        given = {"va_step": va_step, "va_gaps": va_gaps, "va_tie": va_tie}[name]
        if given not in words:
            raise ValueError("%s: %r is not %s" % (name, given, " or ".join(repr(w) for w in words)))
    if fill not in ("range", "trades"):
        raise ValueError("fill: %r is neither 'range' nor 'trades'" % (fill,))
    if split is None:
        raise ValueError("split: a letter profile is one period's: day, week, hour, Nmin or Nh")
    digits = 0 if price_scale is None else len(str(price_scale)) - 1
    t = _times(time)
    p = _units(price, price_scale, "price")
    v = None
    if volume is not None:
        v = _np.ascontiguousarray(volume, dtype=_np.float64)
        if not _np.isfinite(v).all():
            raise ValueError("volume at position %d is not a finite number" % int(_np.flatnonzero(~_np.isfinite(v))[0]))
    rows = 1
    if row_size is not None:
        rows = int(_units(_np.array([row_size]), price_scale, "row_size")[0])
        if rows < 1:
            raise ValueError("row_size: %r is not positive" % (row_size,))
    r = _core._tpo(t, p, v, period, split, tz, session, rows, fill, ib, excess, float(value_area), va_step,
                   va_gaps, va_tie)

    rows_t = dict(r["rows"])
    rows_t["price"] = rows_t["low"]
    rows_t["letters"] = _strings(list(rows_t["letters"]))
    pr = r["profiles"]
    runs = r["single_prints"]
    profiles_t = {k: pr[k] for k in ("period", "tpo_poc", "tpo_va_low", "tpo_va_high", "ib_low", "ib_high",
                                     "poor_high", "poor_low", "excess_high", "excess_low", "open", "ext_up",
                                     "ext_down", "tpo", "periods", "volume")}
    profiles_t["single_prints"] = _strings([
        " ".join("%s..%s:%d" % (_price_text(runs["low"][k], digits), _price_text(runs["high"][k], digits),
                                runs["rows"][k]) for k in range(first, first + count))
        for first, count in zip(pr["first_run"].tolist(), pr["runs"].tolist())])
    profiles_t["open_relation"] = _strings(list(pr["open_relation"]))
    profiles_t["ext_up_by"] = _strings([_label(k) for k in pr["ext_up_by"].tolist()])
    profiles_t["ext_down_by"] = _strings([_label(k) for k in pr["ext_down_by"].tolist()])
    row_columns = _ROW_COLUMNS if volume is not None else _ROW_COLUMNS[:-1]
    profile_columns = _PROFILE_COLUMNS if volume is not None else _PROFILE_COLUMNS[:-1]

    def prices(a):
        return a.astype(_np.int64) if price_scale is None else a / float(price_scale)

    for k in list(rows_t):
        if k in _PRICES:
            rows_t[k] = prices(rows_t[k])
    for k in list(profiles_t):
        if k in _PRICES:
            profiles_t[k] = prices(profiles_t[k])
    try:
        import pandas as pd
    except ImportError:
        pd = None
    for k, has in _MAYBE.items():
        present = pr[has]
        a = profiles_t[k]
        if k.startswith("ext_"):
            if pd is not None:
                profiles_t[k] = pd.array(_np.where(present, a, 0), dtype="Int64")
                profiles_t[k][~present] = pd.NA
            else:
                profiles_t[k] = _np.where(present, a, -1)
        elif price_scale is None and pd is not None:
            profiles_t[k] = pd.array(a.astype(_np.int64), dtype="Int64")
            profiles_t[k][~present] = pd.NA
        else:
            profiles_t[k] = _np.where(present, prices(a), _np.nan)
    if pd is None:
        return _structured(rows_t, row_columns), _structured(profiles_t, profile_columns)

    def frame(table, columns):
        data = {}
        for k in columns:
            data[k] = pd.to_datetime(table[k], utc=True).tz_convert(tz) if k == "period" else table[k]
        return pd.DataFrame(data, columns=list(columns))

    return frame(rows_t, row_columns), frame(profiles_t, profile_columns)


def _structured(table, columns):
    n = len(table[columns[0]])
    fields = []
    for k in columns:
        a = _np.asarray(table[k])
        if k == "period":
            fields.append((k, "datetime64[ns]"))
        elif a.dtype == object:
            width = max([len(x) for x in a] + [1])
            fields.append((k, "U%d" % width))
        else:
            fields.append((k, a.dtype))
    out = _np.empty(n, dtype=fields)
    for k in columns:
        out[k] = _np.asarray(table[k]).view("datetime64[ns]") if k == "period" else table[k]
    return out
