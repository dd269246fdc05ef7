#pragma once
// The package's minisign signature: where it is served, fetching it and checking the
// downloaded package against it. Worker thread.

#include <filesystem>
#include <string>

#include "bootstrap/shared/signed_version.hpp"
#include "bootstrap/signing/minisign.hpp"

namespace mossgate {

// The package URL with ".minisig" appended to its path; a query (and fragment) stays at the
// end. Throws RequestError for a URL that cannot be parsed.
std::string signature_url(const std::string& package_url);

// The signature file's text, fetched like every other request (fixed headers, TLS and
// redirect rules, HTTP_TIMEOUT_SECONDS per wait). Reads at most one byte more than
// MINISIGN_SIGNATURE_MAX_BYTES. Throws HttpStatusError, RequestError, or SignatureError when
// the file is larger.
std::string fetch_signature(const std::string& url);

// The signature served beside the package at `package_url`, fetched and parsed. Throws as
// fetch_signature does, and SignatureError for a malformed file.
MinisignSignature fetch_package_signature(const std::string& package_url);

// Checks `package`, downloaded from `package_url`, against the signature served beside it and
// the minisign public key line `public_key`. Returns the signature's trusted comment. Throws
// whatever refused it (SignatureError, a request failure, a file system failure), unchanged.
std::string verify_package_signature(const std::string& package_url,
                                     const std::filesystem::path& package,
                                     const std::string& public_key);

}  // namespace mossgate
