#include "tools/publish/signature_names.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/publish_error.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SIGNATURE_SUFFIX = ".minisig";
constexpr std::size_t KEY_ID_DIGITS = 16;

bool is_key_id_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Only the exact names extra_signature_path() makes: the vendor's own files beside the package
// are never touched.
bool is_extra_signature_name(const std::string& name, const std::string& package_name) {
    const std::size_t prefix = package_name.size() + 1;
    if (name.size() != prefix + KEY_ID_DIGITS + SIGNATURE_SUFFIX.size() ||
        name.compare(0, package_name.size(), package_name) != 0 ||
        name[package_name.size()] != '.' ||
        name.compare(prefix + KEY_ID_DIGITS, std::string::npos, SIGNATURE_SUFFIX) != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix),
                       name.begin() + static_cast<std::ptrdiff_t>(prefix + KEY_ID_DIGITS),
                       is_key_id_digit);
}

}  // namespace

fs::path first_signature_path(const fs::path& package) {
    fs::path path = package;
    path += path_from_utf8(std::string(SIGNATURE_SUFFIX));
    return path;
}

fs::path extra_signature_path(const fs::path& package, const MinisignKeyId& key_id) {
    fs::path path = package;
    path += path_from_utf8("." + key_id_text(key_id) + std::string(SIGNATURE_SUFFIX));
    return path;
}

std::vector<fs::path> served_extra_signatures(const fs::path& package) {
    std::vector<fs::path> found;
    const std::string package_name = path_to_utf8(package.filename());
    std::error_code ec;
    for (fs::directory_iterator it(package.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (is_extra_signature_name(path_to_utf8(it->path().filename()), package_name)) {
            found.push_back(it->path());
        }
    }
    // Unlisted, a stale signature would stay served beside a package it does not match.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        throw PublishError("cannot list " + quoted(package.parent_path()) + ": " + ec.message());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace mossgate::publish
