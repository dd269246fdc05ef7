#!/usr/bin/env python3
"""Benchmarks of the bootstrapper against well-known tools, on this machine.

Run through bench/run.sh, which installs and builds what this needs. Each figure is a ratio
of medians measured in one run against its anchor on the same data:

  download  download_with_progress vs `curl -s -o`, 1 GiB from a loopback nginx over HTTPS
  resume    finishing a 1 GiB package whose first 90 % a cut run left (probe, then a 206 for
            the rest) vs downloading it whole, both with download_with_progress
  extract   safe_extract_zip_with_progress vs `unzip -q` and `bsdtar -xf`
            (a) 20,000 small files, (b) four files of 256 MiB of pseudo-random text
  memory    peak RSS of the whole bootstrapper updating a 10 MiB and a 2 GiB package
  startup   process start to launcher started (up-to-date shortcut) vs a minimal Qt program
  signature peak private memory checking a legacy (minisign -l) signature of a large file vs a
            10 MiB one (prehashed signatures stream; legacy ones map the file)
  install   process start to launcher started on a first install vs `curl -o` plus the faster
            of unzip and bsdtar on the same package
  publish   mossgate-publish vs `zip -q -r` on 1 GiB of mixed content: time and archive size
  windows   the size of the stripped mossgate-bootstrap.exe, and its start-up under Wine vs a
            minimal Win32 program (bench/windows.py)

Prints a table and writes docs/performance.md. Large data lives in build/bench-data and is
deleted at the end.
"""

import argparse
import datetime
import json
import os
import pathlib
import platform
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
BUILD_DEFAULT = ROOT / "build" / "default"
sys.path.insert(0, str(ROOT / "tests" / "support"))
import nginx as shared_nginx  # noqa: E402
import windows as windows_figures  # noqa: E402  (bench/windows.py, beside this file)

BUILD_BENCH = ROOT / "build" / "bench"
DATA = ROOT / "build" / "bench-data"
DOC = ROOT / "docs" / "performance.md"
FINDINGS = ROOT / "bench" / "findings.md"

BOOTSTRAP = BUILD_DEFAULT / "tests" / "e2e" / "mossgate-bootstrap-e2e"
PUBLISH = BUILD_DEFAULT / "tools" / "publish" / "mossgate-publish"
E2E_PKI = BUILD_DEFAULT / "e2e-pki"  # where the e2e build of the bootstrapper takes its CA
E2E_PORT = shared_nginx.E2E_PORT  # the host that build of the bootstrapper is made for
BENCH_PKI = BUILD_BENCH / "pki"
DRIVER_DOWNLOAD = BUILD_BENCH / "bench" / "bench_download"
DRIVER_EXTRACT = BUILD_BENCH / "bench" / "bench_extract"
MINIMAL_QT = BUILD_BENCH / "bench" / "minimal_qt"
MINIMAL_QT_LINKED = BUILD_BENCH / "bench" / "minimal_qt_linked"
MAKE_TEXT = BUILD_BENCH / "bench" / "make_text"
LAUNCH_STAMP = BUILD_BENCH / "bench" / "launch_stamp"
DRIVER_VERIFY = BUILD_BENCH / "bench" / "bench_verify"

GIB = 1 << 30
MIB = 1 << 20

TARGETS = {
    "download": ("throughput ratio >= 0.95", lambda r: r >= 0.95),
    "resume": ("time ratio <= 0.15", lambda r: r <= 0.15),
    "extract-small": ("time ratio <= 0.60", lambda r: r <= 0.60),
    "extract-large": ("time ratio <= 0.60", lambda r: r <= 0.60),
    "memory": ("difference <= 4 MiB", lambda d: d <= 4 * 1024),
    "startup": ("time ratio <= 1.5", lambda r: r <= 1.5),
    "startup-xvfb": ("time ratio <= 1.10", lambda r: r <= 1.10),
    "signature": ("difference <= 4 MiB", lambda d: d <= 4 * 1024),
    "install": ("time ratio <= 0.75", lambda r: r <= 0.75),
    "publish": ("time ratio <= 0.60", lambda r: r <= 0.60),
    "publish-size": ("size ratio <= 1.02", lambda r: r <= 1.02),
    "windows-size": ("size <= 4 MiB", lambda size: size <= 4 * MIB),
    "windows-startup": ("time ratio <= 1.5", lambda r: r <= 1.5),
}


class BenchError(RuntimeError):
    pass


def log(text):
    print(f"[bench {time.strftime('%H:%M:%S')}] {text}", flush=True)


def run(cmd, **kwargs):
    """Runs an untimed helper; its output goes to our log only when it fails."""
    result = subprocess.run([str(c) for c in cmd], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, **kwargs)
    if result.returncode != 0:
        raise BenchError(f"{' '.join(map(str, cmd))} failed ({result.returncode}):\n"
                         + result.stdout.decode(errors="replace")[-2000:])
    return result.stdout.decode(errors="replace")


def timed(cmd, env=None, cwd=None, limit=900):
    """Wall time of one command, from just before the start to its exit, and the CPU time
    (user + system) it used: on a shared machine the second is the steadier of the two.
    The wait blocks in wait4: subprocess's waits with a time-out poll with growing sleeps,
    which would add up to tens of milliseconds to a short run. A watchdog ends a hung one."""
    cmd = [str(c) for c in cmd]
    errors = DATA / "stderr.txt"
    with open(errors, "wb") as stderr:
        start = time.perf_counter()
        process = subprocess.Popen(cmd, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                                   stderr=stderr)
        watchdog = threading.Timer(limit, process.kill)
        watchdog.start()
        try:
            _, status, usage = os.wait4(process.pid, 0)
        finally:
            watchdog.cancel()
        elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise BenchError(f"{' '.join(cmd)} failed ({process.returncode}): "
                         + errors.read_text(errors="replace")[-2000:])
    return elapsed, usage.ru_utime + usage.ru_stime


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


