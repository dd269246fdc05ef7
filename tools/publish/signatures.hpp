#pragma once
// A signature made beforehand, read and checked before anything is served: over the very
// bytes that will be served, for the version they are published as, with the key players'
// bootstrappers trust.

#include <filesystem>
#include <string>

#include "bootstrap/signing/minisign.hpp"
#include "tools/publish/publish.hpp"

namespace mossgate::publish {

struct ParsedSignature {
    std::string text;  // the signature file, byte for byte
    MinisignPublicKey key;
    MinisignSignature signature;
};

// Reads the signature and its key, checks that it names `version` and that its key is the
// expected one, or else the one of `served_signature` when that file exists. Throws
// PublishError.
ParsedSignature checked_signature(const PackageSignature& given, const std::string& version,
                                  const std::string& expect_key_id,
                                  const std::filesystem::path& served_signature);

// Checks the signature over `package`. Throws PublishError.
void check_signature(const ParsedSignature& parsed, const std::filesystem::path& package);

}  // namespace mossgate::publish
