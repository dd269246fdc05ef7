#!/usr/bin/env python3
"""Kill campaign: the bootstrapper killed with SIGKILL in the middle of an update, then run again.

Every trial starts from an installed version 1.0.0 while the server offers 2.0.0, kills the
update at one moment and looks at what the kill left on disk (which phase it hit). Then:

  (a) online: the next run, server up, must exit 0 having started 2.0.0, with state.json
      recording 2.0.0 and the served package's metadata, and app/ holding exactly 2.0.0; a
      kill mid-download leaves the partial file with its record, and the next run asks
      nginx for the rest only (one 206 of the missing bytes), else for the whole package;
  (b) offline, on a copy of the post-kill cache folder: whatever application still stands in
      app/ must start; when the kill left none there, the run shows an error, and the report
      says so and where the previous copy lies.

Two ways to choose the moment:
  - at random: delays drawn per phase (download, extraction, swap, state write) from the phase
    windows measured in one uninterrupted run;
  - at chosen system calls: strace kills the process as it enters one rename, deletion, open,
    write or close, which reaches moments a random delay almost never hits (between the two
    renames, inside the state write).

    kill_campaign.py campaign [--kills 50] [--seed N] [--report FILE]   the full campaign
    kill_campaign.py test [unittest arguments]                          the quick cases (CTest)
"""

import argparse
import json
import os
import pathlib
import random
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import harness  # noqa: E402

OLD, NEW = "1.0.0", "2.0.0"
PHASES = ("download", "extraction", "swap", "state write")
# Phases as read from disk after a kill, in the order an update passes them.
OBSERVED = ("check", "download", "extraction", "swap", "state write", "after state write",
            "finished")
RENAMES = "rename,renameat,renameat2"
DELETIONS = "unlink,unlinkat,rmdir"


class Sizes:
    def __init__(self, files, total_mib, rate):
        self.files = files
        self.total_bytes = total_mib << 20
        self.rate = rate  # nginx limit_rate: slows the download so that it can be hit


FULL = Sizes(files=400, total_mib=64, rate="24m")
QUICK = Sizes(files=120, total_mib=12, rate="12m")


