#!/usr/bin/env python3
"""Hostile packages through the whole program: a deflate bomb and an archive of 70,000 entries.

Each package is served as 2.0.0 to a player who has 1.0.0 installed, and the bootstrapper's
peak resident size (VmHWM, read from /proc while it runs) is compared with that of the same
update to a small package. Expected:
  - bomb (one entry of gigabytes of zeros, deflated about a thousand to one): memory flat;
    on a roomy disk the big file is installed and the application starts; on a small disk
    (a 20 MiB tmpfs, or a file-size limit where mounting is refused) a disk-full error is
    shown and the installed copy stays;
  - 70,000 entries: installed whole, application started, memory bounded by a kibibyte per
    entry (the ZIP reader keeps the directory; nothing else may grow with the entries).
Nested archives are not unpacked by the bootstrapper, so a nested bomb is no different from
any other stored file.

    archive_limits.py campaign [--bomb-gib 4] [--report FILE]
    archive_limits.py test [unittest arguments]
"""

import argparse
import pathlib
import shutil
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import archives  # noqa: E402
import disk_full  # noqa: E402
import harness  # noqa: E402

MANY_ENTRIES = 70000
# Above the small package's peak: the copy buffer and the inflater take well under a MiB, so
# anything that held an entry's content, even a small part of a gigabyte, goes past this.
FLAT_KIB = 16 * 1024


def launcher(version):
    return harness.LAUNCHER.format(version=version).encode()


def bomb(zero_bytes):
    return lambda path: archives.write_zeros_bomb(path, zero_bytes,
                                                  {"launcher.py": launcher("2.0.0")})


def many_entries(count):
    return lambda path: archives.write_many_entries(path, count,
                                                    {"launcher.py": launcher("2.0.0")})


def small():
    return lambda path: archives.write_many_entries(path, 10, {"launcher.py": launcher("2.0.0")})


class Update:
    """A player with 1.0.0 installed, updated to a hand-made 2.0.0 package."""

    def __init__(self, writer, disk_key=None, memory_backed=False):
        harness.check_tools()
        self.tmp = harness.new_temp_folder("mossgate-archive-", memory_backed)
        self.server = harness.Server(self.tmp)
        self.disk = None
        try:
            if disk_key:
                self.disk = disk_full.DISKS[disk_key](self.tmp)
        except unittest.SkipTest:
            self.close()
            raise
        base = self.disk.cache_base() if self.disk else None
        self.player = harness.Player(self.tmp / "player", base)
        harness.publish(self.server.www, harness.write_app(self.tmp / "old", "1.0.0"), "1.0.0")
        self.server.start()
        installed = self.player.run(wrapper=self.wrapper())
        if not installed.succeeded:
            self.close()
            raise RuntimeError(f"installing 1.0.0: {installed.describe()}")
        self.old_manifest = harness.manifest(self.player.app)
        self.state = self.player.state_bytes()
        harness.publish_archive(self.server.www, "2.0.0", writer)

    def wrapper(self):
        return self.disk.wrapper() if self.disk else ()

    def run(self):
        return self.player.run(limit=600, wrapper=self.wrapper())

    def close(self):
        self.server.stop()
        if self.disk:
            self.disk.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def measure(writer, disk_key=None, memory_backed=False):
    """(outcome, player facts) of one update to the package that writer makes."""
    update = Update(writer, disk_key, memory_backed)
    try:
        outcome = update.run()
        player = update.player
        facts = {
            "installed_copy_intact": harness.manifest(player.app) == update.old_manifest
            if outcome.error else None,
            "state_untouched": player.state_bytes() == update.state,
            "staging_left": player.staging.exists(),
            "files_in_app": sum(1 for path in player.app.rglob("*") if path.is_file()),
            "zeros_size": (player.app / "data" / "zeros.bin").stat().st_size
            if (player.app / "data" / "zeros.bin").exists() else None,
            "app": player.app,
            "reason": update.disk.reason if update.disk else None,
        }
        return outcome, facts
    finally:
        update.close()


def check_bomb(outcome, facts, baseline_kib, zero_bytes):
    problems = []
    growth = outcome.peak_rss_kib - baseline_kib
    if growth > FLAT_KIB:
        problems.append(f"peak grew by {growth} KiB over the small package's")
    if facts["reason"]:  # a small disk: the clear end is the disk-full error
        if not (outcome.error and outcome.stayed_open and facts["reason"] in outcome.error):
            problems.append(f"expected a '{facts['reason']}' error: {outcome.describe()}")
        if not facts["installed_copy_intact"] or not facts["state_untouched"]:
            problems.append("the installed copy or state.json changed")
        if facts["staging_left"]:
            problems.append("app_new/ left behind")
    else:
        if outcome.launched != [f"2.0.0 {facts['app']}"] or outcome.status != 0:
            problems.append(f"not installed and started: {outcome.describe()}")
        if facts["zeros_size"] != zero_bytes:
            problems.append(f"data/zeros.bin holds {facts['zeros_size']} bytes")
    return problems


