#!/usr/bin/env python3
"""End-to-end tests of the bootstrapper's own update and of a key rotation, against nginx: the
built programs, copied where a player keeps them, and the vendor's publisher and minisign."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_test import BOOTSTRAP_SIGNED, MINISIGN_DIR, PUBLISH, EndToEnd  # noqa: E402

# A build of version 0.3.0 trusting the first key and a second one, and that second key pair.
BOOTSTRAP_NEXT = os.environ.get("MOSSGATE_E2E_BOOTSTRAP_NEXT", "")
SECOND_KEY_DIR = pathlib.Path(os.environ.get("MOSSGATE_E2E_MINISIGN_DIR_2", "/nonexistent"))

FOUND = "Найдена новая версия обновлятора Mossgate: {}."
UPDATED = "Обновлятор Mossgate обновлён до версии {}. Новая версия запустится в следующий раз."
FAILED = "Не удалось обновить обновлятор Mossgate: "


def block_version(program):
    """The version in the settings block the program carries."""
    match = re.search(rb"MOSSGATE-SETTINGS-BLOCK/1\n(?:[^\n]*\n)*?version=([0-9.]+)\n",
                      pathlib.Path(program).read_bytes())
    return match.group(1).decode() if match else None


def key_id(keys):
    """The key id of a minisign .pub file, as minisign prints it."""
    line = (keys / "minisign.pub").read_text().splitlines()[0]
    return re.search(r"minisign public key ([0-9A-F]+)", line).group(1)


class SelfUpdate(EndToEnd):
    def setUp(self):
        super().setUp()
        self.assertTrue(BOOTSTRAP_SIGNED and BOOTSTRAP_NEXT, "run through ctest")

    # --- the vendor's side ---------------------------------------------------------------

    def signed_with(self, file, version, keys, comment_prefix="mossgate-version: "):
        signature = self.tmp / f"{file.name}.{key_id(keys)}.sig"
        subprocess.run(["minisign", "-S", "-s", str(keys / "minisign.key"), "-m", str(file),
                        "-x", str(signature), "-t", f"{comment_prefix}{version}"],
                       check=True, stdout=subprocess.DEVNULL)
        return signature

    def publish_package(self, version, key_dirs, extra_options=()):
        """A package signed by each key of `key_dirs`, the first served as .minisig."""
        package = self.tmp / f"mg-app-{version}.zip"
        subprocess.run([PUBLISH, "--pack", str(self.app_folder(version)), str(package)],
                       check=True, stdout=subprocess.DEVNULL)
        options = []
        for keys in key_dirs:
            options += ["--signature", str(self.signed_with(package, version, keys)),
                        "--public-key", str(keys / "minisign.pub")]
        subprocess.run([PUBLISH, *options, *extra_options, str(package), version,
                        str(self.www)], check=True, stdout=subprocess.DEVNULL)

    def publish_bootstrapper(self, program, version, key_dirs, extra_options=()):
        options = []
        for keys in key_dirs:
            signature = self.signed_with(pathlib.Path(program), version, keys,
                                         "mossgate-bootstrapper-version: ")
            options += ["--signature", str(signature), "--public-key",
                        str(keys / "minisign.pub")]
        subprocess.run([PUBLISH, "--bootstrapper", str(program), version, str(self.www),
                        *options, *extra_options], check=True, stdout=subprocess.DEVNULL)

    def served_program(self):
        return self.www / "mossgate" / "bootstrapper" / "linux-x64" / "mossgate-bootstrap"

    # --- the player's side ---------------------------------------------------------------

    def player(self, name, build):
        """A copy of `build` in a folder of its own, with a cache of its own."""
        folder = self.tmp / f"player-{name}"
        folder.mkdir()
        program = folder / "mossgate-bootstrap"
        shutil.copy2(build, program)
        return program

    def as_player(self, program):
        self.cache_base = program.parent / "cache"
        self.root = self.cache_base / "Mossgate"
        self.app = self.root / "app"
        return program

    def access_log(self):
        log = self.run_dir / "access.log"
        return log.read_text() if log.exists() else ""

    def program_gets(self):
        return self.access_log().count(
            '"GET /mossgate/bootstrapper/linux-x64/mossgate-bootstrap HTTP')

    def user_agents(self):
        return re.findall(r'"(mg/[0-9.]+)"$', self.access_log(), re.MULTILINE)

    def assert_logged(self, errors, line):
        self.assertTrue(any(entry.endswith("] " + line) for entry in errors.splitlines()),
                        errors)

    # --- the roads -----------------------------------------------------------------------

    def test_the_bootstrapper_updates_itself_across_a_key_rotation(self):
        first, second = MINISIGN_DIR, SECOND_KEY_DIR
        self.publish_package("1.0.0", [first])
        self.start_server()
        early = self.player("early", BOOTSTRAP_SIGNED)
        late = self.player("late", BOOTSTRAP_SIGNED)
        for program in (early, late):
            self.run_to_success(self.as_player(program), outcome="installed")

        # The vendor publishes 0.3.0 signed by both keys, the new one served first.
        self.publish_bootstrapper(BOOTSTRAP_NEXT, "0.3.0", [second, first])
        errors = self.run_to_success(self.as_player(early), outcome="up to date")
        self.assert_logged(errors, FOUND.format("0.3.0"))
        self.assert_logged(errors, UPDATED.format("0.3.0"))
        self.assertEqual(block_version(early), "0.3.0")
        self.assertEqual(early.read_bytes(), pathlib.Path(BOOTSTRAP_NEXT).read_bytes())
        self.assertTrue(os.access(early, os.X_OK))

        # The next start is the new program: its requests say so, nothing is fetched again and
        # the program set aside is gone.
        before = len(self.user_agents())
        errors = self.run_to_success(early, outcome="up to date")
        self.assertNotIn(FOUND.format("0.3.0"), errors)
        self.assertEqual(set(self.user_agents()[before:]), {"mg/0.3.0"})
        self.assertEqual(sorted(path.name for path in early.parent.iterdir()),
                         ["cache", "mossgate-bootstrap"])

        # The rotation ends: packages signed by the new key alone install with the new program.
        self.publish_package("2.0.0", [second], ["--expect-key-id", key_id(second)])
        self.run_to_success(early, outcome="installed")
        self.assertEqual(self.installed_version(), "2.0.0")

        # A player who missed the transition: its old build refuses the new package once,
        # starts its copy, and updates itself through the old key's signature of 0.3.0.
        errors = self.run_to_success(self.as_player(late))
        self.assert_logged(errors, UPDATED.format("0.3.0"))
        self.assertEqual(self.installed_version(), "1.0.0")
        self.run_to_success(late, outcome="installed")
        self.assertEqual(self.installed_version(), "2.0.0")

        # An announcement of an older release is ignored: nothing fetched, nothing replaced.
        self.publish_bootstrapper(BOOTSTRAP_SIGNED, "0.2.0", [second, first], ["--force"])
        gets = self.program_gets()
        errors = self.run_to_success(self.as_player(early), outcome="up to date")
        self.assertNotIn("обновлятор", errors.lower())
        self.assertEqual(self.program_gets(), gets)
        self.assertEqual(block_version(early), "0.3.0")

    def test_a_tampered_bootstrapper_is_refused_and_the_old_one_keeps_working(self):
        self.publish_package("1.0.0", [MINISIGN_DIR])
        self.publish_bootstrapper(BOOTSTRAP_NEXT, "0.3.0", [MINISIGN_DIR])
        served = self.served_program()
        content = bytearray(served.read_bytes())
        content[len(content) // 2] ^= 0x01
        served.write_bytes(bytes(content))
        self.start_server()
        program = self.as_player(self.player("tampered", BOOTSTRAP_SIGNED))
        original = program.read_bytes()

        errors = self.run_to_success(program, outcome="installed")
        self.assertTrue(any(FAILED in line for line in errors.splitlines()), errors)
        self.assertNotIn(UPDATED.format("0.3.0"), errors)
        self.assertEqual(program.read_bytes(), original)
        self.assertEqual(sorted(path.name for path in program.parent.iterdir()),
                         ["cache", "mossgate-bootstrap"])

        # Refused once: not fetched again while the announcement stays the same.
        gets = self.program_gets()
        self.run_to_success(program, outcome="up to date")
        self.assertEqual(self.program_gets(), gets)
        self.assertEqual(program.read_bytes(), original)

    def test_each_refused_package_is_downloaded_once(self):
        """Three refusals after the download: a key the build does not trust, a signed version
        older than the installed one, a signed version that is not the announced one."""
        self.publish_package("3.0.0", [MINISIGN_DIR])
        self.start_server()
        program = self.as_player(self.player("refusing", BOOTSTRAP_SIGNED))
        self.run_to_success(program, outcome="installed")
        served = self.www / "mossgate"

        def older_release():
            self.publish_package("2.0.0", [MINISIGN_DIR])

        def misnamed_release():
            # A version file edited on the server after the publish.
            self.publish_package("4.1.0", [MINISIGN_DIR])
            for name in ("app-version", "launcher-version"):
                text = (served / name).read_text()
                (served / name).write_text(text.replace("4.1.0", "4.2.0"))

        def untrusted_key():
            self.publish_package("5.0.0", [SECOND_KEY_DIR],
                                 ["--expect-key-id", key_id(SECOND_KEY_DIR)])

        for name, release in (("older", older_release), ("misnamed", misnamed_release),
                              ("untrusted", untrusted_key)):
            with self.subTest(name):
                installed = self.installed_version()
                release()
                gets = len(self.package_gets())
                for _ in range(3):
                    self.run_to_success(program)
                self.assertEqual(len(self.package_gets()) - gets, 1)
                self.assertEqual(self.installed_version(), installed)


if __name__ == "__main__":
    unittest.main()
