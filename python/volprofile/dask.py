"""Volume profiles of Dask DataFrames, built on the workers and merged there.

    import volprofile.dask
    week = volprofile.dask.build_profile(trades, price_scale=100)
    daily = volprofile.dask.build_profile(trades, by=["symbol"], time="time", freq="D",
                                          price_scale=100)

Each partition becomes one profile per group on the worker that holds it
(``map_partitions``); the profiles are then merged with ``Profile.append`` in a
tree reduction, ``split_every`` profiles per step, so no single process merges
them all and only profiles (a few bytes per bin, pickled through the stored
format) travel between workers. The merge keeps the order of the partitions.

Bins and prices equal those of one profile built from all the ticks in one
process. Volumes that are whole numbers (below 2**53) sum exactly in any
order; sums of fractional volumes depend on the order of the merge in the last
bits. docs/scaling.md lays out a history of many symbols built this way.
"""

import functools

import numpy as np
import pandas as pd

import dask
import dask.dataframe as dd

from . import Profile
from . import _core  # type: ignore[attr-defined]  # the extension, which has no stub of its own

__all__ = ["build_profile"]

_BUY = ("buy", "b")
_SELL = ("sell", "s")

# Nanoseconds per unit of an epoch number.
_UNIT_NS = {"s": 10**9, "ms": 10**6, "us": 10**3, "ns": 1}
# Epoch numbers read by magnitude, as the command reads them: below 10**11
# seconds, below 10**14 milliseconds, below 10**17 microseconds, else
# nanoseconds, so that every time from 1973 on is read in its own unit.
_MAGNITUDES = (1e11, 1e14, 1e17)
# Times outside these years, all of them, mean the unit was probably not the
# one meant.
_PLAUSIBLE = (pd.Timestamp("1980-01-01", tz="UTC"), pd.Timestamp("2100-01-01", tz="UTC"))


def _refuse_missing(column, what):
    """ValueError naming the first missing value (NaN, None, NA, NaT) of column."""
    missing = column.isna().to_numpy()
    if missing.any():
        i = int(np.flatnonzero(missing)[0])
        raise ValueError("%s: a missing value (%r) at index %r: drop or fill the rows without one first"
                         % (what, column.iloc[i], column.index[i]))


def _values(column, what):
    """The column as a NumPy array, its missing values refused: a nullable
    pandas column (Int64, Float64, boolean) in its NumPy dtype, so that it is
    read by the rules of that dtype."""
    _refuse_missing(column, what)
    dtype = getattr(column.dtype, "numpy_dtype", None)
    if pd.api.types.is_extension_array_dtype(column.dtype) and dtype is not None:
        return column.to_numpy(dtype=dtype)
    return column.to_numpy()


def _sides(column, what):
    """True for a buy, False for a sell: bools, 1/-1, or the words buy/b and
    sell/s in any case."""
    values = _values(column, what)
    if values.dtype == bool:
        return values
    if np.issubdtype(values.dtype, np.integer):
        buy, sell = values == 1, values == -1
    else:
        words = column.astype(str).str.lower()
        buy = words.isin(_BUY).to_numpy()
        sell = words.isin(_SELL).to_numpy()
    if not (buy | sell).all():
        i = int(np.flatnonzero(~(buy | sell))[0])
        raise ValueError("%s: %r at index %r is neither buy nor sell (bools, 1/-1, buy/b, sell/s)"
                         % (what, column.iloc[i], column.index[i]))
    return buy