def check_many(outcome, facts, baseline_kib, count):
    problems = []
    growth = outcome.peak_rss_kib - baseline_kib
    if growth > count:  # a KiB per entry
        problems.append(f"peak grew by {growth} KiB for {count} entries")
    if outcome.launched != [f"2.0.0 {facts['app']}"] or outcome.status != 0:
        problems.append(f"not installed and started: {outcome.describe()}")
    if facts["files_in_app"] != count + 1:
        problems.append(f"app/ holds {facts['files_in_app']} files, expected {count + 1}")
    return problems


def small_disk():
    """The small disk to try: tmpfs when a mount is permitted, else the file-size limit."""
    probe = harness.new_temp_folder("mossgate-mount-")
    try:
        disk_full.Tmpfs(probe).close()
        return "tmpfs"
    except unittest.SkipTest:
        return "fsize"
    finally:
        shutil.rmtree(probe, ignore_errors=True)


class HostileArchives(unittest.TestCase):
    baseline_kib = None

    @classmethod
    def setUpClass(cls):
        outcome, _ = measure(small())
        if not outcome.succeeded:
            raise RuntimeError(f"the small package failed: {outcome.describe()}")
        cls.baseline_kib = outcome.peak_rss_kib

    def test_bombs(self):
        # (room, zeros): a roomy disk installs the file; a small one ends in disk full.
        for disk_key, zero_bytes in ((None, 1 << 30), (small_disk(), 1 << 30)):
            with self.subTest(disk=disk_key or "roomy"):
                outcome, facts = measure(bomb(zero_bytes), disk_key)
                self.assertEqual(check_bomb(outcome, facts, self.baseline_kib, zero_bytes), [],
                                 f"peak {outcome.peak_rss_kib} KiB, small package "
                                 f"{self.baseline_kib} KiB")

    def test_seventy_thousand_entries(self):
        # In memory, to stay quick; the full campaign unpacks them onto the disk.
        outcome, facts = measure(many_entries(MANY_ENTRIES), memory_backed=True)
        self.assertEqual(check_many(outcome, facts, self.baseline_kib, MANY_ENTRIES), [],
                         f"peak {outcome.peak_rss_kib} KiB, small package "
                         f"{self.baseline_kib} KiB")


def run_campaign(bomb_gib, report_path):
    rows = []
    failed = 0
    outcome, _ = measure(small())
    baseline = outcome.peak_rss_kib
    rows.append(("small package (10 entries)", "roomy", outcome.describe(), baseline, []))
    zero_bytes = bomb_gib << 30
    for disk_key in (None, "tmpfs", "fsize"):
        label = f"bomb: {bomb_gib} GiB of zeros in one entry"
        try:
            outcome, facts = measure(bomb(zero_bytes), disk_key)
        except unittest.SkipTest as skip:
            rows.append((label, disk_key, f"not run: {skip}", None, []))
            continue
        problems = check_bomb(outcome, facts, baseline, zero_bytes)
        room = disk_full.DISKS[disk_key].name if disk_key else "roomy"
        rows.append((label, room, outcome.describe(), outcome.peak_rss_kib, problems))
        print(f"{label} on a {room} disk: {outcome.describe()}; peak {outcome.peak_rss_kib} KiB"
              f"{'; ' + '; '.join(problems) if problems else ''}", flush=True)
    outcome, facts = measure(many_entries(MANY_ENTRIES))
    problems = check_many(outcome, facts, baseline, MANY_ENTRIES)
    rows.append((f"{MANY_ENTRIES} entries", "roomy", outcome.describe(), outcome.peak_rss_kib,
                 problems))
    lines = ["| package | disk | outcome | peak RSS | over the small package | verdict |",
             "|---|---|---|---|---|---|"]
    for label, room, described, peak, problems in rows:
        failed += bool(problems)
        peak_text = f"{peak / 1024:.1f} MiB" if peak else "-"
        growth = f"{(peak - baseline) / 1024:+.1f} MiB" if peak else "-"
        verdict = "as expected" if not problems else "FAILED: " + "; ".join(problems)
        lines.append(f"| {label} | {room} | {described} | {peak_text} | {growth} | {verdict} |")
    text = "\n".join(lines) + "\n"
    print(text)
    if report_path:
        pathlib.Path(report_path).write_text(text, encoding="utf-8")
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    full = sub.add_parser("campaign")
    full.add_argument("--bomb-gib", type=int, default=4)
    full.add_argument("--report")
    test = sub.add_parser("test")
    test.add_argument("rest", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command == "campaign":
        return run_campaign(args.bomb_gib, args.report)
    program = unittest.main(module=__name__, argv=[sys.argv[0], "-v", *args.rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
