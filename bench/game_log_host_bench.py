#!/usr/bin/env python3
"""Game output streaming through the whole host: a game that prints 1,000,000 lines as fast as it
can is launched with `game_launch` through `vorn-host --stdio`, and every "game://log" event the
host writes to its standard output is read here. Beside it, in the same run, the in-process
pipeline (`game_log_bench`: reader, channel and forwarder into a counting sink) and the floor of
the same output piped into `cat`.

Reports lines per second of each, the number of "game://log" events, the peak resident memory of
the host (VmHWM, before the launch and after the end) and whether every line arrived once and in
order. The median of the runs is printed first, every run after it.

usage: bench/game_log_host_bench.py [--build build/release] [--lines 1000000] [--runs 3]
"""

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ACCOUNT_UUID = "0b5ee2b1c0b94d5f9a56b1a1c2d3e4f5"
TOKEN = "mc-bench-token-0123456789"
FAR_FUTURE = 4102444800
END_TIMEOUT_S = 600


def refused_port():
    """A loopback port that nobody listens on, so the launch's service requests fail at once."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def record_install(app, tree):
    """The record the install keeps of `tree`'s entries, so that a launch runs it as it is."""
    entries = {}
    for path in [tree, *sorted(tree.rglob("*"))]:
        st = os.lstat(path)
        rel = "" if path == tree else path.relative_to(tree).as_posix()
        entries[rel] = [st.st_mode, st.st_uid, st.st_nlink, st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns,
                        st.st_ctime_ns]
    (app / "installed-files.json").write_text(json.dumps({"trees": {tree.relative_to(app).as_posix(): entries}}))


