/*
 * Publishes one built bootstrapper for one platform in two stages: checks first, then one swap of
 * the served files. publish_bootstrapper learns the platform and the settings block from the
 * program itself, composes the new version document in memory from what the web root serves, and
 * compares versions and signatures. After that, replace_served_files copies the program beside its
 * final place and queues the changes on one WebRootSwap. A failed check throws PublishError before
 * the second stage begins. The platform found at the start selects the announced release to
 * compare with, the announcement entry to replace and the path to serve at.
 */
#include "tools/publish/bootstrapper_publish.hpp"

#include <list>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/shared/version_order.hpp"
#include "tools/publish/program_platform.hpp"
#include "tools/publish/served_files.hpp"
#include "tools/publish/signature_names.hpp"
#include "tools/publish/signature_swap.hpp"
#include "tools/publish/signatures.hpp"
#include "tools/publish/version_file.hpp"
#include "tools/publish/web_files.hpp"
#include "tools/publish/web_root_swap.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

// Bootstrappers update only to a version they can tell is newer than their own.
void check_dotted(const std::string& version) {
    // Compares the version with itself just to learn whether it can be ordered: "0.3.0" gives
    // equal, which is a result, while a text without an order gives an empty one and falls through
    // to the throw.
    if (compare_versions(version, version)) return;
    throw PublishError("the bootstrapper version \"" + version +
                       "\" is not dotted numbers (such as 0.3.0), the only versions "
                       "bootstrappers can order");
}

std::string_view checked_platform(const fs::path& program) {
    std::error_code ec;
    // With an error code the test answers false instead of throwing, so a missing path and a
    // folder end in the same message.
    if (!fs::is_regular_file(program, ec)) {
        throw PublishError("the program " + quoted(program) + " does not exist or is not a file");
    }
    const std::uintmax_t bytes = fs::file_size(program, ec);
    if (ec) throw PublishError("cannot read the program " + quoted(program) + ": " + ec.message());
    // The limit itself is allowed: a program of exactly MAX_BOOTSTRAPPER_BYTES passes, one byte
    // more is refused.
    if (bytes > MAX_BOOTSTRAPPER_BYTES) {
        throw PublishError("the program " + quoted(program) + " is larger than " +
                           std::to_string(MAX_BOOTSTRAPPER_BYTES) +
                           " bytes, the most bootstrappers download");
    }
    const std::optional<std::string_view> platform = platform_of_program(program);
    if (!platform) {
        throw PublishError("the program " + quoted(program) +
                           " is neither a Windows x64 program (PE) nor a Linux x86-64 program "
                           "(ELF): publish a built mossgate-bootstrap");
    }
    return *platform;
}

// A program built as another version would announce one release and report another, and
// update again on every start.
SettingsBlock checked_settings(const fs::path& program, const std::string& version) {
    std::optional<SettingsBlock> block;
    // Two failures are told apart: a filesystem_error means the file could not be read, an empty
    // result that no usable block was found in it.
    try {
        block = read_settings_block(program);
    } catch (const fs::filesystem_error& error) {
        throw PublishError("cannot read the program " + quoted(program) + ": " +
                           error.code().message());
    }
    if (!block) {
        throw PublishError("the program " + quoted(program) +
                           " carries no readable settings block: publish a mossgate-bootstrap "
                           "built by this tree");
    }
    // Compared as text, not by order: "0.3" does not match a block that says "0.3.0".
    if (block->version != version) {
        throw PublishError("the program " + quoted(program) + " was built as version \"" +
                           block->version + "\", not \"" + version +
                           "\": publish it as the version it was built with");
    }
    return *block;
}

// The release is announced beside the package's version, which it keeps.
std::string served_package_version(const ServedFiles& served) {
    const std::string version = served_version(served.app_version);
    if (version.empty()) {
        throw PublishError("the web root serves no version files in " + quoted(served.folder) +
                           " yet: publish a package first, then the bootstrapper");
    }
    return version;
}

void check_newer(const ServedFiles& served, std::string_view platform, const std::string& version,
                 const PublishOptions& options) {
    const std::map<std::string, std::string> announced = served_releases(served.app_version);
    const auto served_release = announced.find(std::string(platform));
    // A platform without an announced release has nothing to be newer than, so its first
    // bootstrapper passes here whatever its version.
    if (options.force || served_release == announced.end()) return;
    // With "0.3.0" served, "0.3.1" passes and "0.3.0" again is refused. An empty order, from a
    // served version that cannot be compared, is refused as well, which leaves --force as the way
    // on.
    const auto order = compare_versions(version, served_release->second);
    if (order && *order == std::strong_ordering::greater) return;
    throw PublishError("bootstrapper version \"" + version + "\" is not newer than \"" +
                       served_release->second + "\", served for " + std::string(platform) +
                       ": bootstrappers update only to a newer version; publish it under a newer "
                       "one, or pass --force to announce it anyway");
}

