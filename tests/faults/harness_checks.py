#!/usr/bin/env python3
"""Checks of the harness's own probes, which the campaigns' verdicts rest on.

    harness_checks.py test [unittest arguments]
"""

import subprocess
import sys
import unittest

import harness

UNTOUCHED_MIB = 32

MESSAGE = "диск заполнен"
LINE = "[10:00:00]" + harness.ERROR_LOG_PREFIX[1:] + MESSAGE
# A process holding the window's error line as UTF-16 and a large mapping it never touched,
# as idle thread stacks are. Its source stays ASCII, so that the line is in its memory only
# as the text itself.
CHILD = f"""
import mmap, sys
line = bytearray({ascii(LINE)}.encode("utf-16-le") + bytes(2))
untouched = mmap.mmap(-1, {UNTOUCHED_MIB} << 20, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS)
print("ready", flush=True)
sys.stdin.read()
"""


def resident_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


class WindowScan(unittest.TestCase):
    def test_finds_the_error_without_adding_to_the_peak(self):
        child = subprocess.Popen([sys.executable, "-c", CHILD], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(child.stdout.readline().strip(), "ready")
            before = resident_kib(child.pid)
            self.assertEqual(harness.window_error_text(child.pid), MESSAGE)
            # The peak the campaigns measure is the bootstrapper's own, not the scan's.
            self.assertLess(resident_kib(child.pid) - before, UNTOUCHED_MIB * 1024 // 4)
        finally:
            child.stdin.close()
            child.wait()
            child.stdout.close()


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "test":
        unittest.main(argv=[sys.argv[0], *sys.argv[2:]])
    else:
        raise SystemExit(__doc__)
