#pragma once
// Vendor side: serves a built bootstrapper as the newest release for its platform, at
// <web-root>/mossgate/bootstrapper/<platform>/<file name> beside its signatures, announced in
// both version files (bootstrap/shared/bootstrapper_release.hpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bootstrap/shared/settings_block.hpp"
#include "tools/publish/publish.hpp"

namespace mossgate::publish {

struct BootstrapperSummary : SignaturesServed {
    std::string platform;
    std::filesystem::path program;  // where it is served
    std::uintmax_t program_bytes = 0;
    SettingsBlock settings;  // the block the program carries
};

// Checks everything first: `program` is a Windows x64 or Linux x86-64 program of at most
// MAX_BOOTSTRAPPER_BYTES whose settings block names `version`; `version` is dotted numbers and
// newer than the release the web root announces for that platform (unless options.force); the
// web root serves version files already; every signature names `version` in its trusted
// comment and verifies against its key, over the very bytes that will be served, and the keys
// players trust are among theirs (options.expect_key_ids, else the keys of the package's
// signatures served now). Then replaces the signatures (the first as <file>.minisig, the others
// as <file>.<KEYID>.minisig, extra ones not renewed deleted), the program and the two version
// files, in this order, all or nothing, as publish() does. The version files keep their
// version and the other platform's entry. Throws PublishError, or PartlyPublishedError when an
// undo failed as well.
BootstrapperSummary publish_bootstrapper(const std::filesystem::path& program,
                                         const std::string& version,
                                         const std::filesystem::path& web_root,
                                         const std::vector<PackageSignature>& signatures,
                                         const PublishOptions& options = {});

}  // namespace mossgate::publish
