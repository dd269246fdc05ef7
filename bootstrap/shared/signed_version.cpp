/*
 * Takes the version out of a signature's trusted comment: the text between a required prefix and
 * the first ending character.
 */
#include "bootstrap/shared/signed_version.hpp"

namespace mossgate {

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    return signed_version_after(trusted_comment, SIGNED_VERSION_PREFIX);
}

std::optional<std::string> signed_version_after(std::string_view trusted_comment,
                                                std::string_view prefix) {
    if (!trusted_comment.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = trusted_comment.substr(prefix.size());
    // With no ending character, the version is all the text after the prefix.
    const std::string_view version = rest.substr(0, rest.find_first_of(SIGNED_VERSION_ENDS));
    if (version.empty()) return std::nullopt;
    return std::string(version);
}

}  // namespace mossgate
