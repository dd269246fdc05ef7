#!/usr/bin/env python3
"""End-to-end tests of an update rebuilt from the last package and the changed pieces of the
new one, against nginx: the built bootstrapper and the vendor's publisher."""

import filecmp
import os
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from e2e_test import BOOTSTRAP_SIGNED, EndToEnd  # noqa: E402

REBUILDING = "Обновление загружается частями: нужно "
REBUILT = "Загружено "


class Delta(EndToEnd):
    # Megabytes that stay the same from one release to the next, and a few files that do not.
    BIG = {"data/big.txt": os.urandom(3 << 20).hex()}

    def release(self, version):
        return {**self.BIG, "data/notes.txt": f"notes of {version}\n" * 50,
                f"data/only-{version}.txt": version}

    def assert_same_tree(self, installed, source):
        compared = filecmp.dircmp(installed, source)
        self.assertEqual(compared.left_only + compared.right_only + compared.diff_files, [])
        for folder in compared.common_dirs:
            self.assert_same_tree(installed / folder, source / folder)

    def assert_rebuilt(self, errors, version):
        """The package came as ranges far smaller than itself, and installed whole."""
        self.assertIn(REBUILDING, errors)
        self.assertIn(REBUILT, errors)
        gets = self.package_gets()
        size = len(self.served_package())
        ranges = [sent for status, sent in gets[1:] if status == 206]
        self.assertEqual(len(ranges), len(gets) - 1, gets)
        self.assertLess(sum(ranges), size / 4, gets)
        self.assert_installed(version, {})
        self.assert_same_tree(self.app, self.tmp / f"app-{version}")

    def test_an_update_fetches_only_the_changed_pieces(self):
        self.publish("1.0.0", self.release("1.0.0"))
        self.start_server()
        self.run_to_success(outcome="installed")
        self.assertTrue((self.www / "mossgate" / "mg-app.zip.index").exists())
        self.publish("2.0.0", self.release("2.0.0"))
        self.assert_rebuilt(self.run_to_success(outcome="installed"), "2.0.0")

    def test_a_signed_update_is_rebuilt_and_checked(self):
        self.assertTrue(BOOTSTRAP_SIGNED, "run through ctest with minisign")
        self.publish_signed("1.0.0", extra_files=self.release("1.0.0"))
        self.start_server()
        self.run_to_success(BOOTSTRAP_SIGNED, outcome="installed")
        self.publish_signed("2.0.0", extra_files=self.release("2.0.0"))
        errors = self.run_to_success(BOOTSTRAP_SIGNED, outcome="installed")
        self.assertIn("Подпись пакета проверена.", errors)
        self.assert_rebuilt(errors, "2.0.0")

    def test_without_an_index_the_package_comes_whole_as_before(self):
        self.publish("1.0.0", self.release("1.0.0"))
        self.start_server()
        self.run_to_success(outcome="installed")
        self.publish("2.0.0", self.release("2.0.0"))
        (self.www / "mossgate" / "mg-app.zip.index").unlink()
        errors = self.run_to_success(outcome="installed")
        self.assertNotIn(REBUILDING, errors)
        self.assertEqual(self.package_gets()[1:], [(200, len(self.served_package()))])
        self.assert_installed("2.0.0", {})
        self.assert_same_tree(self.app, self.tmp / "app-2.0.0")

    def test_a_server_ignoring_ranges_gets_the_whole_package(self):
        self.publish("1.0.0", self.release("1.0.0"))
        self.start_server(directives="max_ranges 0;")
        self.run_to_success(outcome="installed")
        self.publish("2.0.0", self.release("2.0.0"))
        errors = self.run_to_success(outcome="installed")
        self.assertIn("Сервер не отдал части пакета как нужно (HTTP 200", errors)
        self.assertNotIn(REBUILT, errors)
        gets = self.package_gets()
        self.assertEqual(gets[-1], (200, len(self.served_package())), gets)
        self.assert_installed("2.0.0", {})
        self.assert_same_tree(self.app, self.tmp / "app-2.0.0")


if __name__ == "__main__":
    unittest.main()
