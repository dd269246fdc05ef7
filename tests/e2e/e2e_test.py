#!/usr/bin/env python3
"""End-to-end tests: the built bootstrapper against nginx over HTTPS, checked from outside.

Each test gets its own cache folder (LOCALAPPDATA), web root and nginx run folder. The
bootstrapper under test trusts only the throw-away authority made by scripts/pki.sh.
"""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

SOURCE = pathlib.Path(os.environ.get("MOSSGATE_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BOOTSTRAP = os.environ.get("MOSSGATE_E2E_BOOTSTRAP", "")
PUBLISH = os.environ.get("MOSSGATE_E2E_PUBLISH", "")
PORT = int(os.environ.get("MOSSGATE_E2E_PORT", "28443"))
PKI = pathlib.Path(os.environ.get("MOSSGATE_E2E_PKI_DIR", "/tmp/mossgate-e2e-pki"))

# A run against a local server ends in well under a second; these bound the waits.
EXIT_LIMIT = 60
LAUNCH_LIMIT = 15
ERROR_SETTLE = 3

# The application records each start outside its own folder, which an update replaces.
LAUNCHER = """\
import os, pathlib
with open(os.environ["MOSSGATE_E2E_LAUNCH_LOG"], "a", encoding="utf-8") as out:
    out.write("{version} " + str(pathlib.Path.cwd()) + "\\n")
"""


def wait_for(condition, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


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
        self.server_up = False
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.stop_server()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- the vendor's side ---------------------------------------------------------------

    def publish(self, version, extra_files=None):
        source = self.tmp / f"app-{version}"
        shutil.rmtree(source, ignore_errors=True)
        source.mkdir(parents=True)
        (source / "launcher.py").write_text(LAUNCHER.format(version=version), encoding="utf-8")
        for name, content in (extra_files or {}).items():
            (source / name).parent.mkdir(parents=True, exist_ok=True)
            (source / name).write_text(content, encoding="utf-8")
        subprocess.run([PUBLISH, str(source), version, str(self.www)], check=True,
                       stdout=subprocess.DEVNULL)

    def start_server(self, pki=PKI):
        subprocess.run(["bash", str(SOURCE / "scripts/serve.sh"), "start", str(self.www),
                        str(PORT), str(pki), str(self.run_dir)], check=True,
                       stdout=subprocess.DEVNULL)
        self.server_up = True

    def stop_server(self):
        if self.server_up:
            subprocess.run(["bash", str(SOURCE / "scripts/serve.sh"), "stop", str(self.run_dir)],
                           check=False, stdout=subprocess.DEVNULL)
            self.server_up = False

    def package_requests(self):
        log = self.run_dir / "logs" / "access.log"
        if not log.exists():
            log = next(self.run_dir.rglob("access.log"), None)
        if log is None:
            return []
        return [line for line in log.read_text().splitlines() if "/mossgate/mg-app.zip" in line]

    # --- the player's side ---------------------------------------------------------------

    def start_bootstrapper(self):
        env = dict(os.environ)
        env["LOCALAPPDATA"] = str(self.cache_base)
        env["MOSSGATE_E2E_LAUNCH_LOG"] = str(self.tmp / "launches.txt")
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["XDG_RUNTIME_DIR"] = str(self.tmp / "xdg")
        (self.tmp / "xdg").mkdir(mode=0o700, exist_ok=True)
        env.pop("MOSSGATE_APP_ZIP_URL", None)
        process = subprocess.Popen([BOOTSTRAP], env=env, cwd=self.tmp,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.processes.append(process)
        return process

    def run_to_success(self):
        launches = len(self.launches())
        process = self.start_bootstrapper()
        try:
            status = process.wait(EXIT_LIMIT)
        except subprocess.TimeoutExpired:
            self.fail("the bootstrapper did not close by itself")
        self.assertEqual(status, 0, process.stderr.read().decode(errors="replace"))
        self.assertTrue(wait_for(lambda: len(self.launches()) > launches, LAUNCH_LIMIT),
                        "the application was not started")

    def run_to_error(self):
        """The run fails: the window stays open showing the error until the player closes it."""
        process = self.start_bootstrapper()
        time.sleep(ERROR_SETTLE)
        self.assertIsNone(process.poll(), "the window closed instead of showing the error")
        process.terminate()
        process.wait(10)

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

    # --- the roads -----------------------------------------------------------------------

    def test_first_install_then_up_to_date_shortcut(self):
        self.publish("1.0.0")
        self.start_server()
        self.run_to_success()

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
        self.run_to_success()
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

    def test_offline_fallback_starts_the_installed_copy(self):
        self.publish("1.0.0")
        self.start_server()
        self.run_to_success()
        self.stop_server()
        state_bytes = (self.root / "state.json").read_bytes()

        self.run_to_success()
        self.assertEqual(len(self.launches()), 2)
        self.assertEqual((self.root / "state.json").read_bytes(), state_bytes)

    def test_nothing_installed_and_no_server_shows_the_error(self):
        self.run_to_error()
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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