class Campaign:
    """The server, the two versions and an installed 1.0.0 to copy for every trial."""

    def __init__(self, sizes):
        harness.check_tools()
        self.tmp = harness.new_temp_folder("mossgate-kill-")
        self.server = harness.Server(self.tmp, f"limit_rate {sizes.rate};")
        old_source = harness.write_app(self.tmp / "source-old", OLD,
                                       harness.bulky_files(sizes.files, sizes.total_bytes, 1))
        harness.publish(self.server.www, old_source, OLD)
        self.server.start()
        self.template = harness.Player(self.tmp / "template")
        installed = self.template.run()
        if not installed.succeeded:
            raise RuntimeError(f"installing {OLD} failed: {installed.describe()}")
        self.template.launch_log.unlink()
        new_source = harness.write_app(self.tmp / "source-new", NEW,
                                       harness.bulky_files(sizes.files, sizes.total_bytes, 2))
        harness.publish(self.server.www, new_source, NEW)
        self.manifests = {OLD: harness.manifest(old_source), NEW: harness.manifest(new_source)}
        self.package_hash = harness.manifest(self.server.package.parent)["mg-app.zip"]
        self.package_size = self.server.package.stat().st_size
        self.meta = self.server.package_meta()
        self.trials = 0

    def close(self):
        self.server.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # --- one trial -------------------------------------------------------------------------

    def fresh_player(self):
        self.trials += 1
        folder = self.tmp / f"trial-{self.trials:03}"
        return self.template.copy_to(folder / "online")

    def trial(self, kill):
        """kill(player) runs the bootstrapper and kills it; returns a Trial."""
        player = self.fresh_player()
        before = Before(player)
        player.launch_log = player.folder / "killed-run-launches.txt"
        kill(player)
        result = Trial(self.classify(player, before))

        offline = player.copy_to(player.folder.parent / "offline")
        # A kill between the swap's renames leaves the old copy only in app_old/, and the
        # next run moves it back.
        result.offline_expected = offline.installed_version() or \
            offline.installed_version(offline.backup)
        offline_state = offline.state_bytes()
        self.server.stop()
        try:
            result.offline = offline.run()
        finally:
            self.server.start()
        result.offline_problems = self.check_offline(offline, result, offline_state)

        # A partial download of this very package, with its record, is continued: the next
        # run asks only for the rest.
        left = player.part.stat().st_size if player.part.exists() else 0
        resumable = player.resume_record.exists() and 0 < left < self.package_size
        # The last package kept in downloads/ is the start of a rebuild: when it is the new
        # package already (a kill after its download), nothing of it is fetched again.
        kept = player.part.with_name("mg-app.zip")
        kept_is_new = kept.exists() and kept.read_bytes() == self.server.package.read_bytes()
        gets_before = len(self.server.package_gets())
        player.launch_log = player.folder / "launches.txt"
        result.online = player.run()
        result.online_problems = self.check_online(player, result.online)
        gets = self.server.package_gets()[gets_before:]
        if result.phase in ("after state write", "finished"):
            expected = []  # 2.0.0 is recorded: the shortcut
        elif resumable:
            expected = [(206, self.package_size - left)]
        elif kept_is_new:
            expected = []
        else:
            expected = [(200, self.package_size)]
        rebuilt = gets and all(status == 206 for status, _ in gets) and \
            sum(sent for _, sent in gets) < self.package_size
        if gets != expected and not (expected and not resumable and rebuilt):
            result.online_problems.append(f"package requests {gets}, expected {expected}")
        result.resumed = resumable
        shutil.rmtree(player.folder.parent, ignore_errors=True)
        return result

    def classify(self, player, before):
        """Which phase the kill hit, read from what lies on disk."""
        state = player.state_bytes()
        if before.finished:
            return "finished", "the run ended before the kill"
        if state != before.state:
            if not state:
                return "state write", "state.json opened and emptied, nothing written yet"
            version = json.loads(state).get("app_version")
            return "after state write", f"state.json records {version}, launch not yet done"
        if player.backup.exists():
            if not player.app.exists():
                return "swap", "between the renames: no app/, the old copy in app_old/"
            return "swap", (f"new copy in app/, deleting app_old/ "
                            f"({count_files(player.backup)} files left)")
        if player.staging.exists():
            return "extraction", f"app_new/ holds {count_files(player.staging)} files"
        if player.part.exists():
            record = "with" if player.resume_record.exists() else "without"
            return "download", (f"mg-app.zip.part at {player.part.stat().st_size} of "
                                f"{self.package_size} bytes, {record} its record")
        if player.zip.stat().st_ino != before.zip_inode:
            if player.installed_version() == NEW:
                return "state write", "swap done, state.json not yet replaced"
            return "extraction", "new package in place, staging folder not yet made"
        return "check", "before the download: version check, probe, request"

    def check_online(self, player, outcome):
        problems = []
        if outcome.status != 0 or outcome.launched != [f"{NEW} {player.app}"]:
            problems.append(f"run: {outcome.describe()}")
        try:
            state = player.state()
        except (OSError, ValueError) as error:
            return problems + [f"state.json unreadable: {error}"]
        expected = {"remote_zip_meta": self.meta,
                    "app_zip_url": f"https://localhost:{harness.PORT}/mossgate/mg-app.zip",
                    "app_version": NEW}
        for key, value in expected.items():
            if state.get(key) != value:
                problems.append(f"state {key} = {state.get(key)!r}, expected {value!r}")
        if list(state) != ["remote_zip_meta", "app_zip_url", "app_version", "updated_at"]:
            problems.append(f"state members {list(state)}")
        if harness.manifest(player.app) != self.manifests[NEW]:
            problems.append(f"app/ does not hold exactly {NEW}")
        for leftover in (player.staging, player.backup, player.part, player.resume_record,
                         player.state_temp):
            if leftover.exists():
                problems.append(f"{leftover.name} left behind")
        if harness.manifest(player.zip.parent).get("mg-app.zip") != self.package_hash:
            problems.append("downloads/mg-app.zip is not the served package")
        return problems

    def check_offline(self, offline, result, state_before):
        outcome = result.offline
        version = result.offline_expected
        problems = []
        if version is not None:
            if outcome.status != 0 or outcome.launched != [f"{version} {offline.app}"]:
                problems.append(f"{version} in app/ did not start: {outcome.describe()}")
            if harness.manifest(offline.app) != self.manifests[version]:
                problems.append(f"app/ does not hold exactly {version}")
        elif not (outcome.error and outcome.stayed_open) or outcome.launched:
            problems.append(f"no application in app/, yet: {outcome.describe()}")
        if offline.state_bytes() != state_before:
            problems.append("the offline run changed state.json")
        return problems

    # --- how to kill ---------------------------------------------------------------------

    def calibrate(self):
        """One uninterrupted run, watched on disk. Returns, per phase, the window in which to
        kill: the download's in seconds from the start of the process, the later phases' in
        seconds from the moment the staging folder appears (an anchor that the download's
        varying length does not move)."""
        player = self.fresh_player()
        before = Before(player)
        seen = {}
        process = player.start()
        start = time.monotonic()

        def mark(event):
            seen.setdefault(event, time.monotonic() - start)

        while process.poll() is None:
            if player.part.exists():
                mark("download")
            if player.staging.exists():
                mark("extraction")
            if player.backup.exists():
                mark("swap")
            elif "swap" in seen:
                mark("swap end")
            if player.state_bytes() != before.state:
                mark("state end")
            time.sleep(0.0005)
        mark("exit")
        shutil.rmtree(player.folder.parent, ignore_errors=True)
        if process.returncode != 0:
            raise RuntimeError(f"the calibration run ended with {process.returncode}")
        order = ["download", "extraction", "swap", "swap end", "state end", "exit"]
        times = [seen.get(event) for event in order]
        # A phase too short for the watch to see takes the next event's time.
        for index in range(len(times) - 2, -1, -1):
            if times[index] is None:
                times[index] = times[index + 1]
        at = dict(zip(order, times))
        anchor = at["extraction"]
        return {
            "download": ("start", at["download"], at["extraction"]),
            "extraction": ("staging", 0.0, at["swap"] - anchor),
            "swap": ("staging", at["swap"] - anchor, at["swap end"] - anchor),
            "state write": ("staging", at["swap end"] - anchor, at["state end"] - anchor),
        }, at

    def random_kill(self, anchor, delay):
        """Kills delay seconds after the anchor: the start of the process, or the moment
        the staging folder appears (watched every half millisecond)."""
        def kill(player):
            process = player.start()
            if anchor == "staging":
                while process.poll() is None and not player.staging.exists():
                    time.sleep(0.0005)
            time.sleep(delay)
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            player.finished_before_kill = process.returncode == 0
        return kill

    def chosen_call_kill(self, relative_path, syscalls, when):
        def kill(player):
            path = player.root / relative_path
            wrapper = ["strace", "-f", "-qq", "-o", os.devnull, "-P", str(path),
                       "-e", f"trace={syscalls}",
                       "-e", f"inject={syscalls}:signal=KILL:when={when}"]
            process = player.start(wrapper)
            process.wait(harness.EXIT_LIMIT)
            player.finished_before_kill = process.returncode == 0
        return kill


