"""nginx serving one web root over HTTPS on 127.0.0.1, through scripts/serve.sh: the one
wrapper the end-to-end tests and the fault campaigns share."""

import pathlib
import subprocess

SOURCE = pathlib.Path(__file__).resolve().parents[2]

# The port the end-to-end build of the bootstrapper is made for (tests/e2e/CMakeLists.txt and
# bench/bench.py read the same file).
E2E_PORT = int((SOURCE / "tests" / "e2e" / "port.txt").read_text().strip())


class Nginx:
    """start() and stop() may be called repeatedly; also a context manager."""

    def __init__(self, www, port, pki, run_dir, snippet=None):
        self.www, self.port, self.pki, self.run_dir = www, port, pki, run_dir
        self.snippet = snippet  # a file of server-block directives, or None
        self.up = False

    def start(self):
        if self.up:
            return
        command = ["bash", str(SOURCE / "scripts/serve.sh"), "start", str(self.www),
                   str(self.port), str(self.pki), str(self.run_dir)]
        if self.snippet:
            command.append(str(self.snippet))
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        self.up = True

    def stop(self):
        if self.up:
            subprocess.run(["bash", str(SOURCE / "scripts/serve.sh"), "stop", str(self.run_dir)],
                           check=False, stdout=subprocess.DEVNULL)
            self.up = False

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
