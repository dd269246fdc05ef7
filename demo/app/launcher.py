"""Demo application: shows that the bootstrapper started it, and which version."""

import datetime
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent


def read_version() -> str:
    try:
        return (HERE / "version.txt").read_text(encoding="utf-8").strip() or "unknown"
    except OSError:
        return "unknown"


def main() -> int:
    stamp = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
    line = f"{stamp} Mossgate demo app version {read_version()} started"
    with open(HERE / "launched.txt", "a", encoding="utf-8") as log:
        log.write(line + "\n")
    print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
