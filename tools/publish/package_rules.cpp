/*
 * Decides what may go into a package and whether a finished one can be used by clients. For a
 * folder, entries_to_pack() lists and describes the files; for an archive, checked_names() reads
 * the names and compression methods. Both then pass through check_entry_names(), so a name refused
 * in one is refused in the other. startable_package_entry_count() is the light check on names
 * alone, while check_package_as_client() also extracts the package for trial. Refusals are thrown
 * as PublishError with a text meant for the person publishing.
 */
#include "tools/publish/package_rules.hpp"

#include <zip.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "bootstrap/install/extract.hpp"
#include "bootstrap/install/windows_names.hpp"
#include "bootstrap/shared/names.hpp"
#include "bootstrap/shared/utf8.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/shared/zip_handle.hpp"
#include "tools/publish/publish_error.hpp"
#include "tools/publish/web_files.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

// Begins with a space because callers put it straight after the quoted path.
std::string no_entry_file() {
    return " has neither " + std::string(ENTRY_EXE_NAME) + " nor " + std::string(ENTRY_PY_NAME) +
           " at its top level; the bootstrapper could not start it";
}

// Component-wise, on resolved paths: "/srv/app2" is not inside "/srv/app".
bool is_inside(const fs::path& inner, const fs::path& outer) {
    // weakly_canonical() resolves links and also takes a path whose last parts do not exist yet,
    // as an output folder may not.
    const fs::path a = fs::weakly_canonical(outer);
    const fs::path b = fs::weakly_canonical(inner);
    // Inside means that `outer` runs out of components before a difference is found:
    // "/srv/app/out" is inside "/srv/app", and so is "/srv/app" itself.
    return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first == a.end();
}

PackageEntry describe(const fs::directory_entry& item, const fs::path& app_dir) {
    // The path below the app folder with forward slashes on every platform, as ZIP names need:
    // "data/a.txt" for a file in the subfolder "data".
    const std::u8string generic = item.path().lexically_relative(app_dir).generic_u8string();
    PackageEntry entry{item.path(), std::string(generic.begin(), generic.end()), false};
    if (!is_strict_utf8(entry.name)) {
        throw PublishError(quoted(item.path()) + " has a name that is not valid UTF-8");
    }
    std::error_code ec;
    // Looks at the item itself and not at what a link points to; otherwise a link to a file would
    // pass as a regular file.
    const fs::file_status status = item.symlink_status(ec);
    if (ec) throw PublishError("cannot inspect " + quoted(item.path()) + ": " + ec.message());
    if (fs::is_directory(status)) {
        entry.is_folder = true;
        // The slash is how a ZIP marks a folder, and check_entry_names() tells folders from files
        // by it.
        entry.name += '/';
    } else if (fs::is_regular_file(status)) {
        // Opened only to find an unreadable file now, before any packing work is done.
        if (!std::ifstream(item.path(), std::ios::binary)) {
            throw PublishError("cannot read " + quoted(item.path()));
        }
    } else {
        const char* kind = fs::is_symlink(status) ? "a symbolic link" : "a special file";
        throw PublishError(quoted(item.path()) + " is " + kind +
                           "; only regular files and folders can be packed");
    }
    return entry;
}

bool has_entry_file(const std::vector<PackageEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const PackageEntry& entry) {
        // Names hold the whole path below the app folder, so equality matches only at the top
        // level; a file of that name in a subfolder does not count.
        return !entry.is_folder &&
               std::any_of(ENTRY_FILE_NAMES.begin(), ENTRY_FILE_NAMES.end(),
                           [&](std::string_view name) { return entry.name == name; });
    });
}

struct Seen {
    std::string name;  // as the first entry that used this key spelled it
    bool folder = false;
};

