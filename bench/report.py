#!/usr/bin/python3
"""Median table of a volprofile_bench JSON run: ns per unit of work for every
implementation, and the ratio of volprofile to the best baseline (B1..B3) in
each row, next to the target for that row.

    bench/report.py RESULT.json [--markdown] [--before=EARLIER.json]

--before adds the volprofile median of an earlier run and the speed-up
(earlier time / this time) beside each row.
"""
import json
import sys
from collections import defaultdict

IMPLS = ["volprofile", "B1_std_map", "B2_multi_index", "B3_absl_btree", "floor_flat_hash"]
BASELINES = IMPLS[1:4]
WORKLOADS = ["W1", "W1q", "W1t", "W1b", "W2", "W3", "W4", "W4i", "W5"]
UNITS = {"W1": "tick", "W1q": "tick", "W1t": "tick", "W1b": "tick", "W2": "bin", "W3": "absorbed bin",
         "W4": "full read", "W4i": "full read", "W5": "incoming bin"}


# The ratio each row aims at, at every n: the equal-volume streams, the
# full read through iteration and by position, every other row.
TARGETS = {"W1q": 0.8, "W1t": 0.8, "W4i": 1.2, "W4": 1.5}
TARGET_OTHERS = 1.0


def target(w, n):
    return TARGETS.get(w, TARGET_OTHERS)


def load(path):
    """{(workload, impl, n): (median ns per unit, repetitions)}"""
    with open(path) as f:
        data = json.load(f)
    runs = defaultdict(list)
    medians = {}
    for b in data["benchmarks"]:
        parts = b["run_name"].split("/")
        key = (parts[0], parts[1], int(parts[2]))
        ips = b.get("items_per_second")
        if not ips:
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[key] = 1e9 / ips
        else:
            runs[key].append(1e9 / ips)
    out = {}
    for key, vals in runs.items():
        vals.sort()
        m = len(vals)
        med = vals[m // 2] if m % 2 else (vals[m // 2 - 1] + vals[m // 2]) / 2
        out[key] = (medians.get(key, med), m)
    for key, med in medians.items():
        out.setdefault(key, (med, 0))
    return data.get("context", {}), out


def fmt(ns):
    if ns is None:
        return "-"
    if ns >= 1e6:
        return "%.1f ms" % (ns / 1e6)
    if ns >= 1e4:
        return "%.1f us" % (ns / 1e3)
    return "%.0f ns" % ns if ns >= 100 else "%.1f ns" % ns


def rows(results):
    sizes = sorted({k[2] for k in results})
    for w in WORKLOADS:
        for n in sizes:
            cells = {i: results.get((w, i, n)) for i in IMPLS}
            if cells["volprofile"] is None:
                continue
            best = min((cells[i][0], i) for i in BASELINES if cells[i] is not None)
            ratio = cells["volprofile"][0] / best[0]
            yield w, n, cells, best, ratio, target(w, n)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    context, results = load(sys.argv[1])
    md = "--markdown" in sys.argv
    before = {}
    for a in sys.argv[2:]:
        if a.startswith("--before="):
            before = load(a[len("--before="):])[1]
    head = ["workload", "n", "unit"] + IMPLS + ["best baseline", "ratio", "target", "met"]
    if before:
        head += ["before", "speed-up"]
    lines = []
    if md:
        lines.append("| " + " | ".join(head) + " |")
        lines.append("|" + "|".join(["---"] * len(head)) + "|")
    else:
        lines.append("%-4s %8s  " % ("", "n") + " ".join("%12s" % i[:12] for i in IMPLS) +
                     "  %-14s %6s %6s  %s" % ("best", "ratio", "target", "met"))
    met = total = 0
    for w, n, cells, best, ratio, tgt in rows(results):
        ok = tgt is not None and ratio <= tgt
        if tgt is not None:
            total += 1
            met += ok
        was = before.get((w, "volprofile", n))
        extra = []
        if before:
            extra = [fmt(was[0]) if was else "-",
                     "%.2f" % (was[0] / cells["volprofile"][0]) if was else "-"]
        reps = cells["volprofile"][1]
        vals = [fmt(cells[i][0]) if cells[i] else "-" for i in IMPLS]
        if md:
            lines.append("| " + " | ".join([w, str(n), UNITS[w]] + vals +
                                           [best[1], "%.2f" % ratio,
                                            "%.2f" % tgt if tgt is not None else "report",
                                            ("yes" if ok else "no") if tgt is not None else "-"] +
                                           extra) + " |")
        else:
            lines.append("%-4s %8d  " % (w, n) + " ".join("%12s" % v for v in vals) +
                         "  %-14s %6.2f %6s  %s%s%s" % (
                             best[1][:14], ratio, "%.2f" % tgt if tgt is not None else "report",
                             ("yes" if ok else "NO") if tgt is not None else "-",
                             "  " + " ".join(extra) if extra else "",
                             "" if reps != 1 else "  (1 rep)"))
    lines.append("")
    lines.append("targets met: %d of %d rows" % (met, total))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
