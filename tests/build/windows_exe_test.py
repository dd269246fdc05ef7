#!/usr/bin/env python3
"""What the shipped Windows executable carries: only Windows' own DLLs among its imports, none
of them found through a search that includes the program's folder, the hardening flags, the
GUI subsystem, the manifest, the version resource, the icon in every size Windows asks for
and the settings block tools read from the file.

usage: windows_exe_test.py <mossgate-bootstrap.exe>
(with MinGW-w64's nm and strip on the PATH, as the cross build has them; the settings the
program was built with in MOSSGATE_EXPECTED_VERSION, MOSSGATE_EXPECTED_HOST,
MOSSGATE_EXPECTED_KEYS and MOSSGATE_EXPECTED_CA_BUNDLE)
"""
import base64
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

EXE = sys.argv.pop(1) if len(sys.argv) > 1 else None
NM = "x86_64-w64-mingw32-nm"
STRIP = "x86_64-w64-mingw32-strip"

# DLLs every supported Windows has in System32; nothing else may be needed beside the file.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "crypt32.dll", "gdi32.dll", "iphlpapi.dll",
    "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleacc.dll", "secur32.dll", "shell32.dll",
    "user32.dll", "ws2_32.dll", "wldap32.dll", "normaliz.dll", "winhttp.dll", "uxtheme.dll",
}


# Loaded from the system's own copy whatever the search order: Windows 10's KnownDLLs. Any other
# DLL is looked for in the program's folder first unless the search is narrowed.
KNOWN_DLLS = {
    "advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "normaliz.dll", "ole32.dll",
    "shell32.dll", "user32.dll", "wldap32.dll", "ws2_32.dll",
}
# What the program needs beyond those today; each must be delay-loaded. comctl32 comes from
# WinSxS through the manifest, and is delay-loaded too, so that what it loads as it starts
# (uxtheme) is looked for only after the search is narrowed.
SEARCHED_DLLS = {"bcrypt.dll", "comctl32.dll", "crypt32.dll", "iphlpapi.dll", "oleacc.dll",
                 "secur32.dll", "winhttp.dll"}

DLL_CHARACTERISTICS = {
    "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA": 0x0020,
    "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE": 0x0040,
    "IMAGE_DLLCHARACTERISTICS_NX_COMPAT": 0x0100,
    "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE": 0x8000,
}
ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
SIZE_GOAL = 4 << 20  # bytes, stripped as shipped


BLOCK_START = b"MOSSGATE-SETTINGS-BLOCK/1\n"
BLOCK_END = b"MOSSGATE-SETTINGS-END\n"


def settings_blocks(data):
    """Every settings block in the bytes, as a dict of its fields."""
    blocks = []
    at = data.find(BLOCK_START)
    while at != -1:
        end = data.find(BLOCK_END, at)
        body = data[at + len(BLOCK_START):end].decode("ascii")
        blocks.append(dict(line.split("=", 1) for line in body.splitlines()))
        at = data.find(BLOCK_START, at + 1)
    return blocks


def expected_settings():
    """The block the build's settings make: key ids as minisign prints them (the 8 bytes after
    "Ed", read as a little-endian number), the CA as the SHA-256 of the file's bytes."""
    keys = [k.strip() for k in os.environ.get("MOSSGATE_EXPECTED_KEYS", "").split(",") if k.strip()]
    ids = [base64.b64decode(key)[2:10][::-1].hex().upper() for key in keys]
    ca_bundle = os.environ.get("MOSSGATE_EXPECTED_CA_BUNDLE", "")
    ca_sha256 = "system"
    if ca_bundle:
        with open(ca_bundle, "rb") as ca_file:
            ca_sha256 = hashlib.sha256(ca_file.read()).hexdigest()
    return {"version": os.environ["MOSSGATE_EXPECTED_VERSION"],
            "server_host": os.environ["MOSSGATE_EXPECTED_HOST"], "channel": "stable",
            "key_ids": ",".join(ids), "ca_sha256": ca_sha256}


