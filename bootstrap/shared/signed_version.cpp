#include "bootstrap/shared/signed_version.hpp"

namespace mossgate {

std::optional<std::string> signed_version(std::string_view trusted_comment) {
    if (!trusted_comment.starts_with(SIGNED_VERSION_PREFIX)) return std::nullopt;
    const std::string_view rest = trusted_comment.substr(SIGNED_VERSION_PREFIX.size());
    const std::string_view version = rest.substr(0, rest.find_first_of(SIGNED_VERSION_ENDS));
    if (version.empty()) return std::nullopt;
    return std::string(version);
}

}  // namespace mossgate
