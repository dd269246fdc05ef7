#!/usr/bin/env python3
"""An update rebuilt from the last package: bytes fetched against the whole package, zsync and
rsync, the cuts an index could use, and the time to install through a 20 Mbit/s link.

    python3 bench/delta.py [--scale 1.0] [--runs 3]

Two releases of a launcher-like application made of this machine's files (shared libraries
from /usr/lib, translations from /usr/share/locale, fonts): the second rebuilds one large
library with a part changed, edits small texts, adds and removes files. --scale shrinks the
application (0.25: a quarter of the files and libraries). Needs the default build
(mossgate-bootstrap-e2e, mossgate-publish), build/bench's bench_delta and launch_stamp, and
zsync, rsync and nginx. Prints one JSON object with every figure; data goes to
build/bench-data/delta and is deleted at the end.
"""

import argparse
import json
import os
import pathlib
import random
import re
import shutil
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import bench as B  # noqa: E402

WORK = B.DATA / "delta"
DRIVER_DELTA = B.BUILD_BENCH / "bench" / "bench_delta"
LIBS = pathlib.Path("/usr/lib/x86_64-linux-gnu")
LOCALE = pathlib.Path("/usr/share/locale")
FONTS = pathlib.Path("/usr/share/fonts")
RATE = "2500k"  # nginx limit_rate: 20 Mbit/s


def copy_into(app, source, base, name_prefix):
    target = app / name_prefix / source.relative_to(base)
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(source, target)  # the file's time too: a package is a function of them


def make_release_one(app, scale):
    """Libraries (the largest first, the two LLVMs left out), translations and fonts."""
    B.fresh_dir(app)
    (app / "launcher.py").write_text("print('Mossgate launcher 1')\n")
    libs = sorted((p for p in LIBS.glob("*.so*") if p.is_file() and not p.is_symlink()
                   and "LLVM" not in p.name and p.stat().st_size > 100_000),
                  key=lambda p: -p.stat().st_size)
    budget = int(400 * B.MIB * scale)
    for lib in libs:
        if budget <= 0:
            break
        copy_into(app, lib, LIBS, "lib")
        budget -= lib.stat().st_size
    translations = sorted(p for p in LOCALE.rglob("*.mo") if p.is_file())
    for mo in translations[:int(2800 * scale)]:
        copy_into(app, mo, LOCALE, "locale")
    for font in sorted(p for p in FONTS.rglob("*") if p.is_file()):
        copy_into(app, font, FONTS, "fonts")


