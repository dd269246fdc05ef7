#pragma once
// A file's minisign signatures: where they are served, finding the one a trusted key made and
// checking the downloaded package against it. Worker thread.

#include <filesystem>
#include <string>
#include <vector>

#include "bootstrap/shared/signed_version.hpp"
#include "bootstrap/signing/minisign.hpp"

namespace mossgate {

// The package URL with ".minisig" appended to its path; a query (and fragment) stays at the
// end. Throws RequestError for a URL that cannot be parsed.
std::string signature_url(const std::string& package_url);

// Where the signatures of the file at `file_url` are looked for, in order: its own
// (<file>.minisig), then one per key of `trusted`, in the list's order (<file>.<KEYID>.minisig,
// the id as key_id_text writes it). While keys are rotated a file carries a signature by each,
// so that builds trusting either accept it. Throws as signature_url does.
std::vector<std::string> signature_urls(const std::string& file_url,
                                        const std::vector<MinisignPublicKey>& trusted);

// A signature made by a trusted key, and that key.
struct TrustedSignature {
    MinisignSignature signature;
    MinisignPublicKey key;
};

// The first signature in signature_urls' order that a key of `trusted` made, fetched and
// parsed. One that is not served (an HTTP status), is malformed or too large, or names another
// key is passed over; a request that fails otherwise ends the search, as the next file is
// asked of the same server. The file itself is not read: the caller verifies it with
// verify_minisign(found.key, found.signature, file) once it has it, and a refusal there is
// final, as the other signatures are of the same publish. When none is found, throws what
// refused <file>.minisig (for one by another key, the refusal verify_minisign gives it).
TrustedSignature fetch_trusted_signature(const std::string& file_url,
                                         const std::vector<MinisignPublicKey>& trusted);

// The signature file's text, fetched like every other request (fixed headers, TLS and
// redirect rules, HTTP_TIMEOUT_SECONDS per wait). Reads at most one byte more than
// MINISIGN_SIGNATURE_MAX_BYTES. Throws HttpStatusError, RequestError, or SignatureError when
// the file is larger.
std::string fetch_signature(const std::string& url);

// The signature served beside the package at `package_url`, fetched and parsed. Throws as
// fetch_signature does, and SignatureError for a malformed file.
MinisignSignature fetch_package_signature(const std::string& package_url);

// Checks `package`, downloaded from `package_url`, against the signature fetch_trusted_signature
// finds for the minisign public key lines `public_keys` (parse_minisign_public_keys' form). Returns
// the signature's trusted comment. Throws whatever refused it (SignatureError, a request failure, a
// file system failure), unchanged.
std::string verify_package_signature(const std::string& package_url,
                                     const std::filesystem::path& package,
                                     const std::string& public_keys);

}  // namespace mossgate
