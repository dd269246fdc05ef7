#!/usr/bin/env python3
"""Disk full during the download and during the extraction.

Two ways to run out of room, both tried when the machine allows:
  - tmpfs: the cache base lies on a 20 MiB tmpfs mounted for the run (needs root and a
    mount the sandbox permits); writes fail with "No space left on device";
  - file-size limit: the bootstrapper runs with RLIMIT_FSIZE of 8 MiB and SIGXFSZ ignored
    (set in a shell that then execs it, so the disposition is inherited); a write past the
    limit fails with "File too large".

Each case installs 1.0.0, publishes a 2.0.0 that does not fit, and expects: the error shown in
the window, which stays open; the installed copy intact and still startable offline; no
staging folder; no partial download promoted to mg-app.zip; state.json untouched. Then the
next online run with a 3.0.0 that fits must install it: nothing left over may stand in its way.

    disk_full.py campaign [--report FILE]
    disk_full.py test [unittest arguments]
"""

import argparse
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import harness  # noqa: E402

TMPFS_MIB = 20
FSIZE_MIB = 8


class Disk:
    """Where the cache base lives and how the bootstrapper is started."""

    name = ""
    reason = ""   # the error text's reason
    room_mib = 0  # what a package or a file may take at most

    def __init__(self, folder):
        self.folder = folder

    def cache_base(self):
        return self.folder / "Пользователь с пробелами"

    def wrapper(self):
        return ()

    def close(self):
        pass


class Tmpfs(Disk):
    name = "tmpfs"
    reason = "No space left on device"
    room_mib = TMPFS_MIB

    def __init__(self, folder):
        super().__init__(folder)
        self.mount_point = folder / "disk"
        self.mount_point.mkdir(parents=True)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={TMPFS_MIB}m", "tmpfs",
                               str(self.mount_point)], capture_output=True, text=True)
        if done.returncode != 0:
            raise unittest.SkipTest(f"mounting a tmpfs was refused: {done.stderr.strip()}")

    def cache_base(self):
        return self.mount_point / "Пользователь с пробелами"

    def close(self):
        subprocess.run(["umount", "-l", str(self.mount_point)], check=False)


class FileSizeLimit(Disk):
    name = "file-size limit"
    reason = "File too large"
    room_mib = FSIZE_MIB

    def wrapper(self):
        # bash counts ulimit -f in blocks of 1024 bytes.
        return ("bash", "-c", f'trap "" XFSZ; ulimit -f {FSIZE_MIB * 1024}; exec "$@"', "bash")


DISKS = {"tmpfs": Tmpfs, "fsize": FileSizeLimit}