def make_release_two(one, two):
    """About ten files and 25 MB changed: the largest library with 512 KiB rewritten at three
    quarters of it, four translations edited, the launcher, three libraries added, two files
    removed."""
    shutil.rmtree(two, ignore_errors=True)
    shutil.copytree(one, two, copy_function=shutil.copy2)
    rng = random.Random(29)
    libs = sorted((two / "lib").iterdir(), key=lambda p: -p.stat().st_size)
    big = libs[0]
    data = bytearray(big.read_bytes())
    at = len(data) * 3 // 4
    data[at:at + (512 << 10)] = rng.randbytes(512 << 10)
    big.write_bytes(bytes(data))
    changed = [big.name]
    for mo in sorted((two / "locale").rglob("*.mo"))[100:400:75]:
        with open(mo, "ab") as out:
            out.write(b"\0edited translation\0")
        changed.append(mo.name)
    (two / "launcher.py").write_text("print('Mossgate launcher 2')\n")
    present = {p.name for p in libs}
    added = [p for p in sorted(LIBS.glob("*.so*"), key=lambda p: -p.stat().st_size)
             if p.is_file() and not p.is_symlink() and "LLVM" not in p.name
             and p.name not in present and p.stat().st_size < 12 * B.MIB][:3]
    for lib in added:
        copy_into(two, lib, LIBS, "lib")
    for gone in (libs[len(libs) // 2], sorted((two / "locale").rglob("*.mo"))[-1]):
        gone.unlink()
    return {"changed": changed, "added": [p.name for p in added], "removed": 2}


def tree_files(path):
    return sum(1 for p in path.rglob("*") if p.is_file())


# --- zsync and rsync ------------------------------------------------------------------------

def plain_nginx(www, port, run_dir):
    """nginx over plain HTTP (zsync speaks no TLS); returns its stop command."""
    B.fresh_dir(run_dir)
    conf = run_dir / "nginx.conf"
    conf.write_text(f"""worker_processes 1;
pid {run_dir}/nginx.pid;
error_log {run_dir}/error.log;
events {{}}
http {{
    access_log {run_dir}/access.log;
    client_body_temp_path {run_dir}/body;
    proxy_temp_path {run_dir}/proxy;
    fastcgi_temp_path {run_dir}/fastcgi;
    uwsgi_temp_path {run_dir}/uwsgi;
    scgi_temp_path {run_dir}/scgi;
    server {{ listen 127.0.0.1:{port}; root {www}; }}
}}
""")
    B.run(["nginx", "-p", run_dir, "-c", conf])
    return ["nginx", "-p", run_dir, "-c", conf, "-s", "stop"]


def zsync_bytes(old, new, folder):
    """What zsync -i fetches of the new package, and its control file."""
    www = B.fresh_dir(folder / "www-zsync")
    shutil.copy2(new, www / "mg-app.zip")
    port = B.free_port(28743)
    stop = plain_nginx(www, port, folder / "nginx-zsync")
    try:
        control = www / "mg-app.zip.zsync"
        B.run(["zsyncmake", "-o", control, "-u", f"http://127.0.0.1:{port}/mg-app.zip",
               www / "mg-app.zip"])
        out = folder / "zsync-out.zip"
        done = subprocess.run(["zsync", "-q", "-i", old, "-o", out,
                               f"http://127.0.0.1:{port}/mg-app.zip.zsync"],
                              capture_output=True, text=True, cwd=folder, check=True)
        if out.read_bytes() != new.read_bytes():
            raise B.BenchError("zsync did not rebuild the package")
        sent = 0
        for line in (folder / "nginx-zsync" / "access.log").read_text().splitlines():
            match = re.search(r'"GET /mg-app\.zip HTTP/[\d.]+" 20[06] (\d+)', line)
            if match:
                sent += int(match.group(1))
        return {"ranges": sent, "control": control.stat().st_size,
                "said": (done.stderr + done.stdout).strip()[-200:]}
    finally:
        subprocess.run(stop, check=False)


def rsync_literal(old, new, folder):
    dest = folder / "rsync-dest.zip"
    shutil.copy2(old, dest)
    done = subprocess.run(["rsync", "--stats", "--no-whole-file", new, dest],
                          capture_output=True, text=True, check=True)
    literal = re.search(r"Literal data: ([\d,]+) bytes", done.stdout)
    return int(literal.group(1).replace(",", ""))


# --- the bootstrapper ---------------------------------------------------------------------

def served_bytes(run_dir):
    """Body bytes nginx sent of the package and of its index."""
    package = index = requests = 0
    for line in (run_dir / "access.log").read_text().splitlines():
        match = re.search(r'"GET /mossgate/mg-app\.zip(\.index)? HTTP/[\d.]+" (\d+) (\d+)', line)
        if match:
            if match.group(1):
                index += int(match.group(3))
            else:
                package += int(match.group(3))
                requests += 1
    return package, index, requests


def timed_update(player, snapshot, prepare=None):
    """Seconds from the program's start to the launcher's start, from the snapshot of a
    player holding release one."""
    shutil.rmtree(player.base, ignore_errors=True)
    shutil.copytree(snapshot, player.base, symlinks=True)
    if prepare:
        prepare()
    B.settle()
    start = time.time_ns()
    B.timed([B.BOOTSTRAP], env=player.env, cwd=B.DATA, limit=1800)
    return (player.take_stamp() - start) / 1e9


def bench_update_times(www, app_two, runs, folder):
    player = B.Player("delta")
    player.reset()
    snapshot = folder / "player-one"
    kept = player.base / "Mossgate" / "downloads" / "mg-app.zip"
    results = {}
    with B.Nginx(www["one"], B.E2E_PORT, B.E2E_PKI, folder / "nginx-one"):
        B.timed([B.BOOTSTRAP], env=player.env, cwd=B.DATA, limit=900)
        player.take_stamp()
    shutil.copytree(player.base, snapshot, symlinks=True)

    def unrelated():  # another package of as many bytes, nothing in common: read, given up
        size = kept.stat().st_size
        with zipfile.ZipFile(kept, "w", zipfile.ZIP_STORED) as other:
            for number in range(100):
                other.writestr(f"other-{number}.bin", os.urandom(size // 100))

    def no_old():
        kept.unlink()

    with B.Nginx(www["two"], B.E2E_PORT, B.E2E_PKI, folder / "nginx-fast") as fast:
        times = {"rebuild": [], "whole": [], "unrelated": []}
        for _ in range(runs):
            times["whole"].append(timed_update(player, snapshot, no_old))
            times["unrelated"].append(timed_update(player, snapshot, unrelated))
            times["rebuild"].append(timed_update(player, snapshot))
        results["loopback"] = times
        fast_bytes = served_bytes(fast.run_dir)
    results["loopback_served"] = fast_bytes
    snippet = folder / "slow.conf"
    snippet.write_text(f"limit_rate {RATE};\n")
    slow_run = folder / "nginx-slow"
    with B.Nginx(www["two"], B.E2E_PORT, B.E2E_PKI, slow_run, snippet):
        results["slow_rebuild"] = timed_update(player, snapshot)
        package, index, requests = served_bytes(slow_run)
        results["slow_rebuild_bytes"] = {"ranges": package, "index": index,
                                         "requests": requests}
        results["slow_whole"] = timed_update(player, snapshot, no_old)
    got = B.tree_stats(player.base / "Mossgate" / "app")
    if got != B.tree_stats(app_two):
        raise B.BenchError(f"the update installed {got}, not release two")
    shutil.rmtree(player.base, ignore_errors=True)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--no-slow", action="store_true", help="skip the bootstrapper runs")
    args = parser.parse_args()
    folder = B.fresh_dir(WORK)
    try:
        B.run(["bash", B.ROOT / "scripts/pki.sh", B.E2E_PKI])
        apps = {"one": folder / "app-1", "two": folder / "app-2"}
        make_release_one(apps["one"], args.scale)
        changes = make_release_two(apps["one"], apps["two"])
        www = {}
        for name, version in (("one", "1"), ("two", "2")):
            www[name] = B.fresh_dir(folder / f"www-{name}")
            started = time.monotonic()
            B.run([B.PUBLISH, apps[name], version, www[name]])
            B.log(f"delta: release {version} published in {time.monotonic() - started:.1f} s")
        old = www["one"] / "mossgate" / "mg-app.zip"
        new = www["two"] / "mossgate" / "mg-app.zip"
        result = {
            "files": [tree_files(apps["one"]), tree_files(apps["two"])],
            "content_bytes": [B.tree_stats(apps["one"])[1], B.tree_stats(apps["two"])[1]],
            "package_bytes": [old.stat().st_size, new.stat().st_size],
            "index_bytes": (www["two"] / "mossgate" / "mg-app.zip.index").stat().st_size,
            "changes": changes,
        }
        B.log("delta: the cuts")
        cuts = subprocess.run([DRIVER_DELTA, old, new], capture_output=True, text=True,
                              check=True).stdout
        result["cuts"] = [json.loads(line) for line in cuts.splitlines()]
        B.log("delta: zsync and rsync")
        result["zsync"] = zsync_bytes(old, new, folder)
        result["rsync_literal"] = rsync_literal(old, new, folder)
        if not args.no_slow:
            B.log("delta: the bootstrapper's updates")
            result["updates"] = bench_update_times(www, apps["two"], args.runs, folder)
        print(json.dumps(result, indent=2))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except B.BenchError as error:
        print(f"bench: {error}", file=sys.stderr)
        sys.exit(1)