class Before:
    """What a trial's cache folder held before the killed run."""

    def __init__(self, player):
        self.player = player
        self.state = player.state_bytes()
        self.zip_inode = player.zip.stat().st_ino
        player.finished_before_kill = False

    @property
    def finished(self):
        return self.player.finished_before_kill


class Trial:
    def __init__(self, observed):
        self.phase, self.detail = observed
        self.offline_expected = None
        self.offline = None
        self.offline_problems = []
        self.online = None
        self.online_problems = []

    def moment(self):
        anchor = getattr(self, "anchor", "start")
        return f"{self.delay * 1000:.0f} ms after the " + \
            ("process start" if anchor == "start" else "staging folder appeared")

    @property
    def problems(self):
        return [f"online: {p}" for p in self.online_problems] + \
               [f"offline: {p}" for p in self.offline_problems]

    def offline_summary(self):
        if self.offline_expected is not None:
            return f"{self.offline_expected} started" if not self.offline_problems \
                else "FAILED"
        if self.offline.error:
            return "no app/: error shown"
        return "no app/: FAILED"


def count_files(folder):
    return sum(1 for path in folder.rglob("*") if path.is_file())


# Moments that random delays almost never hit: the process is killed as it enters the call.
# (name, path under the cache root that the call touches, calls, which matching call)
CHOSEN_CALLS = [
    # The fortieth 64 KiB write: a few MiB into the package.
    ("while_the_package_arrives", "downloads/mg-app.zip.part", "write,pwrite64,writev", 40),
    ("before_the_package_is_promoted", "downloads/mg-app.zip.part", RENAMES, 1),
    ("before_the_old_copy_moves_aside", "app", RENAMES, 1),
    ("between_the_two_renames", "app_new", RENAMES, 1),
    ("while_deleting_the_old_copy", "app_old/data/07", DELETIONS, 4),
    # The state goes to state.json.tmp, which is then renamed over state.json.
    ("before_the_state_is_written", "state.json.tmp", "openat,open", 1),
    ("while_the_new_state_is_written", "state.json.tmp", "write,pwrite64,writev", 1),
    ("with_the_state_written_not_closed", "state.json.tmp", "close", 1),
    ("before_the_new_state_takes_its_place", "state.json.tmp", RENAMES, 1),
]


