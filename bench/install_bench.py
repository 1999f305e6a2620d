#!/usr/bin/env python3
"""Install benchmark: our vanilla plan and download pool, @xmcl/installer 6.1.2 and the floor
(curl --parallel plus sha1sum), side by side in one run against one loopback mirror of a synthetic
Minecraft version shaped like a real one. Beside them, the whole install of one profile: the
signed release manifest and client build of the maker's service, the same vanilla files, the
resources unpacked from the client jar, the Java runtime and the server jar, all from the mirror.

Scenarios: a cold install, a warm re-check of the complete install, and a resume after the
transfer was killed at about half of its bytes. Each run reports wall time, CPU time, peak memory
and the connections the mirror accepted; the ratios compare us with the peer and the floor, and
the whole profile install with the pool alone.

usage: bench/install_bench.py [--build build/release] [--objects 4000] [--megabytes 800]
"""

import argparse
import hashlib
import http.server
import io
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
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
VERSION = "1.21.4-bench"
CLIENT_JAR_BYTES = 27 * 1024 * 1024
SOUND_SHARE = 0.85  # most of the bytes are in a few large sounds
IN_FLIGHT = 8

# The client jar is a real archive: classes (not unpacked) and the resource trees (unpacked).
JAR_TEXTURES = 3000
JAR_MODELS = 2500
JAR_DATA_FILES = 3500
JAR_CLASS_BYTES = (1024, 6 * 1024)
JAR_TIME = (2024, 12, 3, 10, 12, 56)

# The rest of a profile: the maker's client build, the server jar and the Java runtime.
CHANNEL = "stable"
BUILD_VERSION = "2.4.0"
BUILD_FILES = {"vorn": 31 * 1024 * 1024, "lib/libvorn_core.so": 9 * 1024 * 1024,
               "lib/libvorn_render.so": 4 * 1024 * 1024, **{f"share/vorn/pack{i}.dat": 256 * 1024 for i in range(12)}}
SERVER_JAR_BYTES = 52 * 1024 * 1024
RUNTIME_COMPONENT = "java-runtime-delta"
RUNTIME_INDEX_PATH = "v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json"
RUNTIME_LARGE = {"lib/modules": 58 * 1024 * 1024, "lib/server/libjvm.so": 22 * 1024 * 1024,
                 "lib/server/classes.jsa": 14 * 1024 * 1024}
RUNTIME_PROGRAMS = ["java", "javaw", "jcmd", "jfr", "jrunscript", "keytool", "rmiregistry"]
RUNTIME_LIBRARIES = 48
RUNTIME_CONF_FILES = 30
RUNTIME_LEGAL_MODULES = 24  # each with one license and two links to java.base's notices
ACCOUNT_UUID = "069a79f444e94726a5befca90e38aaf5"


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
    jar = client_jar(rng)
    (root / "jar" / VERSION).mkdir(parents=True, exist_ok=True)
    (root / "jar" / VERSION / "client.jar").write_bytes(jar)
    return index_bytes, jar, total


