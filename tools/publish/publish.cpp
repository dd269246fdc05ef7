#include "tools/publish/publish.hpp"

#include <system_error>
#include <vector>

#include "bootstrap/shared/names.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/package_rules.hpp"
#include "tools/publish/package_writer.hpp"
#include "tools/publish/signatures.hpp"
#include "tools/publish/version_file.hpp"
#include "tools/publish/web_files.hpp"
#include "tools/publish/web_root_swap.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

// What the web root serves, where clients fetch it.
struct ServedFiles {
    fs::path folder;
    fs::path package;
    fs::path signature;
    fs::path app_version;
    fs::path launcher_version;
};

ServedFiles served_files(const fs::path& web_root) {
    const fs::path folder = web_root / path_from_utf8(DISTRIBUTION_FOLDER_NAME);
    return ServedFiles{folder, folder / path_from_utf8(PACKAGE_FILE_NAME),
                       folder / path_from_utf8(std::string(PACKAGE_FILE_NAME) + ".minisig"),
                       folder / path_from_utf8(APP_VERSION_FILE_NAME),
                       folder / path_from_utf8(LAUNCHER_VERSION_FILE_NAME)};
}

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

std::optional<ParsedSignature> checked_signature_if_any(
    const std::optional<PackageSignature>& signature, const std::string& version,
    const PublishOptions& options, const fs::path& served_signature) {
    if (signature) {
        return checked_signature(*signature, version, options.expect_key_id, served_signature);
    }
    std::error_code ec;
    if (!options.unsigned_on_purpose && fs::exists(served_signature, ec)) {
        throw PublishError(
            "the web root serves a signature, and bootstrappers built with a "
            "package key would refuse an unsigned package: publish with "
            "--signature and --public-key, or pass --unsigned to delete the "
            "signature on purpose");
    }
    return std::nullopt;
}

void copy_package(const fs::path& source, const fs::path& temp) {
    std::error_code ec;
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) throw PublishError("cannot copy " + quoted(source) + ": " + ec.message());
    let_web_server_read(temp);
}

void write_package_to_serve(const Source& source, const fs::path& temp) {
    if (source.is_folder) {
        write_package(source.entries, temp);
        return;
    }
    copy_package(source.path, temp);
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

// The signature first: a client that meets the new signature beside the old package refuses
// that one update and keeps what it has, which is safe. Every new file is written before the
// first rename, and a failed rename undoes the earlier ones.
void replace_served_files(const ServedFiles& served,
                          const std::optional<ParsedSignature>& signature, TempFile& package,
                          const std::string& version_text, PublishSummary& summary) {
    WebRootSwap swap;
    std::optional<TempFile> signature_file;
    if (signature) {
        signature_file.emplace(temp_path_beside(served.signature));
        write_text(signature_file->path(), signature->text);
        swap.replace(*signature_file, served.signature);
    } else {
        // A stale signature beside an unsigned package would make signed clients refuse it.
        swap.remove(served.signature);
    }
    swap.replace(package, served.package);
    TempFile app_version(temp_path_beside(served.app_version));
    write_text(app_version.path(), version_text);
    swap.replace(app_version, served.app_version);
    TempFile launcher_version(temp_path_beside(served.launcher_version));
    write_text(launcher_version.path(), version_text);
    swap.replace(launcher_version, served.launcher_version);
    swap.apply();
    if (signature) {
        summary.signature = served.signature;
        summary.key_id = printed_key_id(key_id_number(signature->key.key_id));
    }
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
    return PublishSummary{package, entries.size(), fs::file_size(package, ec), {}, {}};
}

PublishSummary publish(const fs::path& source_path, const std::string& version,
                       const fs::path& web_root, const std::optional<PackageSignature>& signature,
                       const PublishOptions& options) {
    // Everything that can be refused is checked before the web root is touched.
    const std::string version_text = version_document(version);
    const ServedFiles served = served_files(web_root);
    const Source source = checked_source(source_path, served.folder, signature.has_value());
    const std::optional<ParsedSignature> parsed =
        checked_signature_if_any(signature, version, options, served.signature);

    create_folders(served.folder);
    TempFile package(temp_path_beside(served.package));
    write_package_to_serve(source, package.path());
    // Checked on the copy that will be served, byte for byte.
    if (parsed) check_signature(*parsed, package.path());
    check_new_bytes_get_a_new_version(package.path(), served, version, options);
    keep_modification_time_rising(package.path(), served.package);

    PublishSummary summary{served.package, source.entry_count, 0, {}, {}};
    replace_served_files(served, parsed, package, version_text, summary);
    std::error_code ec;
    summary.package_bytes = fs::file_size(served.package, ec);
    return summary;
}

}  // namespace mossgate::publish
