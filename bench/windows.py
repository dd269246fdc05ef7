"""The Windows program's figures, for bench/bench.py: the size of the stripped executable and
its start-up under Wine, on a virtual screen of its own, against a minimal Win32 program.

Both contenders are started the same way, by tests/e2e_windows/run_with_cache.exe inside
Wine, which stamps the time just before it starts the program and just after the program
has ended. The bootstrapper (its end-to-end build, stripped as the shipped program is: Wine
maps the whole file, and the debug information is nine tenths of it) takes the up-to-date
shortcut to a launcher that stamps its own start (launch_stamp_win32.cpp); its time runs to
that stamp.
The minimal program's runs to its exit after its first paint, as minimal_qt's does.
"""

import json
import os
import pathlib
import shutil
import subprocess
import time
import zipfile

BUILD_WINDOWS = pathlib.Path(__file__).resolve().parents[1] / "build" / "windows"
E2E_WINDOWS = BUILD_WINDOWS / "tests" / "e2e_windows"
EXECUTABLE = BUILD_WINDOWS / "bootstrap" / "mossgate-bootstrap.exe"
BOOTSTRAP = E2E_WINDOWS / "mossgate-bootstrap-e2e.exe"
RUNNER = E2E_WINDOWS / "mossgate_run_with_cache.exe"
MINIMAL = E2E_WINDOWS / "minimal_win32.exe"
STAMP_APP = E2E_WINDOWS / "bench-app" / "MossgateApp.exe"
PKI = BUILD_WINDOWS / "e2e-pki"  # the authority the end-to-end build trusts
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
SIZE_GOAL = 4 << 20


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def stripped_size(data):
    stripped = data / "mossgate-bootstrap.stripped.exe"
    subprocess.run(["x86_64-w64-mingw32-strip", "-o", str(stripped), str(EXECUTABLE)],
                   check=True)
    size = stripped.stat().st_size
    stripped.unlink()
    return size, EXECUTABLE.stat().st_size


def bench_windows(runs, results, data, bench):
    """bench is the bench module (its helpers: Nginx, Xvfb, publish, interleaved, ...)."""
    size, unstripped = stripped_size(data)
    mib = 1 << 20
    results["windows-size"] = {
        "ratio": size,
        "subject": f"{size / mib:.2f} MiB ({size} bytes)",
        "anchor": f"goal {SIZE_GOAL / mib:.0f} MiB; unstripped {unstripped / mib:.2f} MiB",
        "runs": {"stripped bytes": [size], "unstripped bytes": [unstripped]},
        "what": "mossgate-bootstrap.exe (static, MinGW-w64) after x86_64-w64-mingw32-strip",
    }

    bench.log("windows start-up: publishing the launcher that stamps its start")
    www = bench.fresh_dir(data / "www-windows")
    # What mossgate-publish writes, made here so that these figures need no Linux build.
    (www / "mossgate").mkdir()
    with zipfile.ZipFile(www / "mossgate" / "mg-app.zip", "w", zipfile.ZIP_DEFLATED) as package:
        package.write(STAMP_APP, "MossgateApp.exe")
    for name in ("app-version", "launcher-version"):
        (www / "mossgate" / name).write_text(json.dumps({"version": "startup-1"}))
    player = bench.fresh_dir(data / "players" / "windows")
    stamp, times_file = data / "windows.stamp", data / "windows.times"
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": str(BUILD_WINDOWS.parent / "wine-prefix"),
        "WINEDEBUG": "-all",
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "MOSSGATE_BENCH_STAMP": windows_path(stamp),
        "MOSSGATE_RUN_TIMES": windows_path(times_file),
    })
    env.pop("MOSSGATE_APP_ZIP_URL", None)
    # Wine's background services keep the output pipes they inherit open: none are given.
    quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL,
             "stderr": subprocess.DEVNULL}
    if not pathlib.Path(env["WINEPREFIX"]).is_dir():
        subprocess.run([WINE, "wineboot", "--init"], env=env, check=True, **quiet)

    bootstrapper = data / "mossgate-bootstrap-e2e.stripped.exe"
    subprocess.run(["x86_64-w64-mingw32-strip", "-o", str(bootstrapper), str(BOOTSTRAP)],
                   check=True)

    def start(program):
        for path in (stamp, times_file):
            path.unlink(missing_ok=True)
        bench.timed([WINE, RUNNER, windows_path(player), windows_path(program)], env=env,
                    cwd=data, limit=120)
        started, ended = map(int, times_file.read_text().split())
        return started, ended

    def take_stamp():
        deadline = time.monotonic() + 15
        while True:
            try:
                return int(stamp.read_text().strip())
            except (OSError, ValueError):
                if time.monotonic() > deadline:
                    raise bench.BenchError("the launcher was not started") from None
                time.sleep(0.005)

    def measure(name):
        if name == "minimal_win32":
            started, ended = start(MINIMAL)
            return (ended - started) / 1e9
        started, _ = start(bootstrapper if name == "bootstrapper" else STAMP_APP)
        return (take_stamp() - started) / 1e9

    with bench.Xvfb() as xvfb, bench.Nginx(www, bench.E2E_PORT, PKI,
                                           data / "nginx-windows") as server:
        env["DISPLAY"] = xvfb.display
        # One Wine server for every run, its services started before the first.
        subprocess.run([WINESERVER, "-p"], env=env, check=True)
        try:
            subprocess.run([WINE, "wineboot"], env=env, check=True, **quiet)
            start(bootstrapper)  # the install; every run after it takes the shortcut
            take_stamp()
            state = player / "Mossgate" / "state.json"
            state_bytes, requests = state.read_bytes(), server.package_requests()
            bench.log(f"windows start-up (Wine, Xvfb {xvfb.display}): {runs} interleaved runs "
                      "each, after one untimed run")
            # The launcher alone: what starting one more Windows process costs under Wine,
            # which the bootstrapper's time includes (its launcher's) and the yardstick's not.
            times = bench.interleaved(["bootstrapper", "minimal_win32", "launcher alone"], runs,
                                      lambda _: None, measure)
            if state.read_bytes() != state_bytes or server.package_requests() != requests:
                raise bench.BenchError("the Wine start-up runs did not take the shortcut")
        finally:
            subprocess.run([WINESERVER, "-k"], env=env, check=False)
    boot, minimal = bench.median(times["bootstrapper"]), bench.median(times["minimal_win32"])
    launcher = bench.median(times["launcher alone"])
    results["windows-startup"] = {
        "ratio": boot / minimal,
        "subject": bench.fmt_s(boot),
        "anchor": f"minimal Win32 program {bench.fmt_s(minimal)} (the launcher alone "
                  f"{bench.fmt_s(launcher)})",
        "runs": times,
        "what": "under Wine on Xvfb, from run_with_cache.exe starting the program: the "
                "bootstrapper (stripped) to its launcher's stamp (up-to-date shortcut) vs a minimal Win32 "
                "program to its exit after its first paint (the launcher alone: from the same "
                "start to its stamp)",
    }
    shutil.rmtree(player, ignore_errors=True)