// Works on the signatures alone, without the program's bytes; those are verified by
// check_signatures, which takes the parsed result returned here.
std::vector<ParsedSignature> checked_bootstrapper_signatures(
    const std::vector<PackageSignature>& signatures, const std::string& version,
    const PublishOptions& options, const ServedFiles& served) {
    if (signatures.empty()) {
        throw PublishError("a bootstrapper is published signed: give --signature and --public-key");
    }
    // The package's keys are the ones players' bootstrappers trust, for a new bootstrapper too.
    return checked_signatures(signatures, version, options.expect_key_ids,
                              served_package_signatures(served), SIGNED_BOOTSTRAPPER);
}

// The signatures, the program, then the version files: a bootstrapper that sees the new
// announcement always finds the new program. All or nothing, as for a package.
SignaturesServed replace_served_files(const fs::path& program, const fs::path& served_program,
                                      const std::vector<ParsedSignature>& parsed,
                                      const ServedFiles& served, const std::string& version_text) {
    // Has to come first: the temporary copy is made beside the served program, and a platform's
    // first release may have no folder yet.
    create_folders(served_program.parent_path());
    TempFile copy(temp_path_beside(served_program));
    copy_to_serve(program, copy.path());
    // Checked again on the copy that will be served, byte for byte.
    check_signatures(parsed, copy.path(), SIGNED_BOOTSTRAPPER);
    // Takes both the copy and the path still holding the previous program, so it must run before
    // apply() puts one in place of the other.
    keep_modification_time_rising(copy.path(), served_program);
    WebRootSwap swap;
    // Shared by both queue functions and kept alive past apply(). A list leaves its elements where
    // they are when more are added, so references to earlier files stay valid.
    std::list<TempFile> temps;
    const SignaturesServed signatures_served = queue_signatures(
        swap, temps, served_program, served_extra_signatures(served_program), parsed);
    swap.replace(copy, served_program);
    queue_version_files(swap, temps, served, version_text);
    // The calls above settle the order of the steps; this one carries them out. An exception
    // thrown earlier leaves the queued replacements undone.
    swap.apply();
    return signatures_served;
}

}  // namespace

BootstrapperSummary publish_bootstrapper(const fs::path& program, const std::string& version,
                                         const fs::path& web_root,
                                         const std::vector<PackageSignature>& signatures,
                                         const PublishOptions& options) {
    // Everything that can be refused is checked before the web root is touched.
    check_dotted(version);
    BootstrapperSummary summary;
    summary.platform = std::string(checked_platform(program));
    summary.settings = checked_settings(program, version);
    const ServedFiles served = served_files(web_root, options.channel);
    // Composed before the swap, while the old version files can still be read: the package version
    // is carried over and the announcement gets a new entry for this platform.
    const std::string version_text = version_document(
        served_package_version(served),
        announcement_with(served_announcement(served.app_version), summary.platform, version));
    check_newer(served, summary.platform, version, options);
    const std::vector<ParsedSignature> parsed =
        checked_bootstrapper_signatures(signatures, version, options, served);
    // Verifies the program as given, so that a wrong signature is refused before any folder or
    // copy is made. The later check on the copy covers a file that changes in between.
    check_signatures(parsed, program, SIGNED_BOOTSTRAPPER);

    // make_preferred rewrites the path in place, which is why it is not const; on Windows it turns
    // "/" into "\".
    fs::path relative = path_from_utf8(bootstrapper_relative_path(summary.platform));
    summary.program = served.folder / relative.make_preferred();
    // Assigns just the SignaturesServed base of the summary; the platform, program and settings
    // filled in above stay as they are.
    static_cast<SignaturesServed&>(summary) =
        replace_served_files(program, summary.program, parsed, served, version_text);
    // The release is already served here, so the size is read with the overload that does not
    // throw: an exception would report a finished publish as a failed one.
    std::error_code ec;
    summary.program_bytes = fs::file_size(summary.program, ec);
    return summary;
}

}  // namespace mossgate::publish