def settle():
    """Between timed runs: written data goes to disk now, not inside the next timed run."""
    os.sync()


def tree_stats(path):
    files = 0
    size = 0
    for dirpath, _, names in os.walk(path):
        for name in names:
            files += 1
            size += os.path.getsize(os.path.join(dirpath, name))
    return files, size


def interleaved(names, runs, prepare, measure, cpu=None):
    """Runs each contender once untimed (warming the page cache alike), then `runs` rounds
    with the order rotated every round so that drifting background load hits all alike.
    measure returns wall seconds, or (wall, cpu) seconds; CPU times go to `cpu` when given.
    Returns {name: [wall seconds, ...]}."""
    for name in names:
        prepare(name)
        measure(name)
    times = {name: [] for name in names}
    for round_index in range(runs):
        shift = round_index % len(names)
        for name in names[shift:] + names[:shift]:
            prepare(name)
            value = measure(name)
            if isinstance(value, tuple):
                value, used = value
                if cpu is not None:
                    cpu.setdefault(name, []).append(used)
            times[name].append(value)
    return times


def port_answers(port):
    with socket.socket() as probe:
        probe.settimeout(0.5)
        return probe.connect_ex(("127.0.0.1", port)) == 0


def free_port(first):
    for port in range(first, first + 100):
        if not port_answers(port):
            return port
    raise BenchError(f"no free port from {first} on")


class Nginx(shared_nginx.Nginx):
    """scripts/serve.sh as a context manager, in a fresh run folder: stopped on every way out
    of the block."""

    def __enter__(self):
        fresh_dir(self.run_dir)
        return super().__enter__()

    def package_requests(self):
        log_file = self.run_dir / "access.log"
        if not log_file.exists():
            return 0
        return sum("/mossgate/mg-app.zip" in line for line in log_file.read_text().splitlines())


def median(values):
    return statistics.median(values)


def fmt_s(seconds):
    return f"{seconds:.3f} s" if seconds >= 0.1 else f"{seconds * 1000:.1f} ms"


def fmt_runs(values, unit="s"):
    if unit == "s":
        return ", ".join(f"{v:.3f}" for v in values)
    return ", ".join(str(v) for v in values)


# --- 1. download ------------------------------------------------------------------------

def bench_download(runs, results):
    log("download: making a 1 GiB package file (random bytes)")
    www = fresh_dir(DATA / "www-download")
    package = www / "package-1g.bin"
    run([MAKE_TEXT, "bytes", package, GIB, 11])
    run(["bash", ROOT / "scripts/pki.sh", BENCH_PKI])
    ca = BENCH_PKI / "ca.pem"
    port = free_port(28543)
    url = f"https://localhost:{port}/{package.name}"
    out_dir = DATA / "out-download"
    outputs = {"engine": out_dir / "engine" / "package-1g.bin",
               "curl": out_dir / "curl" / "package-1g.bin"}
    commands = {
        "engine": [DRIVER_DOWNLOAD, url, outputs["engine"], ca],
        "curl": ["curl", "-s", "-o", outputs["curl"], "--cacert", ca, url],
    }

    def prepare(name):
        # Every earlier output goes before the sync, so the sync has next to nothing to write.
        for output in outputs.values():
            fresh_dir(output.parent)
        settle()

    def measure(name):
        seconds = timed(commands[name])
        size = outputs[name].stat().st_size
        if size != GIB:
            raise BenchError(f"download by {name} gave {size} bytes, not {GIB}")
        return seconds

    cpu = {}
    with Nginx(www, port, BENCH_PKI, DATA / "nginx-download"):
        log(f"download: {runs} interleaved runs each, after one untimed run")
        times = interleaved(["engine", "curl"], runs, prepare, measure, cpu)
    shutil.rmtree(out_dir, ignore_errors=True)
    shutil.rmtree(www, ignore_errors=True)

    engine, curl = median(times["engine"]), median(times["curl"])
    results["download"] = {
        "ratio": curl / engine,  # throughput ratio: same bytes, so time(curl) / time(engine)
        "subject": f"{GIB / engine / MIB:.0f} MiB/s ({fmt_s(engine)})",
        "anchor": f"curl {GIB / curl / MIB:.0f} MiB/s ({fmt_s(curl)})",
        "runs": times,
        "cpu": cpu,
        "what": "download_with_progress vs curl -s -o, 1 GiB over HTTPS from loopback nginx",
    }


