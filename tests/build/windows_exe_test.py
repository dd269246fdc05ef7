#!/usr/bin/env python3
"""What the shipped Windows executable carries: only Windows' own DLLs among its imports, the
GUI subsystem, the manifest, the version resource and the icon.

usage: windows_exe_test.py <mossgate-bootstrap.exe>
"""
import struct
import sys
import unittest

import pefile

EXE = sys.argv.pop(1) if len(sys.argv) > 1 else None

# DLLs every supported Windows has in System32; nothing else may be needed beside the file.
SYSTEM_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "crypt32.dll", "gdi32.dll", "iphlpapi.dll",
    "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleacc.dll", "secur32.dll", "shell32.dll",
    "user32.dll", "ws2_32.dll", "wldap32.dll", "normaliz.dll", "winhttp.dll", "uxtheme.dll",
}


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

    def test_imports_only_windows_own_dlls(self):
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertIn("comctl32.dll", imported)
        self.assertEqual(imported - SYSTEM_DLLS, set(), "DLLs that would have to ship beside it")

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

    def test_icon_is_the_drawn_one(self):
        groups = list(resources(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"]))
        self.assertEqual(len(groups), 1)
        reserved, kind, count = struct.unpack_from("<HHH", groups[0][1])
        self.assertEqual((kind, count), (1, 1))
        width, height, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", groups[0][1], 6)
        self.assertEqual((width, height, bits), (32, 32, 32))
        images = dict(resources(self.pe, pefile.RESOURCE_TYPE["RT_ICON"]))
        image = images[icon_id]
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
