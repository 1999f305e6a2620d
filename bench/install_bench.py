#!/usr/bin/env python3
"""Install benchmark: our vanilla plan and download pool, @xmcl/installer 6.1.2 and the floor
(curl --parallel plus sha1sum), side by side in one run against Debian's nginx on loopback serving
a synthetic Minecraft version shaped like a real one. Beside them, the whole install of one
profile: the signed release manifest and client build of the maker's service, the same vanilla
files, the resources unpacked from the client jar, the Java runtime and the server jar.

Scenarios for ours, the peer and the floor: a cold install; a warm re-check of the complete
install; "Verify game files" on the complete install; a repair of a damaged install (objects
deleted, truncated and corrupted at the same size, the client jar corrupted at the same size)
without and with verify; a resume after the transfer was killed at half of its bytes; and the
cold install again over HTTPS from a test authority. The whole profile: cold, warm and resume.

Each run reports wall time, CPU time and peak memory (time(1)), the TCP connections, requests and
bytes that nginx logged for it, and whether every file of the install is byte-correct (this script
hashes each one itself). The goals are checked at the end; results.json keeps every number.

usage: bench/install_bench.py [--build build/release] [--tls-build build/bench-tls]
                              [--objects 4000] [--megabytes 800] [--work DIR] [--no-prepare]
"""

import argparse
import concurrent.futures
import hashlib
import io
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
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

# The damage that the repair scenarios start from: so many small objects and large sounds each
# deleted, cut to half their length, and overwritten in the middle at the same length; the client
# jar is overwritten the same way.
DAMAGED_SMALL = 30
DAMAGED_SOUNDS = 2
CORRUPTION = b"\xde\xad\xbe\xef" * 16

# How long the server may take to log what a finished client was sent.
LOG_SETTLE_S = 0.3
# How often the log is read while a run waits to be killed at half its bytes.
KILL_POLL_S = 0.005

# Goals: ratios of wall time.
GOAL_COLD_FLOOR = 1.0
GOAL_COLD_PEER = 0.4
GOAL_WARM_FLOOR = 0.5
GOAL_RESUME_COLD = 0.6
GOAL_VERIFY_FLOOR_WARM = 1.3
GOAL_CONNECTIONS = 2 * IN_FLIGHT

TOOLS = ("ours", "xmcl", "floor")
# Ours forces every file to disk before it is in place and the floor does not: the floor followed
# by one sync of its destination is the like-for-like row for the cold installs.
SYNCED_FLOOR = "floor-sync"
TOOL_NAMES = {"ours": "ours", "xmcl": "@xmcl/installer", "floor": "floor (curl + sha1sum)",
              SYNCED_FLOOR: "floor, then one sync", "profile": "whole profile"}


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


# ---- the test authority and the server ------------------------------------------------------------