def _epoch_ns(values, unit, what, index=None):
    """Epoch numbers (a NumPy integer or float array) as int64 nanoseconds since
    1970 UTC, in unit or, for None, each by its magnitude. NaN becomes NaT."""
    floating = np.issubdtype(values.dtype, np.floating)
    whole = np.trunc(values) if floating else values
    magnitude = np.abs(whole.astype(np.float64))
    if unit is None:
        per = np.select([magnitude < m for m in _MAGNITUDES], [10**9, 10**6, 10**3], 1).astype(np.int64)
    else:
        per = np.full(len(values), _UNIT_NS[unit], np.int64)
    finite = np.isfinite(magnitude)
    # |whole| * per must stay below 2**63; in float64, with room for its rounding.
    bad = finite & (magnitude >= np.float64(2**63) / per - 1)
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        raise ValueError("%s: %r at index %r is out of range (1677-09-21 to 2262-04-11)"
                         % (what, values[i], index[i] if index is not None else i))
    ns = np.where(finite, whole, 0).astype(np.int64) * per
    if floating:
        # The fraction is exact (x - trunc(x)); it is rounded to a nanosecond.
        ns += np.rint(np.where(finite, values - whole, 0) * per).astype(np.int64)
    return pd.to_datetime(np.where(finite, ns, np.iinfo(np.int64).min), utc=True)


def _times(column, unit, what):
    """The time column as zone-aware UTC times. Numbers are epoch times (see
    _epoch_ns); with the unit judged by magnitude, times that all fall before
    1980 or from 2100 on are refused, since the unit was probably not the one
    meant. Anything else is read by pandas.to_datetime (naive times are UTC)."""
    types = pd.api.types
    if types.is_bool_dtype(column.dtype) or not types.is_numeric_dtype(column.dtype):
        if unit is not None:
            raise ValueError("%s holds %s, not epoch numbers: time_unit= is for epoch numbers"
                             % (what, column.dtype))
        return pd.Series(pd.to_datetime(column, utc=True), index=column.index)
    missing = column.isna().to_numpy()
    if types.is_float_dtype(column.dtype):
        values = column.to_numpy(dtype=np.float64, na_value=np.nan)
    else:  # integers stay integers, so nanoseconds beyond 2**53 stay exact
        dtype = np.int64 if types.is_signed_integer_dtype(column.dtype) else np.uint64
        values = column.to_numpy(dtype=dtype, na_value=0)
    t = pd.Series(_epoch_ns(values, unit, what, column.index), index=column.index)
    t[missing] = pd.NaT
    if unit is None:
        known = t.dropna()
        if len(known) and ((known < _PLAUSIBLE[0]) | (known >= _PLAUSIBLE[1])).all():
            raise ValueError(
                "%s: every time read by magnitude (as epoch s, ms, us or ns) lies before 1980 or "
                "from 2100 on (%s to %s): give time_unit='s', 'ms', 'us' or 'ns' to say the unit"
                % (what, known.min(), known.max()))
    return t


def _period_start(t, freq, tz):
    """The start of each time's period: the local clock reading (in tz) floored
    to freq, without its zone."""
    return t.dt.tz_convert(tz).dt.tz_localize(None).dt.floor(freq)


def _profile(prices, volumes, sides, opts):
    """One profile of the ticks at the given positions' values."""
    profile = Profile()
    if len(prices) == 0:
        return profile
    kwargs = {"bucket": opts["bucket"]}
    if opts["row_size"] is not None:
        kwargs["row_size"] = opts["row_size"]
    if sides is not None:
        kwargs["side"] = sides
    taken = profile.add_ticks(prices, volumes, **kwargs)
    if taken != len(prices):  # add_ticks raises for bad values; this is a NaN sum refused
        raise ValueError("%d of %d ticks were refused: their volume sums would be NaN"
                         % (len(prices) - taken, len(prices)))
    return profile


