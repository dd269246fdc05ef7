#include "bootstrap/install/windows_names.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mossgate {

namespace {

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 with the superscripts ¹ ² ³ (reserved in every folder),
// and the console's CONIN$ and CONOUT$, whatever follows a dot: Windows opens the device.
bool is_device_name(std::string_view component) {
    std::string base;
    for (const char c : component.substr(0, component.find('.'))) base += ascii_upper(c);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$") {
        return true;
    }
    if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
    const std::string_view number = std::string_view(base).substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Characters of UTF-8 text; a malformed byte counts as one.
std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// The shape of a short (8.3) name that Windows gives a long one, such as LONGLA~1.EXE: on a
// volume with short names it reaches the same file as that long name, so two entries could
// write into one file at once. A base of at most 8 characters with "~" and digits, an
// extension of at most 3.
bool is_short_name_shape(std::string_view component) {
    const std::size_t dot = component.find('.');
    const std::string_view base = component.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
    if (base.empty() || character_count(base) > 8 || character_count(extension) > 3 ||
        extension.find('.') != std::string_view::npos) {
        return false;
    }
    for (std::size_t tilde = base.find('~'); tilde != std::string_view::npos;
         tilde = base.find('~', tilde + 1)) {
        if (tilde + 1 < base.size() && base[tilde + 1] >= '0' && base[tilde + 1] <= '9') {
            return true;
        }
    }
    return false;
}

// A name component takes at most 255 UTF-16 units on Windows' file systems; a character
// beyond the Basic Multilingual Plane (four UTF-8 bytes) takes two.
constexpr std::size_t kMaxComponentUnits = 255;

std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool has_forbidden_character(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == ':' || c == '<' || c == '>' ||
               c == '"' || c == '|' || c == '?' || c == '*';
    });
}

bool refused_component(std::string_view component) {
    if (component.empty() || component == "." || component == "..") return false;
    return component.back() == '.' || component.back() == ' ' || is_device_name(component) ||
           is_short_name_shape(component) || utf16_units(component) > kMaxComponentUnits;
}

// Scripts without letter case (CJK, kana, Hangul, Arabic, Hebrew, Indic, Thai...), general
// punctuation and pictographs: Windows compares these characters as they are.
bool caseless(std::uint32_t code) {
    return (code >= 0x0590 && code <= 0x08FF) || (code >= 0x0900 && code <= 0x109F) ||
           (code >= 0x2000 && code <= 0x206F) || (code >= 0x2E80 && code <= 0xA4CF) ||
           (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0x1F000 && code <= 0x1FAFF) || (code >= 0x20000 && code <= 0x3FFFF);
}

// ASCII, Latin-1 and basic Cyrillic letters fold exactly, caseless characters stay
// themselves, and every other non-ASCII character becomes 0, which meets all others.
std::uint32_t folded_code(std::uint32_t code) {
    if ((code >= 0xC0 && code <= 0xDE && code != 0xD7) || (code >= 0x410 && code <= 0x42F)) {
        return code + 0x20;
    }
    if (code >= 0x400 && code <= 0x40F) return code + 0x50;
    if ((code >= 0xDF && code <= 0xFE) || (code >= 0x430 && code <= 0x45F) || caseless(code)) {
        return code;
    }
    return 0;
}

}  // namespace

bool refused_on_windows(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '/' || name.front() == '\\') return true;  // rooted, UNC
    if (has_forbidden_character(name)) return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        if (refused_component(name.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

// On Windows names that differ in letter case or in trailing dots and spaces reach the same
// file.
std::string windows_component_key(std::string_view component) {
    std::string key;
    for (std::size_t i = 0; i < component.size();) {
        const auto byte = static_cast<unsigned char>(component[i]);
        if (byte < 0x80) {
            key += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++i;
            continue;
        }
        const std::size_t length = std::min<std::size_t>(byte >= 0xF0   ? 4
                                                         : byte >= 0xE0 ? 3
                                                                        : 2,
                                                         component.size() - i);
        std::uint32_t code = byte & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(component[i + k]) & 0x3Fu);
        }
        key += '\x01' + std::to_string(folded_code(code)) + '\x02';
        i += length;
    }
    while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
    return key;
}

std::string windows_name_key(std::string_view name) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view component = name.substr(start, end - start);
        if (component == "..") {
            if (!components.empty()) components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(windows_component_key(component));
        }
        start = end + 1;
    }
    std::string key;
    for (const std::string& component : components) key += '/' + component;
    return key;
}

}  // namespace mossgate