# --- the full campaign --------------------------------------------------------------------

def run_campaign(kills, seed, report_path, sizes=FULL):
    generator = random.Random(seed)
    campaign = Campaign(sizes)
    lines = []
    try:
        windows, at = campaign.calibrate()
        plan = []
        for index in range(kills):
            phase = PHASES[index % len(PHASES)]
            plan.append((phase, *aim(windows[phase], generator)))
        print(f"calibration run: {describe_calibration(windows, at)}", flush=True)

        results = []
        for index, (aimed, anchor, delay) in enumerate(plan, 1):
            result = campaign.trial(campaign.random_kill(anchor, delay))
            result.aimed, result.anchor, result.delay = aimed, anchor, delay
            results.append(result)
            print(f"kill {index:2} {result.moment()} (aimed at {aimed}): {result.phase} - "
                  f"{result.detail}; offline: {result.offline_summary()}; online: "
                  f"{'ok' if not result.online_problems else 'FAILED'}", flush=True)
            for problem in result.problems:
                print(f"    {problem}", flush=True)

        chosen = []
        for name, path, calls, when in CHOSEN_CALLS:
            result = campaign.trial(campaign.chosen_call_kill(path, calls, when))
            result.name = name
            chosen.append(result)
            print(f"chosen call {name}: {result.phase} - {result.detail}; offline: "
                  f"{result.offline_summary()}; online: "
                  f"{'ok' if not result.online_problems else 'FAILED'}", flush=True)
            for problem in result.problems:
                print(f"    {problem}", flush=True)

        lines = summary(results, chosen, windows, at, seed, sizes)
    finally:
        campaign.close()
    text = "\n".join(lines) + "\n"
    print(text)
    if report_path:
        pathlib.Path(report_path).write_text(text, encoding="utf-8")
    failed = [r for r in results + chosen if r.problems]
    return 1 if failed else 0


def aim(window, generator):
    """(anchor, delay): a moment drawn uniformly from the phase's window; a window too short
    to aim at (the swap, the state write) is widened to 20 ms around its middle."""
    anchor, begin, end = window
    if end - begin < 0.02:
        middle = (begin + end) / 2
        begin, end = max(0.0, middle - 0.01), middle + 0.01
    return anchor, generator.uniform(begin, end)


def describe_calibration(windows, at):
    phases = "; ".join(f"{phase} {begin * 1000:.0f}-{end * 1000:.0f} ms after the "
                       f"{'process start' if anchor == 'start' else 'staging folder appears'}"
                       for phase, (anchor, begin, end) in windows.items())
    return f"{phases}; staging folder at {at['extraction']:.3f} s, exit at {at['exit']:.3f} s"


def summary(results, chosen, windows, at, seed, sizes):
    lines = [f"Random kills: {len(results)} (seed {seed}); package: {sizes.files} files, "
             f"{sizes.total_bytes >> 20} MiB before compression, download limited to "
             f"{sizes.rate}/s.",
             f"Calibration run: {describe_calibration(windows, at)}.",
             "",
             "| phase hit (read from disk) | kills | online run: 2.0.0 installed, started, "
             "recorded | offline copy |",
             "|---|---|---|---|"]
    for phase in OBSERVED:
        hits = [r for r in results if r.phase == phase]
        if not hits:
            continue
        online_ok = sum(1 for r in hits if not r.online_problems)
        offline = {}
        for r in hits:
            offline[r.offline_summary()] = offline.get(r.offline_summary(), 0) + 1
        offline_text = ", ".join(f"{text}: {count}" for text, count in sorted(offline.items()))
        lines.append(f"| {phase} | {len(hits)} | {online_ok} of {len(hits)} | {offline_text} |")
    aimed = {}
    for r in results:
        aimed.setdefault(r.aimed, {}).setdefault(r.phase, 0)
        aimed[r.aimed][r.phase] += 1
    lines += ["", "Aimed at -> hit: " + "; ".join(
        f"{phase}: " + ", ".join(f"{hit} {count}" for hit, count in hits.items())
        for phase, hits in aimed.items()) + "."]
    lines += ["", "| kill at the call | phase hit | what lay on disk | offline copy | online run |",
              "|---|---|---|---|---|"]
    for r in chosen:
        offline = r.offline_summary()
        if r.offline_expected is None and r.offline and r.offline.error:
            offline += f" ({r.offline.error})"
        lines.append(f"| {r.name.replace('_', ' ')} | {r.phase} | {r.detail} | {offline} | "
                     f"{'ok' if not r.online_problems else 'FAILED'} |")
    problems = [(getattr(r, "name", None) or f"random kill {r.moment()}", p)
                for r in results + chosen for p in r.problems]
    lines += ["", f"Problems: {len(problems)}."]
    lines += [f"- {where}: {problem}" for where, problem in problems]
    return lines


