#!/usr/bin/env python3
"""End-to-end tests: the built bootstrapper against nginx over HTTPS, checked from outside.

Each test gets its own cache folder (LOCALAPPDATA), web root and nginx run folder. The
bootstrapper under test trusts only the throw-away authority made by scripts/pki.sh.
"""

import json
import os
import pathlib
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import nginx as shared_nginx  # noqa: E402

SOURCE = pathlib.Path(os.environ.get("MOSSGATE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BOOTSTRAP = os.environ.get("MOSSGATE_E2E_BOOTSTRAP", "")
PUBLISH = os.environ.get("MOSSGATE_E2E_PUBLISH", "")
# The same bootstrapper built for the test channel "beta".
BOOTSTRAP_BETA = os.environ.get("MOSSGATE_E2E_BOOTSTRAP_BETA", "")
# The same bootstrapper built with a package key, and the minisign key pair it trusts.
BOOTSTRAP_SIGNED = os.environ.get("MOSSGATE_E2E_BOOTSTRAP_SIGNED", "")
MINISIGN_DIR = pathlib.Path(os.environ.get("MOSSGATE_E2E_MINISIGN_DIR", "/nonexistent"))
PORT = int(os.environ.get("MOSSGATE_E2E_PORT", shared_nginx.E2E_PORT))
PKI = pathlib.Path(os.environ.get("MOSSGATE_E2E_PKI_DIR", "/tmp/mossgate-e2e-pki"))

# A run against a local server ends in well under a second; these bound the waits.
EXIT_LIMIT = 60
LAUNCH_LIMIT = 15
ERROR_SETTLE = 3
# A rollout run that has not closed by then stays open on an error.
RUN_LIMIT = 10

# The application records each start outside its own folder, which an update replaces.
LAUNCHER = """\
import os, pathlib
with open(os.environ["MOSSGATE_E2E_LAUNCH_LOG"], "a", encoding="utf-8") as out:
    out.write("{version} " + str(pathlib.Path.cwd()) + "\\n")
"""


class CuttingProxy:
    """A TCP relay in front of nginx that drops the first `cuts` connections whose answer grows
    past `after` bytes: a line that breaks mid-package. TLS passes through it untouched."""

    def __init__(self, port, target, after, cuts=1):
        self.target, self.after, self.cuts = target, after, cuts
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", port), reuse_port=False)
        self.sockets = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target))
            with self.lock:
                self.sockets += [client, upstream]
            threading.Thread(target=self.pump, args=(client, upstream, False), daemon=True).start()
            threading.Thread(target=self.pump, args=(upstream, client, True), daemon=True).start()

    def pump(self, source, sink, answer):
        sent = 0
        try:
            while data := source.recv(65536):
                if answer:
                    with self.lock:
                        cut = self.cuts > 0 and sent + len(data) > self.after
                        if cut:
                            self.cuts -= 1
                    if cut:
                        break
                sink.sendall(data)
                sent += len(data)
        except OSError:
            pass
        for end in (source, sink):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stop(self):
        self.listener.close()
        with self.lock:
            for end in self.sockets:
                end.close()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def result_lines(stderr_text):
    """The run's outcome lines; the window toolkit may add notes of its own after them."""
    return [line for line in stderr_text.splitlines() if line.startswith("result: ")]


