#pragma once
// What the vendor signs with the package (minisign -t): the version it is published as, so a
// signature vouches for the bytes and for their version together. The publisher refuses a
// signature for another version; the bootstrapper records the signed one.

#include <optional>
#include <string>
#include <string_view>

namespace mossgate {

inline constexpr std::string_view SIGNED_VERSION_PREFIX = "mossgate-version: ";
// What ends the version in the comment; the vendor's own text may follow.
inline constexpr std::string_view SIGNED_VERSION_ENDS = " \t";

// The version in a trusted comment "mossgate-version: <version>", which more text may follow
// after a space or a tab; nothing when the comment does not start so or names no version.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The same for a comment that starts with `prefix` (what else a signature vouches for).
std::optional<std::string> signed_version_after(std::string_view trusted_comment,
                                                std::string_view prefix);

}  // namespace mossgate
