#!/usr/bin/env python3
"""Writes a synthetic trades file: trading days of a single instrument.

The price is a random walk on a 0.01 grid with a slow pull back towards the
session's opening level; trades come more often and larger near the open and
the close (the intraday U shape of volume). Every trade has a side: buyer- or
seller-initiated, with the side tilted towards the direction of the last move.

With --days N the file holds N weekdays from --date on, each opening near the
previous close with its own number of trades (around --trades), and with
--offset the times carry a UTC offset (a time column for --split day).

Only random.Random.random() is used, so a given seed gives the same file on
every Python 3 version.

    tools/gen_sample.py --seed 20240611 --trades 30000 > data/sample_trades.csv
    tools/gen_sample.py --seed 20240610 --trades 4000 --days 5 --date 2024-06-10 \
        --offset=-04:00 > data/sample_week.csv
"""
import argparse
import datetime
import math
import random
import sys

SESSION_OPEN = 9 * 3600 + 30 * 60   # 09:30:00
SESSION_LEN = 6 * 3600 + 30 * 60    # until 16:00:00


def intensity(t):
    """Relative trade rate at fraction t of the session: high at both ends."""
    return 0.45 + 2.2 * (1.0 - t) ** 6 + 1.4 * t ** 5


def write_day(rng, write, date, n, start_cents, offset):
    """Writes one session of n trades opening at start_cents; returns the close."""
    # Cumulative rate on a fine grid, inverted to place the trades in time.
    grid = 2000
    cum = [0.0]
    for i in range(grid):
        cum.append(cum[-1] + intensity((i + 0.5) / grid))
    total = cum[-1]

    anchor = start_cents
    ticks = anchor           # price in cents
    drift = 0.0
    last_move = 0
    j = 0
    buf = []
    for k in range(n):
        # Time of trade k: the (k + u)/n quantile of the cumulative rate.
        target = (k + rng.random()) / n * total
        while j < grid and cum[j + 1] < target:
            j += 1
        frac = (j + (target - cum[j]) / (cum[j + 1] - cum[j])) / grid
        rate = intensity(frac)
        ms = int((SESSION_OPEN + frac * SESSION_LEN) * 1000)

        # Price step: mostly 0 or one cent, sometimes more when trading is busy.
        u = rng.random()
        step = 0
        if u < 0.34:
            step = 1 + int(-math.log(1.0 - rng.random()) * 0.35 * rate)
            # A slowly wandering drift and a weak pull towards the anchor.
            drift += (rng.random() - 0.5) * 0.02
            drift = max(-0.25, min(0.25, drift))
            pull = (anchor - ticks) * 0.0015
            p_up = 0.5 + drift + pull
            step = step if rng.random() < p_up else -step
        ticks += step
        if step != 0:
            last_move = 1 if step > 0 else -1

        # Size: a heavy-tailed lot count, larger in busy periods.
        size = max(1, int(math.exp(rng.random() * 2.2 + math.log(rate) * 0.8) * 10) // 10 * 10)
        if rng.random() < 0.02:
            size *= 10
        p_buy = 0.5 + 0.15 * last_move
        side = "buy" if rng.random() < p_buy else "sell"

        secs, millis = divmod(ms, 1000)
        hh, rem = divmod(secs, 3600)
        mm, ss = divmod(rem, 60)
        buf.append("%sT%02d:%02d:%02d.%03d%s,%d.%02d,%d,%s\n"
                   % (date, hh, mm, ss, millis, offset, ticks // 100, ticks % 100, size, side))
        if len(buf) >= 65536:
            write("".join(buf))
            buf.clear()
    write("".join(buf))
    return ticks


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--trades", type=int, default=30000, help="trades (per day, on average, with --days)")
    ap.add_argument("--start", type=float, default=101.00, help="opening price")
    ap.add_argument("--date", default="2024-06-11", help="the (first) day")
    ap.add_argument("--days", type=int, default=1, help="weekdays from --date on")
    ap.add_argument("--offset", default="", help="UTC offset written after each time, e.g. -04:00")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    write = sys.stdout.write
    write("timestamp,price,size,side\n")
    if args.days == 1:
        write_day(rng, write, args.date, args.trades, round(args.start * 100), args.offset)
        return
    day = datetime.date.fromisoformat(args.date)
    price = round(args.start * 100)
    for _ in range(args.days):
        while day.weekday() >= 5:
            day += datetime.timedelta(days=1)
        # Each day its own activity and an opening gap from the last close.
        n = int(args.trades * (0.6 + 0.8 * rng.random()))
        price += int((rng.random() - 0.5) * 80)
        price = write_day(rng, write, day.isoformat(), n, price, args.offset)
        day += datetime.timedelta(days=1)


if __name__ == "__main__":
    main()
