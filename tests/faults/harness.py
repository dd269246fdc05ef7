"""Shared pieces of the fault campaigns: the vendor's side (packages, nginx) and the player's
side (a cache folder, the bootstrapper started in it, what it left on disk).

The approach is the end-to-end tests': the built executable, a real nginx over HTTPS on this
machine, a throw-away certificate authority, LOCALAPPDATA choosing the cache base, and an
application whose launcher records every start outside its own folder.
"""

import array
import hashlib
import http.client
import json
import os
import pathlib
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import nginx  # noqa: E402

SOURCE = pathlib.Path(os.environ.get("MOSSGATE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD = SOURCE / "build" / "default"
BOOTSTRAP = os.environ.get("MOSSGATE_E2E_BOOTSTRAP",
                           str(BUILD / "tests/faults/mossgate-bootstrap-faults"))
PUBLISH = os.environ.get("MOSSGATE_E2E_PUBLISH", str(BUILD / "tools/publish/mossgate-publish"))
PORT = int(os.environ.get("MOSSGATE_E2E_PORT", "29443"))
PKI = pathlib.Path(os.environ.get("MOSSGATE_E2E_PKI_DIR", str(BUILD / "faults-pki")))

# Bounds on waits, not expectations: a run against a local server ends in seconds.
EXIT_LIMIT = 120
LAUNCH_LIMIT = 15
ERROR_SETTLE = 3

# The application records each start, with its version and folder, outside its own folder.
LAUNCHER = """\
import os, pathlib
VERSION = "{version}"
with open(os.environ["MOSSGATE_E2E_LAUNCH_LOG"], "a", encoding="utf-8") as out:
    out.write(VERSION + " " + str(pathlib.Path.cwd()) + "\\n")
"""
VERSION_LINE = 'VERSION = "'


def wait_for(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def new_temp_folder(prefix, memory_backed=False):
    """A fresh folder; memory_backed puts it on /dev/shm where there is one, for cases whose
    tens of thousands of files would otherwise spend their time in the disk's journal."""
    base = "/dev/shm" if memory_backed and os.path.isdir("/dev/shm") else None
    return pathlib.Path(tempfile.mkdtemp(prefix=prefix, dir=base))


def check_tools():
    missing = [path for path in (BOOTSTRAP, PUBLISH) if not os.access(path, os.X_OK)]
    if missing:
        raise SystemExit(f"not built: {', '.join(missing)} (cmake --build --preset default)")
    subprocess.run(["bash", str(SOURCE / "scripts/pki.sh"), str(PKI)], check=True,
                   stdout=subprocess.DEVNULL)


# --- the vendor's side -------------------------------------------------------------------

def write_app(folder, version, files=None):
    """An application folder: the recording launcher plus files (name -> bytes or text)."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    (folder / "launcher.py").write_text(LAUNCHER.format(version=version), encoding="utf-8")
    for name, content in (files or {}).items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, str):
            content = content.encode("utf-8")
        path.write_bytes(content)
    return folder


def bulky_files(count, total_bytes, seed):
    """count files adding up to about total_bytes, half random and half repetitive text, so
    the package is big, deflate has work to do and every file differs between versions."""
    import random
    generator = random.Random(seed)
    files = {}
    for index in range(count):
        size = max(1024, int(total_bytes / count * generator.uniform(0.25, 1.75)))
        noise = generator.randbytes(size // 2)
        text = (f"{seed}:{index} " * (size // 8 + 1)).encode()[: size - len(noise)]
        files[f"data/{index % 16:02}/part-{index:04}.bin"] = noise + text
    return files


def publish(www, app_folder, version):
    subprocess.run([PUBLISH, str(app_folder), version, str(www)], check=True,
                   stdout=subprocess.DEVNULL)
    return www / "mossgate" / "mg-app.zip"


def publish_archive(www, version, archive_writer):
    """Serves an archive made by hand (archive_writer(path)) as version `version`."""
    scratch = www.parent / f"scratch-{version}"
    publish(www, write_app(scratch, version), version)
    package = www / "mossgate" / "mg-app.zip"
    stamp = package.stat().st_mtime
    archive_writer(package)
    os.utime(package, (stamp, stamp))
    shutil.rmtree(scratch, ignore_errors=True)
    return package


def manifest(folder):
    """Relative path -> SHA-256 of every file below folder (folders themselves left out)."""
    result = {}
    for path in sorted(pathlib.Path(folder).rglob("*")):
        if path.is_file():
            result[path.relative_to(folder).as_posix()] = hashlib.sha256(
                path.read_bytes()).hexdigest()
    return result


class Server(nginx.Nginx):
    """nginx serving one web root over HTTPS on 127.0.0.1:PORT."""

    def __init__(self, folder, snippet=None):
        snippet_file = None
        if snippet:
            snippet_file = folder / "server-snippet.conf"
            snippet_file.write_text(snippet + "\n")
        super().__init__(folder / "www", PORT, PKI, folder / "nginx", snippet_file)
        self.www.mkdir(parents=True, exist_ok=True)

    @property
    def package(self):
        return self.www / "mossgate" / "mg-app.zip"

    def package_gets(self):
        """(status, body bytes) of every GET of the package so far, from nginx's access log."""
        log = self.run_dir / "access.log"
        if not log.exists():
            return []
        gets = []
        for line in log.read_text(errors="replace").splitlines():
            match = re.search(r'"GET /mossgate/mg-app\.zip HTTP/[\d.]+" (\d+) (\d+)', line)
            if match:
                gets.append((int(match.group(1)), int(match.group(2))))
        return gets

    def package_meta(self):
        """What the server says about the package, as the bootstrapper records it."""
        context = ssl.create_default_context(cafile=str(PKI / "ca.pem"))
        connection = http.client.HTTPSConnection("localhost", PORT, context=context, timeout=10)
        try:
            connection.request("HEAD", "/mossgate/mg-app.zip")
            response = connection.getresponse()
            response.read()
            return {"etag": response.getheader("ETag", ""),
                    "last_modified": response.getheader("Last-Modified", ""),
                    "content_length": response.getheader("Content-Length", "")}
        finally:
            connection.close()


# --- the player's side -------------------------------------------------------------------

class Player:
    """One cache folder (with a non-ASCII base, as players' profiles often have) and the
    record of the application's starts."""

    def __init__(self, folder, cache_base=None):
        self.folder = folder
        self.cache_base = cache_base or folder / "Пользователь с пробелами"
        self.root = self.cache_base / "Mossgate"
        self.app = self.root / "app"
        self.launch_log = folder / "launches.txt"
        self.xdg = folder / "xdg"

    # what lies in the cache folder
    @property
    def state_path(self):
        return self.root / "state.json"

    @property
    def state_temp(self):
        return self.root / "state.json.tmp"

    @property
    def resume_record(self):
        return self.root / "downloads" / "mg-app.zip.resume"

    @property
    def part(self):
        return self.root / "downloads" / "mg-app.zip.part"

    @property
    def zip(self):
        return self.root / "downloads" / "mg-app.zip"

    @property
    def staging(self):
        return self.root / "app_new"

    @property
    def backup(self):
        return self.root / "app_old"

    def state(self):
        return json.loads(self.state_path.read_text(encoding="utf-8"))

    def state_bytes(self):
        try:
            return self.state_path.read_bytes()
        except OSError:
            return None

    def installed_version(self, folder=None):
        """The version whose launcher stands in the folder (app/ by default), or None."""
        try:
            text = ((folder or self.app) / "launcher.py").read_text(encoding="utf-8")
        except OSError:
            return None
        for line in text.splitlines():
            if line.startswith(VERSION_LINE):
                return line[len(VERSION_LINE):].rstrip('"')
        return None

    def launches(self):
        try:
            return self.launch_log.read_text(encoding="utf-8").splitlines()
        except OSError:
            return []

    def copy_to(self, folder):
        """A copy of this player's cache folder (not the launch record) in folder."""
        other = Player(folder)
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copytree(self.cache_base, other.cache_base, symlinks=True)
        return other

    # the bootstrapper
    def env(self):
        env = dict(os.environ)
        env["LOCALAPPDATA"] = str(self.cache_base)
        env["MOSSGATE_E2E_LAUNCH_LOG"] = str(self.launch_log)
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["XDG_RUNTIME_DIR"] = str(self.xdg)
        self.xdg.mkdir(mode=0o700, parents=True, exist_ok=True)
        for name in ("MOSSGATE_APP_ZIP_URL", "MOSSGATE_LAUNCHER_VERSION_URL"):
            env.pop(name, None)
        return env

    def start(self, wrapper=(), stderr=subprocess.DEVNULL):
        """Starts the bootstrapper, optionally through a wrapper command (strace, a shell)."""
        return subprocess.Popen([*wrapper, BOOTSTRAP], env=self.env(), cwd=self.folder,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=stderr, start_new_session=True)

    def run(self, limit=EXIT_LIMIT, wrapper=(), started=None):
        """Runs to its end (exit) or to an error, which leaves the window open: then it reads
        the error the window shows, checks the window stays open, and closes it.
        started(process), when given, is called once the process runs."""
        launches = len(self.launches())
        with tempfile.TemporaryFile() as errors:
            process = self.start(wrapper, stderr=errors)
            if started:
                started(process)
            outcome = self._watch(process, limit)
            errors.seek(0)
            outcome.stderr = errors.read().decode(errors="replace")
        if outcome.status == 0:
            wait_for(lambda: len(self.launches()) > launches, LAUNCH_LIMIT)
        outcome.launched = self.launches()[launches:]
        return outcome

    @staticmethod
    def _watch(process, limit):
        outcome = Outcome()
        start = time.monotonic()
        next_scan = start + 0.3
        while time.monotonic() - start < limit:
            # VmHWM of the live process: the exit status's resource usage would also count
            # what the forked harness held before its exec.
            peak = peak_rss_kib(process.pid)
            if process.poll() is not None:
                outcome.status = process.returncode
                return outcome
            outcome.peak_rss_kib = max(outcome.peak_rss_kib or 0, peak or 0)
            if time.monotonic() >= next_scan:
                next_scan = time.monotonic() + 0.3
                if window_error_text(process.pid) is not None:
                    time.sleep(ERROR_SETTLE)
                    outcome.stayed_open = process.poll() is None
                    if outcome.stayed_open:
                        outcome.error = window_error_text(process.pid)
                        peak = peak_rss_kib(process.pid)
                        outcome.peak_rss_kib = max(outcome.peak_rss_kib, peak or 0)
                    end(process)
                    if outcome.error is None:
                        outcome.error = "(the window closed before it could be read)"
                        outcome.status = process.returncode
                    return outcome
            time.sleep(0.02)
        end(process)
        outcome.hung = True
        return outcome


class Outcome:
    def __init__(self):
        self.status = None         # exit status when the process ended by itself
        self.stayed_open = None    # on an error: still open after ERROR_SETTLE seconds
        self.error = None          # on an error: the text the window shows
        self.hung = False          # neither ended nor showed an error within the limit
        self.launched = []         # launch records added by this run
        self.peak_rss_kib = None
        self.stderr = ""

    @property
    def succeeded(self):
        return self.status == 0 and bool(self.launched)

    def describe(self):
        if self.error is not None:
            return f"error shown ({'stayed open' if self.stayed_open else 'CLOSED'}): {self.error}"
        if self.hung:
            return "hung: neither ended nor showed an error"
        started = ", ".join(self.launched) or "nothing started"
        return f"exit {self.status}, {started}"


def end(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


# --- looking into a running bootstrapper -------------------------------------------------

def peak_rss_kib(pid):
    """VmHWM of a live process in KiB, None once it is gone."""
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def ignored_signals(pid):
    """The set of signal numbers the process ignores."""
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("SigIgn:"):
                mask = int(line.split()[1], 16)
                return {number for number in range(1, 65) if mask & (1 << (number - 1))}
    return set()


# The window logs an error as "[hh:mm:ss] Ошибка: <text>" when it shows it. Qt holds what it
# shows as UTF-16, so that line in the process's memory means the window was given the text.
ERROR_LOG_PREFIX = "] Ошибка: "


def _readable_regions(pid):
    with open(f"/proc/{pid}/maps", encoding="ascii", errors="replace") as maps:
        for line in maps:
            fields = line.split()
            start, stop = (int(value, 16) for value in fields[0].split("-"))
            # Private writable memory: heaps and anonymous mappings, where Qt keeps texts.
            if fields[1].startswith("rw") and (len(fields) < 6 or not fields[5].startswith("/")):
                yield start, stop


PAGE = os.sysconf("SC_PAGE_SIZE")
# In memory, or swapped out (its content is the process's own either way).
PAGE_HELD = (1 << 63) | (1 << 62)


def _present_runs(pagemap, start, stop):
    """The runs of pages between start and stop that are in memory. Reading a page that was
    never touched through /proc/PID/mem makes the kernel give it a page of its own, so a scan
    of whole regions (idle thread stacks, 8 MiB each) would add to the peak it measures."""
    pagemap.seek(start // PAGE * 8)
    entries = array.array("Q", pagemap.read((stop - start) // PAGE * 8))
    run_start = None
    for number, entry in enumerate(entries):
        address = start + number * PAGE
        if entry & PAGE_HELD:
            if run_start is None:
                run_start = address
        elif run_start is not None:
            yield run_start, address
            run_start = None
    if run_start is not None:
        yield run_start, start + len(entries) * PAGE


def _scan_utf16(pid, needle):
    """Every UTF-16 text in the process's writable memory that contains needle, whole.
    Pages not in memory hold nothing yet, so a text never runs across one."""
    pattern = needle.encode("utf-16-le")
    found = []
    try:
        with open(f"/proc/{pid}/mem", "rb", buffering=0) as memory, \
                open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
            for region_start, region_stop in _readable_regions(pid):
                try:
                    runs = list(_present_runs(pagemap, region_start, region_stop))
                except (OSError, OverflowError, ValueError):
                    continue
                for start, stop in runs:
                    try:
                        memory.seek(start)
                        data = memory.read(stop - start)
                    except (OSError, OverflowError, ValueError):
                        continue
                    at = data.find(pattern)
                    while at >= 0:
                        begin = at
                        while begin >= 2 and data[begin - 2:begin] != b"\0\0" \
                                and begin > at - 4096:
                            begin -= 2
                        finish = at + len(pattern)
                        while finish + 2 <= len(data) and data[finish:finish + 2] != b"\0\0" \
                                and finish < at + 4096:
                            finish += 2
                        found.append(data[begin:finish].decode("utf-16-le", errors="replace"))
                        at = data.find(pattern, at + 2)
    except OSError:
        return []
    return found


def window_error_text(pid):
    """The error text the window logged ("[hh:mm:ss] Ошибка: <text>"), or None."""
    for text in _scan_utf16(pid, ERROR_LOG_PREFIX):
        at = text.find(ERROR_LOG_PREFIX)
        message = text[at + len(ERROR_LOG_PREFIX):].strip()
        if message:
            return message.splitlines()[0] if "\n" in message else message
    return None