def client_jar(rng):
    """A client jar of about CLIENT_JAR_BYTES: textures, models and data files beside the classes."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as jar:
        def add(name, data):
            jar.writestr(zipfile.ZipInfo(name, JAR_TIME), data, compress_type=zipfile.ZIP_DEFLATED)
        add("version.json", json.dumps({"id": VERSION, "name": VERSION, "java_version": 21}))
        add("pack.mcmeta", json.dumps({"pack": {"description": "The default look", "pack_format": 46}}))
        for i in range(JAR_TEXTURES):
            add(f"assets/minecraft/textures/block/t{i}.png", rng.randbytes(rng.randint(200, 3000)))
        for i in range(JAR_MODELS):
            model = {"parent": "minecraft:block/cube_all", "textures": {"all": f"minecraft:block/t{i % JAR_TEXTURES}"}}
            add(f"assets/minecraft/models/block/m{i}.json", json.dumps(model, indent=2))
        for i in range(JAR_DATA_FILES):
            recipe = {"type": "minecraft:crafting_shaped", "pattern": ["##", "##"],
                      "key": {"#": {"item": f"minecraft:item{i}"}}, "result": {"id": f"minecraft:block{i}", "count": 4}}
            add(f"data/minecraft/recipe/r{i}.json", json.dumps(recipe, indent=2))
        i = 0
        while buffer.tell() < CLIENT_JAR_BYTES:
            add(f"net/minecraft/c{i}.class", rng.randbytes(rng.randint(*JAR_CLASS_BYTES)))
            i += 1
    return buffer.getvalue()


def write_documents(root, base, index_bytes, jar, server_jar):
    document = {
        "id": VERSION, "type": "release", "mainClass": "net.minecraft.client.main.Main",
        "time": "2024-12-03T10:12:57+00:00", "releaseTime": "2024-12-03T10:12:57+00:00",
        "assets": "19", "complianceLevel": 1, "minimumLauncherVersion": 21,
        "arguments": {"game": [], "jvm": []}, "libraries": [],
        "assetIndex": {"id": "19", "sha1": sha1(index_bytes), "size": len(index_bytes),
                       "totalSize": 0, "url": f"{base}/indexes/19.json"},
        "downloads": {"client": {"sha1": sha1(jar), "size": len(jar),
                                 "url": f"{base}/jar/{VERSION}/client.jar"},
                      "server": {"sha1": sha1(server_jar), "size": len(server_jar),
                                 "url": f"{base}/jar/{VERSION}/server.jar"}},
        "javaVersion": {"component": RUNTIME_COMPONENT, "majorVersion": 21},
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


def write_file(root, relative, data):
    target = root / relative
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(data)


def write_server_jar(root, seed=2):
    jar = random.Random(seed).randbytes(SERVER_JAR_BYTES)
    write_file(root, f"jar/{VERSION}/server.jar", jar)
    return jar


def write_runtime(root, base, seed=3):
    """The Java runtime's files, its manifest and the runtime index; returns the bytes of its files."""
    rng = random.Random(seed)
    files = dict(RUNTIME_LARGE)
    files.update({f"bin/{name}": rng.randint(12 * 1024, 20 * 1024) for name in RUNTIME_PROGRAMS})
    files.update({f"lib/libj{i}.so": rng.randint(20 * 1024, 2 * 1024 * 1024) for i in range(RUNTIME_LIBRARIES)})
    files.update({f"conf/c{i}.properties": rng.randint(200, 8 * 1024) for i in range(RUNTIME_CONF_FILES)})
    files["legal/java.base/ASSEMBLY_EXCEPTION"] = 2 * 1024
    files["legal/java.base/ADDITIONAL_LICENSE_INFO"] = 2 * 1024
    entries = {}
    modules = ["java.base"] + [f"java.m{i}" for i in range(RUNTIME_LEGAL_MODULES - 1)]
    for folder in ["bin", "conf", "lib", "lib/server", "legal"] + [f"legal/{m}" for m in modules]:
        entries[folder] = {"type": "directory"}
    total = 0
    for path, size in files.items():
        data = rng.randbytes(size)
        digest = sha1(data)
        write_file(root, f"rt/objects/{digest}", data)
        entries[path] = {"type": "file", "executable": path.startswith("bin/"),
                         "downloads": {"raw": {"sha1": digest, "size": size, "url": f"{base}/rt/objects/{digest}"}}}
        total += size
    for module in modules[1:]:
        data = rng.randbytes(rng.randint(1024, 12 * 1024))
        digest = sha1(data)
        write_file(root, f"rt/objects/{digest}", data)
        entries[f"legal/{module}/LICENSE"] = {"type": "file", "executable": False, "downloads": {
            "raw": {"sha1": digest, "size": len(data), "url": f"{base}/rt/objects/{digest}"}}}
        total += len(data)
        for notice in ("ASSEMBLY_EXCEPTION", "ADDITIONAL_LICENSE_INFO"):
            entries[f"legal/{module}/{notice}"] = {"type": "link", "target": f"../java.base/{notice}"}
    manifest = json.dumps({"files": entries}).encode()
    write_file(root, f"rt/{RUNTIME_COMPONENT}.json", manifest)
    index = {"linux": {RUNTIME_COMPONENT: [{"availability": {"group": 1, "progress": 100},
                                            "manifest": {"sha1": sha1(manifest), "size": len(manifest),
                                                         "url": f"{base}/rt/{RUNTIME_COMPONENT}.json"},
                                            "version": {"name": "21.0.5", "released": "2024-10-15T00:00:00+00:00"}}]}}
    write_file(root, RUNTIME_INDEX_PATH, json.dumps(index).encode())
    return total


