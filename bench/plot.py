#!/usr/bin/python3
"""Chart of a volprofile_bench JSON run: median ns per unit against n, log
scales, one panel per workload, one line per implementation.

    bench/plot.py RESULT.json OUT.png
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from report import IMPLS, UNITS, WORKLOADS, load  # noqa: E402

STYLE = {"volprofile": dict(color="black", linewidth=2.2, marker="o"),
         "B1_std_map": dict(color="tab:blue", marker="s"),
         "B2_multi_index": dict(color="tab:orange", marker="^"),
         "B3_absl_btree": dict(color="tab:green", marker="D"),
         "floor_flat_hash": dict(color="gray", linestyle="--", marker="x")}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    _, results = load(sys.argv[1])
    fig, axes = plt.subplots(3, 3, figsize=(15, 12))  # a panel per workload, one for the legend
    for ax, w in zip(axes.flat, WORKLOADS):
        for impl in IMPLS:
            pts = sorted((k[2], v[0]) for k, v in results.items() if k[0] == w and k[1] == impl)
            if pts:
                ax.plot([p[0] for p in pts], [p[1] for p in pts], label=impl, **STYLE[impl])
        ax.set_xscale("log")
        ax.set_yscale("log")
        ax.set_title(w)
        ax.set_xlabel("n (bins)")
        ax.set_ylabel("ns per " + UNITS[w])
        ax.grid(True, which="both", alpha=0.3)
    axes.flat[-1].axis("off")
    handles, labels = axes.flat[0].get_legend_handles_labels()
    axes.flat[-1].legend(handles, labels, loc="center")
    fig.suptitle("volprofile against the baselines: median time per unit of work (lower is better)")
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=90)


if __name__ == "__main__":
    main()
