#include "bootstrap/platform/app_alias.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap/shared/text.hpp"

namespace mossgate::platform {

namespace {

constexpr std::uint32_t kAppExecLinkTag = 0x8000001B;  // IO_REPARSE_TAG_APPEXECLINK
constexpr std::size_t kHeaderBytes = 8;                // tag, data length, reserved
// A lower bound only: higher versions are accepted as long as the first three strings are there.
constexpr std::uint32_t kFirstKnownVersion = 3;

// Reads from the highest byte down, so 1B 00 00 80 gives 0x8000001B. The caller ensures that at +
// width lies within bytes; width is at most 4. Without the unsigned cast, a byte such as 0x80
// could be sign-extended and spoil the higher bits.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// The zero-ended UTF-16 strings that follow the version; nothing when one is not ended.
std::optional<std::vector<std::u16string>> strings_of(std::string_view data) {
    if (data.size() % 2 != 0) return std::nullopt;
    std::vector<std::u16string> strings;
    std::u16string current;
    for (std::size_t at = 0; at < data.size(); at += 2) {
        const auto unit = static_cast<char16_t>(little_endian(data, at, 2));
        // Every zero ends a string, even an empty one, so later strings keep their positions: "A",
        // 0, 0, "B", 0 gives "A", "" and "B".
        if (unit == u'\0') {
            strings.push_back(std::move(current));
            // A moved-from string has unspecified content, so it is emptied before reuse.
            current.clear();
        } else {
            current += unit;
        }
    }
    if (!current.empty()) return std::nullopt;
    return strings;
}

// Cuts at the last underscore: "Some_Name_abc" gives "Some_Name". Without one, rfind returns npos
// and the whole text is kept.
std::u16string_view before_underscore(std::u16string_view package_family) {
    return package_family.substr(0, package_family.rfind(u'_'));
}

std::u16string_view file_name(std::u16string_view path) {
    const std::size_t separator = path.find_last_of(u"\\/");
    return separator == std::u16string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace

AliasKind classify_app_execution_alias(std::string_view reparse_buffer) {
    if (reparse_buffer.size() < kHeaderBytes + 4 ||
        little_endian(reparse_buffer, 0, 4) != kAppExecLinkTag) {
        return AliasKind::damaged;
    }
    const std::size_t length = little_endian(reparse_buffer, 4, 2);
    if (length < 4 || kHeaderBytes + length > reparse_buffer.size()) return AliasKind::damaged;
    const std::string_view data = reparse_buffer.substr(kHeaderBytes, length);
    if (little_endian(data, 0, 4) < kFirstKnownVersion) return AliasKind::damaged;
    const auto strings = strings_of(data.substr(4));
    // Package family, application id and target; later versions may add more after them.
    if (!strings || strings->size() < 3) return AliasKind::damaged;
    const std::u16string& package_family = (*strings)[0];
    const std::u16string& target = (*strings)[2];
    if (package_family.empty() || target.empty()) return AliasKind::damaged;
    // The App Installer's "python.exe" and "python3.exe" lead to AppInstallerPythonRedirector,
    // which opens the Store page; whatever else the App Installer aliases is no Python either.
    if (equals_ignoring_ascii_case(before_underscore(package_family),
                                   "Microsoft.DesktopAppInstaller") ||
        equals_ignoring_ascii_case(file_name(target), "AppInstallerPythonRedirector.exe")) {
        return AliasKind::store_redirector;
    }
    return AliasKind::program;
}

}  // namespace mossgate::platform
