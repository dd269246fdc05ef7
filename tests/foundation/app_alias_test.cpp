/*
 * Checks how classify_app_execution_alias sorts raw reparse data into a real program, the Store
 * redirector or damaged data. The buffers are assembled byte by byte here, so no installed alias
 * is needed and each malformed shape can be made on purpose. Three realistic buffers serve as
 * samples; the damaged cases are either cut from the first of them or built with one field wrong.
 */
#include "bootstrap/platform/app_alias.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace mossgate::platform {
namespace {

// Writes the low byte first: 0x8000001B at width 4 gives 1B 00 00 80. Width 2 drops the upper half
// of the value, and a width above 4 would shift past the 32 bits.
void append_le(std::string& bytes, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A reparse buffer as FSCTL_GET_REPARSE_POINT returns it: the tag, the data length, two
// reserved bytes, the version, then each string in UTF-16LE with its ending zero.
std::string reparse_buffer(const std::vector<std::u16string>& strings, std::uint32_t version = 3,
                           std::uint32_t tag = 0x8000001B) {
    // The data part is built first because its size goes into the header in front of it.
    std::string data;
    append_le(data, version, 4);
    for (const std::u16string& text : strings) {
        for (const char16_t unit : text) append_le(data, unit, 2);
        // The ending zero is written for an empty string too, which then takes two bytes and still
        // counts as a string.
        append_le(data, 0, 2);
    }
    std::string buffer;
    append_le(buffer, tag, 4);
    // The length covers the version and the strings but not the 8 header bytes. For P_1 and
    // P_1!App it is 4 + 8 + 16 = 28, in a buffer of 36 bytes.
    append_le(buffer, static_cast<std::uint32_t>(data.size()), 2);
    append_le(buffer, 0, 2);
    return buffer + data;
}

// Shaped like the aliases found on Windows 10 and 11: package family, application user model
// id, target, application type.
const std::string kStorePython = reparse_buffer(
    {u"PythonSoftwareFoundation.Python.3.12_qbz5n2kfra8p0",
     u"PythonSoftwareFoundation.Python.3.12_qbz5n2kfra8p0!Python",
     u"C:\\Program Files\\WindowsApps\\PythonSoftwareFoundation.Python.3.12_3.12.2544.0_x64__"
     u"qbz5n2kfra8p0\\python3.12.exe",
     u"0"});
const std::string kInstallManagerPy = reparse_buffer(
    {u"PythonSoftwareFoundation.PythonManager_3847v3x7pw1km",
     u"PythonSoftwareFoundation.PythonManager_3847v3x7pw1km!PY",
     u"C:\\Program Files\\WindowsApps\\PythonSoftwareFoundation.PythonManager_25.0.0.0_x64__"
     u"3847v3x7pw1km\\py.exe",
     u"0"});
// Both the package family and the target file name point to the redirector here. Two cases below
// keep only one of these signs each, and either must be enough.
const std::string kRedirector = reparse_buffer(
    {u"Microsoft.DesktopAppInstaller_8wekyb3d8bbwe",
     u"Microsoft.DesktopAppInstaller_8wekyb3d8bbwe!PythonRedirector",
     u"C:\\Program Files\\WindowsApps\\Microsoft.DesktopAppInstaller_1.21.3482.0_x64__"
     u"8wekyb3d8bbwe\\AppInstallerPythonRedirector.exe",
     u"0"});

struct AliasCase {
    const char* label;
    std::string buffer;
    AliasKind kind;
};

// GoogleTest finds this through the namespace of AliasCase, so it must stay beside the type.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const AliasCase& c, std::ostream* os) {
    *os << c.label;
}

class AppExecutionAlias : public ::testing::TestWithParam<AliasCase> {};

TEST_P(AppExecutionAlias, IsJudgedFromItsReparseData) {
    EXPECT_EQ(classify_app_execution_alias(GetParam().buffer), GetParam().kind);
}

// Each damaged case breaks one thing. header_only keeps the 8 header bytes, whose length field
// still promises data; cut_short loses 7 bytes from the end, so the length no longer fits.
// last_string_unended swaps the final two zero bytes for two others, which keeps the size right
// and leaves only the ending zero missing. Three strings are the least accepted, and version 4
// with a fifth string passes while version 2 does not. Labels become test names, so they must be
// unique and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(
    Payloads, AppExecutionAlias,
    ::testing::Values(
        AliasCase{"store_python", kStorePython, AliasKind::program},
        AliasCase{"install_manager_py", kInstallManagerPy, AliasKind::program},
        AliasCase{"store_redirector", kRedirector, AliasKind::store_redirector},
        // The redirector's target under another package family still only opens the Store.
        AliasCase{"redirector_target_elsewhere",
                  reparse_buffer({u"Contoso.Tools_abc", u"Contoso.Tools_abc!App",
                                  u"C:\\x\\appinstallerpythonredirector.EXE", u"0"}),
                  AliasKind::store_redirector},
        AliasCase{"app_installer_other_alias",
                  reparse_buffer({u"microsoft.desktopappinstaller_8wekyb3d8bbwe",
                                  u"Microsoft.DesktopAppInstaller_8wekyb3d8bbwe!python3",
                                  u"C:\\x\\python3.exe", u"0"}),
                  AliasKind::store_redirector},
        AliasCase{"later_version_with_more_strings",
                  reparse_buffer({u"P_1", u"P_1!App", u"C:\\x\\python.exe", u"0", u"extra"}, 4),
                  AliasKind::program},
        AliasCase{"three_strings_only", reparse_buffer({u"P_1", u"P_1!App", u"C:\\x\\python.exe"}),
                  AliasKind::program},
        AliasCase{"empty", std::string(), AliasKind::damaged},
        AliasCase{"header_only", kStorePython.substr(0, 8), AliasKind::damaged},
        AliasCase{"cut_short", kStorePython.substr(0, kStorePython.size() - 7), AliasKind::damaged},
        AliasCase{"last_string_unended", kStorePython.substr(0, kStorePython.size() - 2) + "!!",
                  AliasKind::damaged},
        AliasCase{"other_reparse_tag",
                  reparse_buffer({u"P_1", u"P_1!App", u"C:\\x\\py.exe"}, 3,
                                 0xA000000C /* symbolic link */),
                  AliasKind::damaged},
        AliasCase{"old_version", reparse_buffer({u"P_1", u"P_1!App", u"C:\\x\\py.exe"}, 2),
                  AliasKind::damaged},
        AliasCase{"two_strings", reparse_buffer({u"P_1", u"P_1!App"}), AliasKind::damaged},
        AliasCase{"no_target", reparse_buffer({u"P_1", u"P_1!App", u""}), AliasKind::damaged},
        AliasCase{"no_package", reparse_buffer({u"", u"!App", u"C:\\x\\py.exe"}),
                  AliasKind::damaged}),
    [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace mossgate::platform
