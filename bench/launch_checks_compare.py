#!/usr/bin/env python3
"""A launch's checks on an install of real size, this tree against 11b6ef6, side by side.

Builds bench/launch_checks_bench.cpp in release from this tree and from a worktree of 11b6ef6
(made when missing; the same source is copied in), writes one install per shape with this tree's
binary, then runs the two binaries alternately, the first of each pair flipped every pair. Each run
is a fresh process that measures the checks warm (see the source); its median round counts. Prints
a table of CPU and wall milliseconds, the medians over the pairs with their range, the ratio taken
within each pair, and the load average around the runs.

    bench/launch_checks_compare.py [--old-tree DIR] [--pairs N] [--rounds N] [--no-build]
    bench/launch_checks_compare.py --binaries OURS THEIRS    two binaries built elsewhere
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent.parent
OLD_COMMIT = "11b6ef6"
BENCH = "launch_checks_bench"
SHAPES = {
    "files 0644, folders 0755": [],
    "files 0664, folders 0775 (umask 002)": ["--group-write"],
}


def run(command, cwd):
    subprocess.run(command, cwd=cwd, check=True)


def build(tree):
    if not (tree / "ui" / "node_modules").is_dir():
        run(["npm", "ci", "--no-audit", "--no-fund", "--loglevel=error"], tree / "ui")
    run(["cmake", "--preset", "release"], tree)
    run(["cmake", "--build", "build/release", "-j3", "--target", BENCH], tree)
    return tree / "build" / "release" / "bench" / BENCH


def old_tree(path):
    if not path.exists():
        run(["git", "worktree", "add", "--detach", str(path), OLD_COMMIT], HERE)
    shutil.copy2(HERE / "bench" / f"{BENCH}.cpp", path / "bench" / f"{BENCH}.cpp")
    return path


def measure(binary, data, rounds):
    load = os.getloadavg()[0]
    out = subprocess.run([str(binary), "run", str(data), str(rounds)], check=True, capture_output=True, text=True)
    figures = json.loads(out.stdout)
    return statistics.median(figures["cpu_ms"]), statistics.median(figures["wall_ms"]), figures["order"], load


def spread(values, digits=0):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old-tree", type=Path, default=HERE.parent / "vorn-bench-11b6ef6")
    parser.add_argument("--pairs", type=int, default=6)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--no-build", action="store_true", help="use the binaries already built")
    parser.add_argument("--binaries", nargs=2, type=Path, metavar=("OURS", "THEIRS"))
    args = parser.parse_args()

    if args.binaries:
        ours, theirs = (b.resolve() for b in args.binaries)
    elif args.no_build:
        old = old_tree(args.old_tree.resolve())
        ours, theirs = (t / "build" / "release" / "bench" / BENCH for t in (HERE, old))
    else:
        ours, theirs = build(HERE), build(old_tree(args.old_tree.resolve()))
    # Outside /tmp, where a launcher refuses its data folder.
    data_root = HERE / "build" / "release" / "launch-checks-data"
    rows = []
    for shape, make_args in SHAPES.items():
        data = data_root / make_args[0].lstrip("-") if make_args else data_root / "plain"
        if data.exists():
            shutil.rmtree(data)
        run([str(ours), "make", str(data), *make_args], HERE)
        sides = {"old": [], "new": []}
        for pair in range(args.pairs):
            order = [("old", theirs), ("new", ours)] if pair % 2 == 0 else [("new", ours), ("old", theirs)]
            for side, binary in order:
                sides[side].append(measure(binary, data, args.rounds))
        rows.append((shape, sides))
        shutil.rmtree(data)

    print(f"| install | old ({OLD_COMMIT}) CPU ms | new CPU ms | new/old CPU | old wall ms | new wall ms "
          f"| new/old wall | load |")
    print("|---|---|---|---|---|---|---|---|")
    for shape, sides in rows:
        old_cpu = [s[0] for s in sides["old"]]
        new_cpu = [s[0] for s in sides["new"]]
        old_wall = [s[1] for s in sides["old"]]
        new_wall = [s[1] for s in sides["new"]]
        loads = [s[3] for side in sides.values() for s in side]
        cpu_ratio = [n / o for n, o in zip(new_cpu, old_cpu)]
        wall_ratio = [n / o for n, o in zip(new_wall, old_wall)]
        print(f"| {shape} | {spread(old_cpu)} | {spread(new_cpu)} | {spread(cpu_ratio, 2)}x | {spread(old_wall)} "
              f"| {spread(new_wall)} | {spread(wall_ratio, 2)}x | {min(loads):.0f}–{max(loads):.0f} |")
    orders = {side: {s[2] for s in sides[side]} for _, sides in rows for side in sides}
    print(f"\nold: {', '.join(orders['old'])}; new: {', '.join(orders['new'])}; "
          f"{args.pairs} pairs of fresh processes, each the median of {args.rounds} warm rounds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
