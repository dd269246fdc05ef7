#pragma once
// Vendor side: turns an application folder into what the distribution server serves:
// <web-root>/mossgate/mg-app.zip, app-version and launcher-version.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/publish_error.hpp"

namespace mossgate::publish {

struct ServedSignature {
    std::filesystem::path file;
    std::string key_id;  // the key it was verified against, as minisign prints it
};

// The signatures a publish serves beside its file.
struct SignaturesServed {
    std::filesystem::path signature;  // the final <file>.minisig; empty when unsigned
    std::string key_id;  // the key the signature was verified against, as minisign prints it
    std::vector<ServedSignature> more_signatures;  // the <file>.<KEYID>.minisig served
    // Extra signatures served before that this publish did not renew, now deleted.
    std::vector<std::filesystem::path> removed_signatures;
};

struct PublishSummary : SignaturesServed {
    std::filesystem::path package;  // the final mg-app.zip
    std::size_t entry_count = 0;
    std::uintmax_t package_bytes = 0;
};

// What the vendor says on purpose, against the publisher's guards.
struct PublishOptions {
    // An unsigned publish into a web root that serves a signature deletes it (signed builds
    // then refuse every package); refused unless set.
    bool unsigned_on_purpose = false;
    // New bytes under the version number already served reach no player who has that number;
    // refused unless set. For a bootstrapper: a version not newer than the one announced.
    bool force = false;
    // The key ids that must each be among the signatures' keys: 1 to 16 hex digits in either
    // case, with or without the leading zeros minisign leaves out. When empty, the key id of
    // every signature already served, if any: each is trusted by some players' bootstrappers.
    std::vector<std::string> expect_key_ids;
    // A test channel's name (shared/channel_name.hpp): everything goes to and every guard
    // reads <web-root>/mossgate/channels/<channel>/ instead of <web-root>/mossgate/. Empty:
    // the main channel.
    std::string channel;
};

// A minisign signature made beforehand (minisign -S) over a package built with pack(), and
// the public key it must verify against: a minisign .pub file's text or its key line.
struct PackageSignature {
    std::filesystem::path signature_file;
    std::string public_key;
};

// Writes the package of app_dir to `package` (replaced whole), to be signed before it is
// published. Throws PublishError.
PublishSummary pack(const std::filesystem::path& app_dir, const std::filesystem::path& package);

// `source` is an application folder, packed here, or a package built beforehand by pack().
// Checks everything first (each signature must verify against its key, over the very bytes
// that will be served; no two by one key), then replaces the signatures (the first as
// mg-app.zip.minisig, each other as mg-app.zip.<KEYID>.minisig; extra ones served before and
// not renewed are deleted, and so is a stale first one when unsigned), the package and the two
// version files (the bootstrapper releases they announce kept as served), in this order, each
// through a temporary file in the same folder and a rename, so a client that sees the new version
// always finds the new package. All or nothing: when a rename fails, the earlier ones are undone.
// The new package's modification time lies in a later whole second than the one it replaces, so the
// server's ETag and Last-Modified change. Throws PublishError, or PartlyPublishedError when an undo
// failed as well.
PublishSummary publish(const std::filesystem::path& source, const std::string& version,
                       const std::filesystem::path& web_root,
                       const std::vector<PackageSignature>& signatures,
                       const PublishOptions& options = {});

// The same with one signature or none.
PublishSummary publish(const std::filesystem::path& source, const std::string& version,
                       const std::filesystem::path& web_root,
                       const std::optional<PackageSignature>& signature = std::nullopt,
                       const PublishOptions& options = {});

}  // namespace mossgate::publish
