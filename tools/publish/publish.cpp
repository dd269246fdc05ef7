#include "tools/publish/publish.hpp"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "bootstrap/utf8_path.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

// The client starts one of these from the archive's top level.
constexpr const char* kEntryFileNames[] = {"MossgateApp.exe", "launcher.py"};

std::string quoted(const fs::path& path) {
    return "\"" + path_to_utf8(path) + "\"";
}

bool is_blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// nlohmann's writer checks UTF-8 strictly; reusing it avoids a second decoder to get wrong.
bool is_valid_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

std::string version_document(const std::string& version) {
    if (is_blank(version)) throw PublishError("the version must not be empty or blank");
    if (!is_valid_utf8(version)) throw PublishError("the version is not valid UTF-8 text");
    nlohmann::ordered_json document;
    document["version"] = version;
    return document.dump() + "\n";
}

// Component-wise, on resolved paths: "/srv/app2" is not inside "/srv/app".
bool is_inside(const fs::path& inner, const fs::path& outer) {
    const fs::path a = fs::weakly_canonical(outer);
    const fs::path b = fs::weakly_canonical(inner);
    return std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first == a.end();
}

// A name nobody else uses, in the final file's folder so the rename stays on one volume.
fs::path temp_path_beside(const fs::path& final_path) {
    std::random_device seed;
    const std::string name = "." + path_to_utf8(final_path.filename()) + "." +
                             std::to_string(std::uniform_int_distribution<unsigned long>()(seed)) +
                             ".tmp";
    return final_path.parent_path() / path_from_utf8(name);
}

// Removes a temporary file unless it was renamed into place.
class TempFile {
  public:
    explicit TempFile(fs::path path) : path_(std::move(path)) {}
    ~TempFile() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const fs::path& path() const { return path_; }

    void rename_to(const fs::path& final_path) {
        std::error_code ec;
        fs::rename(path_, final_path, ec);
        if (ec) throw PublishError("cannot replace " + quoted(final_path) + ": " + ec.message());
        path_.clear();
    }

  private:
    fs::path path_;
};

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

[[noreturn]] void throw_zip_error(const std::string& what, zip_t* archive) {
    throw PublishError(what + ": " + zip_strerror(archive));
}

ZipPtr create_archive(const fs::path& path) {
    int code = 0;
    // libzip takes UTF-8 file names on Windows too.
    ZipPtr archive(zip_open(path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_EXCL, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw PublishError("cannot create " + quoted(path) + ": " + text);
    }
    return archive;
}

void add_entry(zip_t* archive, const PackageEntry& entry) {
    if (entry.is_folder) {
        if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
            throw_zip_error("cannot add folder \"" + entry.name + "\"", archive);
        }
        return;
    }
    // The file is read only when the archive is closed.
    zip_source_t* source = zip_source_file(archive, path_to_utf8(entry.source).c_str(), 0, -1);
    if (source == nullptr) throw_zip_error("cannot read " + quoted(entry.source), archive);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw_zip_error("cannot add file \"" + entry.name + "\"", archive);
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) <
        0) {
        throw_zip_error("cannot compress \"" + entry.name + "\"", archive);
    }
}

void write_package(const std::vector<PackageEntry>& entries, const fs::path& path) {
    ZipPtr archive = create_archive(path);
    for (const PackageEntry& entry : entries) add_entry(archive.get(), entry);
    if (zip_close(archive.get()) < 0)
        throw_zip_error("cannot write " + quoted(path), archive.get());
    archive.release();  // zip_close freed it
    // libzip may create the file private (mode 600); the web server must be able to read it.
    std::error_code ec;
    fs::permissions(path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    fs::perm_options::add, ec);
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) throw PublishError("cannot write " + quoted(path));
}

