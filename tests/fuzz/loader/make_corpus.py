#!/usr/bin/env python3
"""Writes the seed corpus of the stored-profile loader's fuzz target.

The files are built from the layout in docs/format.md with Python's struct and
zlib, independently of the library's own writer: a few valid profiles (empty,
ties, absorbed slots, bucket mode) and a few that the loader must refuse.

    tests/fuzz/loader/make_corpus.py tests/fuzz/loader/corpus
"""
import math
import os
import struct
import sys
import zlib

MAGIC = b"\x89VPF\r\n\x1a\n"


def profile(bins, flags, price_idx, vol_idx, scale=1, mode=0, version=1):
    head = MAGIC + struct.pack("<IIIII", version, mode, scale, len(bins), len(price_idx))
    head += struct.pack("<I", zlib.crc32(head))
    body = b"".join(struct.pack("<iiiddd", *b) for b in bins)
    body += bytes(flags)
    body += struct.pack("<%di" % len(price_idx), *price_idx)
    body += struct.pack("<%di" % len(vol_idx), *vol_idx)
    data = head + body
    return data + struct.pack("<I", zlib.crc32(data))


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        "empty": profile([], [], [], []),
        "one_bin": profile([(100, 100, 100, 2.5, 1.0, 1.5)], [1], [0], [0], scale=100),
        # Three bins of volume 2 in arrival order, one of volume 5.
        "ties": profile([(10, 10, 10, 2.0, 0, 0), (30, 30, 30, 2.0, 0, 0), (20, 20, 20, 5.0, 0, 0),
                         (40, 40, 40, 2.0, 0, 0)], [1, 1, 1, 1], [0, 2, 1, 3], [2, 0, 1, 3]),
        # Slot 1 absorbed into slot 0, whose range widened.
        "absorbed": profile([(10, 20, 10, 3.0, 1, 0), (20, 20, 20, 1.0, 0, 1), (30, 30, 30, 2.0, 0, 0)],
                            [1, 0, 1], [0, 2], [0, 2]),
        "bucket": profile([(100000, 100000, 100000, 1.0, 0, 0), (100500, 100500, 100500, -0.0, 0, 0)],
                          [1, 1], [0, 1], [0, 1], scale=10000, mode=1),
        "odd_values": profile([(-5, -1, -9, math.inf, -math.inf, 5e-324), (2**31 - 1, -2**31, 0, -1.5, 0, 0)],
                              [1, 1], [0, 1], [0, 1]),
        # Prices falling along the price index, as a range given with its
        # price above it (30 in [15, 16]) and a tick placed after it make them.
        "prices_fall": profile([(24, 24, 24, 2.0, 0, 0), (30, 16, 15, 2.0, 0, 0), (26, 26, 26, 2.0, 0, 0)],
                               [1, 1, 1], [0, 1, 2], [0, 1, 2]),
        # Refused: wrong version, truncated, an absorbed slot in an index.
        "version_2": profile([], [], [], [], version=2),
        "truncated": profile([(1, 1, 1, 1.0, 0, 0)], [1], [0], [0])[:50],
        "absorbed_in_index": profile([(1, 1, 1, 1.0, 0, 0), (2, 2, 2, 1.0, 0, 0)], [1, 0], [0], [1]),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus"))
