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

__all__ = ["build_profile"]

_BUY = ("buy", "b")
_SELL = ("sell", "s")


def _prices(column, price_scale):
    """The column as int64 prices: integers as they are (times price_scale), or
    decimals times price_scale that must come out whole."""
    values = column.to_numpy()
    if price_scale is None:
        if not np.issubdtype(values.dtype, np.integer):
            raise ValueError("prices of dtype %s need price_scale= (integer prices are taken as they are)"
                             % values.dtype)
        return values
    if np.issubdtype(values.dtype, np.integer):
        return values.astype(np.int64) * np.int64(price_scale)
    scaled = values.astype(np.float64) * price_scale
    whole = np.rint(scaled)
    bad = ~(np.abs(scaled - whole) <= 1e-6 * np.maximum(1.0, np.abs(whole)))
    if bad.any():
        i = int(np.flatnonzero(bad)[0])
        raise ValueError("price %r has more decimals than price_scale %d allows" % (values[i], price_scale))
    return whole.astype(np.int64)


def _sides(column):
    """True for a buy, False for a sell: bools and 1/-1 as add_ticks takes them,
    or the words buy/b and sell/s in any case."""
    if column.dtype == bool or np.issubdtype(column.dtype, np.integer):
        return column.to_numpy()
    words = column.astype(str).str.lower()
    buy = words.isin(_BUY).to_numpy()
    sell = words.isin(_SELL).to_numpy()
    if not (buy | sell).all():
        i = int(np.flatnonzero(~(buy | sell))[0])
        raise ValueError("side %r is neither buy nor sell" % (column.iloc[i],))
    return buy


def _period_start(column, freq, tz):
    """The start of each time's period: the local clock reading (in tz) floored
    to freq, without its zone."""
    t = pd.to_datetime(column, utc=True)
    return t.dt.tz_convert(tz).dt.tz_localize(None).dt.floor(freq)


def _add(profile, frame, opts):
    n = len(frame)
    if n == 0:
        return profile
    kwargs = {"bucket": opts["bucket"]}
    if opts["row_size"] is not None:
        kwargs["row_size"] = opts["row_size"]
    if opts["side"] is not None:
        kwargs["side"] = _sides(frame[opts["side"]])
    volumes = frame[opts["volume"]].to_numpy(dtype=np.float64)
    taken = profile.add_ticks(_prices(frame[opts["price"]], opts["price_scale"]), volumes, **kwargs)
    if taken != n:  # add_ticks raises for bad values; this is a NaN sum refused
        raise ValueError("%d of %d ticks were refused: their volume sums would be NaN" % (n - taken, n))
    return profile


def _build_partition(frame, opts):
    """One partition as a Series of profiles: one under the key None, or one per
    group of the keys."""
    if opts["time"] is not None:
        t = pd.to_datetime(frame[opts["time"]], utc=True)
        keep = pd.Series(True, index=frame.index)
        if opts["start"] is not None:
            keep &= t >= opts["start"]
        if opts["end"] is not None:
            keep &= t < opts["end"]
        frame = frame[keep.to_numpy()]
        if opts["freq"] is not None:
            frame = frame.assign(**{opts["period_key"]: _period_start(frame[opts["time"]], opts["freq"], opts["tz"])})
    keys = opts["keys"]
    if not keys:
        return pd.Series([_add(Profile(), frame, opts)], dtype=object)
    names, profiles = [], []
    for key, group in frame.groupby(keys if len(keys) > 1 else keys[0], sort=False):
        names.append(key)
        profiles.append(_add(Profile(), group, opts))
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


def _utc(when):
    """A time as a zone-aware Timestamp; naive ones are UTC."""
    if when is None:
        return None
    t = pd.Timestamp(when)
    return t.tz_localize("UTC") if t.tzinfo is None else t


def _merge_some(*series, merge):
    return merge(pd.concat(series))


def build_profile(df, *, price="price", volume="volume", side=None, time=None, by=None, freq=None,
                  tz="UTC", start=None, end=None, price_scale=None, row_size=None, bucket=False,
                  split_every=8):
    """Builds volume profiles from a Dask (or pandas) DataFrame of trades.

    price, volume: column names. Prices are integers taken as they are, or with
    price_scale=K decimals read in units of 1/K (101.25 at K = 100 is 10125;
    more decimals than K allows is a ValueError). side: an optional column of
    bools (True = buy), 1/-1, or the words buy/b and sell/s; a buy's volume goes
    into a, a sell's into b. row_size and bucket as in Profile.add_ticks.

    time: an optional column of date-times (or anything pandas.to_datetime
    reads; naive times are UTC). With start and/or end only the ticks in
    [start, end) are kept; with freq (a pandas frequency: "D", "h", "15min")
    each tick's period, the local clock reading in tz floored to freq, becomes
    the last part of its key.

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
    if (freq is not None or start is not None or end is not None) and time is None:
        raise ValueError("freq, start and end need the time column (time=)")
    if price_scale is not None and (int(price_scale) != price_scale or price_scale < 1):
        raise ValueError("price_scale must be a whole number >= 1, got %r" % (price_scale,))
    if split_every < 2:
        raise ValueError("split_every must be at least 2, got %r" % (split_every,))
    period_key = None
    if freq is not None:
        period_key = "period" if "period" not in keys else "_period"
        keys.append(period_key)
    opts = {
        "price": price, "volume": volume, "side": side, "time": time, "keys": keys, "freq": freq,
        "tz": tz, "period_key": period_key, "price_scale": None if price_scale is None else int(price_scale),
        "row_size": row_size, "bucket": bucket,
        "start": _utc(start), "end": _utc(end),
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
    if not keys:
        return result.iloc[0] if len(result) else Profile()
    return dict(result.items())