// Every path an entry makes, its folders included, under the key Windows files it by.
void claim(std::map<std::string, Seen>& seen, const std::string& path, bool folder) {
    // The first entry to use a key stays in the map and later ones are compared with it. "Data/a"
    // followed by "Data/b" claims "Data" twice with the same spelling and kind, which is fine;
    // "data/b" would meet the key of "Data" with another spelling and be refused.
    const auto [it, added] = seen.try_emplace(windows_name_key(path), Seen{path, folder});
    if (added) return;
    if (it->second.name != path) {
        throw PublishError("the entries " + quoted_name(it->second.name) + " and " +
                           quoted_name(path) +
                           " are one file on Windows (letter case, or trailing dots and spaces); "
                           "one would silently replace the other: rename one of them");
    }
    // Reached only with equal spelling: a file "a" next to "a/b", which needs "a" as a folder. The
    // order of the two does not matter.
    if (it->second.folder != folder) {
        throw PublishError("the entry " + quoted_name(path) +
                           " is both a file and a folder in the package: keep one");
    }
}

void check_entry_name(const std::string& name) {
    if (refused_on_windows(name)) {
        throw PublishError("the entry " + quoted_name(name) +
                           " has a name Windows cannot hold (a device name such as CON, AUX "
                           "or COM1, a \":\", a character Windows forbids, or a dot or space "
                           "at a name's end); every Windows client would refuse the "
                           "package: rename it");
    }
    if (name.find('\\') != std::string::npos) {
        throw PublishError("the entry " + quoted_name(name) +
                           " holds a backslash, which Windows reads as a folder and Linux as "
                           "part of the name: rename it");
    }
}

bool holds_entry_file(const std::set<std::string>& names, const std::string& prefix) {
    return std::any_of(
        ENTRY_FILE_NAMES.begin(), ENTRY_FILE_NAMES.end(),
        [&](std::string_view entry) { return names.count(prefix + std::string(entry)) != 0; });
}

// An entry file at the top level, or in the single top folder that the client unwraps.
bool startable(const std::set<std::string>& names) {
    std::set<std::string> tops;
    // Without a slash find() gives npos and the whole name is the top. "game/x" and "game/y" leave
    // one top, "game"; a "readme.txt" beside them makes two, and then the entry file must lie at
    // the top level itself.
    for (const std::string& name : names) tops.insert(name.substr(0, name.find('/')));
    return holds_entry_file(names, "") ||
           (tops.size() == 1 && holds_entry_file(names, *tops.begin() + "/"));
}

// ZIP_CHECKCONS: an archive whose directories disagree is one clients may read differently.
ZipArchive open_for_reading(const fs::path& package, int& code) {
    // A failed open gives an empty handle and libzip's error number in `code`; the callers test
    // the handle and word the refusal.
    return ZipArchive(zip_open(path_to_utf8(package).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
}

void check_method(zip_t* archive, zip_uint64_t index, const std::string& name) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        throw PublishError("cannot read the entry " + quoted_name(name) + ": " +
                           zip_strerror(archive));
    }
    // libzip marks in `valid` which fields it has filled in, so the bit is tested before the field
    // is read.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        throw PublishError("the entry " + quoted_name(name) +
                           " is encrypted; clients cannot read it: pack without a password "
                           "(mossgate-publish --pack)");
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != ZIP_CM_STORE &&
        stat.comp_method != ZIP_CM_DEFLATE) {
        throw PublishError("the entry " + quoted_name(name) + " is compressed with method " +
                           std::to_string(stat.comp_method) +
                           "; clients read only stored and deflated entries: pack with "
                           "mossgate-publish --pack");
    }
}

// Decoded as the client decodes it: UTF-8 when flagged so, code page 437 otherwise.
std::vector<std::string> checked_names(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
        if (name == nullptr) {
            throw PublishError("cannot read entry " + std::to_string(i) +
                               "'s name: " + zip_strerror(archive));
        }
        names.emplace_back(name);
        check_method(archive, index, names.back());
    }
    // Runs after the loop because clashes show only between names, so it needs the full list.
    check_entry_names(names);
    return names;
}

}  // namespace

