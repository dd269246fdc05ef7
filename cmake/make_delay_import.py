#!/usr/bin/env python3
"""Writes a delay-import library for one system DLL from MinGW's ordinary import library: the
same functions, but the DLL is loaded on the first call instead of when the program starts.
The program's entry point restricts the DLL search to System32 before any of them is loaded,
so a file of that name in the program's folder is never picked up.

usage: make_delay_import.py <nm> <dlltool> <import-library> <DLL name> <out.a>
"""
import pathlib
import subprocess
import sys


def functions(nm, import_library):
    """The functions the import library exports: each has a thunk (T) besides its import
    pointer (I __imp_); data exports have the pointer alone and cannot be delay-loaded."""
    listing = subprocess.run([nm, import_library], check=True, capture_output=True,
                             text=True).stdout
    thunks, pointers = set(), set()
    for line in listing.splitlines():
        parts = line.split()
        if len(parts) != 3:
            continue
        kind, name = parts[1], parts[2]
        if kind == "T":
            thunks.add(name)
        elif kind == "I" and name.startswith("__imp_"):
            pointers.add(name[len("__imp_"):])
    found = sorted(thunks & pointers)
    if not found:
        sys.exit(f"make_delay_import: no functions in {import_library}")
    return found


def main():
    nm, dlltool, import_library, dll, out = sys.argv[1:6]
    out = pathlib.Path(out)
    definition = out.with_suffix(".def")
    definition.write_text(f'LIBRARY "{dll}"\nEXPORTS\n'
                          + "".join(f"  {name}\n" for name in functions(nm, import_library)))
    out.unlink(missing_ok=True)
    # Run in the output's folder: dlltool names its symbols after the path it is given.
    subprocess.run([dlltool, "--input-def", definition.name, "--output-delaylib", out.name],
                   check=True, cwd=out.parent)


if __name__ == "__main__":
    main()