def make_authority(folder):
    """A certificate authority made for this run and a certificate it signed for 127.0.0.1."""
    folder.mkdir(parents=True, exist_ok=True)
    ca_key, ca, key, request, cert = (folder / n for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    extensions = folder / "server.ext"
    extensions.write_text("basicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\n"
                          "extendedKeyUsage = serverAuth\nsubjectAltName = IP:127.0.0.1, DNS:localhost\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run = lambda *args: subprocess.run(["openssl", *args], check=True, capture_output=True)
    run("req", "-x509", *ec, "-keyout", str(ca_key), "-out", str(ca), "-days", "2",
        "-subj", "/CN=Vorn install bench authority",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", str(key), "-out", str(request), "-subj", "/CN=127.0.0.1")
    run("x509", "-req", "-in", str(request), "-CA", str(ca), "-CAkey", str(ca_key), "-CAcreateserial",
        "-out", str(cert), "-days", "2", "-extfile", str(extensions))
    return ca, cert, key


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


NGINX_CONF = """\
worker_processes auto;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
{user}
events {{ worker_connections 1024; }}

http {{
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    server_tokens off;
    # Connections stay open as long as a client wants them: what is measured is the client's reuse.
    keepalive_timeout 75s;
    keepalive_requests 100000;
    client_body_temp_path {prefix}/temp/body;
    proxy_temp_path {prefix}/temp/proxy;
    fastcgi_temp_path {prefix}/temp/fastcgi;
    uwsgi_temp_path {prefix}/temp/uwsgi;
    scgi_temp_path {prefix}/temp/scgi;
    # One line per request: the connection's serial number (distinct ones are the connections
    # opened), what was sent, and for TLS whether the handshake resumed a session ("r").
    log_format bench '$connection $connection_requests $status $body_bytes_sent $bytes_sent '
                     '$ssl_session_reused $request_method $request_uri';
    access_log {prefix}/access.log bench;
    disable_symlinks on;
    autoindex off;

    server {{
        listen 127.0.0.1:{port};
        root {mirror};
        location / {{ limit_except GET {{ deny all; }} }}
    }}

    server {{
        listen 127.0.0.1:{tls_port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_session_cache shared:bench:10m;
        root {mirror};
        location / {{ limit_except GET {{ deny all; }} }}
        # The documents that name this server's https:// addresses.
        location /mc/ {{ root {mirror}/tls; limit_except GET {{ deny all; }} }}
        location /v1/packages/ {{ root {mirror}/tls; limit_except GET {{ deny all; }} }}
    }}
}}
"""


class Nginx:
    """Debian's nginx as a child of this script, with its own prefix and configuration."""

    def __init__(self, prefix, mirror, cert, key):
        self.prefix = prefix
        (prefix / "temp").mkdir(parents=True, exist_ok=True)
        self.port, self.tls_port = free_port(), free_port()
        # Run as root, the workers would take the user "nobody", which must reach the mirror.
        user = "user nobody nogroup;" if os.geteuid() == 0 else ""
        conf = prefix / "nginx.conf"
        conf.write_text(NGINX_CONF.format(prefix=prefix, user=user, port=self.port, tls_port=self.tls_port,
                                          mirror=mirror, cert=cert, key=key))
        self.log = prefix / "access.log"
        self.log.touch()
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.process = subprocess.Popen([nginx, "-p", str(prefix), "-c", str(conf), "-e", str(prefix / "error.log"),
                                         "-g", "daemon off;"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while not all(self._listening(p) for p in (self.port, self.tls_port)):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise SystemExit(f"nginx did not start: {self.process.stderr.read().decode(errors='replace')}")
            time.sleep(0.05)

    @staticmethod
    def _listening(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    @property
    def base(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def tls_base(self):
        return f"https://127.0.0.1:{self.tls_port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)  # finish what is in flight, then leave
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class LogReader:
    """The access log lines written since it was opened."""

    def __init__(self, log):
        self.file = open(log, "r", encoding="ascii", errors="replace")
        self.file.seek(0, os.SEEK_END)
        self.pending = ""
        self.records = []
        self.body_bytes = 0

    def read(self):
        self.pending += self.file.read()
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            fields = line.split(" ", 7)
            if len(fields) < 8:
                continue
            record = {"connection": int(fields[0]), "status": int(fields[2]), "body_bytes": int(fields[3]),
                      "bytes": int(fields[4]), "reused": fields[5], "uri": fields[7]}
            self.records.append(record)
            self.body_bytes += record["body_bytes"]

    def close(self):
        self.file.close()


def served(records):
    """What the server saw of one run."""
    first_request = {}
    for r in records:
        first_request.setdefault(r["connection"], r)
    return {"connections": len(first_request), "requests": len(records),
            "body_mib": round(sum(r["body_bytes"] for r in records) / 2**20, 1),
            "sent_mib": round(sum(r["bytes"] for r in records) / 2**20, 1),
            "resumed_handshakes": sum(1 for r in first_request.values() if r["reused"] == "r")}


def measure(command, nginx, kill_after_bytes=None, env=None, cwd=None):
    """Runs one command under time(1): wall, CPU, peak memory, what nginx logged, exit status."""
    usage_file = tempfile.NamedTemporaryFile(prefix="vorn-bench-usage-", delete=False)
    usage_file.close()
    log = LogReader(nginx.log)
    started = time.monotonic()
    # Measured by time(1): a child forked from this process would inherit its memory high-water mark.
    process = subprocess.Popen(["/usr/bin/time", "-q", "-o", usage_file.name, "-f", "%U %S %M"] + command, cwd=cwd,
                               env={**os.environ, **(env or {})}, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    killed = False
    if kill_after_bytes is not None:
        while process.poll() is None:
            log.read()
            if log.body_bytes >= kill_after_bytes:
                os.killpg(process.pid, signal.SIGKILL)
                killed = True
                break
            time.sleep(KILL_POLL_S)
    out, err = process.communicate()
    wall = time.monotonic() - started
    time.sleep(LOG_SETTLE_S)
    log.read()
    log.close()
    fields = Path(usage_file.name).read_text().split()
    os.unlink(usage_file.name)
    user, system, peak_kib = (float(fields[-3]), float(fields[-2]), float(fields[-1])) if len(fields) >= 3 else (0, 0, 0)
    return {"wall_s": round(wall, 3), "cpu_s": round(user + system, 3), "peak_mib": round(peak_kib / 1024, 1),
            **served(log.records), "status": process.returncode, "killed": killed,
            "out": out.decode(errors="replace").strip()[-300:], "err": err.decode(errors="replace").strip()[-300:]}


# ---- the installs' files ----------------------------------------------------------------------------

def expected_files(index_bytes, jar):
    """Every file an install of the version must hold: {key: (sha1, size)}; keys are mirror paths."""
    files = {}
    for obj in json.loads(index_bytes)["objects"].values():
        files[f"objects/{obj['hash'][:2]}/{obj['hash']}"] = (obj["hash"], obj["size"])
    files[f"jar/{VERSION}/client.jar"] = (sha1(jar), len(jar))
    return files


def layout(tool, folder):
    """Where a tool keeps each file of the version."""
    def place(key):
        if tool in ("floor", SYNCED_FLOOR):
            return folder / "files" / key
        if key.startswith("jar/"):
            return folder / ("versions" if tool == "xmcl" else "shared/versions") / VERSION / (
                f"{VERSION}.jar" if tool == "xmcl" else "client.jar")
        return folder / ("assets" if tool == "xmcl" else "shared/assets") / key
    return place


def file_sha1(path):
    digest = hashlib.sha1()
    try:
        with open(path, "rb") as f:
            while chunk := f.read(1 << 20):
                digest.update(chunk)
    except OSError:
        return None
    return digest.hexdigest()


def wrong_files(files, place):
    """Keys of the files that are missing or not byte for byte what they should be."""
    keys = list(files)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        digests = list(pool.map(lambda key: file_sha1(place(key)), keys))
    return {key for key, digest in zip(keys, digests) if digest != files[key][0]}


def choose_damage(files, seed=5):
    """Which objects a repair scenario starts without, cut short, or corrupted at the same size."""
    rng = random.Random(seed)
    small = sorted(k for k, (_, size) in files.items() if k.startswith("objects/") and size <= 64 * 1024)
    large = sorted(k for k, (_, size) in files.items() if k.startswith("objects/") and size > 64 * 1024)
    n_small, n_large = min(DAMAGED_SMALL, len(small) // 3), min(DAMAGED_SOUNDS, len(large) // 3)
    picked_small = rng.sample(small, 3 * n_small)
    picked_large = rng.sample(large, 3 * n_large)
    damage = {}
    for i, kind in enumerate(("deleted", "truncated", "corrupted")):
        damage[kind] = picked_small[i * n_small:(i + 1) * n_small] + picked_large[i * n_large:(i + 1) * n_large]
    damage["jar corrupted"] = [f"jar/{VERSION}/client.jar"]
    return damage


def apply_damage(damage, files, place):
    """The same damage whatever state the files are in, so both repairs start alike."""
    for key in damage["deleted"]:
        place(key).unlink(missing_ok=True)
    for key in damage["truncated"]:
        path = place(key)
        if path.exists():
            os.truncate(path, files[key][1] // 2)
    for key in damage["corrupted"] + damage["jar corrupted"]:
        with open(place(key), "r+b") as f:
            f.seek(files[key][1] // 2)
            f.write(CORRUPTION)


def describe_wrong(wrong, damage):
    if not wrong:
        return "yes"
    parts = []
    for kind, keys in damage.items():
        n = len(wrong & set(keys))
        if n:
            parts.append(f"{n} {kind}" if kind != "jar corrupted" else "jar")
    other = len(wrong - {k for keys in damage.values() for k in keys})
    if other:
        parts.append(f"{other} other")
    return "no: " + ", ".join(parts) + " wrong"


# ---- the floor: curl --parallel and sha1sum -----------------------------------------------------------

class Floor:
    """Shell commands over lists written once: every file for curl, and the sums in 8 parts."""

    def __init__(self, tools, files):
        tools.mkdir(parents=True, exist_ok=True)
        self.tools = tools
        keys = sorted(files)
        for part in range(IN_FLIGHT):
            (tools / f"sums.{part}").write_text("".join(f"{files[k][0]}  files/{k}\n" for k in keys[part::IN_FLIGHT]))
        (tools / "sizes").write_text("".join(f"{files[k][1]} files/{k}\n" for k in keys))
        (tools / "keys").write_text("".join(f"files/{k}\n" for k in keys))

    def _curl(self, base, ca, resume, listing):
        trust = f"--cacert {ca} " if ca else ""
        # A resumed file that is already complete is answered 416, which --fail would call an error.
        flag = "-C - " if resume else "--fail "
        to_config = f"sed 's|^files/\\(.*\\)$|url = \"{base}/\\1\"\\noutput = \"files/\\1\"|' {listing} > fetch.curl"
        return (f"{to_config} && curl -s --no-progress-meter --create-dirs --parallel --parallel-max {IN_FLIGHT} {trust}{flag}"
                f"-K fetch.curl")

    def _refetch(self, base, ca):
        return f"if [ -s bad ]; then {self._curl(base, ca, False, 'bad')}; fi"

    def _check(self):
        # sha1sum -c names each file that is missing or differs: "files/<key>: FAILED ...".
        return (f"ls {self.tools}/sums.* | xargs -P {IN_FLIGHT} -n 1 sha1sum -c --quiet 2>/dev/null | "
                f"sed -n 's/: FAILED.*$//p' > bad")

    def _size_check(self):
        return (f"find files -type f -printf '%s %p\\n' | awk 'NR == FNR {{ want[$2] = $1; next }} "
                f"{{ have[$2] = $1 }} END {{ for (p in want) if (have[p] != want[p]) print p }}' "
                f"{self.tools}/sizes - > bad")

    def command(self, scenario, base, ca=None, synced=False):
        """cold and resume fetch every file, then check them all and fetch again what failed; warm,
        verify and a repair with verify check every file; a repair without verify compares sizes.
        synced ends with one sync of the file system that holds the files."""
        if scenario in ("cold", "resume"):
            steps = [self._curl(base, ca, scenario == "resume", f"{self.tools}/keys"), self._check()]
        elif scenario == "repair":
            steps = ["mkdir -p files", self._size_check()]
        else:
            steps = [self._check()]
        steps.append(self._refetch(base, ca))
        if synced:
            steps.append("sync -f files")
        return ["sh", "-c", "; ".join(steps)]


# ---- the table ------------------------------------------------------------------------------------------

SCENARIOS = {
    "cold": "cold install",
    "warm": "warm re-check",
    "verify": "verify (complete install)",
    "repair": "repair, without verify",
    "repair-verify": "repair, with verify",
    "resume": "resume after a kill at half the bytes",
    "tls-cold": "cold install over TLS",
}


def row(r):
    extra = f", {r['resumed_handshakes']} resumed" if r.get("resumed_handshakes") else ""
    return (f"{r['wall_s']:.2f} s / {r['cpu_s']:.2f} s / {r['peak_mib']:.0f} MiB | "
            f"{r['connections']}{extra} | {r['requests']:,} | {r['sent_mib']:,.0f} MiB | {r['correct']}")


def print_tables(results):
    print("\n| scenario | installer | wall / CPU / peak | connections | requests | bytes sent | byte-correct |")
    print("|---|---|---|---|---|---|---|")
    for scenario, title in SCENARIOS.items():
        for tool in (*TOOLS, SYNCED_FLOOR):
            r = results[tool].get(scenario)
            if r:
                print(f"| {title} | {TOOL_NAMES[tool]} | {row(r)} |")
    for scenario in ("cold", "warm", "resume"):
        r = results["profile"].get(scenario)
        if r:
            print(f"| whole profile: {SCENARIOS[scenario]} | ours | {row(r)} |")

    def wall(tool, scenario):
        return results[tool][scenario]["wall_s"]

    goals = []

    def ratio_goal(name, value, limit, why=""):
        goals.append((name, f"{value:.2f}x", f"≤ {limit}x", value <= limit, why))

    ratio_goal("cold / floor", wall("ours", "cold") / wall("floor", "cold"), GOAL_COLD_FLOOR)
    ratio_goal("cold / floor, then one sync", wall("ours", "cold") / wall(SYNCED_FLOOR, "cold"), GOAL_COLD_FLOOR)
    ratio_goal("cold / peer", wall("ours", "cold") / wall("xmcl", "cold"), GOAL_COLD_PEER)
    ratio_goal("TLS cold / floor", wall("ours", "tls-cold") / wall("floor", "tls-cold"), GOAL_COLD_FLOOR)
    ratio_goal("TLS cold / floor, then one sync", wall("ours", "tls-cold") / wall(SYNCED_FLOOR, "tls-cold"),
               GOAL_COLD_FLOOR)
    ratio_goal("TLS cold / peer", wall("ours", "tls-cold") / wall("xmcl", "tls-cold"), GOAL_COLD_PEER)
    ratio_goal("warm / floor's warm", wall("ours", "warm") / wall("floor", "warm"), GOAL_WARM_FLOOR)
    ratio_goal("resume / our cold", wall("ours", "resume") / wall("ours", "cold"), GOAL_RESUME_COLD)
    ratio_goal("verify / floor's warm", wall("ours", "verify") / wall("floor", "warm"), GOAL_VERIFY_FLOOR_WARM)
    left = results["ours"]["repair"]["wrong_by_kind"]
    repaired = not any(left.get(kind) for kind in ("deleted", "truncated"))
    goals.append(("repair without verify: deleted and truncated repaired", results["ours"]["repair"]["correct"],
                  "none of them wrong", repaired, ""))
    goals.append(("repair with verify: every file correct", results["ours"]["repair-verify"]["correct"], "yes",
                  results["ours"]["repair-verify"]["correct"] == "yes", ""))
    for scenario in ("cold", "tls-cold"):
        n = results["ours"][scenario]["connections"]
        goals.append((f"connections, {SCENARIOS[scenario]}", str(n), f"≤ {GOAL_CONNECTIONS}",
                      n <= GOAL_CONNECTIONS, ""))
    print("\n| goal | ours | aim | met |")
    print("|---|---|---|---|")
    for name, value, aim, met, _ in goals:
        print(f"| {name} | {value} | {aim} | {'met' if met else 'NOT met'} |")
    return goals


# ---- the run --------------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(REPO / "build/release"),
                        help="release build folder holding bench/vanilla_install_runner and profile_install_runner")
    parser.add_argument("--tls-build", default=str(REPO / "build/bench-tls"),
                        help="build folder with the test hooks whose vanilla_install_runner runs the TLS row")
    parser.add_argument("--objects", type=int, default=4000)
    parser.add_argument("--megabytes", type=int, default=800)
    parser.add_argument("--work", default=None, help="folder for the mirror and the installs (default: a temp folder)")
    parser.add_argument("--no-prepare", action="store_true",
                        help="skip scripts/bench --prepare-install (packages, the peer, the runners' builds)")
    args = parser.parse_args()

    if not args.no_prepare:
        subprocess.run([str(REPO / "scripts/bench"), "--prepare-install"], check=True)
    ours = Path(args.build).resolve() / "bench" / "vanilla_install_runner"
    profile = Path(args.build).resolve() / "bench" / "profile_install_runner"
    ours_tls = Path(args.tls_build).resolve() / "bench" / "vanilla_install_runner"
    peer = HERE / "install" / "xmcl_install.mjs"
    for needed in (ours, profile, ours_tls, HERE / "install" / "node_modules"):
        if not needed.exists():
            sys.exit(f"{needed} is missing: run scripts/bench --prepare-install")

    work = Path(args.work or tempfile.mkdtemp(prefix="vorn-install-bench-")).resolve()
    work.mkdir(parents=True, exist_ok=True)
    os.chmod(work, 0o755)  # nginx's workers read the mirror
    root = work / "mirror"
    root.mkdir(parents=True, exist_ok=True)
    print(f"mirror: {args.objects} objects, about {args.megabytes} MB, in {root}", flush=True)
    index_bytes, jar, object_bytes = build_mirror(root, args.objects, args.megabytes)
    ca, cert, key = make_authority(work / "authority")
    nginx = Nginx(work / "nginx", root, cert, key)
    try:
        run_all(args, work, root, nginx, ca, ours, ours_tls, profile, peer, index_bytes, jar, object_bytes)
    finally:
        nginx.stop()
    if not args.work:
        # results.json and the server's logs stay; the mirror and the installs are gigabytes.
        for folder in [root, *(work / name for name in (*TOOLS, SYNCED_FLOOR, "profile"))]:
            shutil.rmtree(folder, ignore_errors=True)


def run_all(args, work, root, nginx, ca, ours, ours_tls, profile, peer, index_bytes, jar, object_bytes):
    base, tls_base = nginx.base, nginx.tls_base
    server_jar = write_server_jar(root)
    document_url = write_documents(root, base, index_bytes, jar, server_jar)
    tls_document_url = write_documents(root / "tls", tls_base, index_bytes, jar, server_jar)
    runtime_bytes = write_runtime(root, base)
    public_key, build_bytes = write_maker_service(root, base, profile)
    for path in root.rglob("*"):
        path.chmod(0o755 if path.is_dir() else 0o644)
    with urllib.request.urlopen(f"{base}/mc/game/version_manifest_v2.json") as answer:
        if answer.status != 200:
            sys.exit(f"nginx does not serve the mirror: {answer.status}")
    files = expected_files(index_bytes, jar)
    total_bytes = object_bytes + len(jar)
    profile_bytes = total_bytes + build_bytes + len(server_jar) + runtime_bytes
    print(f"served by nginx at {base} and {tls_base}; profile adds: client build {build_bytes / 2**20:.0f} MiB, "
          f"server jar {len(server_jar) / 2**20:.0f} MiB, Java runtime {runtime_bytes / 2**20:.0f} MiB", flush=True)
    floor = Floor(work / "floor-lists", files)
    damage = choose_damage(files)
    tls_env = {"NODE_EXTRA_CA_CERTS": str(ca)}

    def command(tool, folder, scenario):
        tls = scenario == "tls-cold"
        if tool == "ours":
            runner = [str(ours_tls)] if tls else [str(ours)]
            extra = ["--ca-file", str(ca)] if tls else []
            if scenario in ("verify", "repair-verify"):
                extra.append("--verify")
            return runner + [tls_base if tls else base, str(folder), VERSION] + extra
        if tool == "xmcl":
            return ["node", str(peer), tls_base if tls else base, str(folder), VERSION,
                    tls_document_url if tls else document_url]
        return floor.command("cold" if tls else scenario, tls_base if tls else base, ca if tls else None,
                             synced=tool == SYNCED_FLOOR)

    results = {tool: {} for tool in (*TOOLS, SYNCED_FLOOR, "profile")}

    def run(tool, scenario, folder, kill_at_half=False):
        folder.mkdir(parents=True, exist_ok=True)
        if tool == SYNCED_FLOOR:
            os.sync()  # its one sync must not also write out what the runs before it left dirty
        r = measure(command(tool, folder, scenario), nginx, kill_after_bytes=total_bytes // 2 if kill_at_half else None,
                    env=tls_env if scenario == "tls-cold" and tool == "xmcl" else None,
                    cwd=folder if tool in ("floor", SYNCED_FLOOR) else None)
        if kill_at_half:
            return r
        wrong = wrong_files(files, layout(tool, folder))
        r["correct"] = describe_wrong(wrong, damage)
        r["wrong_by_kind"] = {kind: len(wrong & set(keys)) for kind, keys in damage.items()}
        results[tool][scenario] = r
        print(f"{scenario:14} {tool:6} {r['wall_s']:7.2f} s  {r['connections']:4} connections  "
              f"{r['requests']:5} requests  {r['correct']}  (exit {r['status']})", flush=True)
        return r

    folders = {tool: work / tool for tool in TOOLS}
    # Side by side: each step runs for every installer before the next step.
    for scenario in ("cold", "warm", "verify"):
        for tool in TOOLS:
            run(tool, scenario, folders[tool])
        if scenario == "cold":
            run(SYNCED_FLOOR, scenario, work / SYNCED_FLOOR)
            shutil.rmtree(work / SYNCED_FLOOR)
    for scenario in ("repair", "repair-verify"):
        for tool in TOOLS:
            apply_damage(damage, files, layout(tool, folders[tool]))
            run(tool, scenario, folders[tool])
    for tool in TOOLS:
        shutil.rmtree(folders[tool])
        killed = run(tool, "resume", folders[tool], kill_at_half=True)
        if not killed["killed"]:
            print(f"{tool}: the run ended before half of the bytes were sent", flush=True)
        run(tool, "resume", folders[tool])
        shutil.rmtree(folders[tool])
    for tool in (*TOOLS, SYNCED_FLOOR):
        run(tool, "tls-cold", work / f"{tool}-tls")
        shutil.rmtree(work / f"{tool}-tls")

    folder = work / "profile"
    profile_command = [str(profile), "install", base, str(folder), public_key]
    for scenario in ("cold", "warm"):
        r = measure(profile_command, nginx)
        r["correct"] = describe_wrong(wrong_files(files, layout("ours", folder)), damage)
        results["profile"][scenario] = r
    shutil.rmtree(folder)
    measure(profile_command, nginx, kill_after_bytes=profile_bytes // 2)
    r = measure(profile_command, nginx)
    r["correct"] = describe_wrong(wrong_files(files, layout("ours", folder)), damage)
    results["profile"]["resume"] = r
    shutil.rmtree(folder)
    for scenario, r in results["profile"].items():
        r["phases"] = phase_seconds(r)
        print(f"profile {scenario:8} {r['wall_s']:7.2f} s  " +
              ", ".join(f"{phase} {seconds:.2f}" for phase, seconds in r["phases"].items()), flush=True)

    goals = print_tables(results)
    for tool in results:
        for scenario, r in results[tool].items():
            if r["status"] != 0:
                print(f"{tool} {scenario} exited {r['status']}: {r['out']} {r['err']}")
    load = os.getloadavg()
    print(f"\nload average at the end: {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    (work / "results.json").write_text(json.dumps({"results": results, "load": load, "goals": [
        {"goal": g[0], "value": g[1], "aim": g[2], "met": g[3]} for g in goals]}, indent=2))
    print(f"results: {work / 'results.json'}")


def phase_seconds(run):
    """Seconds from each phase's first progress event to the next phase's, from the runner's line."""
    try:
        starts = json.loads(run["out"].splitlines()[-1])["phases"]
    except (ValueError, KeyError, IndexError):
        return {}
    return {phase: round(later - at, 2) for (phase, at), (_, later) in zip(starts, starts[1:])}


if __name__ == "__main__":
    main()
