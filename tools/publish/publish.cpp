#include "tools/publish/publish.hpp"

#include <algorithm>
#include <list>
#include <system_error>
#include <vector>

#include "bootstrap/shared/names.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/package_index_file.hpp"
#include "tools/publish/package_rules.hpp"
#include "tools/publish/package_writer.hpp"
#include "tools/publish/signature_names.hpp"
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
    std::vector<fs::path> extra_signatures;  // as the web root serves them before this publish
    fs::path app_version;
    fs::path launcher_version;
};

ServedFiles served_files(const fs::path& web_root) {
    const fs::path folder = web_root / path_from_utf8(DISTRIBUTION_FOLDER_NAME);
    const fs::path package = folder / path_from_utf8(PACKAGE_FILE_NAME);
    return ServedFiles{folder,
                       package,
                       first_signature_path(package),
                       served_extra_signatures(package),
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

std::vector<ParsedSignature> checked_signatures_if_any(
    const std::vector<PackageSignature>& signatures, const std::string& version,
    const PublishOptions& options, const ServedFiles& served) {
    std::vector<fs::path> served_signatures = served.extra_signatures;
    served_signatures.insert(served_signatures.begin(), served.signature);
    if (!signatures.empty()) {
        return checked_signatures(signatures, version, options.expect_key_ids, served_signatures);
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

// Where each signature is served: the first where every bootstrapper looks, the others under
// their key ids.
std::vector<fs::path> signature_places(const ServedFiles& served,
                                       const std::vector<ParsedSignature>& signatures) {
    std::vector<fs::path> places;
    for (const ParsedSignature& signature : signatures) {
        places.push_back(places.empty()
                             ? served.signature
                             : extra_signature_path(served.package, signature.key.key_id));
    }
    return places;
}

// An extra signature left from a key no longer used would be served beside a package it does
// not match.
std::vector<fs::path> not_renewed(const std::vector<fs::path>& served,
                                  const std::vector<fs::path>& places) {
    std::vector<fs::path> stale;
    for (const fs::path& path : served) {
        if (std::find(places.begin(), places.end(), path) == places.end()) stale.push_back(path);
    }
    return stale;
}

void note_signatures(const std::vector<ParsedSignature>& signatures,
                     const std::vector<fs::path>& places, const std::vector<fs::path>& removed,
                     PublishSummary& summary) {
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        const std::string key_id = printed_key_id(key_id_number(signatures[i].key.key_id));
        if (i == 0) {
            summary.signature = places[i];
            summary.key_id = key_id;
        } else {
            summary.more_signatures.push_back(ServedSignature{places[i], key_id});
        }
    }
    summary.removed_signatures = removed;
}

// The signatures first: a client that meets a new signature beside the old package refuses
// that one update and keeps what it has, which is safe. Every new file is written before the
// first rename, and a failed rename undoes the earlier ones.
void replace_served_files(const ServedFiles& served, const std::vector<ParsedSignature>& signatures,
                          TempFile& package, const std::string& version_text,
                          PublishSummary& summary) {
    WebRootSwap swap;
    const std::vector<fs::path> places = signature_places(served, signatures);
    std::list<TempFile> signature_files;  // a list, so that the swap's references stay valid
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        TempFile& file = signature_files.emplace_back(temp_path_beside(places[i]));
        write_text(file.path(), signatures[i].text);
        swap.replace(file, places[i]);
    }
    // A stale signature beside an unsigned package would make signed clients refuse it.
    if (signatures.empty()) swap.remove(served.signature);
    const std::vector<fs::path> removed = not_renewed(served.extra_signatures, places);
    for (const fs::path& path : removed) swap.remove(path);
    // The index before the package it names: a client that meets it beside the old package
    // finds the bytes it assembles unlike the index and downloads the package whole.
    TempFile index(temp_path_beside(package_index_path(served.package)));
    if (write_package_index(package.path(), index.path())) {
        swap.replace(index, package_index_path(served.package));
    } else {
        swap.remove(package_index_path(served.package));
    }
    swap.replace(package, served.package);
    TempFile app_version(temp_path_beside(served.app_version));
    write_text(app_version.path(), version_text);
    swap.replace(app_version, served.app_version);
    TempFile launcher_version(temp_path_beside(served.launcher_version));
    write_text(launcher_version.path(), version_text);
    swap.replace(launcher_version, served.launcher_version);
    swap.apply();
    note_signatures(signatures, places, removed, summary);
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
    const std::string version_text = version_document(version);
    const ServedFiles served = served_files(web_root);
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
