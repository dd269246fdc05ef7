#!/usr/bin/env python3
"""The Windows program end to end: mossgate-bootstrap.exe, built for the loopback server and
the throw-away authority, run under Wine against nginx over HTTPS, checked from outside.

Runs inside scripts/windows-test.sh, which provides the Wine prefix and a virtual screen
(DISPLAY). Each run gets its own cache folder through run_with_cache.exe. The window is found
on the X screen as Wine shows it (by its name and by the process that owns it), photographed
while it is shown, and closed the way a window manager asks (WM_DELETE_WINDOW), which Wine
turns into WM_CLOSE.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from Xlib import X, Xatom, display as xdisplay, error as xerror, protocol

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import nginx as shared_nginx  # noqa: E402

SOURCE = pathlib.Path(__file__).resolve().parents[2]
BOOTSTRAP = os.environ.get("MOSSGATE_E2E_BOOTSTRAP", "")
APP = os.environ.get("MOSSGATE_E2E_APP", "")
RUNNER = os.environ.get("MOSSGATE_E2E_RUNNER", "")
PLANTED_DLL = os.environ.get("MOSSGATE_E2E_PLANTED_DLL", "")
# Two releases of the signed program (0.2.0, 0.3.0), the key they trust and the signing tool.
SIGNED_OLD = os.environ.get("MOSSGATE_E2E_SIGNED_OLD", "")
SIGNED_NEW = os.environ.get("MOSSGATE_E2E_SIGNED_NEW", "")
MINISIGN_DIR = pathlib.Path(os.environ.get("MOSSGATE_E2E_MINISIGN_DIR", "/nonexistent"))
MINISIGN = os.environ.get("MOSSGATE_MINISIGN", "minisign")
WINE = os.environ.get("MOSSGATE_WINE") or "/usr/lib/wine/wine64"
PORT = int(os.environ.get("MOSSGATE_E2E_PORT", shared_nginx.E2E_PORT))
PKI = pathlib.Path(os.environ.get("MOSSGATE_E2E_PKI_DIR", "/tmp/mossgate-e2e-pki"))
SCREENSHOTS = pathlib.Path(os.environ.get("MOSSGATE_E2E_SCREENSHOTS",
                                          SOURCE / "build" / "windows" / "screenshots"))

# Bounds on waits, not timings: a run under Wine ends in a few seconds.
EXIT_LIMIT = 90
WINDOW_LIMIT = 60
# How long the window must stay open on an error before it is closed.
ERROR_SETTLE = 3
CLOSE_ROUNDS = 4
TITLE = "Mossgate"

# Names a DLL dropped beside the program might take: the program's imports that are not
# KnownDLLs, and DLLs that the stack protector's start, libcurl, Schannel, WinHTTP and the
# window's libraries load while it runs. Wine is told to prefer a native (non-Wine) DLL of
# each name, as Windows takes any file it finds first. Left out are version and imm32, which
# Wine's own user32 imports before any of the program's code runs, looking beside the program;
# Windows' user32 is a KnownDLL that does not import version, and imm32 is a KnownDLL itself.
PLANTED_NAMES = (
    "bcrypt", "comctl32", "crypt32", "iphlpapi", "oleacc", "secur32", "winhttp",  # imports
    "rsaenh", "schannel", "sspicli", "kerberos", "msv1_0", "negotiate", "dnsapi", "cryptbase",
    "uxtheme", "dwmapi", "userenv", "winmm", "msimg32", "netapi32",
)


def windows_path(path):
    """The path as Windows programs under Wine see it (Wine maps Z: to /)."""
    return "Z:" + str(path).replace("/", "\\")


def wait_for(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def started_by(pid, marker):
    """Whether the Linux process pid carries the run's marker in its environment (Wine
    starts a Windows program's process detached from its parent's, with the environment it
    was given)."""
    try:
        return marker in pathlib.Path(f"/proc/{pid}/environ").read_bytes()
    except OSError:
        return False


class Screen:
    """The X screen Wine draws on: the run's own top-level windows, photographs, close requests."""

    def __init__(self):
        self.display = xdisplay.Display()
        self.root = self.display.screen().root
        self.pid_atom = self.display.intern_atom("_NET_WM_PID")
        self.protocols = self.display.intern_atom("WM_PROTOCOLS")
        self.delete = self.display.intern_atom("WM_DELETE_WINDOW")

    def close(self):
        self.display.close()

    def windows_of(self, marker, name=None):
        """Shown top-level windows of the processes started with the marker."""
        found = []
        try:
            children = self.root.query_tree().children
        except xerror.XError:
            return found
        for window in children:
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    continue
                owner = window.get_full_property(self.pid_atom, Xatom.CARDINAL)
                if owner is None or not started_by(int(owner.value[0]), marker):
                    continue
                if name is not None and window.get_wm_name() != name:
                    continue
            except xerror.XError:  # gone while looked at
                continue
            found.append(window)
        return found

    def ask_to_close(self, window):
        event = protocol.event.ClientMessage(
            window=window, client_type=self.protocols,
            data=(32, [self.delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.display.flush()

    def photograph(self, target):
        subprocess.run(["import", "-window", "root", str(target)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)


class WindowsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.assertTrue(BOOTSTRAP and APP and RUNNER, "run through scripts/windows-test.sh")
        self.assertTrue(os.environ.get("DISPLAY"), "needs a screen (scripts/windows-test.sh)")
        subprocess.run(["bash", str(SOURCE / "scripts/pki.sh"), str(PKI)], check=True,
                       stdout=subprocess.DEVNULL)
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="mossgate-e2e-windows-"))
        self.www = self.tmp / "www"
        self.run_dir = self.tmp / "nginx"
        # Windows sees the cache as Z:\...\Player Data\Mossgate.
        self.cache_base = self.tmp / "Player Data"
        self.cache_base.mkdir()
        self.root = self.cache_base / "Mossgate"
        self.app = self.root / "app"
        self.launch_log = self.tmp / "launches.txt"
        # In the environment of every process of this test's runs (see started_by).
        self.marker = windows_path(self.launch_log).encode()
        self.server = None
        self.process = None
        self.screen = Screen()
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.screen.close()
        self.stop_server()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- the vendor's side ---------------------------------------------------------------

    def publish(self, version, bootstrapper=None):
        """What mossgate-publish writes: the package with the launcher at its top level and
        the version files, which may announce a bootstrapper release for Windows."""
        folder = self.www / "mossgate"
        folder.mkdir(parents=True, exist_ok=True)
        with zipfile.ZipFile(folder / "mg-app.zip.tmp", "w", zipfile.ZIP_DEFLATED) as archive:
            archive.write(APP, "MossgateApp.exe")
            archive.writestr("version.txt", version + "\n")
        (folder / "mg-app.zip.tmp").rename(folder / "mg-app.zip")
        answer = {"version": version}
        if bootstrapper:
            answer["bootstrapper"] = {"windows-x64": {"version": bootstrapper}}
        for name in ("app-version", "launcher-version"):
            (folder / name).write_text(json.dumps(answer))

    def sign(self, path, trusted_comment):
        subprocess.run([MINISIGN, "-S", "-s", str(MINISIGN_DIR / "minisign.key"), "-m",
                        str(path), "-t", trusted_comment], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def user_agents(self):
        log = next(self.run_dir.rglob("access.log"), None)
        return [] if log is None else log.read_text().splitlines()

    def start_server(self):
        self.server = shared_nginx.Nginx(self.www, PORT, PKI, self.run_dir)
        self.server.start()

    def stop_server(self):
        if self.server:
            self.server.stop()
            self.server = None

    def package_requests(self):
        log = next(self.run_dir.rglob("access.log"), None)
        if log is None:
            return []
        return [line for line in log.read_text().splitlines() if "/mossgate/mg-app.zip" in line]

    # --- the player's side ---------------------------------------------------------------

    def start_bootstrapper(self, program=BOOTSTRAP, extra_env=None, cwd=None):
        env = dict(os.environ)
        env.setdefault("WINEPREFIX", str(SOURCE / "build" / "wine-prefix"))
        env.setdefault("WINEDEBUG", "-all")
        env["MOSSGATE_APP_LOG"] = windows_path(self.launch_log)
        env.pop("MOSSGATE_APP_ZIP_URL", None)
        env.update(extra_env or {})
        self.process = subprocess.Popen(
            [WINE, RUNNER, windows_path(self.cache_base), windows_path(program)], env=env,
            cwd=cwd or self.tmp, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        # Read while it runs, so a full pipe never holds it up.
        self.stderr = []
        reader = threading.Thread(target=lambda: self.stderr.extend(self.process.stderr),
                                  daemon=True)
        reader.start()
        self.reader = reader
        return self.process

    def finish(self, limit=EXIT_LIMIT):
        """Waits for the run's end; returns its last line of standard error."""
        try:
            status = self.process.wait(limit)
        except subprocess.TimeoutExpired:
            shown = b"".join(self.stderr).decode(errors="replace")
            self.fail(f"the bootstrapper did not end; its standard error so far:\n{shown}")
        self.reader.join(10)
        lines = [line.decode(errors="replace").rstrip() for line in self.stderr]
        lines = [line for line in lines if line]
        self.assertEqual(status, 0, "\n".join(lines))
        self.assertTrue(lines, "nothing on standard error")
        return lines[-1]

    def photograph_while_shown(self, name):
        """The screen taken while the window is shown: the last photograph with the window
        present both before and after it was taken. Returns its path."""
        target = SCREENSHOTS / f"{name}.png"
        target.unlink(missing_ok=True)
        attempt = SCREENSHOTS / f"{name}.attempt.png"
        while self.process.poll() is None:
            if self.screen.windows_of(self.marker, TITLE):
                self.screen.photograph(attempt)
                if self.screen.windows_of(self.marker, TITLE):
                    attempt.replace(target)
            time.sleep(0.05)
        attempt.unlink(missing_ok=True)
        return target

    def run_to_end(self, shot=None, **start):
        launches = len(self.launches())
        self.start_bootstrapper(**start)
        photo = self.photograph_while_shown(shot) if shot else None
        result = self.finish()
        self.assertTrue(wait_for(lambda: len(self.launches()) > launches, 15),
                        "the application was not started")
        if photo:
            self.assertTrue(photo.is_file(), "the window was never seen on the screen")
            print(f"screenshot of the window ({shot}): {photo}")
        return result

    def close_error_window(self):
        """The player closes the error box, then the window; neither asks anything. Returns
        the run's last line of standard error."""
        # A window under a modal box ignores the request, so each round asks every window
        # shown and waits for one of them to go.
        for _ in range(CLOSE_ROUNDS):
            shown = self.screen.windows_of(self.marker)
            for window in shown:
                self.screen.ask_to_close(window)
            wait_for(lambda: self.process.poll() is not None
                     or len(self.screen.windows_of(self.marker)) < len(shown), 10)
            if self.process.poll() is not None:
                break
        self.assertIsNotNone(self.process.poll(), "the window did not close when asked")
        return self.finish()

    def launches(self):
        try:
            return self.launch_log.read_text(encoding="utf-8").splitlines()
        except OSError:
            return []

    # --- the roads -----------------------------------------------------------------------

    def test_install_then_up_to_date_then_offline(self):
        self.publish("1.0.0")
        self.start_server()
        started_in = f"1.0.0 started in {windows_path(self.app)}"

        self.assertEqual(self.run_to_end("install"), "result: installed")
        self.assertEqual(self.launches(), [started_in])
        package = self.www / "mossgate" / "mg-app.zip"
        self.assertEqual((self.root / "downloads" / "mg-app.zip").read_bytes(),
                         package.read_bytes())
        self.assertEqual((self.app / "MossgateApp.exe").read_bytes(),
                         pathlib.Path(APP).read_bytes())
        state = json.loads((self.root / "state.json").read_text(encoding="utf-8"))
        self.assertEqual(state["app_version"], "1.0.0")
        self.assertEqual(state["app_zip_url"], f"https://localhost:{PORT}/mossgate/mg-app.zip")
        self.assertFalse((self.root / "app_new").exists())
        self.assertFalse((self.root / "app_old").exists())

        state_bytes = (self.root / "state.json").read_bytes()
        requests = len(self.package_requests())
        self.assertEqual(self.run_to_end("up_to_date"), "result: up to date")
        self.assertEqual(self.launches(), [started_in] * 2)
        self.assertEqual(len(self.package_requests()), requests, "the shortcut never probes")
        self.assertEqual((self.root / "state.json").read_bytes(), state_bytes)

        self.stop_server()
        self.assertEqual(self.run_to_end("offline"), "result: offline start")
        self.assertEqual(self.launches(), [started_in] * 3)
        self.assertEqual((self.root / "state.json").read_bytes(), state_bytes)

    def test_zero_filled_launcher_names_the_folder_to_delete(self):
        # What a power cut can leave: the state names the installed version, the launcher's
        # name stands over zeros.
        self.publish("1.0.0")
        self.start_server()
        self.assertEqual(self.run_to_end(), "result: installed")
        exe = self.app / "MossgateApp.exe"
        exe.write_bytes(bytes(exe.stat().st_size))
        state_bytes = (self.root / "state.json").read_bytes()

        self.start_bootstrapper()
        self.assertTrue(wait_for(lambda: len(self.screen.windows_of(self.marker)) >= 2,
                                 WINDOW_LIMIT), "no error box was shown")
        result = self.close_error_window()
        lines = [line.decode(errors="replace").rstrip() for line in self.stderr]
        lines = [line for line in lines if line]
        self.assertTrue(result.startswith("result: error: "), result)
        self.assertNotIn("%1", result)
        self.assertIn(windows_path(exe), result)
        advice = (f"Установленная копия лаунчера повреждена. Удалите папку {windows_path(self.app)}"
                  " — при следующем запуске лаунчер будет установлен заново.")
        self.assertTrue(any(line.endswith(advice) for line in lines[:-1]), "\n".join(lines))
        self.assertEqual(self.launches(), [f"1.0.0 started in {windows_path(self.app)}"])
        self.assertEqual((self.root / "state.json").read_bytes(), state_bytes)

    def test_error_window_stays_open_until_closed(self):
        # Nothing installed and no server on the port.
        self.start_bootstrapper()
        self.assertTrue(wait_for(lambda: self.screen.windows_of(self.marker, TITLE),
                                 WINDOW_LIMIT), "the window was never shown")
        # The error box, a second window over the first.
        self.assertTrue(wait_for(lambda: len(self.screen.windows_of(self.marker)) >= 2,
                                 WINDOW_LIMIT), "no error box was shown")
        time.sleep(ERROR_SETTLE)
        self.assertIsNone(self.process.poll(), "the window closed by itself on an error")
        self.assertTrue(self.screen.windows_of(self.marker, TITLE), "the window is gone")
        photo = SCREENSHOTS / "error.png"
        self.screen.photograph(photo)
        self.assertTrue(self.screen.windows_of(self.marker, TITLE))
        print(f"screenshot of the window (error): {photo}")

        result = self.close_error_window()
        self.assertTrue(result.startswith("result: error: "), result)
        self.assertGreater(len(result), len("result: error: "))
        self.assertEqual(self.launches(), [])
        self.assertFalse(self.app.exists())
        self.assertFalse((self.root / "state.json").exists())

    def test_dlls_beside_the_program_are_never_loaded(self):
        self.assertTrue(PLANTED_DLL, "run through scripts/windows-test.sh")
        self.publish("1.0.0")
        self.start_server()
        downloads = self.tmp / "Downloads"
        downloads.mkdir()
        program = downloads / "mossgate-bootstrap.exe"
        shutil.copyfile(BOOTSTRAP, program)
        for name in PLANTED_NAMES:
            shutil.copyfile(PLANTED_DLL, downloads / f"{name}.dll")
        loads = self.tmp / "planted-loads.txt"
        overrides = ",".join(PLANTED_NAMES) + "=n,b;" + os.environ.get(
            "WINEDLLOVERRIDES", "mscoree,mshtml=")
        # Started from the Downloads folder too: the working folder is searched as well.
        result = self.run_to_end(program=program, cwd=downloads, extra_env={
            "WINEDLLOVERRIDES": overrides, "MOSSGATE_PLANTED_LOG": windows_path(loads)})
        self.assertFalse(loads.exists(), loads.read_text() if loads.exists() else "")
        self.assertEqual(result, "result: installed")
        self.assertEqual(self.launches(), [f"1.0.0 started in {windows_path(self.app)}"])

    def stderr_lines(self):
        lines = [line.decode(errors="replace").rstrip() for line in self.stderr]
        return [line for line in lines if line]

    def test_the_program_replaces_itself_for_the_next_start(self):
        self.assertTrue(SIGNED_OLD and SIGNED_NEW, "run through scripts/windows-test.sh")
        self.publish("1.0.0", bootstrapper="0.3.0")
        self.sign(self.www / "mossgate" / "mg-app.zip", "mossgate-version: 1.0.0")
        served = self.www / "mossgate" / "bootstrapper" / "windows-x64" / "mossgate-bootstrap.exe"
        served.parent.mkdir(parents=True)
        shutil.copyfile(SIGNED_NEW, served)
        self.sign(served, "mossgate-bootstrapper-version: 0.3.0")
        self.start_server()
        downloads = self.tmp / "Downloads"
        downloads.mkdir()
        program = downloads / "mossgate-bootstrap.exe"
        aside = downloads / "mossgate-bootstrap.exe.old"
        shutil.copyfile(SIGNED_OLD, program)

        # The run ends as ever; the update follows it, on standard error alone.
        started = time.monotonic()
        self.run_to_end(program=program)
        print(f"first start with the self-update: {time.monotonic() - started:.2f} s")
        lines = self.stderr_lines()
        self.assertIn("result: installed", lines)
        after = lines[lines.index("result: installed") + 1:]
        self.assertEqual([line.split("] ", 1)[-1] for line in after],
                         ["Найдена новая версия обновлятора Mossgate: 0.3.0.",
                          "Обновлятор Mossgate обновлён до версии 0.3.0. Новая версия "
                          "запустится в следующий раз."], "\n".join(lines))
        self.assertEqual(program.read_bytes(), pathlib.Path(SIGNED_NEW).read_bytes())
        self.assertEqual(aside.read_bytes(), pathlib.Path(SIGNED_OLD).read_bytes())
        self.assertFalse((downloads / "mossgate-bootstrap.exe.new").exists())

        # The next start is the new release: it asks as mg/0.3.0, takes nothing more and
        # deletes what was set aside.
        asked = len(self.user_agents())
        started = time.monotonic()
        self.assertEqual(self.run_to_end(program=program), "result: up to date")
        print(f"next start: {time.monotonic() - started:.2f} s")
        requests = self.user_agents()[asked:]
        self.assertTrue(requests and all('"mg/0.3.0' in line for line in requests),
                        "\n".join(requests))
        self.assertFalse(any("/bootstrapper/" in line for line in requests))
        self.assertFalse(aside.exists())
        self.assertEqual(program.read_bytes(), pathlib.Path(SIGNED_NEW).read_bytes())


if __name__ == "__main__":
    unittest.main(verbosity=2)