def bench_resume(runs, results):
    """What a cut run leaves (the first 90 % in mg-app.zip.part and the record of the package
    beside it), finished by a probe and one range request, against the whole download."""
    log("resume: making a 1 GiB package file (random bytes)")
    www = fresh_dir(DATA / "www-resume")
    package = www / "package-1g.bin"
    run([MAKE_TEXT, "bytes", package, GIB, 12])
    run(["bash", ROOT / "scripts/pki.sh", BENCH_PKI])
    ca = BENCH_PKI / "ca.pem"
    port = free_port(28643)
    url = f"https://localhost:{port}/{package.name}"
    out = DATA / "out-resume"
    dest = out / "mg-app.zip"
    kept = GIB * 9 // 10

    def head():
        import ssl
        import urllib.request
        request = urllib.request.Request(url, method="HEAD")
        context = ssl.create_default_context(cafile=str(ca))
        with urllib.request.urlopen(request, context=context) as answer:
            return {"etag": answer.headers.get("ETag", ""),
                    "last_modified": answer.headers.get("Last-Modified", ""),
                    "content_length": answer.headers.get("Content-Length", "")}

    def prepare(name):
        fresh_dir(out)
        if name == "resumed":
            with open(package, "rb") as source, open(f"{dest}.part", "wb") as part:
                left = kept
                while left:
                    left -= part.write(source.read(min(left, 8 << 20)))
            pathlib.Path(f"{dest}.resume").write_text(json.dumps(
                {"app_zip_url": url, "remote_zip_meta": meta}))
        settle()

    def measure(name):
        command = [DRIVER_DOWNLOAD, url, dest, ca] + (["--resume"] if name == "resumed" else [])
        seconds = timed(command)
        if dest.stat().st_size != GIB:
            raise BenchError(f"{name} download gave {dest.stat().st_size} bytes, not {GIB}")
        return seconds

    with Nginx(www, port, BENCH_PKI, DATA / "nginx-resume") as server:
        meta = head()
        log(f"resume: {runs} interleaved runs each, after one untimed run")
        times = interleaved(["resumed", "whole"], runs, prepare, measure)
        access = (server.run_dir / "access.log").read_text().splitlines()
    if not any('" 206 ' in line for line in access):
        raise BenchError("no range was asked for: nothing was resumed")
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(www, ignore_errors=True)

    resumed, whole = median(times["resumed"]), median(times["whole"])
    results["resume"] = {
        "ratio": resumed / whole,
        "subject": f"the last 10 % after a cut: {fmt_s(resumed)}",
        "anchor": f"whole download {fmt_s(whole)}",
        "runs": times,
        "what": "download_with_progress finishing a 1 GiB package from a partial file of "
                "90 % and its record (probe included) vs the whole download, loopback nginx",
    }


# --- 2. extraction ----------------------------------------------------------------------

def zip_tree(source, archive, level):
    """A package laid out as mossgate-publish lays it out: folders as their own entries,
    names sorted; deflate at `level` (zlib), so that making it does not dominate the run."""
    with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED,
                         compresslevel=level) as out:
        for dirpath, dirs, files in os.walk(source):
            dirs.sort()
            rel = os.path.relpath(dirpath, source)
            if rel != ".":
                out.write(dirpath, rel + "/")
            for name in sorted(files):
                out.write(os.path.join(dirpath, name), os.path.normpath(os.path.join(rel, name)))


def bench_extract_case(key, archive, expect, runs, results, label, before=None):
    """`before`: a second driver (an earlier build of the engine), timed interleaved with the
    others, for the ratio of a change's cost."""
    out_dir = DATA / f"out-{key}"
    dest = {"engine": out_dir / "engine", "unzip": out_dir / "unzip",
            "bsdtar": out_dir / "bsdtar"}
    commands = {
        # The engine unpacks into "<dest>_new" beside dest and swaps it into place.
        "engine": [DRIVER_EXTRACT, archive, dest["engine"] / "app"],
        "unzip": ["unzip", "-q", archive, "-d", dest["unzip"]],
        "bsdtar": ["bsdtar", "-xf", archive, "-C", dest["bsdtar"]],
    }
    if before:
        dest["engine before"] = out_dir / "before"
        commands["engine before"] = [before, archive, dest["engine before"] / "app"]
    checked = set()

    def prepare(name):
        # Every earlier output goes before the sync, so the sync has next to nothing to write.
        for folder in dest.values():
            fresh_dir(folder)
        settle()

    def measure(name):
        seconds = timed(commands[name])
        if name not in checked:
            got = tree_stats(dest[name])
            if got != expect:
                raise BenchError(f"{name} unpacked {got} (files, bytes), expected {expect}")
            checked.add(name)
        return seconds

    log(f"extract {key}: {runs} interleaved runs each, after one untimed run")
    cpu = {}
    times = interleaved(list(commands), runs, prepare, measure, cpu)
    shutil.rmtree(out_dir, ignore_errors=True)
    engine = median(times["engine"])
    best = min(("unzip", "bsdtar"), key=lambda n: median(times[n]))
    results[f"extract-{key}"] = {
        "ratio": engine / median(times[best]),
        "subject": fmt_s(engine),
        "anchor": f"{best} {fmt_s(median(times[best]))} (unzip {fmt_s(median(times['unzip']))}, "
                  f"bsdtar {fmt_s(median(times['bsdtar']))})",
        "runs": times,
        "cpu": cpu,
        "what": f"safe_extract_zip_with_progress vs the faster of unzip -q / bsdtar -xf, {label}",
    }
    if before:
        ratio = engine / median(times["engine before"])
        results[f"extract-{key}"]["what"] += (f"; engine before: {before}, engine against it "
                                              f"{ratio:.3f}")
        log(f"extract {key}: engine against engine before {ratio:.3f}")


def add_entry_file(src):
    """A package must bring its launcher: without one the unpacking is refused."""
    (src / "launcher.py").write_text("print('Mossgate launcher')\n")


def bench_extract(runs, large_runs, results, cases=("small", "large"), before=None):
    if "small" in cases:
        bench_extract_small(runs, results, before)
    if "large" in cases:
        bench_extract_large(large_runs, results)


def bench_extract_small(runs, results, before):
    log("extract: making 20,000 small text files and their archive")
    src = fresh_dir(DATA / "src-small")
    run([MAKE_TEXT, "tree", src, 20000, 7])
    add_entry_file(src)
    archive = DATA / "small.zip"
    zip_tree(src, archive, 1)
    expect = tree_stats(src)
    shutil.rmtree(src, ignore_errors=True)
    bench_extract_case("small", archive, expect, runs, results,
                       f"20,000 small files ({expect[1] / MIB:.0f} MiB, "
                       f"archive {archive.stat().st_size / MIB:.0f} MiB)", before)
    archive.unlink()


