#pragma once
// How the publisher refuses: one exception, another for a web root left half published, and
// the one way its texts name a file or an entry.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "bootstrap/shared/utf8_path.hpp"

namespace mossgate::publish {

// A refusal or failure worded for the vendor; the web root keeps its previous content (but see
// PartlyPublishedError).
class PublishError : public std::runtime_error {
  public:
    explicit PublishError(const std::string& message) : std::runtime_error(message) {}
};

// A failure after some served files were replaced, when they could not all be put back: the
// message names the files that are new and those that are old.
class PartlyPublishedError : public PublishError {
  public:
    using PublishError::PublishError;
};

// A path in a refusal, in UTF-8 whatever the platform's own encoding.
inline std::string quoted(const std::filesystem::path& path) {
    return "\"" + path_to_utf8(path) + "\"";
}

// An entry name in a refusal, as the package spells it.
inline std::string quoted_name(const std::string& name) {
    return "\"" + name + "\"";
}

}  // namespace mossgate::publish