std::vector<PackageEntry> collect_entries(const fs::path& app_dir) {
    std::vector<PackageEntry> entries;
    std::error_code ec;
    // Symbolic links are listed but not followed; describe() refuses them.
    fs::recursive_directory_iterator it(app_dir, ec);
    // A listing error ends the loop through `ec` instead of an exception from the iterator. It
    // must be tested after the loop, or a listing cut short would pass for the whole folder.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        entries.push_back(describe(*it, app_dir));
    }
    if (ec) throw PublishError("cannot list " + quoted(app_dir) + ": " + ec.message());
    // The file system promises no order; sorting by name gives the same folder the same order on
    // each run, with "data/" ahead of "data/a.txt".
    std::sort(entries.begin(), entries.end(),
              [](const PackageEntry& a, const PackageEntry& b) { return a.name < b.name; });
    return entries;
}

std::vector<PackageEntry> entries_to_pack(const fs::path& app_dir, const fs::path& output_dir) {
    std::error_code ec;
    if (!fs::is_directory(app_dir, ec)) {
        throw PublishError("the app folder " + quoted(app_dir) +
                           " does not exist or is not a folder");
    }
    // Tested before the listing, since the output would otherwise be among the files collected.
    if (is_inside(output_dir, app_dir)) {
        throw PublishError("the output " + quoted(output_dir) +
                           " lies inside the app folder; the package would pack itself");
    }
    std::vector<PackageEntry> entries = collect_entries(app_dir);
    if (!has_entry_file(entries)) {
        throw PublishError("the app folder " + quoted(app_dir) + no_entry_file());
    }
    std::vector<std::string> names;
    for (const PackageEntry& entry : entries) names.push_back(entry.name);
    check_entry_names(names);
    return entries;
}

void check_entry_names(const std::vector<std::string>& names) {
    std::map<std::string, Seen> seen;
    std::set<std::string> whole_names;
    for (const std::string& name : names) {
        check_entry_name(name);
        // An exact repeat has to be caught here: claim() accepts the same spelling and kind again,
        // because folders legitimately come up once for each entry inside them.
        if (!whole_names.insert(name).second) {
            throw PublishError("the entry " + quoted_name(name) + " appears twice in the package");
        }
        const bool folder = name.ends_with('/');
        const std::string path = folder ? name.substr(0, name.size() - 1) : name;
        // Claims each parent folder, even one without an entry of its own, and then the path
        // itself. "a/b/c.txt" claims "a" and "a/b" as folders and "a/b/c.txt" as a file; "a/b/"
        // claims both "a" and "a/b" as folders.
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            claim(seen, path.substr(0, slash), true);
        }
        claim(seen, path, folder);
    }
}

std::size_t startable_package_entry_count(const fs::path& package) {
    int code = 0;
    const ZipArchive archive = open_for_reading(package, code);
    if (!archive) {
        throw PublishError("the package " + quoted(package) +
                           " is not a ZIP archive every client reads: " + zip_error_text(code));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::set<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        // An entry whose name cannot be read is left out of the start test but is still part of
        // the returned count.
        if (name != nullptr) names.insert(name);
    }
    if (!startable(names)) throw PublishError("the package " + quoted(package) + no_entry_file());
    return static_cast<std::size_t>(count);
}

std::size_t check_package_as_client(const fs::path& package, const fs::path& scratch_parent) {
    int code = 0;
    const ZipArchive archive = open_for_reading(package, code);
    if (!archive) throw PublishError("the package " + quoted(package) + " is not a ZIP archive");
    // Names and methods come first, since their messages name the entry at fault and a bad one
    // saves the whole extraction.
    const std::size_t count = checked_names(archive.get()).size();

    // The trial extraction's folder, removed however the check ends.
    const ScratchFolder scratch(scratch_parent, ".mossgate-publish-check-");
    try {
        // Runs the installer's own extraction code, with its test for an entry file, so what it
        // refuses is refused here with its reason in the message.
        safe_extract_zip_with_progress(package, scratch.path() / "app", {}, require_entry_file);
    } catch (const std::exception& error) {
        throw PublishError("a client would refuse the package " + quoted(package) + ": " +
                           error.what());
    }
    return count;
}

}  // namespace mossgate::publish