// Web servers derive ETag and Last-Modified from the whole-second modification time, so two
// publishes within one second could give a package that the client cannot tell from the last.
void keep_modification_time_rising(const fs::path& new_file, const fs::path& old_file) {
    std::error_code ec;
    const fs::file_time_type old_time = fs::last_write_time(old_file, ec);
    if (ec) return;  // nothing published before
    const fs::file_time_type next_second =
        std::chrono::floor<std::chrono::seconds>(old_time) + std::chrono::seconds(1);
    if (fs::last_write_time(new_file) < next_second) fs::last_write_time(new_file, next_second);
}

void replace_package(const std::vector<PackageEntry>& entries, const fs::path& final_path) {
    TempFile temp(temp_path_beside(final_path));
    write_package(entries, temp.path());
    keep_modification_time_rising(temp.path(), final_path);
    temp.rename_to(final_path);
}

void replace_text_file(const fs::path& final_path, const std::string& text) {
    TempFile temp(temp_path_beside(final_path));
    write_text(temp.path(), text);
    temp.rename_to(final_path);
}

PackageEntry describe(const fs::directory_entry& item, const fs::path& app_dir) {
    const std::u8string generic = item.path().lexically_relative(app_dir).generic_u8string();
    PackageEntry entry{item.path(), std::string(generic.begin(), generic.end()), false};
    if (!is_valid_utf8(entry.name)) {
        throw PublishError(quoted(item.path()) + " has a name that is not valid UTF-8");
    }
    std::error_code ec;
    const fs::file_status status = item.symlink_status(ec);
    if (ec) throw PublishError("cannot inspect " + quoted(item.path()) + ": " + ec.message());
    if (fs::is_directory(status)) {
        entry.is_folder = true;
        entry.name += '/';
    } else if (fs::is_regular_file(status)) {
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
        return !entry.is_folder &&
               std::any_of(std::begin(kEntryFileNames), std::end(kEntryFileNames),
                           [&](const char* name) { return entry.name == name; });
    });
}

}  // namespace

std::vector<PackageEntry> collect_entries(const fs::path& app_dir) {
    std::vector<PackageEntry> entries;
    std::error_code ec;
    // Symbolic links are listed but not followed; describe() refuses them.
    fs::recursive_directory_iterator it(app_dir, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        entries.push_back(describe(*it, app_dir));
    }
    if (ec) throw PublishError("cannot list " + quoted(app_dir) + ": " + ec.message());
    std::sort(entries.begin(), entries.end(),
              [](const PackageEntry& a, const PackageEntry& b) { return a.name < b.name; });
    return entries;
}

PublishSummary publish(const fs::path& app_dir, const std::string& version,
                       const fs::path& web_root) {
    // Everything that can be refused is checked before the web root is touched.
    const std::string version_text = version_document(version);
    std::error_code ec;
    if (!fs::is_directory(app_dir, ec)) {
        throw PublishError("the app folder " + quoted(app_dir) +
                           " does not exist or is not a folder");
    }
    const fs::path target_dir = web_root / "mossgate";
    if (is_inside(target_dir, app_dir)) {
        throw PublishError("the web root " + quoted(web_root) +
                           " lies inside the app folder; the package would pack itself");
    }
    const std::vector<PackageEntry> entries = collect_entries(app_dir);
    if (!has_entry_file(entries)) {
        throw PublishError("the app folder " + quoted(app_dir) +
                           " has neither MossgateApp.exe nor launcher.py at its top level; "
                           "the bootstrapper could not start it");
    }

    fs::create_directories(target_dir, ec);
    if (ec) throw PublishError("cannot create " + quoted(target_dir) + ": " + ec.message());
    PublishSummary summary{target_dir / "mg-app.zip", entries.size(), 0};
    replace_package(entries, summary.package);
    replace_text_file(target_dir / "app-version", version_text);
    replace_text_file(target_dir / "launcher-version", version_text);
    summary.package_bytes = fs::file_size(summary.package, ec);
    return summary;
}

}  // namespace mossgate::publish
