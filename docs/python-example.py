"""A run of boards in pandas: every board's final defects in one DataFrame,
a Pareto chart of the defect categories over the run and the defect map of
the board with the most defects.

    PYTHONPATH=/opt/corvane/lib/python3.11/site-packages \\
        python3 docs/python-example.py RUN_FOLDER OUT.png

RUN_FOLDER holds one folder per board, each with classify/ and defects/ as
`corvane sample` writes them. Boards whose records do not decode are named
and left out.
"""

import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import pandas as pd
from matplotlib.patches import Rectangle

import corvane

# DefectTypeName by value, and the colours of the tool's panel pictures, from
# the module's table.
CATEGORIES = [c["name"] for c in corvane.CATEGORIES]
COLOURS = [c["colour"] for c in corvane.CATEGORIES]


def load_board(board):
    """The board's final defects, with its name and product; None when its
    records do not decode."""
    try:
        info = corvane.classify(board / "classify")
        defects = pd.DataFrame(corvane.query(board / "defects"))
    except corvane.DecodeError as error:
        print(f"{board.name}: left out, {error}", file=sys.stderr)
        return None
    defects.insert(0, "board", board.name)
    defects.insert(1, "product", info["productName"] if info["valid"] else None)
    # Position in the querier's list (largest box first), as getDefectBasicInfoById counts.
    defects.insert(2, "position", range(1, len(defects) + 1))
    return defects


def load_run(run):
    boards = sorted(p for p in Path(run).iterdir() if (p / "defects").is_dir())
    # The module releases the interpreter's lock while it reads and collects.
    with ThreadPoolExecutor(4) as pool:
        frames = [f for f in pool.map(load_board, boards) if f is not None]
    return pd.concat(frames, ignore_index=True), len(boards)


def pareto(ax, defects):
    counts = defects["category"].map(lambda c: CATEGORIES[c]).value_counts()
    share = counts.cumsum() / counts.sum() * 100
    ax.bar(range(len(counts)), counts.values, color=[COLOURS[CATEGORIES.index(n)] for n in counts.index])
    ax.set_xticks(range(len(counts)), [n.replace("Defect", "") for n in counts.index], rotation=45, ha="right")
    ax.set_ylabel("final defects")
    line = ax.twinx()
    line.plot(range(len(counts)), share.values, color="black", marker="o")
    line.set_ylim(0, 105)
    line.set_ylabel("cumulative share (%)")
    ax.set_title(f"Defect categories over {defects['board'].nunique()} boards ({len(defects)} defects)")


def defect_map(ax, defects, board):
    mine = defects[defects["board"] == board]
    for row in mine.itertuples():
        ax.add_patch(Rectangle((row.x, row.y), row.w, row.h, fill=False, edgecolor=COLOURS[row.category],
                               linewidth=1.2))
    for category in sorted(mine["category"].unique()):
        ax.plot([], [], color=COLOURS[category], label=CATEGORIES[category].replace("Defect", ""))
    finite = mine[["x", "y", "w", "h"]].replace([float("inf"), -float("inf")], float("nan")).dropna()
    ax.set_xlim(finite["x"].min() - 5, (finite["x"] + finite["w"]).max() + 5)
    ax.set_ylim((finite["y"] + finite["h"]).max() + 5, finite["y"].min() - 5)  # y down, as the panel's frame
    ax.set_aspect("equal")
    ax.legend(fontsize=7, loc="upper left", bbox_to_anchor=(1.0, 1.0))
    ax.set_title(f"{board}: {len(mine)} final defects at their rect")


def main(run, out):
    defects, boards = load_run(run)
    print(f"{len(defects)} final defects of {defects['board'].nunique()} of {boards} boards")
    print(defects.groupby("board")["category"].value_counts().unstack(fill_value=0))
    figure, (left, right) = plt.subplots(1, 2, figsize=(13, 5), gridspec_kw={"width_ratios": [1, 1.3]})
    pareto(left, defects)
    defect_map(right, defects, defects["board"].value_counts().idxmax())
    figure.tight_layout()
    figure.savefig(out, dpi=100)
    print(f"picture written to {out}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: python-example.py RUN_FOLDER OUT.png")
    main(sys.argv[1], sys.argv[2])