def _build_partition(frame, opts):
    """One partition as a Series of profiles: one under the key None, or one per
    group of the keys. Prices, volumes and sides are read once for the
    partition, so a bad value is named by its index label."""
    if opts["time"] is not None:
        what = "time column %r" % (opts["time"],)
        t = _times(frame[opts["time"]], opts["time_unit"], what)
        keep = pd.Series(True, index=frame.index)
        if opts["start"] is not None:
            keep &= t >= opts["start"]
        if opts["end"] is not None:
            keep &= t < opts["end"]
        keep = keep.to_numpy()
        frame, t = frame[keep], t[keep]
        if opts["freq"] is not None:
            frame = frame.assign(**{opts["period_key"]: _period_start(t, opts["freq"], opts["tz"]).to_numpy()})
    index = frame.index
    price_column = frame[opts["price"]]
    prices = _core._price_column(_values(price_column, "price column %r" % (opts["price"],)),
                                 opts["price_scale"], "price column %r" % (opts["price"],), index)
    volumes = _core._number_column(_values(frame[opts["volume"]], "volume column %r" % (opts["volume"],)),
                                   "volume column %r" % (opts["volume"],), index)
    sides = None
    if opts["side"] is not None:
        sides = _sides(frame[opts["side"]], "side column %r" % (opts["side"],))
    keys = opts["keys"]
    if not keys:
        return pd.Series([_profile(prices, volumes, sides, opts)], dtype=object)
    names, profiles = [], []
    positions = frame.assign(_vp_position=np.arange(len(frame)))
    for key, group in positions.groupby(keys if len(keys) > 1 else keys[0], sort=False):
        at = group["_vp_position"].to_numpy()
        names.append(key)
        profiles.append(_profile(prices[at], volumes[at], None if sides is None else sides[at], opts))
    return _series(names, profiles, keys)


def _series(names, profiles, keys):
    if keys and len(keys) > 1:
        index = pd.MultiIndex.from_tuples(names, names=keys) if names else \
            pd.MultiIndex.from_arrays([[]] * len(keys), names=keys)
    else:
        index = pd.Index(names, name=keys[0] if keys else None, dtype=object if not names else None)
    return pd.Series(profiles, index=index, dtype=object)


def _append(into, other, bucket):
    if bucket:
        # By bucket, so that bins of one bucket from different partitions merge
        # (an append matches by range, and a bucket bin's range is its first price).
        for row in other.bins("price").tolist():
            if not into.add_range(*row, bucket=True):
                raise ValueError("a merged volume would be NaN")
    elif not into.append(other):
        raise ValueError("a merged volume would be NaN")


def _merge(series, keys, bucket):
    """The profiles of several partitions (concatenated in partition order)
    merged per key, each key's first profile taking the later ones."""
    merged = {}
    order = []
    for key, profile in series.items():
        if key in merged:
            _append(merged[key], profile, bucket)
        else:
            merged[key] = profile.copy()
            order.append(key)
    return _series(order, [merged[k] for k in order], keys)


def _utc(when, unit):
    """A time as a zone-aware Timestamp: an epoch number as the time column's
    numbers are read (in unit, or by its magnitude); naive times are UTC."""
    if when is None:
        return None
    if isinstance(when, (int, float, np.integer, np.floating)) and not isinstance(when, (bool, np.bool_)):
        return _epoch_ns(np.array([when]), unit, "the time %r" % (when,))[0]
    t = pd.Timestamp(when)
    return t.tz_localize("UTC") if t.tzinfo is None else t


def _merge_some(*series, merge):
    return merge(pd.concat(series))