def resources(pe, type_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            for name in entry.directory.entries:
                for lang in name.directory.entries:
                    data = lang.data.struct
                    yield name.id, pe.get_data(data.OffsetToData, data.Size)


class WindowsExecutable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

        cls.symbols = {}
        listing = subprocess.run([NM, EXE], check=True, capture_output=True, text=True).stdout
        for line in listing.splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] in "TDB":
                cls.symbols[parts[2]] = int(parts[0], 16)

    def static_imports(self):
        return {entry.dll.decode().lower(): {i.name.decode() for i in entry.imports if i.name}
                for entry in self.pe.DIRECTORY_ENTRY_IMPORT}

    def delayed_imports(self):
        """The DLLs the delay-load helper loads, read from the descriptors it is handed
        (ImgDelayDescr: attributes, then the DLL name's address). GNU ld leaves the header's
        delay-import directory empty, so they are found by their symbols."""
        names = set()
        base = self.pe.OPTIONAL_HEADER.ImageBase
        for symbol, address in self.symbols.items():
            if symbol.startswith("__DELAY_IMPORT_DESCRIPTOR_"):
                name_rva = self.pe.get_dword_at_rva(address - base + 4)
                names.add(self.pe.get_string_at_rva(name_rva).decode().lower())
        return names

    def test_imports_only_windows_own_dlls(self):
        imported = set(self.static_imports()) | self.delayed_imports()
        self.assertIn("comctl32.dll", imported)
        self.assertEqual(imported - SYSTEM_DLLS, set(), "DLLs that would have to ship beside it")

    def test_no_dll_is_searched_for_in_the_program_folder(self):
        static = self.static_imports()
        self.assertEqual(set(static) - KNOWN_DLLS, set(),
                         "loaded before main, through a search that starts in the program's folder")
        self.assertLessEqual(SEARCHED_DLLS, self.delayed_imports())
        # A TLS callback narrows the search to System32 before any of the program's code.
        self.assertIn("SetDefaultDllDirectories", static["kernel32.dll"])

    def test_hardening_flags(self):
        flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        for name, bit in DLL_CHARACTERISTICS.items():
            with self.subTest(name):
                self.assertTrue(flags & bit, f"DllCharacteristics 0x{flags:04x}")
        # -fstack-protector-strong links libssp statically: the guard and its failure path.
        # _FORTIFY_SOURCE=2 turns copies of known length into their checked forms.
        for symbol in ("__stack_chk_guard", "__stack_chk_fail", "__memcpy_chk"):
            with self.subTest(symbol):
                self.assertTrue(symbol in self.symbols, f"no {symbol} in the program")
        self.assertNotIn("libssp-0.dll", self.static_imports(), "the protector ships beside it")

    def test_stripped_size_within_goal(self):
        with tempfile.TemporaryDirectory() as folder:
            stripped = os.path.join(folder, "stripped.exe")
            subprocess.run([STRIP, "-o", stripped, EXE], check=True)
            size = os.path.getsize(stripped)
        self.assertLessEqual(size, SIZE_GOAL, f"{size} bytes stripped")

    def test_settings_block_survives_stripping(self):
        with tempfile.TemporaryDirectory() as folder:
            stripped = os.path.join(folder, "stripped.exe")
            subprocess.run([STRIP, "-o", stripped, EXE], check=True)
            for name, path in (("as built", EXE), ("stripped", stripped)):
                with self.subTest(name), open(path, "rb") as program:
                    self.assertEqual(settings_blocks(program.read()), [expected_settings()])

    def test_gui_subsystem(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem,
                         pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])

    def test_manifest(self):
        manifests = dict(resources(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"]))
        self.assertIn(1, manifests)
        text = manifests[1].decode()
        for wanted in ("<activeCodePage", ">UTF-8<", "<longPathAware", ">true<",
                       "PerMonitorV2", 'name="Microsoft.Windows.Common-Controls"',
                       'version="6.0.0.0"'):
            self.assertIn(wanted, text)
        # Without an execution level, Windows' installer detection elevates a program whose
        # name or version text looks like an installer's.
        root = ElementTree.fromstring(text.encode())
        levels = root.findall(".//{urn:schemas-microsoft-com:asm.v3}trustInfo/"
                              "{urn:schemas-microsoft-com:asm.v3}security/"
                              "{urn:schemas-microsoft-com:asm.v3}requestedPrivileges/"
                              "{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
        self.assertEqual([dict(level.attrib) for level in levels],
                         [{"level": "asInvoker", "uiAccess": "false"}])

    def test_version_resource(self):
        strings = {}
        for info in self.pe.FileInfo[0]:
            for table in getattr(info, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        self.assertEqual(strings.get("ProductName"), "Mossgate")
        self.assertEqual(strings.get("ProductVersion"), "0.2.0")
        self.assertEqual(strings.get("FileVersion"), "0.2.0")
        self.assertTrue(strings.get("FileDescription"))
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000002, 0))

    def icon_entries(self):
        """The one icon group's images: (size, bits, image data), a size byte of 0 being 256."""
        groups = list(resources(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"]))
        self.assertEqual(len(groups), 1)
        reserved, kind, count = struct.unpack_from("<HHH", groups[0][1])
        self.assertEqual(kind, 1)
        images = dict(resources(self.pe, pefile.RESOURCE_TYPE["RT_ICON"]))
        entries = []
        for i in range(count):
            width, height, _, _, _, bits, _, icon_id = struct.unpack_from(
                "<BBBBHHIH", groups[0][1], 6 + 14 * i)
            self.assertEqual(width, height)
            entries.append((width or 256, bits, images[icon_id]))
        return entries

    def test_icon_has_every_size_explorer_and_the_taskbar_use(self):
        entries = self.icon_entries()
        self.assertEqual(sorted(size for size, _, _ in entries), ICON_SIZES)
        for size, bits, image in entries:
            with self.subTest(size=size):
                self.assertEqual(bits, 32)
                if image.startswith(b"\x89PNG\r\n\x1a\n"):
                    self.assertEqual(struct.unpack_from(">II", image, 16), (size, size))
                else:
                    header_size, width, height = struct.unpack_from("<Iii", image)
                    self.assertEqual((header_size, width, height), (40, size, size * 2))
                    self.assertEqual(struct.unpack_from("<H", image, 14)[0], 32)

    def test_icon_is_the_drawn_one(self):
        image = next(image for size, _, image in self.icon_entries() if size == 32)
        header_size = struct.unpack_from("<I", image)[0]
        pixels = image[header_size:header_size + 32 * 32 * 4]

        def pixel(x, y):  # rows stored bottom-up, BGRA
            b, g, r, a = pixels[((31 - y) * 32 + x) * 4:((31 - y) * 32 + x) * 4 + 4]
            return (r << 16) | (g << 8) | b, a

        self.assertEqual(pixel(0, 0), (0x0C1511, 0xFF))
        self.assertEqual(pixel(15, 15), (0x3CAA70, 0xFF))
        self.assertEqual(pixel(11, 15), (0xF4FFF8, 0xFF))
        self.assertEqual(pixel(21, 21), (0xC8742A, 0xFF))
        self.assertEqual(pixel(23, 23), (0xE08A3C, 0xFF))


if __name__ == "__main__":
    unittest.main(verbosity=2)
