#include "tools/publish/publish.hpp"

#include <list>
#include <system_error>
#include <vector>

#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/package_index_file.hpp"
#include "tools/publish/package_rules.hpp"
#include "tools/publish/package_writer.hpp"
#include "tools/publish/served_files.hpp"
#include "tools/publish/signature_swap.hpp"
#include "tools/publish/signatures.hpp"
#include "tools/publish/version_file.hpp"
#include "tools/publish/web_files.hpp"
#include "tools/publish/web_root_swap.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

// An application folder, packed at publish time, or a package built beforehand.
struct Source {
    fs::path path;
    bool is_folder = false;
    std::vector<PackageEntry> entries;  // of a folder
    std::size_t entry_count = 0;
};

Source checked_source(const fs::path& path, const fs::path& served_folder, bool is_signed) {
    Source source{path, false, {}, 0};
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        if (is_signed) {
            throw PublishError("a signature belongs to a package built beforehand: pack " +
                               quoted(path) + " with --pack, sign that file, publish it");
        }
        source.is_folder = true;
        source.entries = entries_to_pack(path, served_folder);
        source.entry_count = source.entries.size();
    } else if (fs::is_regular_file(path, ec)) {
        check_package_size(path);
        source.entry_count = startable_package_entry_count(path);
    } else {
        throw PublishError("the app folder or package " + quoted(path) +
                           " does not exist or is not a folder");
    }
    return source;
}

std::vector<ParsedSignature> checked_signatures_if_any(
    const std::vector<PackageSignature>& signatures, const std::string& version,
    const PublishOptions& options, const ServedFiles& served) {
    if (!signatures.empty()) {
        return checked_signatures(signatures, version, options.expect_key_ids,
                                  served_package_signatures(served));
    }
    std::error_code ec;
    if (!options.unsigned_on_purpose &&
        (fs::exists(served.signature, ec) || !served.extra_signatures.empty())) {
        throw PublishError(
            "the web root serves a signature, and bootstrappers built with a "
            "package key would refuse an unsigned package: publish with "
            "--signature and --public-key, or pass --unsigned to delete the "
            "signature on purpose");
    }
    return {};
}

void write_package_to_serve(const Source& source, const fs::path& temp) {
    if (source.is_folder) {
        write_package(source.entries, temp);
        return;
    }
    copy_to_serve(source.path, temp);
    // Read as a client reads it, the very bytes that will be served; unpacked for trial
    // beside the vendor's package, on a drive with room for it and outside the web root.
    check_package_as_client(temp, fs::absolute(source.path).parent_path());
}

// Players who have this version number take the up-to-date shortcut and never see new bytes
// under it. A package is a function of its folder, so publishing the same folder again passes.
void check_new_bytes_get_a_new_version(const fs::path& package, const ServedFiles& served,
                                       const std::string& version, const PublishOptions& options) {
    std::error_code ec;
    if (options.force || !fs::exists(served.package, ec) ||
        served_version(served.app_version) != version || same_bytes(package, served.package)) {
        return;
    }
    throw PublishError("version \"" + version +
                       "\" is served already with other bytes; players who have it would never "
                       "receive these: publish them under a new version, or pass --force to "
                       "replace them for new players only");
}

// The signatures first: a client that meets a new signature beside the old package refuses
// that one update and keeps what it has, which is safe. Every new file is written before the
// first rename, and a failed rename undoes the earlier ones.
void replace_served_files(const ServedFiles& served, const std::vector<ParsedSignature>& signatures,
                          TempFile& package, const std::string& version_text,
                          PublishSummary& summary) {
    WebRootSwap swap;
    std::list<TempFile> signature_files;
    // A stale signature beside an unsigned package would make signed clients refuse it.
    if (signatures.empty()) swap.remove(served.signature);
    const SignaturesServed signatures_served = queue_signatures(
        swap, signature_files, served.package, served.extra_signatures, signatures);
    // The index before the package it names: a client that meets it beside the old package
    // finds the bytes it assembles unlike the index and downloads the package whole.
    TempFile index(temp_path_beside(package_index_path(served.package)));
    if (write_package_index(package.path(), index.path())) {
        swap.replace(index, package_index_path(served.package));
    } else {
        swap.remove(package_index_path(served.package));
    }
    swap.replace(package, served.package);
    std::list<TempFile> version_files;
    queue_version_files(swap, version_files, served, version_text);
    swap.apply();
    static_cast<SignaturesServed&>(summary) = signatures_served;
}

}  // namespace

PublishSummary pack(const fs::path& app_dir, const fs::path& package) {
    const std::vector<PackageEntry> entries =
        entries_to_pack(app_dir, fs::absolute(package).parent_path());
    if (package.has_parent_path()) create_folders(package.parent_path());
    TempFile temp(temp_path_beside(package));
    write_package(entries, temp.path());
    temp.rename_to(package);
    std::error_code ec;
    PublishSummary summary;
    summary.package = package;
    summary.entry_count = entries.size();
    summary.package_bytes = fs::file_size(package, ec);
    return summary;
}

PublishSummary publish(const fs::path& source_path, const std::string& version,
                       const fs::path& web_root, const std::vector<PackageSignature>& signatures,
                       const PublishOptions& options) {
    // Everything that can be refused is checked before the web root is touched.
    const ServedFiles served = served_files(web_root, options.channel);
    // The bootstrapper releases are published on their own; a package leaves them announced.
    const std::string version_text =
        version_document(version, served_announcement(served.app_version));
    const Source source = checked_source(source_path, served.folder, !signatures.empty());
    const std::vector<ParsedSignature> parsed =
        checked_signatures_if_any(signatures, version, options, served);

    create_folders(served.folder);
    TempFile package(temp_path_beside(served.package));
    write_package_to_serve(source, package.path());
    // Checked on the copy that will be served, byte for byte.
    check_signatures(parsed, package.path());
    check_new_bytes_get_a_new_version(package.path(), served, version, options);
    keep_modification_time_rising(package.path(), served.package);

    PublishSummary summary;
    summary.package = served.package;
    summary.entry_count = source.entry_count;
    replace_served_files(served, parsed, package, version_text, summary);
    std::error_code ec;
    summary.package_bytes = fs::file_size(served.package, ec);
    return summary;
}

PublishSummary publish(const fs::path& source, const std::string& version, const fs::path& web_root,
                       const std::optional<PackageSignature>& signature,
                       const PublishOptions& options) {
    std::vector<PackageSignature> signatures;
    if (signature) signatures.push_back(*signature);
    return publish(source, version, web_root, signatures, options);
}

}  // namespace mossgate::publish
