#!/usr/bin/env python3
"""Key pairs and signatures made by the minisign tool before the tests run, for test programs
that cannot start it (Windows programs under Wine cannot start a Linux program).

Writes into FOLDER: <set>/minisign.pub and minisign.key for the key sets "keys" and
"other-keys", the signed contents, their signatures and an index, one signature a line:
<set> TAB <content file> TAB <0 prehashed | 1 legacy> TAB <trusted comment> TAB <signature file>
(an empty trusted comment: minisign's default one). The contents are what tests/signing signs.
"""

import os
import subprocess
import sys

# tests/signing/minisign_test.cpp makes the same bytes.
CONTENTS = {
    "spread": bytes(((i * 2654435761) & 0xFFFFFFFF) >> 24 for i in range(300000)),
    "empty": b"",
    "launcher": b"launcher package bytes",
    "package": b"package",
}
SIGNED = [(key_set, content, "") for key_set in ("keys", "other-keys") for content in CONTENTS]
SIGNED.append(("keys", "spread", "version 2.0 for players"))


def run(*args):
    subprocess.run(["minisign", *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for key_set in ("keys", "other-keys"):
        os.makedirs(os.path.join(folder, key_set), exist_ok=True)
        run("-G", "-W", "-f", "-p", os.path.join(folder, key_set, "minisign.pub"),
            "-s", os.path.join(folder, key_set, "minisign.key"))
    for name, data in CONTENTS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    lines = []
    for number, (key_set, content, comment) in enumerate(SIGNED):
        for legacy in (0, 1):
            sig = f"{key_set}-{content}-{number}-{legacy}.minisig"
            args = ["-S", "-s", os.path.join(folder, key_set, "minisign.key"),
                    "-m", os.path.join(folder, content), "-x", os.path.join(folder, sig)]
            if legacy:
                args.append("-l")
            if comment:
                args += ["-t", comment]
            run(*args)
            lines.append("\t".join([key_set, content, str(legacy), comment, sig]))
    # Written last: its presence tells the build that the folder is complete.
    with open(os.path.join(folder, "index.tsv"), "w", encoding="utf-8") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
