#!/usr/bin/env python3
"""A launch's checks and a game's end on an install of real size, this tree against an older
commit (53b569c unless --old-commit says otherwise), side by side.

Builds bench/launch_checks_bench.cpp in release from this tree and from a worktree of the older
commit (made when missing; the same source is copied in), writes one install per shape with this
tree's binary, then runs the two binaries alternately, the first of each pair flipped every pair.
Each run is a fresh process that measures the checks and the game's end warm (see the source); its
median round counts. Prints a table of CPU and wall milliseconds for each, the medians over the
pairs with their range, the ratio taken within each pair, and the load average around the runs.

    bench/launch_checks_compare.py [--old-commit C] [--old-tree DIR] [--pairs N] [--rounds N] [--no-build]
    bench/launch_checks_compare.py --binaries OURS THEIRS    two binaries built elsewhere

With --flood N it also measures, once per side on a fresh install (files 0644), a game's end that
left N files named like a Java's crash logs at the build's top and the next launch of the build.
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
OLD_COMMIT = "53b569c"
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


def old_tree(path, commit):
    if not path.exists():
        run(["git", "worktree", "add", "--detach", str(path), commit], HERE)
    shutil.copy2(HERE / "bench" / f"{BENCH}.cpp", path / "bench" / f"{BENCH}.cpp")
    return path


def measure(binary, data, rounds):
    load = os.getloadavg()[0]
    out = subprocess.run([str(binary), "run", str(data), str(rounds)], check=True, capture_output=True, text=True)
    figures = json.loads(out.stdout)
    # Figures of the game's end come from benchmarks that measure it; older sources print none.
    end = {key: statistics.median(figures[key]) if key in figures else None
           for key in ("end_cpu_ms", "end_wall_ms", "told_cpu_ms", "record_cpu_ms")}
    # The unmeasured first round: the checks of a launcher's first launch since it started.
    end["first_cpu_ms"] = figures.get("first_cpu_ms")
    return statistics.median(figures["cpu_ms"]), statistics.median(figures["wall_ms"]), figures["order"], load, end


def spread(values, digits=0):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old-commit", default=OLD_COMMIT)
    parser.add_argument("--old-tree", type=Path, help="its worktree (default: wt-base-<commit> beside this tree)")
    parser.add_argument("--pairs", type=int, default=6)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--no-build", action="store_true", help="use the binaries already built")
    parser.add_argument("--binaries", nargs=2, type=Path, metavar=("OURS", "THEIRS"))
    parser.add_argument("--flood", type=int, default=0, metavar="FILES",
                        help="also a game's end that left FILES Java files in the build's folder")
    args = parser.parse_args()

    old_path = (args.old_tree or HERE.parent / f"wt-base-{args.old_commit}").resolve()
    if args.binaries:
        ours, theirs = (b.resolve() for b in args.binaries)
    elif args.no_build:
        old = old_tree(old_path, args.old_commit)
        ours, theirs = (t / "build" / "release" / "bench" / BENCH for t in (HERE, old))
    else:
        ours, theirs = build(HERE), build(old_tree(old_path, args.old_commit))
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

    old_name = args.old_commit if not args.binaries else "old"
    print(f"Launch's checks\n\n| install | old ({old_name}) CPU ms | new CPU ms | new/old CPU | old wall ms "
          f"| new wall ms | new/old wall | load |")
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
    if all(s[4]["end_cpu_ms"] is not None for _, sides in rows for side in sides.values() for s in side):
        print(f"\nA game's end (the game wrote nothing)\n\n| install | old ({old_name}) CPU ms | new CPU ms "
              f"| new/old CPU | old CPU ms until the page is told | new CPU ms until the page is told "
              f"| old wall ms | new wall ms |")
        print("|---|---|---|---|---|---|---|---|")
        for shape, sides in rows:
            figure = {side: {key: [s[4][key] for s in sides[side]] for key in sides[side][0][4]} for side in sides}
            ratio = [n / o for n, o in zip(figure["new"]["end_cpu_ms"], figure["old"]["end_cpu_ms"])]
            print(f"| {shape} | {spread(figure['old']['end_cpu_ms'])} | {spread(figure['new']['end_cpu_ms'])} "
                  f"| {spread(ratio, 2)}x | {spread(figure['old']['told_cpu_ms'], 1)} "
                  f"| {spread(figure['new']['told_cpu_ms'], 1)} | {spread(figure['old']['end_wall_ms'])} "
                  f"| {spread(figure['new']['end_wall_ms'])} |")
    if all(s[4]["first_cpu_ms"] is not None for _, sides in rows for side in sides.values() for s in side):
        print("\nThe first round of each run (a launcher's first launch since it started), CPU ms\n")
        print(f"| install | old ({old_name}) | new |\n|---|---|---|")
        for shape, sides in rows:
            print(f"| {shape} | {spread([s[4]['first_cpu_ms'] for s in sides['old']])} "
                  f"| {spread([s[4]['first_cpu_ms'] for s in sides['new']])} |")
    for shape, sides in rows:
        parses = [s[4]["record_cpu_ms"] for s in sides["new"] if s[4]["record_cpu_ms"] is not None]
        if parses:
            share = [s[4]["record_cpu_ms"] / s[0] * 100 for s in sides["new"]]
            print(f"\n{shape}: one read and parse of the record {spread(parses, 1)} ms CPU, "
                  f"{spread(share)} % of the new launch's checks")
    if args.flood:
        flooded = {}
        for side, binary in (("old", theirs), ("new", ours)):
            data = data_root / "flood"
            if data.exists():
                shutil.rmtree(data)
            run([str(ours), "make", str(data)], HERE)
            load = os.getloadavg()[0]
            out = subprocess.run([str(binary), "flood", str(data), str(args.flood)], check=True, capture_output=True,
                                 text=True)
            flooded[side] = (json.loads(out.stdout), load)
            shutil.rmtree(data)
        print(f"\nA game's end that left {args.flood} Java files at the build's top, and the next launch (once)\n")
        print(f"| side | until the page is told, wall ms | end CPU ms | end wall ms | next launch CPU ms "
              f"| next launch wall ms, until its game starts | beside its game, wall ms | load |")
        print("|---|---|---|---|---|---|---|---|")
        for side, (figures, load) in flooded.items():
            name = f"old ({old_name})" if side == "old" else "new"
            beside = figures.get("beside_wall_ms", -1)
            print(f"| {name} | {figures['told_wall_ms']:.0f} | {figures['end_cpu_ms']:.0f} "
                  f"| {figures['end_wall_ms']:.0f} | {figures['launch_cpu_ms']:.0f} "
                  f"| {figures['launch_wall_ms']:.0f} | {beside:.0f} | {load:.0f} |" if beside >= 0 else
                  f"| {name} | {figures['told_wall_ms']:.0f} | {figures['end_cpu_ms']:.0f} "
                  f"| {figures['end_wall_ms']:.0f} | {figures['launch_cpu_ms']:.0f} "
                  f"| {figures['launch_wall_ms']:.0f} | - | {load:.0f} |")
    orders = {side: {s[2] for s in sides[side]} for _, sides in rows for side in sides}
    print(f"\nold: {', '.join(orders['old'])}; new: {', '.join(orders['new'])}; "
          f"{args.pairs} pairs of fresh processes, each the median of {args.rounds} warm rounds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
