#!/usr/bin/env python3
"""Install benchmark: our vanilla plan and download pool, @xmcl/installer 6.1.2 and the floor
(curl --parallel plus sha1sum), side by side in one run against one loopback mirror of a synthetic
Minecraft version shaped like a real one.

Scenarios: a cold install, a warm re-check of the complete install, and a resume after the
transfer was killed at about half of its bytes. Each run reports wall time, CPU time, peak memory
and the connections the mirror accepted; the ratios compare us with the peer and the floor.

usage: bench/install_bench.py [--build build/release] [--objects 4000] [--megabytes 800]
"""

import argparse
import hashlib
import http.server
import json
import os
import random
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
VERSION = "1.21.4-bench"
CLIENT_JAR_BYTES = 27 * 1024 * 1024
SOUND_SHARE = 0.85  # most of the bytes are in a few large sounds
IN_FLIGHT = 8


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def build_mirror(root, objects, megabytes, seed=1):
    """Writes the mirror's files; returns (version document url path, total object bytes, files)."""
    rng = random.Random(seed)
    total_target = megabytes * 1024 * 1024 - CLIENT_JAR_BYTES
    sounds = max(1, objects // 40)
    small = objects - sounds
    sound_bytes = int(total_target * SOUND_SHARE) // sounds
    index = {}
    total = 0
    for i in range(objects):
        if i < small:
            size = rng.randint(1024, 50 * 1024)
            name = f"minecraft/textures/block/b{i}.png"
        else:
            size = sound_bytes + rng.randint(-512 * 1024, 512 * 1024)
            name = f"minecraft/sounds/s{i}.ogg"
        data = rng.randbytes(size)
        digest = sha1(data)
        path = root / "objects" / digest[:2] / digest
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        index[name] = {"hash": digest, "size": size}
        total += size
    index_bytes = json.dumps({"objects": index}).encode()
    (root / "indexes").mkdir(parents=True, exist_ok=True)
    (root / "indexes" / "19.json").write_bytes(index_bytes)
    jar = rng.randbytes(CLIENT_JAR_BYTES)
    (root / "jar" / VERSION).mkdir(parents=True, exist_ok=True)
    (root / "jar" / VERSION / "client.jar").write_bytes(jar)
    return index_bytes, jar, total


def write_documents(root, base, index_bytes, jar):
    document = {
        "id": VERSION, "type": "release", "mainClass": "net.minecraft.client.main.Main",
        "time": "2024-12-03T10:12:57+00:00", "releaseTime": "2024-12-03T10:12:57+00:00",
        "assets": "19", "complianceLevel": 1, "minimumLauncherVersion": 21,
        "arguments": {"game": [], "jvm": []}, "libraries": [],
        "assetIndex": {"id": "19", "sha1": sha1(index_bytes), "size": len(index_bytes),
                       "totalSize": 0, "url": f"{base}/indexes/19.json"},
        "downloads": {"client": {"sha1": sha1(jar), "size": len(jar),
                                 "url": f"{base}/jar/{VERSION}/client.jar"}},
        "javaVersion": {"component": "java-runtime-delta", "majorVersion": 21},
    }
    document_bytes = json.dumps(document).encode()
    document_path = f"/v1/packages/{sha1(document_bytes)}/{VERSION}.json"
    target = root / document_path.lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(document_bytes)
    manifest = {"latest": {"release": VERSION, "snapshot": VERSION},
                "versions": [{"id": VERSION, "type": "release", "url": f"{base}{document_path}",
                              "sha1": sha1(document_bytes), "time": document["time"],
                              "releaseTime": document["releaseTime"], "complianceLevel": 1}]}
    manifest_path = root / "mc" / "game" / "version_manifest_v2.json"
    manifest_path.parent.mkdir(parents=True, exist_ok=True)
    manifest_path.write_bytes(json.dumps(manifest).encode())
    return f"{base}{document_path}"


class Mirror(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, root):
        self.root = root
        self.connections = 0
        self.sent = 0
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), MirrorHandler)


class MirrorHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        with self.server.lock:
            self.server.connections += 1

    def log_message(self, *args):
        pass

    def handle(self):
        # A client killed mid-transfer resets its connections; that is part of the scenario.
        try:
            super().handle()
        except (ConnectionResetError, BrokenPipeError):
            pass

    def do_GET(self):
        path = (self.server.root / self.path.split("?")[0].lstrip("/")).resolve()
        if not str(path).startswith(str(self.server.root)) or not path.is_file():
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        size = path.stat().st_size
        start = 0
        header = self.headers.get("Range", "")
        if header.startswith("bytes=") and header.endswith("-") and header[6:-1].isdigit():
            start = int(header[6:-1])
        if start >= size and start > 0:
            self.send_response(416)
            self.send_header("Content-Range", f"bytes */{size}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if start > 0:
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(size - start))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        with open(path, "rb") as f:
            sent = self.connection.sendfile(f, start, size - start)
        with self.server.lock:
            self.server.sent += sent