def bench_extract_large(large_runs, results):
    log("extract: making four files of 256 MiB of pseudo-random text and their archive")
    src = fresh_dir(DATA / "src-large")
    for index in range(4):
        run([MAKE_TEXT, "text", src / f"data{index}.txt", 256 * MIB, 100 + index])
    add_entry_file(src)
    archive = DATA / "large.zip"
    zip_tree(src, archive, 1)
    expect = tree_stats(src)
    shutil.rmtree(src, ignore_errors=True)
    bench_extract_case("large", archive, expect, large_runs, results,
                       f"four files of 256 MiB of text (archive "
                       f"{archive.stat().st_size / MIB:.0f} MiB)")
    archive.unlink()


# --- 3 and 4: the whole bootstrapper against nginx on the e2e port ------------------------

class Player:
    """One per-user cache folder and the environment the bootstrapper runs in."""

    def __init__(self, name, platform_env=None):
        self.base = DATA / "players" / name
        self.stamp = DATA / "players" / f"{name}.stamp"
        fakebin = DATA / "fakebin"
        fakebin.mkdir(parents=True, exist_ok=True)
        python = fakebin / "python"
        if not python.exists():
            # The interpreter's stand-in records when it was started and does nothing else.
            python.symlink_to(LAUNCH_STAMP)
        xdg = DATA / "xdg"
        xdg.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.env = dict(os.environ)
        self.env.update({
            "LOCALAPPDATA": str(self.base),
            # The fake interpreter first; no other Python is reachable.
            "PATH": f"{fakebin}:/usr/bin:/bin",
            "MOSSGATE_BENCH_STAMP": str(self.stamp),
            "QT_QPA_PLATFORM": "offscreen",
            "XDG_RUNTIME_DIR": str(xdg),
        })
        self.env.pop("MOSSGATE_APP_ZIP_URL", None)
        self.env.update(platform_env or {})

    def reset(self):
        shutil.rmtree(self.base, ignore_errors=True)
        self.base.mkdir(parents=True)

    def state_path(self):
        return self.base / "Mossgate" / "state.json"

    def take_stamp(self, limit=15.0):
        deadline = time.monotonic() + limit
        while True:
            try:
                value = int(self.stamp.read_text().strip())
                break
            except (OSError, ValueError):  # not started yet, or still writing
                if time.monotonic() > deadline:
                    raise BenchError("the launcher was not started") from None
                time.sleep(0.005)
        self.stamp.unlink()
        return value


def publish(app_dir, version, www):
    run([PUBLISH, app_dir, version, www])


def make_app(path, data_bytes, seed):
    fresh_dir(path)
    (path / "launcher.py").write_text("print('Mossgate launcher')\n")
    if data_bytes:
        run([MAKE_TEXT, "bytes", path / "data.bin", data_bytes, seed])


def wait_for_port(port, limit=180):
    deadline = time.monotonic() + limit
    while port_answers(port):
        if time.monotonic() > deadline:
            raise BenchError(f"port {port} stays taken (end-to-end tests running?)")
        log(f"port {port} is taken; waiting for it to be free")
        time.sleep(5)


def peak_rss_run(player, package_size):
    """One update run under /usr/bin/time; returns (peak RSS in KiB, wall seconds)."""
    player.reset()
    settle()
    rss_file = DATA / "rss.txt"
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(rss_file), str(BOOTSTRAP)],
                            env=player.env, cwd=DATA, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, timeout=900)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        raise BenchError("the bootstrapper failed: " + result.stderr.decode(errors="replace"))
    player.take_stamp()
    state = json.loads(player.state_path().read_text(encoding="utf-8"))
    if state["remote_zip_meta"]["content_length"] != str(package_size):
        raise BenchError(f"state.json records {state['remote_zip_meta']}, not the package")
    return int(rss_file.read_text().split()[-1]), seconds


def bench_memory(runs, big_runs, big_mib, results, www, server):
    big_label = "2 GiB" if big_mib == 2048 else f"{big_mib} MiB"
    sizes = {"10 MiB": (10 * MIB, runs), big_label: (big_mib * MIB, big_runs)}
    peaks = {}
    walls = {}
    player = Player("memory")
    for label, (data_bytes, count) in sizes.items():
        log(f"memory: publishing a {label} package")
        app = DATA / "app-memory"
        make_app(app, data_bytes, 21)
        publish(app, f"mem-{label.replace(' ', '')}", www)
        shutil.rmtree(app, ignore_errors=True)
        package = www / "mossgate" / "mg-app.zip"
        log(f"memory: {count} update runs with the {label} package "
            f"({package.stat().st_size / MIB:.0f} MiB)")
        peaks[label], walls[label] = [], []
        for _ in range(count):
            rss, seconds = peak_rss_run(player, package.stat().st_size)
            peaks[label].append(rss)
            walls[label].append(seconds)
        shutil.rmtree(player.base, ignore_errors=True)
    small, big = median(peaks["10 MiB"]), median(peaks[big_label])
    results["memory"] = {
        "ratio": big - small,
        "subject": f"{big_label} package: {big / 1024:.1f} MiB",
        "anchor": f"10 MiB package: {small / 1024:.1f} MiB",
        "runs": {f"{label} peak RSS KiB": values for label, values in peaks.items()}
        | {f"{label} wall s": [round(v, 3) for v in values] for label, values in walls.items()},
        "what": "peak resident memory of mossgate-bootstrap-e2e (offscreen) updating a package",
    }