class EndToEnd(unittest.TestCase):
    def setUp(self):
        self.assertTrue(BOOTSTRAP and PUBLISH, "run through ctest")
        subprocess.run(["bash", str(SOURCE / "scripts/pki.sh"), str(PKI)], check=True)
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="mossgate-e2e-"))
        self.www = self.tmp / "www"
        self.run_dir = self.tmp / "nginx"
        self.cache_base = self.tmp / "Пользователь с пробелами"
        self.root = self.cache_base / "Mossgate"
        self.app = self.root / "app"
        self.server = None
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.stop_server()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- the vendor's side ---------------------------------------------------------------

    def app_folder(self, version, extra_files=None):
        source = self.tmp / f"app-{version}"
        shutil.rmtree(source, ignore_errors=True)
        source.mkdir(parents=True)
        (source / "launcher.py").write_text(LAUNCHER.format(version=version), encoding="utf-8")
        for name, content in (extra_files or {}).items():
            (source / name).parent.mkdir(parents=True, exist_ok=True)
            (source / name).write_text(content, encoding="utf-8")
        return source

    def publish(self, version, extra_files=None, options=()):
        subprocess.run([PUBLISH, *options, str(self.app_folder(version, extra_files)), version,
                        str(self.www)], check=True, stdout=subprocess.DEVNULL)

    def signed_package(self, version, keys=MINISIGN_DIR, extra_files=None):
        """The vendor's way: pack, sign with minisign and the version in the trusted comment;
        returns the publisher's options."""
        package = self.tmp / f"mg-app-{version}.zip"
        subprocess.run([PUBLISH, "--pack", str(self.app_folder(version, extra_files)),
                        str(package)],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", str(keys / "minisign.key"), "-m", str(package),
                        "-t", f"mossgate-version: {version}"],
                       check=True, stdout=subprocess.DEVNULL)
        return package, ["--signature", f"{package}.minisig",
                         "--public-key", str(keys / "minisign.pub")]

    def publish_signed(self, version, keys=MINISIGN_DIR, extra_options=(), extra_files=None):
        """Returns the key id the publisher says it verified the signature against."""
        package, options = self.signed_package(version, keys, extra_files)
        done = subprocess.run([PUBLISH, *options, *extra_options, str(package), version,
                               str(self.www)], check=True, stdout=subprocess.PIPE, text=True)
        return re.search(r"signed with key id ([0-9A-F]{1,16})", done.stdout).group(1)

    def start_server(self, pki=PKI, port=PORT, directives=None):
        """directives: nginx lines for the server block (a rate limit, no ranges)."""
        self.stop_server()
        snippet = None
        if directives:
            snippet = self.tmp / "snippet.conf"
            snippet.write_text(directives + "\n")
        self.server = shared_nginx.Nginx(self.www, port, pki, self.run_dir, snippet)
        self.server.start()

    def stop_server(self):
        if self.server:
            self.server.stop()
            self.server = None

    def package_requests(self):
        log = self.run_dir / "logs" / "access.log"
        if not log.exists():
            log = next(self.run_dir.rglob("access.log"), None)
        if log is None:
            return []
        return [line for line in log.read_text().splitlines() if "/mossgate/mg-app.zip" in line]

    # --- the player's side ---------------------------------------------------------------

    def start_bootstrapper(self, binary=None):
        env = dict(os.environ)
        env["LOCALAPPDATA"] = str(self.cache_base)
        env["MOSSGATE_E2E_LAUNCH_LOG"] = str(self.tmp / "launches.txt")
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["XDG_RUNTIME_DIR"] = str(self.tmp / "xdg")
        (self.tmp / "xdg").mkdir(mode=0o700, exist_ok=True)
        env.pop("MOSSGATE_APP_ZIP_URL", None)
        process = subprocess.Popen([binary or BOOTSTRAP], env=env, cwd=self.tmp,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.processes.append(process)
        return process

    def run_to_success(self, binary=None, outcome=None):
        """The run starts the application and closes; `outcome` is the road its last line on
        standard error names ("installed", "up to date", "offline start"). Returns what it
        wrote on standard error: its log and that line."""
        launches = len(self.launches())
        process = self.start_bootstrapper(binary)
        try:
            status = process.wait(EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            self.fail("the bootstrapper did not close by itself")
        errors = process.stderr.read().decode(errors="replace")
        self.assertEqual(status, 0, errors)
        self.assertTrue(wait_for(lambda: len(self.launches()) > launches, LAUNCH_LIMIT),
                        "the application was not started")
        if outcome is not None:
            self.assertEqual(result_lines(errors), [f"result: {outcome}"], errors)
        return errors

    def run_to_error(self, binary=None, message=""):
        """The run fails: the window stays open showing the error until the player closes it;
        standard error ends with the error's text, which starts with `message`."""
        process = self.start_bootstrapper(binary)
        time.sleep(ERROR_SETTLE)
        self.assertIsNone(process.poll(), "the window closed instead of showing the error")
        process.terminate()
        process.wait(10)
        errors = process.stderr.read().decode(errors="replace")
        results = result_lines(errors)
        self.assertEqual(len(results), 1, errors)
        self.assertTrue(results[0].startswith(f"result: error: {message}"), errors)

    def launches(self):
        try:
            return (self.tmp / "launches.txt").read_text(encoding="utf-8").splitlines()
        except OSError:
            return []

    def state(self):
        return json.loads((self.root / "state.json").read_text(encoding="utf-8"))

    def assert_no_leftovers(self):
        self.assertFalse((self.root / "app_new").exists())
        self.assertFalse((self.root / "app_old").exists())
        self.assertFalse((self.root / "downloads" / "mg-app.zip.part").exists())
        self.assertFalse((self.root / "downloads" / "mg-app.zip.resume").exists())

    def requested_paths(self):
        """The paths nginx was asked for, in order."""
        log = self.run_dir / "access.log"
        if not log.exists():
            return []
        return re.findall(r'"[A-Z]+ (\S+) HTTP', log.read_text())

    def main_cache_snapshot(self):
        return {str(path.relative_to(self.root)): path.read_bytes() if path.is_file() else None
                for path in sorted(self.root.rglob("*"))}

    # --- the roads -----------------------------------------------------------------------

    def test_first_install_then_up_to_date_shortcut(self):
        self.publish("1.0.0")
        self.start_server()
        self.run_to_success(outcome="installed")

        self.assertEqual(self.launches()[-1], f"1.0.0 {self.app}")  # started in its folder
        state = self.state()
        self.assertEqual(list(state), ["remote_zip_meta", "app_zip_url", "app_version",
                                       "updated_at"])
        self.assertEqual(list(state["remote_zip_meta"]), ["etag", "last_modified",
                                                          "content_length"])
        package = self.www / "mossgate" / "mg-app.zip"
        self.assertEqual(state["remote_zip_meta"]["content_length"],
                         str(package.stat().st_size))
        self.assertEqual(state["app_zip_url"], f"https://localhost:{PORT}/mossgate/mg-app.zip")
        self.assertEqual(state["app_version"], "1.0.0")
        self.assertLessEqual(abs(state["updated_at"] - time.time()), 120)
        self.assertEqual((self.root / "downloads" / "mg-app.zip").read_bytes(),
                         package.read_bytes())
        self.assert_no_leftovers()

        state_bytes = (self.root / "state.json").read_bytes()
        requests = len(self.package_requests())
        self.run_to_success(outcome="up to date")
        self.assertEqual(len(self.launches()), 2)
        self.assertEqual((self.root / "state.json").read_bytes(), state_bytes)
        self.assertEqual(len(self.package_requests()), requests, "the shortcut never probes")

    def test_new_version_replaces_the_old_one(self):
        self.publish("1.0.0", {"data/old.txt": "old"})
        self.start_server()
        self.run_to_success()
        self.publish("2.0.0", {"data/new.txt": "new"})
        self.run_to_success()

        self.assertTrue(self.launches()[-1].startswith("2.0.0 "))
        self.assertFalse((self.app / "data" / "old.txt").exists())
        self.assertEqual((self.app / "data" / "new.txt").read_text(), "new")
        self.assertEqual(self.state()["app_version"], "2.0.0")
        self.assert_no_leftovers()

    # --- a test channel ------------------------------------------------------------------

    def test_a_channel_build_installs_from_its_channel_beside_the_main_install(self):
        self.assertTrue(BOOTSTRAP_BETA, "run through ctest")
        self.publish("1.0.0")
        self.start_server()
        self.run_to_success(outcome="installed")
        main_cache = self.main_cache_snapshot()
        # A tester's release, newer than the players'.
        self.publish("2.0.0", {"data/beta.txt": "beta"}, options=("--channel", "beta"))
        channel_folder = self.www / "mossgate" / "channels" / "beta"
        self.assertEqual(json.loads((channel_folder / "app-version").read_text())["version"],
                         "2.0.0")
        asked_before = len(self.requested_paths())

        self.run_to_success(BOOTSTRAP_BETA, outcome="installed")
        beta_root = self.cache_base / "Mossgate-beta"
        self.assertEqual(self.launches()[-1], f"2.0.0 {beta_root / 'app'}")
        self.assertEqual((beta_root / "app" / "data" / "beta.txt").read_text(), "beta")
        state = json.loads((beta_root / "state.json").read_text(encoding="utf-8"))
        self.assertEqual(state["app_version"], "2.0.0")
        self.assertEqual(state["app_zip_url"],
                         f"https://localhost:{PORT}/mossgate/channels/beta/mg-app.zip")
        asked = self.requested_paths()[asked_before:]
        self.assertTrue(asked)
        self.assertEqual([path for path in asked
                          if not path.startswith("/mossgate/channels/beta/")], [])
        # The players' install, its state and its lock are none of the channel's business.
        self.assertEqual(self.main_cache_snapshot(), main_cache)
        # The version line is drawn in the window; the block the program carries names the
        # same channel (tests/foundation/channel_build_test.cpp checks the line itself).
        self.assertIn(b"\nchannel=beta\n", pathlib.Path(BOOTSTRAP_BETA).read_bytes())

        self.run_to_success(BOOTSTRAP_BETA, outcome="up to date")
        self.run_to_success(outcome="up to date")
        self.assertEqual(self.launches()[-1], f"1.0.0 {self.app}")

    def test_the_main_build_ignores_a_newer_release_of_a_channel(self):
        self.publish("1.0.0")
        self.publish("2.0.0", options=("--channel", "beta"))
        self.start_server()
        self.run_to_success(outcome="installed")
        self.assertEqual(self.launches()[-1], f"1.0.0 {self.app}")
        self.run_to_success(outcome="up to date")
        self.assertEqual(self.state()["app_version"], "1.0.0")
        self.assertEqual([path for path in self.requested_paths() if "/channels/" in path], [])
        self.assertFalse((self.cache_base / "Mossgate-beta").exists())

    def test_offline_fallback_starts_the_installed_copy(self):
        self.publish("1.0.0")
        self.start_server()
        self.run_to_success()
        self.stop_server()
        state_bytes = (self.root / "state.json").read_bytes()

        self.run_to_success(outcome="offline start")
        self.assertEqual(len(self.launches()), 2)
        self.assertEqual((self.root / "state.json").read_bytes(), state_bytes)

    def test_nothing_installed_and_no_server_shows_the_error(self):
        self.run_to_error(message="Не удалось")
        self.assertTrue((self.root / "downloads").is_dir())
        self.assertFalse(self.app.exists())
        self.assertFalse((self.root / "state.json").exists())

    def test_hostile_package_leaves_the_install_intact(self):
        self.publish("1.0.0")
        self.start_server()
        self.run_to_success()
        state_bytes = (self.root / "state.json").read_bytes()

        # A package that tries to write beside the cache root, published as version 2.
        self.publish("2.0.0")
        package = self.www / "mossgate" / "mg-app.zip"
        with zipfile.ZipFile(package, "w") as archive:
            archive.writestr("launcher.py", LAUNCHER.format(version="evil"))
            archive.writestr("../../escaped.txt", "gotcha")
        self.run_to_error()

        self.assertFalse(any(self.tmp.rglob("escaped.txt")))
        self.assertEqual(self.launches(), [self.launches()[0]])
        self.assertTrue(self.launches()[0].startswith("1.0.0 "))
        self.assertIn("{version}".format(version="1.0.0"), (self.app / "launcher.py").read_text())
        self.assertEqual((self.root / "state.json").read_bytes(), state_bytes)
        self.assert_no_leftovers()

    def test_two_bootstrappers_at_once_install_one_whole_package(self):
        self.publish("1.0.0")
        self.start_server()
        self.run_to_success()
        files = {f"data/{i:03}.bin": f"{i}" * 20000 for i in range(150)}
        self.publish("2.0.0", files)

        launches = len(self.launches())
        pair = [self.start_bootstrapper(), self.start_bootstrapper()]
        for process in pair:
            self.assertEqual(process.wait(EXIT_LIMIT), 0, process.stderr.read().decode())
        self.assertTrue(wait_for(lambda: len(self.launches()) == launches + 2, LAUNCH_LIMIT))

        self.assertTrue(all(line.startswith("2.0.0 ") for line in self.launches()[-2:]))
        for name, content in files.items():
            self.assertEqual((self.app / name).read_text(), content, name)
        package = self.www / "mossgate" / "mg-app.zip"
        self.assertEqual((self.root / "downloads" / "mg-app.zip").read_bytes(),
                         package.read_bytes())
        state = self.state()
        self.assertEqual(state["app_version"], "2.0.0")
        self.assertEqual(state["remote_zip_meta"]["content_length"], str(package.stat().st_size))
        self.assert_no_leftovers()

    def test_untrusted_server_is_refused(self):
        self.publish("1.0.0")
        self.start_server()
        self.run_to_success()
        self.stop_server()

        # The same host with a certificate from an authority the bootstrapper does not trust.
        rogue = self.tmp / "rogue-pki"
        rogue.mkdir()
        shutil.copy(SOURCE / "tests/data/other-localhost-cert.pem", rogue / "localhost.pem")
        shutil.copy(SOURCE / "tests/data/other-localhost-key.pem", rogue / "localhost.key")
        self.publish("6.6.6")
        self.start_server(rogue)
        requests = len(self.package_requests())
        self.run_to_success()  # offline fallback: the installed copy starts

        self.assertTrue(self.launches()[-1].startswith("1.0.0 "))
        self.assertEqual(self.state()["app_version"], "1.0.0")
        self.assertEqual(len(self.package_requests()), requests, "no request got through TLS")

    # --- cut downloads ---------------------------------------------------------------------

    # Random text: the package stays megabytes long, a few seconds under a rate limit.
    @staticmethod
    def noise():
        return {"data/noise.txt": os.urandom(3 << 20).hex()}

    def package_gets(self):
        """(status, body bytes) of each GET of the package, from nginx's access log."""
        gets = []
        for line in self.package_requests():
            match = re.search(r'"GET /mossgate/mg-app\.zip HTTP/[\d.]+" (\d+) (\d+)', line)
            if match:
                gets.append((int(match.group(1)), int(match.group(2))))
        return gets

    def served_package(self):
        return (self.www / "mossgate" / "mg-app.zip").read_bytes()

    def assert_installed(self, version, files):
        self.assertTrue(self.launches()[-1].startswith(f"{version} "))
        self.assertEqual((self.root / "downloads" / "mg-app.zip").read_bytes(),
                         self.served_package())
        for name, content in files.items():
            self.assertEqual((self.app / name).read_text(), content, name)
        self.assertEqual(self.state()["app_version"], version)
        self.assert_no_leftovers()

    def cut_behind_proxy(self, directives=None):
        """nginx behind a relay on the bootstrapper's port that breaks the first package
        answer at about 60 %."""
        behind = free_port()
        self.start_server(port=behind, directives=directives)
        proxy = CuttingProxy(PORT, behind, len(self.served_package()) * 6 // 10)
        self.addCleanup(proxy.stop)

    def kill_mid_download(self, binary=None):
        """A run killed while the package arrives (nginx slowed down); returns the size of the
        partial file it left."""
        part = self.root / "downloads" / "mg-app.zip.part"
        size = len(self.served_package())
        logged = len(self.package_gets())
        process = self.start_bootstrapper(binary)
        self.assertTrue(wait_for(lambda: part.exists() and part.stat().st_size > size // 4, 60),
                        "the download never got a quarter through")
        process.kill()
        process.wait(10)
        # nginx logs the cut request only once it notices the closed connection: wait, so
        # that the caller's count of earlier requests includes it.
        self.assertTrue(wait_for(lambda: len(self.package_gets()) > logged, 30),
                        "nginx never logged the cut request")
        self.assertTrue((self.root / "downloads" / "mg-app.zip.resume").exists())
        left = part.stat().st_size
        self.assertLess(left, size)
        return left

    def test_cut_download_is_finished_within_the_run(self):
        files = self.noise()
        self.publish("1.0.0", files)
        self.cut_behind_proxy()
        self.run_to_success()

        size = len(self.served_package())
        gets = self.package_gets()
        self.assertEqual([status for status, _ in gets], [200, 206], gets)
        # The rest only: about 40 % of the package.
        self.assertGreater(gets[1][1], 0)
        self.assertLess(gets[1][1], size // 2)
        self.assert_installed("1.0.0", files)

    def test_server_ignoring_ranges_still_installs(self):
        files = self.noise()
        self.publish("1.0.0", files)
        self.cut_behind_proxy("max_ranges 0;")
        self.run_to_success()

        size = len(self.served_package())
        gets = self.package_gets()
        self.assertEqual([status for status, _ in gets], [200, 200], gets)
        self.assertEqual(gets[1][1], size)
        self.assert_installed("1.0.0", files)

    def test_killed_run_is_resumed_by_the_next(self):
        files = self.noise()
        self.publish("1.0.0", files)
        self.start_server(directives="limit_rate 1m;")
        left = self.kill_mid_download()
        gets_before = len(self.package_gets())

        self.run_to_success()
        size = len(self.served_package())
        gets = self.package_gets()[gets_before:]
        self.assertEqual([status for status, _ in gets], [206], gets)
        self.assertLessEqual(gets[0][1], size - left)
        self.assert_installed("1.0.0", files)

    def test_package_replaced_between_runs_comes_whole(self):
        self.publish("1.0.0", self.noise())
        self.start_server(directives="limit_rate 1m;")
        self.kill_mid_download()
        gets_before = len(self.package_gets())
        files = self.noise()
        self.publish("2.0.0", files)

        self.run_to_success()
        gets = self.package_gets()[gets_before:]
        self.assertEqual(gets, [(200, len(self.served_package()))])
        self.assert_installed("2.0.0", files)

    # --- signed packages -------------------------------------------------------------------

    def assert_refused_keeping(self, version, state_bytes):
        """Refused twice (the second try fetches the signature first): the installed copy
        starts, as offline."""
        signature_gets = self.signature_downloads()
        self.run_to_success(BOOTSTRAP_SIGNED)
        self.assertEqual(self.launches()[-1], f"{version} {self.app}")
        self.assertEqual(self.signature_downloads() - signature_gets, 2)
        self.assertEqual(self.installed_version(), version)
        self.assertEqual((self.root / "state.json").read_bytes(), state_bytes)
        self.assertFalse((self.root / "downloads" / "mg-app.zip").exists(),
                         "a refused package is deleted")
        self.assert_no_leftovers()

    def signature_downloads(self):
        return sum('"GET /mossgate/mg-app.zip.minisig HTTP' in line
                   for line in self.package_requests())

    def installed_version(self):
        match = re.search(r'out.write\("(\S+) "', (self.app / "launcher.py").read_text())
        return match.group(1) if match else None

    def test_signed_packages_only(self):
        key_id = self.publish_signed("1.0.0")
        self.start_server()
        self.run_to_success(BOOTSTRAP_SIGNED)
        self.assertEqual(self.installed_version(), "1.0.0")
        state_bytes = (self.root / "state.json").read_bytes()

        # Unsigned: refused over a served signature unless asked for; then the publisher
        # removes the old signature, and the request for it gets a 404.
        with self.assertRaises(subprocess.CalledProcessError):
            self.publish("2.0.0")
        self.publish("2.0.0", options=["--unsigned"])
        self.assertFalse((self.www / "mossgate" / "mg-app.zip.minisig").exists())
        self.assert_refused_keeping("1.0.0", state_bytes)

        # Signed, but by a key the build does not trust.
        rogue = self.tmp / "rogue-keys"
        rogue.mkdir()
        subprocess.run(["minisign", "-G", "-W", "-p", str(rogue / "minisign.pub"), "-s",
                        str(rogue / "minisign.key")], check=True, stdout=subprocess.DEVNULL)
        self.assertNotEqual(self.publish_signed("3.0.0", rogue), key_id)
        self.assert_refused_keeping("1.0.0", state_bytes)

        # A signature file edited on the server. The vendor's key again: the publisher, which
        # now sees the rogue key served, takes it when named.
        with self.assertRaises(subprocess.CalledProcessError):
            self.publish_signed("4.0.0")
        self.publish_signed("4.0.0", extra_options=["--expect-key-id", key_id])
        signature = self.www / "mossgate" / "mg-app.zip.minisig"
        signature.write_text(signature.read_text().replace("trusted comment: ",
                                                           "trusted comment: edited "))
        self.assert_refused_keeping("1.0.0", state_bytes)

        self.publish_signed("5.0.0")
        self.run_to_success(BOOTSTRAP_SIGNED)
        self.assertEqual(self.installed_version(), "5.0.0")
        self.assertEqual(self.state()["app_version"], "5.0.0")
        self.assert_no_leftovers()

        # A cache still serving 5.0.0's package and signature while the version answer says
        # 5.1.0 (or a server rolling back): the signed version is not the announced one.
        served = self.www / "mossgate"
        names = ("mg-app.zip", "mg-app.zip.minisig")
        old_pair = {name: (served / name).read_bytes() for name in names}
        state_bytes = (self.root / "state.json").read_bytes()
        self.publish_signed("5.1.0")
        new_pair = {name: (served / name).read_bytes() for name in names}

        def serve_pair(pair):
            later = (served / "mg-app.zip").stat().st_mtime + 2  # another ETag each time
            for name, content in pair.items():
                (served / name).write_bytes(content)
                os.utime(served / name, (later, later))

        serve_pair(old_pair)
        self.assert_refused_keeping("5.0.0", state_bytes)
        serve_pair(new_pair)
        self.run_to_success(BOOTSTRAP_SIGNED)
        self.assertEqual(self.installed_version(), "5.1.0")
        self.assertEqual(self.state()["app_version"], "5.1.0")
        # A build without a key ignores the signature: nothing changes for it.
        self.publish("6.0.0", options=["--unsigned"])
        self.run_to_success()
        self.assertEqual(self.installed_version(), "6.0.0")

    def test_signed_build_checks_a_resumed_package_whole(self):
        self.publish_signed("1.0.0")
        self.start_server(directives="limit_rate 1m;")
        self.run_to_success(BOOTSTRAP_SIGNED)

        # Resumed and whole: it verifies.
        files = self.noise()
        self.publish_signed("2.0.0", extra_files=files)
        self.kill_mid_download(BOOTSTRAP_SIGNED)
        gets_before = len(self.package_gets())
        self.run_to_success(BOOTSTRAP_SIGNED)
        self.assertEqual([status for status, _ in self.package_gets()[gets_before:]], [206])
        self.assert_installed("2.0.0", files)
        state_bytes = (self.root / "state.json").read_bytes()

        # Its tail changed on the server behind the same ETag (same size and time): the
        # resumed package is refused and deleted, and so is the whole one of the second try.
        self.publish_signed("3.0.0", extra_files=self.noise())
        self.kill_mid_download(BOOTSTRAP_SIGNED)
        served = self.www / "mossgate" / "mg-app.zip"
        times = served.stat()
        content = bytearray(served.read_bytes())
        content[-len(content) // 10] ^= 0x01
        served.write_bytes(bytes(content))
        os.utime(served, ns=(times.st_atime_ns, times.st_mtime_ns))
        gets_before = len(self.package_gets())
        self.assert_refused_keeping("2.0.0", state_bytes)
        self.assertEqual([status for status, _ in self.package_gets()[gets_before:]],
                         [206, 200])

    def test_an_old_signed_release_put_back_never_replaces_a_newer_one(self):
        """A signature proves who made a package, not that it is current: the files of 1.0.0
        served again (with their version files, or with none answering) leave 2.0.0 installed."""
        served = self.www / "mossgate"
        self.publish_signed("1.0.0")
        old_release = {path.name: path.read_bytes() for path in served.iterdir()}
        self.publish_signed("2.0.0")
        self.start_server()
        self.run_to_success(BOOTSTRAP_SIGNED)
        state_bytes = (self.root / "state.json").read_bytes()
        refusal = ("Пакет на сервере подписан как версия 1.0.0, она старше установленной "
                   "2.0.0: установленная версия сохранена.")
        for with_version_files in (True, False):
            with self.subTest(with_version_files=with_version_files):
                later = (served / "mg-app.zip").stat().st_mtime + 2  # another ETag each time
                for name, content in old_release.items():
                    (served / name).write_bytes(content)
                    os.utime(served / name, (later, later))
                if not with_version_files:
                    for name in ("app-version", "launcher-version"):
                        (served / name).unlink()
                errors = self.run_to_success(
                    BOOTSTRAP_SIGNED, outcome="package refused, installed copy started")
                self.assertTrue(any(line.endswith("] " + refusal) for line in errors.splitlines()),
                                errors)
                self.assertEqual(self.launches()[-1], f"2.0.0 {self.app}")
                self.assertEqual(self.installed_version(), "2.0.0")
                self.assertEqual((self.root / "state.json").read_bytes(), state_bytes)
                self.assertFalse((self.root / "downloads" / "mg-app.zip").exists(),
                                 "a refused package is deleted")
                self.assert_no_leftovers()

    # --- two origins behind one address ----------------------------------------------------

    def start_origins(self):
        """Two nginx origins (plain HTTP on loopback) behind an HTTPS nginx load balancer that
        alternates between them for every request; each origin names itself in X-Origin."""
        subprocess.run(["bash", str(SOURCE / "scripts/pki.sh"), str(PKI)], check=True)
        self.origins = {name: self.tmp / f"origin-{name}" for name in ("a", "b")}
        ports = {}
        for name, root in self.origins.items():
            (root / "mossgate").mkdir(parents=True)
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                ports[name] = probe.getsockname()[1]
        origin_blocks = "".join(f"""
  server {{
    listen 127.0.0.1:{ports[name]};
    root "{root}";
    access_log "{self.run_dir}/origin-{name}.log";
    add_header X-Origin {name} always;
    location ~ ^/mossgate/(app|launcher)-version$ {{
      types {{}}
      default_type application/json;
      add_header X-Origin {name} always;
    }}
  }}""" for name, root in self.origins.items())
        self.start_nginx(f"""
  upstream origins {{
    server 127.0.0.1:{ports["a"]};
    server 127.0.0.1:{ports["b"]};
  }}{origin_blocks}
  server {{
    listen 127.0.0.1:{PORT} ssl;
    server_name localhost;
    ssl_certificate "{PKI}/localhost.pem";
    ssl_certificate_key "{PKI}/localhost.key";
    access_log "{self.run_dir}/access.log";
    location / {{
      proxy_pass http://origins;
      proxy_next_upstream off;
    }}
  }}""")
        self.assertTrue(wait_for(lambda: self.next_origin() is not None, 10))

    def start_nginx(self, servers):
        """One nginx process of this test with the given http-level blocks, stopped like
        any server of these tests (scripts/serve.sh stop on the run folder)."""
        self.run_dir.mkdir(parents=True)
        nginx = "/usr/sbin/nginx"
        built = subprocess.run([nginx, "-V"], capture_output=True, text=True).stderr
        temp_lines = [f'client_body_temp_path "{self.run_dir}/temp/client_body";']
        for module in ("proxy", "fastcgi", "uwsgi", "scgi"):
            if f"--without-http_{module}_module" not in built:
                temp_lines.append(f'{module}_temp_path "{self.run_dir}/temp/{module}";')
        (self.run_dir / "nginx.conf").write_text(f"""
{"user root;" if os.getuid() == 0 else ""}
worker_processes 1;
daemon on;
pid "{self.run_dir}/nginx.pid";
error_log "{self.run_dir}/error.log" notice;
events {{ worker_connections 256; }}
http {{
  {chr(10).join(temp_lines)}
  types {{ application/zip zip; }}
  default_type application/octet-stream;
  gzip off;
  etag on;
{servers}
}}
""")
        (self.run_dir / "temp").mkdir()
        subprocess.run([nginx, "-p", str(self.run_dir), "-c", str(self.run_dir / "nginx.conf"),
                        "-e", str(self.run_dir / "error.log")], check=True)
        self.server = shared_nginx.Nginx(self.www, PORT, PKI, self.run_dir)
        self.server.up = True
        self.tls = ssl.create_default_context(cafile=str(PKI / "ca.pem"))

    def next_origin(self):
        """Makes one request through the balancer; returns the origin that answered."""
        url = f"https://localhost:{PORT}/mossgate/app-version"
        try:
            with urllib.request.urlopen(url, context=self.tls, timeout=5) as response:
                return response.headers["X-Origin"]
        except urllib.error.HTTPError as error:
            return error.headers["X-Origin"]
        except OSError:
            return None

    def steer(self, origin):
        """Makes the player's first request go to `origin`: round robin alternates."""
        while self.next_origin() == origin:
            pass

    def rollout_tool(self, *args):
        env = dict(os.environ, MOSSGATE_PUBLISH=PUBLISH)
        subprocess.run(["bash", str(SOURCE / "scripts/publish-origins.sh"), *args], check=True,
                       env=env, stdout=subprocess.DEVNULL)

    def stage(self, version, signed):
        if signed:
            package, options = self.signed_package(version)
            self.rollout_tool("stage", *options, str(package), version, str(self.staging))
        else:
            self.rollout_tool("stage", str(self.app_folder(version)), version, str(self.staging))
        served = self.staging / "mossgate" / "mg-app.zip"
        info = served.stat()
        # What nginx makes of the file: ETag from modification time and size.
        self.served[version] = (f'"{int(info.st_mtime):x}-{info.st_size:x}"', str(info.st_size))

    def run_player(self, binary):
        """One run; 'ok' when it closed by itself, 'error' when it stayed open on an error."""
        process = self.start_bootstrapper(binary)
        try:
            process.wait(RUN_LIMIT)
            return "ok" if process.returncode == 0 else "exit"
        except subprocess.TimeoutExpired:
            process.terminate()
            process.wait(10)
            return "error"

    def pairing_problem(self):
        """What is wrong with the player's record: a version recorded beside another version's
        package or metadata. None when the record is true (or there is none)."""
        if not (self.root / "state.json").exists():
            return None
        state = self.state()
        installed = self.installed_version()
        meta = state["remote_zip_meta"]
        if state["app_version"] is not None and state["app_version"] != installed:
            return f"records version {state['app_version']} with the package of {installed}"
        if (meta["etag"], meta["content_length"]) != self.served.get(installed):
            return f"records metadata {meta} with the package of {installed}"
        return None

    def rollout(self, binary, signed, wrong_order=False):
        """Version 1.0.0 on both origins and installed; then 2.0.0 rolled out step by step,
        the player run twice after every step (its first request steered to each origin).
        Returns the problems seen."""
        self.staging = self.tmp / "staging"
        self.served = {}
        self.start_origins()
        a, b = (str(self.origins[name]) for name in ("a", "b"))
        self.stage("1.0.0", signed)
        self.rollout_tool("packages", str(self.staging), a)
        self.rollout_tool("packages", str(self.staging), b)
        self.rollout_tool("versions", str(self.staging), a)
        self.rollout_tool("versions", str(self.staging), b)
        self.run_to_success(binary)
        self.assertEqual(self.installed_version(), "1.0.0")

        self.stage("2.0.0", signed)
        packages = [("packages", a), ("packages", b)]
        versions = [("versions", a), ("versions", b)]

        def step(what, origin):
            if what == "versions" and wrong_order:
                # A vendor copying the version files by hand, before the packages.
                for name in ("app-version", "launcher-version"):
                    shutil.copy2(self.staging / "mossgate" / name,
                                 pathlib.Path(origin) / "mossgate" / name)
            else:
                self.rollout_tool(what, str(self.staging), origin)

        if not wrong_order:
            # The script itself refuses version files for an origin without the new package.
            with self.assertRaises(subprocess.CalledProcessError):
                self.rollout_tool("versions", str(self.staging), a)
        problems = []
        for what, origin in (versions + packages if wrong_order else packages + versions):
            step(what, origin)
            for first in ("a", "b"):
                self.steer(first)
                outcome = self.run_player(binary)
                if outcome != "ok":
                    problems.append(f"after {what} to {origin}: the run ended in {outcome}")
                problem = self.pairing_problem()
                if problem:
                    problems.append(f"after {what} to {origin}: {problem}")
        return problems

    def package_downloads(self):
        return sum('"GET /mossgate/mg-app.zip HTTP' in line for line in self.package_requests())

    def assert_rollout_holds(self, binary, signed):
        problems = self.rollout(binary, signed)
        self.assertEqual(problems, [])
        # The new version is installed by one run; runs after it take the shortcut.
        self.assertEqual(self.installed_version(), "2.0.0")
        self.assertEqual(self.state()["app_version"], "2.0.0")
        self.assertEqual(self.package_downloads(), 2, "one download per version")
        requests = len(self.package_requests())
        for _ in range(2):
            self.run_to_success(binary)
            self.assertTrue(self.launches()[-1].startswith("2.0.0 "))
        self.assertEqual(len(self.package_requests()), requests, "the shortcut never probes")

    def test_two_origins_rollout_signed(self):
        self.assert_rollout_holds(BOOTSTRAP_SIGNED, signed=True)

    def test_two_origins_rollout_unsigned(self):
        self.assert_rollout_holds(BOOTSTRAP, signed=False)

    def test_two_origins_wrong_order_is_caught(self):
        """Version files before packages: a player probes the origin that has the new package,
        downloads the old one from the other and records it as the new version."""
        problems = self.rollout(BOOTSTRAP, signed=False, wrong_order=True)
        self.assertTrue(any("records version 2.0.0 with the package of 1.0.0" in problem
                            for problem in problems), problems)


    # --- a caching edge in front of the origin ---------------------------------------------

    def start_edge(self, package_headers):
        """The origin (plain HTTP on loopback) serving the web root with the README's headers,
        behind an HTTPS nginx edge that caches what it may for ten minutes. Without
        package_headers only the version files carry Cache-Control: no-cache."""
        subprocess.run(["bash", str(SOURCE / "scripts/pki.sh"), str(PKI)], check=True)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            origin_port = probe.getsockname()[1]
        package_location = """
    location ~ ^/mossgate/mg-app\\.zip(\\.minisig)?$ {
      add_header Cache-Control no-cache;
    }""" if package_headers else ""
        self.start_nginx(f"""
  proxy_cache_path "{self.run_dir}/cache" levels=1 keys_zone=edge:1m inactive=1h;
  server {{
    listen 127.0.0.1:{origin_port};
    root "{self.www}";
    access_log "{self.run_dir}/origin.log";
    location ~ ^/mossgate/(app|launcher)-version$ {{
      types {{}}
      default_type application/json;
      add_header Cache-Control no-cache;
    }}{package_location}
  }}
  server {{
    listen 127.0.0.1:{PORT} ssl;
    server_name localhost;
    ssl_certificate "{PKI}/localhost.pem";
    ssl_certificate_key "{PKI}/localhost.key";
    access_log "{self.run_dir}/access.log";
    location / {{
      proxy_pass http://127.0.0.1:{origin_port};
      proxy_cache edge;
      proxy_cache_valid 200 10m;
      proxy_cache_revalidate on;
    }}
  }}""")
        url = f"https://localhost:{PORT}/mossgate/app-version"
        self.assertTrue(wait_for(lambda: self.answers(url), 10))

    def answers(self, url):
        try:
            with urllib.request.urlopen(url, context=self.tls, timeout=5):
                return True
        except urllib.error.HTTPError:
            return True  # nothing published yet, but the edge and the origin answer
        except OSError:
            return False

    def new_player(self, name):
        """Another player's cache on the same machine, with nothing installed."""
        self.cache_base = self.tmp / name
        self.root = self.cache_base / "Mossgate"
        self.app = self.root / "app"

    def edge_outcome(self, package_headers, binary, signed):
        """1.0.0 installed through the edge by one player; 2.0.0 published at the origin; then
        a new player installs through the same edge. Returns what the new player recorded
        and what it runs."""
        publish = self.publish_signed if signed else self.publish
        self.served = {}
        self.start_edge(package_headers)
        publish("1.0.0")
        self.run_to_success(binary)
        self.assertEqual(self.installed_version(), "1.0.0")
        publish("2.0.0")
        self.new_player("second player")
        self.run_to_success(binary)
        return self.state()["app_version"], self.installed_version()

    def assert_edge_serves_the_new_package(self, binary, signed):
        self.assertEqual(self.edge_outcome(True, binary, signed), ("2.0.0", "2.0.0"))
        # The record is true, so the shortcut may be taken from now on.
        requests = len(self.package_requests())
        self.run_to_success(binary)
        self.assertEqual(len(self.package_requests()), requests)

    def test_caching_edge_with_the_recommended_headers_unsigned(self):
        self.assert_edge_serves_the_new_package(BOOTSTRAP, signed=False)

    def test_caching_edge_with_the_recommended_headers_signed(self):
        self.assert_edge_serves_the_new_package(BOOTSTRAP_SIGNED, signed=True)

    def test_caching_edge_without_package_headers_pins_an_unsigned_player(self):
        """What the recommended headers prevent: the edge keeps 1.0.0's package while the
        version answer says 2.0.0, and an unsigned build records the answer's version beside
        the old package, then takes the shortcut into it."""
        self.assertEqual(self.edge_outcome(False, BOOTSTRAP, False), ("2.0.0", "1.0.0"))
        requests = len(self.package_requests())
        self.run_to_success(BOOTSTRAP)
        self.assertEqual(len(self.package_requests()), requests)

    def test_caching_edge_without_package_headers_cannot_pin_a_signed_player(self):
        """The same edge: a signed build records the version the signature names, so every
        later run probes the package again until the edge serves the new one."""
        self.assertEqual(self.edge_outcome(False, BOOTSTRAP_SIGNED, True), ("1.0.0", "1.0.0"))

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