def packages(room_mib):
    """name -> (files of 2.0.0, the file whose write must fail). The download case's package
    is incompressible and larger than the room; the extraction case's is tiny but unpacks a
    file of zeros larger than the room."""
    too_big = (room_mib + room_mib // 2) << 20
    return {
        "download": ({"data/noise.bin": os.urandom(too_big)}, "downloads/mg-app.zip.part"),
        "extraction": ({"data/zeros.bin": bytes(too_big), "data/small.txt": "small"},
                       "app_new/data/zeros.bin"),
    }


class Case:
    def __init__(self, disk_key, phase):
        harness.check_tools()
        self.tmp = harness.new_temp_folder("mossgate-disk-")
        self.disk = None
        self.server = harness.Server(self.tmp)
        try:
            self.disk = DISKS[disk_key](self.tmp)
        except unittest.SkipTest:
            self.close()
            raise
        self.phase = phase
        self.player = harness.Player(self.tmp / "player", self.disk.cache_base())
        self.findings = []

    def close(self):
        self.server.stop()
        if self.disk:
            self.disk.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run(self, **kwargs):
        return self.player.run(wrapper=self.disk.wrapper(), **kwargs)

    def publish(self, version, files):
        source = harness.write_app(self.tmp / f"source-{version}", version, files)
        harness.publish(self.server.www, source, version)
        return source

    def execute(self):
        """Runs the case; returns the problems found (empty when all held)."""
        problems = []
        old_source = self.publish("1.0.0", {"data/old.txt": "old"})
        self.server.start()
        installed = self.run()
        if not installed.succeeded:
            return [f"installing 1.0.0: {installed.describe()}"]
        old_manifest = harness.manifest(old_source)
        old_zip = self.player.zip.read_bytes()
        state = self.player.state_bytes()

        files, failing_file = packages(self.disk.room_mib)[self.phase]
        self.publish("2.0.0", files)
        new_zip = self.server.package.read_bytes()
        ignored = {}

        def note_signals(process):
            # Once the shell has exec'd the bootstrapper, read what it ignores.
            harness.wait_for(lambda: _exe(process.pid) == pathlib.Path(harness.BOOTSTRAP), 10)
            ignored["signals"] = harness.ignored_signals(process.pid)

        outcome = self.run(started=note_signals)
        self.findings.append(f"error: {outcome.error}")
        if isinstance(self.disk, FileSizeLimit) and signal.SIGXFSZ not in ignored["signals"]:
            problems.append("SIGXFSZ is not ignored in the bootstrapper: the limit would kill it")
        if not (outcome.error and outcome.stayed_open):
            problems.append(f"no error kept on screen: {outcome.describe()}")
        elif self.phase == "download" and isinstance(self.disk, Tmpfs):
            # The drive's free space is known: a package announced larger is refused before a
            # byte is written.
            if "Недостаточно места на диске для обновления" not in outcome.error:
                problems.append(f"the error does not name the missing room: {outcome.error}")
        else:
            failing = str(self.player.root / failing_file)
            if self.disk.reason not in outcome.error or failing not in outcome.error:
                problems.append(f"the error does not say '{self.disk.reason}' about {failing}: "
                                f"{outcome.error}")
        if harness.manifest(self.player.app) != old_manifest:
            problems.append("the installed copy changed")
        if self.player.staging.exists():
            problems.append("app_new/ left behind")
        if self.player.backup.exists():
            problems.append("app_old/ left behind")
        if self.player.state_bytes() != state:
            problems.append("state.json changed")
        zip_now = self.player.zip.read_bytes()
        if self.phase == "download":
            if zip_now != old_zip:
                problems.append("the cut download replaced mg-app.zip")
            # The room goes back to the player: nothing of a download that filled the disk
            # is kept for a later run.
            for leftover in (self.player.part, self.player.resume_record):
                if leftover.exists():
                    problems.append(f"{leftover.name} left with {leftover.stat().st_size}"
                                    " bytes after the failed download")
        elif zip_now != new_zip:
            problems.append("the complete download is not in mg-app.zip")

        self.server.stop()
        offline = self.run()
        if offline.launched != [f"1.0.0 {self.player.app}"] or offline.status != 0:
            problems.append(f"offline after the failure, 1.0.0 did not start: "
                            f"{offline.describe()}")
        self.server.start()

        newest = self.publish("3.0.0", {"data/new.txt": "new"})
        recovered = self.run()
        if recovered.launched != [f"3.0.0 {self.player.app}"] or recovered.status != 0:
            problems.append(f"the next update (3.0.0, fits) failed: {recovered.describe()}")
        elif harness.manifest(self.player.app) != harness.manifest(newest) or \
                self.player.state().get("app_version") != "3.0.0":
            problems.append("the next update left app/ or state.json wrong")
        for leftover in (self.player.staging, self.player.backup, self.player.part,
                         self.player.resume_record):
            if leftover.exists():
                problems.append(f"{leftover.name} left after the next update")
        return problems


def _exe(pid):
    try:
        return pathlib.Path(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return None


class DiskFull(unittest.TestCase):
    """One case per (way to fill the disk, phase)."""

    def check(self, disk_key, phase):
        case = Case(disk_key, phase)
        try:
            problems = case.execute()
        finally:
            case.close()
        self.assertEqual(problems, [], "; ".join(case.findings))


for _disk in DISKS:
    for _phase in ("download", "extraction"):
        setattr(DiskFull, f"test_{_disk}_during_{_phase}",
                lambda self, d=_disk, p=_phase: self.check(d, p))


def run_campaign(report_path):
    lines = ["| room | full during | outcome | what the window showed, and notes |",
             "|---|---|---|---|"]
    failed = 0
    for disk_key, disk in DISKS.items():
        for phase in ("download", "extraction"):
            try:
                case = Case(disk_key, phase)
            except unittest.SkipTest as skip:
                lines.append(f"| {disk.name} | {phase} | not run | {skip} |")
                continue
            try:
                problems = case.execute()
            finally:
                case.close()
            failed += bool(problems)
            room = f"{disk.name} ({disk.room_mib} MiB)"
            outcome = "as expected" if not problems else "FAILED: " + "; ".join(problems)
            lines.append(f"| {room} | {phase} | {outcome} | {'; '.join(case.findings)} |")
            print(f"{room}, full during the {phase}: {outcome}", flush=True)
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
    full.add_argument("--report")
    test = sub.add_parser("test")
    test.add_argument("rest", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command == "campaign":
        return run_campaign(args.report)
    program = unittest.main(module=__name__, argv=[sys.argv[0], "-v", *args.rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
