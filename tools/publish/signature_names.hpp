#pragma once
// Where signatures are served: the first as <package>.minisig, which every bootstrapper
// fetches; each other one as <package>.<KEYID>.minisig, so that during a key rotation a
// bootstrapper trusting either key finds a signature by it.

#include <filesystem>
#include <vector>

#include "bootstrap/signing/minisign.hpp"

namespace mossgate::publish {

std::filesystem::path first_signature_path(const std::filesystem::path& package);

// <KEYID> in 16 upper-case hex digits, leading zeros kept, as bootstrappers ask for it.
std::filesystem::path extra_signature_path(const std::filesystem::path& package,
                                           const MinisignKeyId& key_id);

// Every <package>.<KEYID>.minisig beside `package` now, sorted; none when the folder is absent.
// Throws PublishError when the folder cannot be listed.
std::vector<std::filesystem::path> served_extra_signatures(const std::filesystem::path& package);

}  // namespace mossgate::publish