def measure(command, mirror, kill_after_bytes=None, cwd=None):
    """Runs one command; wall seconds, CPU seconds, peak RSS in MiB, connections, exit status."""
    with mirror.lock:
        mirror.connections = 0
        mirror.sent = 0
    # Measured by time(1): a child forked from this process would inherit its memory high-water mark.
    usage_file = tempfile.NamedTemporaryFile(prefix="vorn-bench-usage-", delete=False)
    usage_file.close()
    started = time.monotonic()
    process = subprocess.Popen(["/usr/bin/time", "-q", "-o", usage_file.name, "-f", "%U %S %M"] + command, cwd=cwd,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    if kill_after_bytes is not None:
        while process.poll() is None:
            with mirror.lock:
                if mirror.sent >= kill_after_bytes:
                    os.killpg(process.pid, signal.SIGKILL)
                    break
            time.sleep(0.002)
    out, err = process.communicate()
    wall = time.monotonic() - started
    fields = Path(usage_file.name).read_text().split()
    os.unlink(usage_file.name)
    user, system, peak_kib = (float(fields[-3]), float(fields[-2]), float(fields[-1])) if len(fields) >= 3 else (0, 0, 0)
    return {"wall_s": round(wall, 3), "cpu_s": round(user + system, 3), "peak_mib": round(peak_kib / 1024, 1),
            "connections": mirror.connections, "status": process.returncode,
            "out": out.decode(errors="replace").strip()[-300:], "err": err.decode(errors="replace").strip()[-300:]}


def floor_commands(root, base, folder, resume):
    """curl fetching every file at 8 in flight, then sha1sum over them at 8 at once."""
    config = folder / "curl.config"
    lines = []
    for path in sorted((root / "objects").rglob("*")):
        if path.is_file():
            rel = path.relative_to(root)
            lines.append(f'url = "{base}/{rel}"\noutput = "{folder / "files" / rel}"\n')
    lines.append(f'url = "{base}/jar/{VERSION}/client.jar"\noutput = "{folder / "files" / "client.jar"}"\n')
    config.write_text("".join(lines))
    # A resumed file that is already complete is answered 416, which --fail would call an error.
    resume_flag = "-C - " if resume else "--fail "
    return ["sh", "-c",
            f"curl -s --create-dirs --parallel --parallel-max {IN_FLIGHT} {resume_flag}-K {config} && "
            f"find {folder / 'files'} -type f -print0 | xargs -0 -P {IN_FLIGHT} -n 256 sha1sum > /dev/null"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release", help="build folder holding bench/vanilla_install_runner")
    parser.add_argument("--objects", type=int, default=4000)
    parser.add_argument("--megabytes", type=int, default=800)
    parser.add_argument("--work", default=None, help="folder for the mirror and the installs (default: a temp folder)")
    args = parser.parse_args()

    ours = Path(args.build).resolve() / "bench" / "vanilla_install_runner"
    peer = HERE / "install" / "xmcl_install.mjs"
    if not ours.exists():
        sys.exit(f"{ours} is missing: build it first (cmake --build --preset release --target vanilla_install_runner)")
    if not (HERE / "install" / "node_modules").exists():
        subprocess.run(["npm", "install", "--no-audit", "--no-fund"], cwd=HERE / "install", check=True)

    work = Path(args.work or tempfile.mkdtemp(prefix="vorn-install-bench-")).resolve()
    root = work / "mirror"
    root.mkdir(parents=True, exist_ok=True)
    print(f"mirror: {args.objects} objects, about {args.megabytes} MB, in {root}", flush=True)
    index_bytes, jar, object_bytes = build_mirror(root, args.objects, args.megabytes)
    mirror = Mirror(root)
    base = f"http://127.0.0.1:{mirror.server_address[1]}"
    threading.Thread(target=mirror.serve_forever, daemon=True).start()
    document_url = write_documents(root, base, index_bytes, jar)
    total_bytes = object_bytes + len(jar)
    half = total_bytes // 2

    tools = {
        "ours": lambda folder: [str(ours), base, str(folder), VERSION],
        "xmcl": lambda folder: ["node", str(peer), base, str(folder), VERSION, document_url],
    }
    results = {}
    for name, command in tools.items():
        folder = work / name
        shutil.rmtree(folder, ignore_errors=True)
        runs = {"cold": measure(command(folder), mirror)}
        runs["warm"] = measure(command(folder), mirror)
        shutil.rmtree(folder, ignore_errors=True)
        measure(command(folder), mirror, kill_after_bytes=half)
        runs["resume"] = measure(command(folder), mirror)
        results[name] = runs
        shutil.rmtree(folder, ignore_errors=True)
        print(f"{name}: done", flush=True)

    folder = work / "floor"
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    runs = {"cold": measure(floor_commands(root, base, folder, False), mirror)}
    runs["warm"] = measure(["sh", "-c", f"find {folder / 'files'} -type f -print0 | "
                                         f"xargs -0 -P {IN_FLIGHT} -n 256 sha1sum > /dev/null"], mirror)
    shutil.rmtree(folder / "files", ignore_errors=True)
    measure(floor_commands(root, base, folder, False), mirror, kill_after_bytes=half)
    runs["resume"] = measure(floor_commands(root, base, folder, True), mirror)
    results["floor"] = runs

    print(f"\n{'scenario':8} {'tool':6} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'conns':>6} {'status':>6}")
    for scenario in ("cold", "warm", "resume"):
        for tool in ("ours", "xmcl", "floor"):
            r = results[tool][scenario]
            print(f"{scenario:8} {tool:6} {r['wall_s']:8.2f} {r['cpu_s']:8.2f} {r['peak_mib']:9.1f} "
                  f"{r['connections']:6} {r['status']:6}")
        ours_wall = results["ours"][scenario]["wall_s"]
        print(f"{'':8} ratios: ours/xmcl {ours_wall / max(results['xmcl'][scenario]['wall_s'], 1e-9):.2f}, "
              f"ours/floor {ours_wall / max(results['floor'][scenario]['wall_s'], 1e-9):.2f}")
    for tool in results:
        for scenario, r in results[tool].items():
            if r["status"] != 0:
                print(f"{tool} {scenario} failed: {r['out']} {r['err']}")
    (work / "results.json").write_text(json.dumps(results, indent=2))
    print(f"\nresults: {work / 'results.json'}")
    if not args.work:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