def build_profile(df, *, price="price", volume="volume", side=None, time=None, by=None, freq=None,
                  tz="UTC", start=None, end=None, time_unit=None, price_scale=None, row_size=None,
                  bucket=False, split_every=8):
    """Builds volume profiles from a Dask (or pandas) DataFrame of trades.

    price, volume: column names. Without price_scale prices are integers taken
    as they are; with price_scale=K (1, 10, ..., 10**9) they are decimals read
    exactly in units of 1/K, as Profile.add_ticks reads them (101.25 at K = 100
    is 10125; a price with more decimals than K allows, or outside the 32-bit
    range once scaled, is a ValueError naming its index label), and the
    profiles returned have price_scale K. Volumes are numbers (not bools or
    strings); a missing price, volume or side is a ValueError. side: an
    optional column of bools (True = buy), 1/-1, or the words buy/b and sell/s;
    a buy's volume goes into a, a sell's into b. row_size (read at price_scale,
    like the prices) and bucket as in Profile.add_ticks.

    time: an optional column of date-times (or anything pandas.to_datetime
    reads; naive times are UTC), or of epoch numbers: seconds, milliseconds,
    microseconds or nanoseconds judged by magnitude as the command judges
    them, or in time_unit ("s", "ms", "us", "ns"). Epoch times judged by
    magnitude that all fall before 1980 or from 2100 on are a ValueError
    (give time_unit). With start and/or end (times, or epoch numbers read
    alike) only the ticks in [start, end) are kept; with freq (a pandas
    frequency: "D", "h", "15min") each tick's period, the local clock reading
    in tz floored to freq, becomes the last part of its key.

    by: a column name or a list of them. Without by and freq the result is one
    Profile; otherwise a dict from key (the value, or a tuple of values for
    several keys; the period as a pandas Timestamp) to Profile. Rows whose key
    is missing (NaN, None) are left out, as pandas' groupby leaves them.

    split_every: how many profiles each step of the tree reduction merges.
    A Dask DataFrame is computed with the current scheduler (a
    distributed.Client if one is active); a pandas DataFrame in this process.
    """
    if by is None:
        keys = []
    elif isinstance(by, str):
        keys = [by]
    else:
        keys = list(by)
    # Every column named is there, before anything is computed (a worker's
    # bare KeyError would name neither the argument nor the columns).
    if hasattr(df, "columns"):
        have = list(df.columns)
        for what, name in [("price", price), ("volume", volume), ("side", side), ("time", time)] + \
                [("by", k) for k in keys]:
            if name is not None and name not in have:
                raise KeyError("%s=%r: the DataFrame has no column %r (its columns are %s)"
                               % (what, name, name, ", ".join(repr(c) for c in have)))
    if (freq is not None or start is not None or end is not None or time_unit is not None) \
            and time is None:
        raise ValueError("freq, start, end and time_unit need the time column (time=)")
    if time_unit is not None and time_unit not in _UNIT_NS:
        raise ValueError("time_unit must be 's', 'ms', 'us' or 'ns', got %r" % (time_unit,))
    price_scale = Profile(price_scale=price_scale).price_scale  # the module's check and message
    if row_size is not None:
        row_size = _core._row_size(row_size, price_scale)
    if split_every < 2:
        raise ValueError("split_every must be at least 2, got %r" % (split_every,))
    period_key = None
    if freq is not None:
        period_key = "period" if "period" not in keys else "_period"
        keys.append(period_key)
    opts = {
        "price": price, "volume": volume, "side": side, "time": time, "keys": keys, "freq": freq,
        "tz": tz, "period_key": period_key, "price_scale": price_scale, "time_unit": time_unit,
        "row_size": row_size, "bucket": bucket,
        "start": _utc(start, time_unit), "end": _utc(end, time_unit),
    }
    build = functools.partial(_build_partition, opts=opts)
    merge = functools.partial(_merge, keys=keys, bucket=bucket)
    if isinstance(df, pd.DataFrame):
        result = merge(build(df))
    elif isinstance(df, dd.DataFrame):
        profiles = df.map_partitions(build, meta=_series([], [], keys))
        # The tree: each task merges up to split_every neighbouring results, in
        # partition order, until one is left.
        level = profiles.to_delayed()
        merge_some = dask.delayed(functools.partial(_merge_some, merge=merge), pure=True)
        while len(level) > 1:
            level = [merge_some(*level[i:i + split_every]) for i in range(0, len(level), split_every)]
        result = level[0].compute()
    else:
        raise TypeError("build_profile takes a dask.dataframe.DataFrame or a pandas.DataFrame, got %s"
                        % type(df).__name__)
    # Built and merged in price units; the scale is theirs from here on.
    for profile in result:
        _core._set_price_scale(profile, price_scale)
    if not keys:
        return result.iloc[0] if len(result) else Profile(price_scale=price_scale)
    return dict(result.items())