def bench_signature(runs, big_mib, results):
    """Private memory while a legacy signature is checked: the file is mapped, not read into
    the heap, so it must not grow with the file (the mapped pages show in VmHWM only)."""
    keys = fresh_dir(DATA / "minisign")
    run(["minisign", "-G", "-W", "-p", keys / "k.pub", "-s", keys / "k.key"])
    peaks, hwm = {}, {}
    for label, size in (("10 MiB", 10 * MIB), (f"{big_mib} MiB", big_mib * MIB)):
        data = DATA / "signed.bin"
        with open(data, "wb") as out:  # not sparse: every page must really be read
            block = os.urandom(MIB)
            for _ in range(size // MIB):
                out.write(block)
        # minisign itself holds a legacy-signed file in memory whole while signing.
        run(["minisign", "-S", "-l", "-s", keys / "k.key", "-m", data])
        peaks[label], hwm[label] = [], []
        for _ in range(runs):
            settle()
            out = subprocess.run([DRIVER_VERIFY, keys / "k.pub", f"{data}.minisig", data],
                                 stdout=subprocess.PIPE, check=True).stdout.decode()
            fields = out.split()
            peaks[label].append(int(fields[4]))
            hwm[label].append(int(fields[7]))
        data.unlink()
    small, big = (median(values) for values in peaks.values())
    results["signature"] = {
        "ratio": big - small,
        "subject": f"{big_mib} MiB file: {big / 1024:.1f} MiB private",
        "anchor": f"10 MiB file: {small / 1024:.1f} MiB private",
        "runs": {f"{label} peak RssAnon KiB": values for label, values in peaks.items()}
        | {f"{label} VmHWM KiB (mapped pages included)": values for label, values in hwm.items()},
        "what": "peak private memory of bench_verify checking a legacy minisign signature",
    }


class Xvfb:
    """A private X server for the start-up figure under a real window system."""

    def __init__(self):
        self.process = None
        self.display = None

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
             "-nolisten", "tcp"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        (DATA / "xvfb.pid").write_text(str(self.process.pid))
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise BenchError("Xvfb did not start")
        self.display = f":{number}"
        return self

    def __exit__(self, *exc):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return False


def startup_times(runs, platform_env, www, server, tag):
    player = Player(f"startup-{tag}", platform_env)
    player.reset()
    # Install once; every run after that takes the up-to-date shortcut.
    subprocess.run([str(BOOTSTRAP)], env=player.env, cwd=DATA, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    player.take_stamp()
    state_bytes = player.state_path().read_bytes()
    requests = server.package_requests()
    minimal_env = dict(player.env)

    def prepare(_name):
        pass

    def measure(name):
        if name != "bootstrapper":
            program = MINIMAL_QT if name == "minimal_qt" else MINIMAL_QT_LINKED
            return timed([program], env=minimal_env, cwd=DATA, limit=60)[0]
        # The launcher's stamp is wall-clock time, so the start is taken on the same clock.
        start = time.time_ns()
        timed([BOOTSTRAP], env=player.env, cwd=DATA, limit=60)
        return (player.take_stamp() - start) / 1e9

    times = interleaved(["bootstrapper", "minimal_qt", "minimal_qt_linked"], runs, prepare,
                        measure)
    if player.state_path().read_bytes() != state_bytes or server.package_requests() != requests:
        raise BenchError("the start-up runs did not take the up-to-date shortcut")
    shutil.rmtree(player.base, ignore_errors=True)
    return times


def bench_startup(runs, results, www, server, with_xvfb):
    log("startup: publishing a small package")
    app = DATA / "app-startup"
    make_app(app, 64 * 1024, 31)
    publish(app, "startup-1", www)
    shutil.rmtree(app, ignore_errors=True)

    log(f"startup (offscreen): {runs} interleaved runs each, after one untimed run")
    times = startup_times(runs, {"QT_QPA_PLATFORM": "offscreen"}, www, server, "offscreen")
    boot, minimal = median(times["bootstrapper"]), median(times["minimal_qt"])
    results["startup"] = {
        "ratio": boot / minimal,
        "subject": fmt_s(boot),
        "anchor": f"minimal Qt program {fmt_s(minimal)}",
        "runs": times,
        "what": "process start to launcher started (up-to-date shortcut) vs a minimal Qt "
                "program's start to exit after its first paint, QT_QPA_PLATFORM=offscreen "
                "(minimal_qt_linked: the same program also linked with libcurl and libzip)",
    }
    linked = median(times["minimal_qt_linked"])
    results["startup-linked"] = {
        "ratio": linked / minimal,
        "subject": f"minimal Qt program linked with libcurl and libzip {fmt_s(linked)}",
        "anchor": f"minimal Qt program {fmt_s(minimal)}",
        "runs": {},
        "what": "what loading libcurl and libzip alone costs the minimal program (runs above)",
    }
    if with_xvfb:
        try:
            with Xvfb() as xvfb:
                log(f"startup (Xvfb {xvfb.display}): {runs} interleaved runs each")
                env = {"QT_QPA_PLATFORM": "xcb", "DISPLAY": xvfb.display}
                times = startup_times(runs, env, www, server, "xvfb")
        except (BenchError, subprocess.SubprocessError, OSError) as error:
            log(f"startup under Xvfb skipped: {error}")
            return
        boot, minimal = median(times["bootstrapper"]), median(times["minimal_qt"])
        results["startup-xvfb"] = {
            "ratio": boot / minimal,
            "subject": fmt_s(boot),
            "anchor": f"minimal Qt program {fmt_s(minimal)}",
            "runs": times,
            "what": "the same under Xvfb (QT_QPA_PLATFORM=xcb)",
        }


def make_mixed_app(path, total_mib, seed):
    """Content like a game launcher's: many small text files, large text files (scripts,
    data) and large random files (media, which does not compress), about total_mib in all."""
    fresh_dir(path)
    (path / "launcher.py").write_text("print('Mossgate launcher')\n")
    run([MAKE_TEXT, "tree", path / "small", max(total_mib * 5, 100), seed])
    large = max(total_mib // 5, 1) * MIB
    for index in range(3):
        run([MAKE_TEXT, "text", path / f"text{index}.dat", large, seed + 1 + index])
    run([MAKE_TEXT, "bytes", path / "media.bin", large, seed + 9])


def bench_first_install(runs, install_mib, results, www):
    log(f"install: publishing a mixed package of about {install_mib} MiB")
    app = DATA / "app-install"
    make_mixed_app(app, install_mib, 41)
    publish(app, "install-1", www)
    expect = tree_stats(app)
    shutil.rmtree(app, ignore_errors=True)
    package = www / "mossgate" / "mg-app.zip"
    url = f"https://localhost:{E2E_PORT}/mossgate/mg-app.zip"
    ca = E2E_PKI / "ca.pem"
    player = Player("install")
    work = fresh_dir(DATA / "out-install")
    fetched = work / "fetched.zip"  # what the unpackers unpack: curl's download, made once
    run(["curl", "-s", "-o", fetched, "--cacert", ca, url])
    dest = {"unzip": work / "unzip", "bsdtar": work / "bsdtar"}
    commands = {
        "curl": ["curl", "-s", "-o", work / "curl.zip", "--cacert", ca, url],
        "unzip": ["unzip", "-q", fetched, "-d", dest["unzip"]],
        "bsdtar": ["bsdtar", "-xf", fetched, "-C", dest["bsdtar"]],
    }

    def prepare(name):
        player.reset()
        for folder in dest.values():
            fresh_dir(folder)
        (work / "curl.zip").unlink(missing_ok=True)
        settle()

    def measure(name):
        if name != "bootstrapper":
            return timed(commands[name])
        start = time.time_ns()
        timed([BOOTSTRAP], env=player.env, cwd=DATA, limit=900)
        seconds = (player.take_stamp() - start) / 1e9
        got = tree_stats(player.base / "Mossgate" / "app")
        if got != expect:
            raise BenchError(f"the first install gave {got} (files, bytes), expected {expect}")
        return seconds

    log(f"install: {runs} interleaved runs each, after one untimed run")
    times = interleaved(["bootstrapper", "curl", "unzip", "bsdtar"], runs, prepare, measure)
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(player.base, ignore_errors=True)
    boot, curl = median(times["bootstrapper"]), median(times["curl"])
    best = min(("unzip", "bsdtar"), key=lambda n: median(times[n]))
    anchor = curl + median(times[best])
    results["install"] = {
        "ratio": boot / anchor,
        "subject": fmt_s(boot),
        "anchor": f"curl {fmt_s(curl)} + {best} {fmt_s(median(times[best]))} = {fmt_s(anchor)}",
        "runs": times,
        "what": "process start to launcher started on a first install (version check, probe, "
                "download, extraction, swap, state, launch) vs curl -s -o plus the faster of "
                f"unzip -q / bsdtar -xf, on one package ({package.stat().st_size / MIB:.0f} MiB, "
                f"{expect[0]} files: small text files, large text and random files)",
    }


def bench_whole_program(runs, big_runs, big_mib, startup_runs, results, which, with_xvfb,
                        install_mib=512):
    run(["bash", ROOT / "scripts/pki.sh", E2E_PKI])
    wait_for_port(E2E_PORT)
    www = fresh_dir(DATA / "www-e2e")
    # The e2e build of the bootstrapper trusts the CA at this path: started from elsewhere,
    # the certificate would not be accepted and the run would fall back or fail.
    with Nginx(www, E2E_PORT, E2E_PKI, DATA / "nginx-e2e") as server:
        if "startup" in which:
            bench_startup(startup_runs, results, www, server, with_xvfb)
        if "memory" in which:
            bench_memory(runs, big_runs, big_mib, results, www, server)
        if "install" in which:
            bench_first_install(runs, install_mib, results, www)
    shutil.rmtree(www, ignore_errors=True)


# --- 7. publishing ------------------------------------------------------------------------

def bench_publish(runs, publish_mib, results):
    log(f"publish: making about {publish_mib} MiB of mixed content")
    app = DATA / "app-publish"
    make_mixed_app(app, publish_mib, 51)
    out = DATA / "out-publish"
    outputs = {"publish": out / "www" / "mossgate" / "mg-app.zip", "zip": out / "zip.zip"}
    commands = {
        "publish": [PUBLISH, app, "bench-1", out / "www"],
        # zip stores the names relative to the folder it runs in, as the package does.
        "zip": ["zip", "-q", "-r", outputs["zip"], "."],
    }

    def prepare(name):
        fresh_dir(out)
        settle()

    def measure(name):
        return timed(commands[name], cwd=app if name == "zip" else None)

    log(f"publish: {runs} interleaved runs each, after one untimed run")
    cpu = {}
    times = interleaved(["publish", "zip"], runs, prepare, measure, cpu)
    sizes = {}
    for name in outputs:
        prepare(name)
        measure(name)
        sizes[name] = outputs[name].stat().st_size
    shutil.rmtree(out, ignore_errors=True)
    files, content = tree_stats(app)
    shutil.rmtree(app, ignore_errors=True)
    ours, theirs = median(times["publish"]), median(times["zip"])
    what = (f"{content / MIB:.0f} MiB in {files} files: small text files, large text files "
            "and a large random file")
    results["publish"] = {
        "ratio": ours / theirs,
        "subject": fmt_s(ours),
        "anchor": f"zip -q -r {fmt_s(theirs)}",
        "runs": times,
        "cpu": cpu,
        "what": f"mossgate-publish vs zip -q -r, {what}",
    }
    results["publish-size"] = {
        "ratio": sizes["publish"] / sizes["zip"],
        "subject": f"{sizes['publish'] / MIB:.1f} MiB",
        "anchor": f"zip -q -r {sizes['zip'] / MIB:.1f} MiB",
        "runs": {"mossgate-publish bytes": [sizes["publish"]], "zip bytes": [sizes["zip"]]},
        "what": "size of the package against zip's archive of the same folder",
    }


# --- report -------------------------------------------------------------------------------

def machine():
    model = "unknown"
    with open("/proc/cpuinfo", encoding="utf-8") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo", encoding="utf-8") as info:
        mem_kib = int(info.readline().split()[1])

    def version(cmd):
        try:
            out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 check=False).stdout.decode(errors="replace")
            return out.strip().splitlines()[0]
        except OSError:
            return "?"

    return {
        "nproc": os.cpu_count(),
        "cpu": model,
        "kernel": platform.release(),
        "memory": f"{mem_kib / 1024 / 1024:.1f} GiB",
        "load": " ".join(f"{v:.2f}" for v in os.getloadavg()),
        "curl": version(["curl", "--version"]),
        "unzip": version(["unzip", "-v"]),
        "bsdtar": version(["bsdtar", "--version"]),
        "nginx": version(["/usr/sbin/nginx", "-v"]),
    }


ORDER = [
    ("download", "1. Download"),
    ("resume", "1r. Finishing a download cut at 90 %"),
    ("extract-small", "2a. Extraction and swap, 20,000 small files"),
    ("extract-large", "2b. Extraction and swap, 4 × 256 MiB"),
    ("memory", "3. Peak memory, 2 GiB vs 10 MiB package"),
    ("startup", "4. Start-up (offscreen)"),
    ("startup-linked", "4i. Start-up of the yardstick linked with libcurl and libzip (information)"),
    ("startup-xvfb", "4x. Start-up under Xvfb"),
    ("signature", "5. Private memory checking a legacy signature, large vs 10 MiB file"),
    ("install", "6. Whole first install"),
    ("publish", "7a. Publishing 1 GiB of mixed content"),
    ("publish-size", "7b. Package size against zip's"),
    ("windows-size", "8a. Windows executable, stripped"),
    ("windows-startup", "8b. Start-up under Wine"),
]


def verdict(key, value):
    if key not in TARGETS:
        return "—", "—"
    text, check = TARGETS[key]
    return text, ("PASS" if check(value) else "MISS")


def value_text(key, value):
    if key in ("memory", "signature"):
        return f"{value / 1024:+.2f} MiB"
    if key == "windows-size":
        return f"{value / MIB:.2f} MiB"
    return f"{value:.3f}"


def table(results):
    rows = [("Figure", "Ratio", "Target", "Result", "Subject (median)", "Anchor (median)")]
    for key, title in ORDER:
        if key not in results:
            continue
        r = results[key]
        target, outcome = verdict(key, r["ratio"])
        rows.append((title, value_text(key, r["ratio"]), target, outcome, r["subject"],
                     r["anchor"]))
    return rows


def print_table(rows):
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for index, row in enumerate(rows):
        print("  ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)))
        if index == 0:
            print("  ".join("-" * w for w in widths))


def write_doc(results, info, args, started, minutes):
    DOC.parent.mkdir(parents=True, exist_ok=True)
    DOC.write_text("\n".join(doc_lines(results, info, args, started, minutes)),
                   encoding="utf-8")


def update_doc(results, args, started, minutes):
    """Puts this run's figures into the doc in place of the same figures of an earlier run,
    keeping the others, and says which run they come from."""
    old = DOC.read_text(encoding="utf-8").split("\n")
    new = doc_lines(results, machine(), args, started, minutes)
    titles = [title for key, title in ORDER if key in results]
    note = (f"Figures {', '.join(t.split('.')[0] for t in titles)}: run of {started} "
            f"({minutes:.1f} minutes), `bash bench/run.sh {' '.join(args)}`.")
    old = [line for line in old if not (line.startswith("Figures ")
                                        and all(t.split(".")[0] in line for t in titles))]
    run_line = next(i for i, line in enumerate(old) if line.startswith("Run of "))
    old.insert(run_line + 1, note)

    def results_end():  # the findings follow the figures, under headings of their own
        start = old.index("## Results")
        return next(i for i in range(start + 1, len(old)) if old[i].startswith("## "))

    for title in titles:
        row = next(line for line in new if line.startswith(f"| {title} |"))
        at = next((i for i, line in enumerate(old) if line.startswith(f"| {title} |")), None)
        if at is None:  # after the table's last row
            at = max(i for i, line in enumerate(old[:results_end()]) if line.startswith("| "))
            old.insert(at + 1, row)
        else:
            old[at] = row
        first = next(i for i, line in enumerate(new) if line.startswith(f"- **{title}**"))
        last = first + 1
        while last < len(new) and new[last].startswith("  - "):
            last += 1
        block = new[first:last]
        at = next((i for i, line in enumerate(old) if line.startswith(f"- **{title}**")), None)
        if at is None:  # after the last raw figure
            at = max(i for i, line in enumerate(old[:results_end()])
                     if line.startswith(("- **", "  - ")))
            old[at + 1:at + 1] = block
        else:
            end = at + 1
            while end < len(old) and old[end].startswith("  - "):
                end += 1
            old[at:end] = block
    if FINDINGS.exists():
        old[results_end():] = FINDINGS.read_text(encoding="utf-8").rstrip().split("\n") + [""]
    DOC.write_text("\n".join(old), encoding="utf-8")


def doc_lines(results, info, args, started, minutes):
    rows = table(results)
    lines = [
        "# Performance",
        "",
        "<!-- Written by bench/run.sh (bench/bench.py); the prose after the figures comes from",
        "     bench/findings.md. Edit those, not this file. -->",
        "",
        "How the bootstrapper's heavy steps compare with the tools everybody knows, measured",
        "on one machine in one run. Each figure is a ratio of medians against its anchor on",
        "the same data. Reproduce with:",
        "",
        "    bash bench/run.sh" + (f" {' '.join(args)}" if args else ""),
        "",
        f"Run of {started} ({minutes:.1f} minutes).",
        "",
        "## Machine",
        "",
        f"- CPUs (nproc): {info['nproc']}; model: {info['cpu']}",
        f"- kernel: {info['kernel']}; memory: {info['memory']}",
        f"- load average at the start of the run: {info['load']}",
        f"- anchors: {info['curl']}; {info['unzip']}; {info['bsdtar']}; {info['nginx']}",
        "",
        "## Results",
        "",
        "| " + " | ".join(rows[0]) + " |",
        "|" + "|".join("---" for _ in rows[0]) + "|",
    ]
    lines += ["| " + " | ".join(row) + " |" for row in rows[1:]]
    lines += ["", "Raw figures (seconds per run unless named otherwise, in run order):", ""]
    for key, title in ORDER:
        if key not in results:
            continue
        r = results[key]
        lines.append(f"- **{title}** — {r['what']}.")
        for name, values in r["runs"].items():
            if isinstance(values[0], float):
                lines.append(f"  - {name}: {fmt_runs(values)} (median {median(values):.3f})")
            else:
                lines.append(f"  - {name}: {fmt_runs(values, 'n')} (median {median(values)})")
        for name, values in r.get("cpu", {}).items():
            lines.append(f"  - {name}, CPU time (user + system): {fmt_runs(values)} "
                         f"(median {median(values):.3f})")
    lines.append("")
    if FINDINGS.exists():
        lines.append(FINDINGS.read_text(encoding="utf-8").rstrip())
        lines.append("")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5, help="timed runs per contender")
    parser.add_argument("--large-runs", type=int, default=5,
                        help="timed runs for the 4 x 256 MiB extraction")
    parser.add_argument("--big-runs", type=int, default=3,
                        help="update runs with the 2 GiB package")
    parser.add_argument("--big-mib", type=int, default=2048,
                        help="size of the large package of the memory figure, MiB")
    parser.add_argument("--startup-runs", type=int, default=15, help="start-up runs")
    parser.add_argument("--wine-runs", type=int, default=7, help="start-up runs under Wine")
    parser.add_argument("--sig-mib", type=int, default=1024,
                        help="size of the large file of the signature figure, MiB")
    parser.add_argument("--install-mib", type=int, default=512,
                        help="size of the first install's package, MiB")
    parser.add_argument("--publish-mib", type=int, default=1024,
                        help="size of the content published, MiB")
    parser.add_argument("--only",
                        default="download,resume,extract,memory,startup,signature,install,"
                                "publish,windows",
                        help="comma-separated subset (extract-small, extract-large: one "
                             "of the two extraction figures)")
    parser.add_argument("--extract-before", metavar="DRIVER",
                        help="an earlier build of bench_extract, timed beside the current one "
                             "on the 20,000 small files")
    parser.add_argument("--no-xvfb", action="store_true", help="skip start-up under Xvfb")
    parser.add_argument("--no-doc", action="store_true", help="do not write the doc")
    parser.add_argument("--update-doc", action="store_true",
                        help="put this run's figures into the doc in place of the same figures "
                             "of an earlier run, keeping the others (with a subset in --only)")
    parser.add_argument("--rewrite-doc", action="store_true",
                        help="measure nothing: write the doc again from the figures of the run "
                             "that last wrote it (build/bench/results.json) and the current "
                             "findings")
    args = parser.parse_args()
    which = set(args.only.split(","))
    record = BUILD_BENCH / "results.json"
    if args.rewrite_doc:
        last = json.loads(record.read_text())
        write_doc(last["results"], last["info"], last["args"], last["started"], last["minutes"])
        log(f"wrote {DOC.relative_to(ROOT)} from the figures of the run of {last['started']}")
        return

    # A termination request takes the same way out as an error: servers stop, data goes.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    clock = time.monotonic()
    info = machine()
    results = {}
    fresh_dir(DATA)
    try:
        if "download" in which:
            bench_download(args.runs, results)
        if "resume" in which:
            bench_resume(args.runs, results)
        cases = [case for case in ("small", "large")
                 if which & {"extract", f"extract-{case}"}]
        if cases:
            bench_extract(args.runs, args.large_runs, results, cases, args.extract_before)
        if "signature" in which:
            bench_signature(args.runs, args.sig_mib, results)
        if which & {"memory", "startup", "install"}:
            bench_whole_program(args.runs, args.big_runs, args.big_mib, args.startup_runs,
                                results, which, not args.no_xvfb, args.install_mib)
        if "publish" in which:
            bench_publish(args.runs, args.publish_mib, results)
        if "windows" in which:
            windows_figures.bench_windows(args.wine_runs, results, DATA, sys.modules[__name__])
    finally:
        shutil.rmtree(DATA, ignore_errors=True)
    minutes = (time.monotonic() - clock) / 60

    print()
    print_table(table(results))
    if args.update_doc:
        update_doc(results, sys.argv[1:], started, minutes)
        log(f"updated {DOC.relative_to(ROOT)}")
    elif not args.no_doc:
        # The figures behind the doc, so that --rewrite-doc takes the same run.
        record.write_text(json.dumps({"results": results, "info": info, "args": sys.argv[1:],
                                      "started": started, "minutes": minutes}, indent=2))
        write_doc(results, info, sys.argv[1:], started, minutes)
        log(f"wrote {DOC.relative_to(ROOT)}")
    log(f"done in {minutes:.1f} minutes")


if __name__ == "__main__":
    try:
        main()
    except BenchError as error:
        print(f"bench: {error}", file=sys.stderr)
        sys.exit(1)