def prepare_home(home, lines):
    """An installed build whose program prints `lines` numbered lines, one account, one profile."""
    app = home / "data" / "com.vornclient.launcher"
    build_dir = app / "builds" / "stable"
    build_dir.mkdir(parents=True)
    game = build_dir / "vornclient"
    # The game's arguments are of no interest to the printer.
    game.write_text(f"#!/bin/sh\nexec seq 0 {lines - 1}\n")
    game.chmod(0o755)
    (app / "accounts.json").write_text(json.dumps([{"uuid": ACCOUNT_UUID, "name": "Steve", "added_at": 1}]))
    build = {
        "channel": "stable", "version": "1.2.0", "minecraft_version": "1.21.4", "asset_index": "19",
        "dir": str(build_dir), "executable": "vornclient", "resources_dir": str(app / "shared" / "versions" / "1.21.4" / "resources"),
        "installed_at": 1700000000, "java": None, "server_jar": None,
    }
    (app / "installed.json").write_text(json.dumps({"channels": {"stable": build}}))
    (app / "profiles").mkdir()
    (app / "profiles" / "bench.json").write_text(json.dumps({"id": "bench", "name": "Bench", "created_at": 1}))
    record_install(app, build_dir)


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Host:
    def __init__(self, binary, home):
        env = dict(os.environ)
        env.update({
            "HOME": str(home), "XDG_DATA_HOME": str(home / "data"), "XDG_CONFIG_HOME": str(home / "config"),
            "VORN_API_BASE": f"http://127.0.0.1:{refused_port()}/v1",
        })
        self.proc = subprocess.Popen([str(binary), "--stdio"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, bufsize=1 << 20)
        self.next_id = 1

    def send(self, cmd, args):
        call_id = self.next_id
        self.next_id += 1
        self.proc.stdin.write((json.dumps({"id": call_id, "cmd": cmd, "args": args}) + "\n").encode())
        self.proc.stdin.flush()
        return call_id

    def call(self, cmd, args):
        call_id = self.send(cmd, args)
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError(f"host ended before answering {cmd}")
            message = json.loads(line)
            if message.get("id") == call_id:
                if not message.get("ok"):
                    raise RuntimeError(f"{cmd} failed: {message}")
                return message.get("value")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def host_run(binary, lines):
    with tempfile.TemporaryDirectory(prefix="vorn-log-bench-") as tmp:
        home = Path(tmp)
        prepare_home(home, lines)
        host = Host(binary, home)
        try:
            host.call("__rig_keychain_write", {"entry": "mc-token:" + ACCOUNT_UUID,
                                               "text": json.dumps({"access_token": TOKEN, "expires_at": FAR_FUTURE})})
            hwm_before = vm_hwm_kib(host.proc.pid)
            # Only the end is looked for while the clock runs; the lines are checked afterwards,
            # so that this reader never becomes the pipe the host waits on.
            raw = []
            stdout = host.proc.stdout
            start = time.perf_counter()
            host.send("game_launch", {"profile_id": "bench"})
            end = None
            first_line = None
            deadline = start + END_TIMEOUT_S
            while end is None:
                line = stdout.readline()
                if not line:
                    raise RuntimeError("host ended before the game did")
                raw.append(line)
                if first_line is None and b'"game://log"' in line:
                    first_line = time.perf_counter() - start
                if b'"game://state"' in line:
                    state = json.loads(line)["payload"]
                    if state["state"] != "running":
                        end = state
                if time.perf_counter() > deadline:
                    raise RuntimeError("no end reported in time")
            elapsed = time.perf_counter() - start
            hwm_after = vm_hwm_kib(host.proc.pid)
        finally:
            host.close()

    expected = 0
    in_order = True
    events = 0
    event_bytes = 0
    for line in raw:
        message = json.loads(line)
        if message.get("event") != "game://log":
            continue
        events += 1
        event_bytes += len(line)
        for entry in message["payload"]["lines"]:
            if entry["stream"] == "launcher":
                continue
            if entry["text"] != str(expected):
                in_order = False
            expected += 1
    return {
        "seconds": elapsed, "first_line_seconds": first_line, "lines": expected, "in_order": in_order and expected == lines, "events": events,
        "event_bytes": event_bytes, "end": end["state"], "exit_code": end["exit_code"],
        "hwm_before_kib": hwm_before, "hwm_after_kib": hwm_after,
    }


def in_process_run(binary):
    """`game_log_bench` prints its own numbers; the ones compared here are picked from its text."""
    out = subprocess.run([str(binary)], capture_output=True, text=True, check=False)
    result = {"ok": out.returncode == 0, "text": out.stdout.strip()}
    for line in out.stdout.splitlines():
        if line.startswith("in-process pipeline:"):
            result["seconds"] = float(line.split(":")[1].split()[0])
        elif line.startswith("peak resident memory:"):
            result["peak_kib"] = int(line.split(":")[1].split()[0])
        elif line.startswith("lines:"):
            result["events"] = int(line.split("events:")[1].split(",")[0])
    return result


def cat_floor(lines):
    start = time.perf_counter()
    subprocess.run(f"seq 0 {lines - 1} | cat > /dev/null", shell=True, check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(HERE.parent / "build" / "release"))
    parser.add_argument("--lines", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    build = Path(args.build)
    host_binary = build / "src" / "vorn-host"
    pipeline_binary = build / "bench" / "game_log_bench"
    for needed in (host_binary, pipeline_binary):
        if not needed.exists():
            sys.exit(f"{needed} is missing: cmake --preset release && cmake --build --preset release")
    if args.lines != 1_000_000:
        print("note: game_log_bench always prints 1,000,000 lines")

    hosts, pipelines, floors = [], [], []
    for run in range(args.runs):
        hosts.append(host_run(host_binary, args.lines))
        pipelines.append(in_process_run(pipeline_binary))
        floors.append(cat_floor(args.lines))
        h, p = hosts[-1], pipelines[-1]
        print(f"run {run + 1}: host {h['seconds']:.2f} s ({h['lines']} lines, {h['events']} events, "
              f"in order: {'yes' if h['in_order'] else 'NO'}, end {h['end']} {h['exit_code']}, "
              f"VmHWM {h['hwm_before_kib']} -> {h['hwm_after_kib']} KiB); "
              f"in-process {p.get('seconds', float('nan')):.2f} s ({'ok' if p['ok'] else 'FAILED'}); "
              f"cat {floors[-1]:.2f} s", flush=True)

    def median(values):
        return statistics.median(values)

    host_s = median([h["seconds"] for h in hosts])
    pipe_s = median([p["seconds"] for p in pipelines if "seconds" in p] or [float("nan")])
    floor_s = median(floors)
    print()
    print(f"median of {args.runs} runs, {args.lines:,} lines")
    print(f"{'':44} {'time':>8} {'lines/s':>12} {'events':>7} {'peak memory':>14}")
    print(f"{'through vorn-host --stdio (host VmHWM)':44} {host_s:7.2f}s {args.lines / host_s:12,.0f} "
          f"{median([h['events'] for h in hosts]):7.0f} {median([h['hwm_after_kib'] for h in hosts]) / 1024:11.1f} MB")
    print(f"{'in-process pipeline (game_log_bench)':44} {pipe_s:7.2f}s {1_000_000 / pipe_s:12,.0f} "
          f"{median([p.get('events', 0) for p in pipelines]):7.0f} "
          f"{median([p.get('peak_kib', 0) for p in pipelines]) / 1024:11.1f} MB")
    print(f"{'floor: seq | cat > /dev/null':44} {floor_s:7.2f}s {args.lines / floor_s:12,.0f}")
    print(f"from game_launch to the first event: {median([h['first_line_seconds'] for h in hosts]):.3f} s; "
          f"host VmHWM before the launch: {median([h['hwm_before_kib'] for h in hosts]) / 1024:.1f} MB; "
          f"event bytes per run: {hosts[0]['event_bytes']:,}")
    ok = all(h["in_order"] and h["end"] == "exited" for h in hosts) and all(p["ok"] for p in pipelines)
    print("every line once and in order: " + ("yes" if ok else "NO"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