def write_maker_service(root, base, runner, seed=4):
    """The client build, the channel's release manifest signed with a key made now, and the
    Minecraft profile that proves ownership; returns (the public key, the build's bytes)."""
    rng = random.Random(seed)
    listed = []
    total = 0
    for path, size in BUILD_FILES.items():
        data = rng.randbytes(size)
        write_file(root, f"files/{BUILD_VERSION}/{path}", data)
        listed.append({"path": path, "size": size, "sha256": hashlib.sha256(data).hexdigest(),
                       "url": f"{base}/files/{BUILD_VERSION}/{path}", "executable": path == "vorn"})
        total += size
    payload = json.dumps({"schema": 1, "channel": CHANNEL, "generated_at": "2026-12-01T00:00:00Z",
                          "releases": [{"product": "client", "target": "linux", "arch": "x86_64",
                                        "version": BUILD_VERSION, "minecraft_version": VERSION, "files": listed}]})
    payload_file = root / "release-payload.json"
    payload_file.write_text(payload)
    envelope = root / "v1" / "releases" / CHANNEL / "manifest"
    envelope.parent.mkdir(parents=True, exist_ok=True)
    signed = subprocess.run([str(runner), "sign", str(payload_file), str(envelope)], capture_output=True, text=True,
                            check=True)
    payload_file.unlink()
    write_file(root, "minecraft/profile",
               json.dumps({"id": ACCOUNT_UUID, "name": "Bench", "skins": [], "capes": []}).encode())
    return signed.stdout.strip(), total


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


def phase_seconds(run):
    """Seconds from each phase's first progress event to the next phase's, from the runner's line."""
    try:
        starts = json.loads(run["out"].splitlines()[-1])["phases"]
    except (ValueError, KeyError, IndexError):
        return {}
    return {phase: round(later - at, 2) for (phase, at), (_, later) in zip(starts, starts[1:])}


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
    profile = Path(args.build).resolve() / "bench" / "profile_install_runner"
    peer = HERE / "install" / "xmcl_install.mjs"
    for runner in (ours, profile):
        if not runner.exists():
            sys.exit(f"{runner} is missing: build it first (cmake --build --preset release "
                     f"--target vanilla_install_runner profile_install_runner)")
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
    server_jar = write_server_jar(root)
    document_url = write_documents(root, base, index_bytes, jar, server_jar)
    runtime_bytes = write_runtime(root, base)
    public_key, build_bytes = write_maker_service(root, base, profile)
    total_bytes = object_bytes + len(jar)
    profile_bytes = total_bytes + build_bytes + len(server_jar) + runtime_bytes
    print(f"profile adds: client build {build_bytes / 2**20:.0f} MiB, server jar {len(server_jar) / 2**20:.0f} MiB, "
          f"Java runtime {runtime_bytes / 2**20:.0f} MiB", flush=True)

    tools = {
        "ours": (lambda folder: [str(ours), base, str(folder), VERSION], total_bytes // 2),
        "profile": (lambda folder: [str(profile), "install", base, str(folder), public_key], profile_bytes // 2),
        "xmcl": (lambda folder: ["node", str(peer), base, str(folder), VERSION, document_url], total_bytes // 2),
    }
    results = {}
    for name, (command, half) in tools.items():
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
    half = total_bytes // 2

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

    def ratio(tool, other, scenario):
        return results[tool][scenario]["wall_s"] / max(results[other][scenario]["wall_s"], 1e-9)

    print(f"\n{'scenario':8} {'tool':7} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'conns':>6} {'status':>6}")
    for scenario in ("cold", "warm", "resume"):
        for tool in ("ours", "profile", "xmcl", "floor"):
            r = results[tool][scenario]
            print(f"{scenario:8} {tool:7} {r['wall_s']:8.2f} {r['cpu_s']:8.2f} {r['peak_mib']:9.1f} "
                  f"{r['connections']:6} {r['status']:6}")
        print(f"{'':8} ratios: ours/xmcl {ratio('ours', 'xmcl', scenario):.2f}, "
              f"ours/floor {ratio('ours', 'floor', scenario):.2f}, profile/ours {ratio('profile', 'ours', scenario):.2f}, "
              f"profile/floor {ratio('profile', 'floor', scenario):.2f}")
    print("\nprofile phases, seconds from each phase's first event to the next's:")
    for scenario, r in results["profile"].items():
        r["phases"] = phase_seconds(r)
        print(f"{scenario:8} " + ", ".join(f"{phase} {seconds:.2f}" for phase, seconds in r["phases"].items()))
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