# --- the quick cases ----------------------------------------------------------------------

class KillFixture(unittest.TestCase):
    campaign = None

    @classmethod
    def setUpClass(cls):
        cls.campaign = Campaign(QUICK)

    @classmethod
    def tearDownClass(cls):
        if cls.campaign:
            cls.campaign.close()

    def assert_recovered(self, result):
        self.assertEqual(result.problems, [], f"{result.phase}: {result.detail}")


class KillAtChosenCalls(KillFixture):
    """One case per row of CHOSEN_CALLS, each a kill at the same exact moment every time."""

    @classmethod
    def setUpClass(cls):
        try:
            traced = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "true"],
                                    capture_output=True, text=True).returncode == 0
        except OSError:
            traced = False
        if not traced:
            raise unittest.SkipTest("strace cannot trace here (not installed, or ptrace "
                                    "refused)")
        super().setUpClass()

    # What the kill leaves: phase, and the version that must start offline (None: none can).
    EXPECTED = {
        "while_the_package_arrives": ("download", OLD),
        "before_the_package_is_promoted": ("download", OLD),
        "before_the_old_copy_moves_aside": ("extraction", OLD),
        "between_the_two_renames": ("swap", OLD),
        "while_deleting_the_old_copy": ("swap", NEW),
        # state.json itself is only ever replaced whole, so these leave the old record.
        "before_the_state_is_written": ("state write", NEW),
        "while_the_new_state_is_written": ("state write", NEW),
        "with_the_state_written_not_closed": ("state write", NEW),
        "before_the_new_state_takes_its_place": ("state write", NEW),
    }


def _chosen_call_case(name, path, calls, when):
    def test(self):
        result = self.campaign.trial(self.campaign.chosen_call_kill(path, calls, when))
        phase, offline_version = self.EXPECTED[name]
        self.assertEqual(result.phase, phase, result.detail)
        self.assertEqual(result.offline_expected, offline_version, result.detail)
        self.assert_recovered(result)
        if name == "while_the_package_arrives":
            self.assertTrue(result.resumed, result.detail)
    return test


for _name, _path, _calls, _when in CHOSEN_CALLS:
    setattr(KillAtChosenCalls, f"test_{_name}", _chosen_call_case(_name, _path, _calls, _when))


class KillAtRandom(KillFixture):
    """A handful of random kills, one aimed at each phase; the full campaign runs fifty."""

    def test_random_kills_recover(self):
        generator = random.Random(int(os.environ.get("MOSSGATE_FAULTS_SEED", "0")) or None)
        windows, _ = self.campaign.calibrate()
        for phase in PHASES + ("extraction",):
            anchor, delay = aim(windows[phase], generator)
            with self.subTest(aimed=phase, anchor=anchor, delay=round(delay, 3)):
                result = self.campaign.trial(self.campaign.random_kill(anchor, delay))
                self.assert_recovered(result)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    full = sub.add_parser("campaign", help="the full campaign")
    full.add_argument("--kills", type=int, default=50)
    full.add_argument("--seed", type=int, default=None)
    full.add_argument("--report", help="also write the summary (Markdown) to this file")
    test = sub.add_parser("test", help="the quick cases, as unittest")
    test.add_argument("rest", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.command == "campaign":
        seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
        return run_campaign(args.kills, seed, args.report)
    program = unittest.main(module=__name__, argv=[sys.argv[0], "-v", *args.rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
