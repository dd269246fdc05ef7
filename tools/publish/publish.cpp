#include "tools/publish/publish.hpp"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <system_error>

#include "bootstrap/install/extract_pool.hpp"
#include "bootstrap/shared/names.hpp"
#include "bootstrap/shared/signed_version.hpp"
#include "bootstrap/shared/utf8.hpp"
#include "bootstrap/shared/zip_handle.hpp"
#include "bootstrap/signing/minisign.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/compress.hpp"
#include "tools/publish/package_rules.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

std::string no_entry_file() {
    return " has neither " + std::string(ENTRY_EXE_NAME) + " nor " + std::string(ENTRY_PY_NAME) +
           " at its top level; the bootstrapper could not start it";
}

std::string quoted(const fs::path& path) {
    return "\"" + path_to_utf8(path) + "\"";
}

bool is_blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

std::string version_document(const std::string& version) {
    if (is_blank(version)) throw PublishError("the version must not be empty or blank");
    if (!is_strict_utf8(version)) throw PublishError("the version is not valid UTF-8 text");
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

[[noreturn]] void throw_zip_error(const std::string& what, zip_t* archive) {
    throw PublishError(what + ": " + zip_strerror(archive));
}

ZipArchive create_archive(const fs::path& path) {
    int code = 0;
    // libzip takes UTF-8 file names on Windows too.
    ZipArchive archive(zip_open(path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_EXCL, &code));
    if (!archive) {
        throw PublishError("cannot create " + quoted(path) + ": " + zip_error_text(code));
    }
    return archive;
}

// Hands libzip an entry's data deflated already, with its CRC and sizes, so that it copies
// them as they are instead of compressing them again.
class PrecompressedSource {
  public:
    PrecompressedSource(CompressedEntries& all, std::size_t index)
        : entry_(all[index]), in_(all.spill(entry_.spill)) {
        zip_error_init(&error_);
    }
    ~PrecompressedSource() { zip_error_fini(&error_); }
    PrecompressedSource(const PrecompressedSource&) = delete;
    PrecompressedSource& operator=(const PrecompressedSource&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
        return static_cast<PrecompressedSource*>(self)->handle(data, length, command);
    }

  private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_OPEN:
                left_ = entry_.comp_size;
                in_.clear();
                in_.seekg(static_cast<std::streamoff>(entry_.offset));
                return in_ ? 0 : fail();
            case ZIP_SOURCE_READ: {
                const auto wanted = static_cast<std::streamsize>(std::min(length, left_));
                in_.read(static_cast<char*>(data), wanted);
                if (in_.gcount() != wanted) return fail();
                left_ -= static_cast<zip_uint64_t>(wanted);
                return wanted;
            }
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* stat = static_cast<zip_stat_t*>(data);
                zip_stat_init(stat);
                stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                              ZIP_STAT_CRC | ZIP_STAT_MTIME;
                stat->size = entry_.size;
                stat->comp_size = entry_.comp_size;
                stat->comp_method = ZIP_CM_DEFLATE;
                stat->crc = entry_.crc;
                stat->mtime = entry_.mtime;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&error_, data, length);
            case ZIP_SOURCE_FREE:
                delete this;
                return 0;
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                      ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                      ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
            default:
                zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }

    zip_int64_t fail() {
        zip_error_set(&error_, ZIP_ER_READ, EIO);
        return -1;
    }

    const CompressedEntry& entry_;
    std::ifstream& in_;
    zip_uint64_t left_ = 0;
    zip_error_t error_;
};

zip_source_t* make_source(zip_t* archive, const PackageEntry& entry, CompressedEntries& data,
                          std::size_t index) {
    if (!data[index].deflated) {
        // The file is read only when the archive is closed.
        return zip_source_file(archive, path_to_utf8(entry.source).c_str(), 0, -1);
    }
    auto* state = new PrecompressedSource(data, index);
    zip_source_t* source = zip_source_function(archive, &PrecompressedSource::callback, state);
    if (source == nullptr) delete state;
    return source;
}

// Unix attributes of every entry alike, whatever the file's mode or the way it was compressed:
// a package depends only on the folder's content, names and modification times. Clients take
// no permissions from a package.
constexpr zip_uint32_t kFileAttributes = 0100644u << 16;
constexpr zip_uint32_t kFolderAttributes = 040755u << 16;

std::time_t modification_time(const fs::path& path) {
    std::error_code ec;
    const fs::file_time_type time = fs::last_write_time(path, ec);
    if (ec) throw PublishError("cannot read the time of " + quoted(path) + ": " + ec.message());
    return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(time));
}

void set_attributes(zip_t* archive, zip_uint64_t index, const PackageEntry& entry) {
    if (zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                         entry.is_folder ? kFolderAttributes : kFileAttributes) <
        0) {
        throw_zip_error("cannot describe \"" + entry.name + "\"", archive);
    }
}

void add_entry(zip_t* archive, const PackageEntry& entry, CompressedEntries& data,
               std::size_t index) {
    if (entry.is_folder) {
        const zip_int64_t added = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        // The folder's own time, not the time of packing.
        if (added < 0 || zip_file_set_mtime(archive, static_cast<zip_uint64_t>(added),
                                            modification_time(entry.source), 0) < 0) {
            throw_zip_error("cannot add folder \"" + entry.name + "\"", archive);
        }
        set_attributes(archive, static_cast<zip_uint64_t>(added), entry);
        return;
    }
    zip_source_t* source = make_source(archive, entry, data, index);
    if (source == nullptr) throw_zip_error("cannot read " + quoted(entry.source), archive);
    const zip_int64_t added = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (added < 0) {
        zip_source_free(source);
        throw_zip_error("cannot add file \"" + entry.name + "\"", archive);
    }
    // Entries that deflate does not shrink are stored; the others come deflated already.
    const zip_int32_t method = data[index].deflated ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(added), method, 0) < 0) {
        throw_zip_error("cannot compress \"" + entry.name + "\"", archive);
    }
    set_attributes(archive, static_cast<zip_uint64_t>(added), entry);
}

void write_package(const std::vector<PackageEntry>& entries, const fs::path& path) {
    // Compressed first on every core; libzip then only copies the data in the entries' order.
    fs::path spill_stem = path;
    spill_stem += ".deflated";
    const std::unique_ptr<CompressedEntries> data =
        CompressedEntries::make(entries, spill_stem, default_pool_threads());
    ZipArchive archive = create_archive(path);
    for (std::size_t index = 0; index < entries.size(); ++index) {
        add_entry(archive.get(), entries[index], *data, index);
    }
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

void replace_text_file(const fs::path& final_path, const std::string& text) {
    TempFile temp(temp_path_beside(final_path));
    write_text(temp.path(), text);
    temp.rename_to(final_path);
}

PackageEntry describe(const fs::directory_entry& item, const fs::path& app_dir) {
    const std::u8string generic = item.path().lexically_relative(app_dir).generic_u8string();
    PackageEntry entry{item.path(), std::string(generic.begin(), generic.end()), false};
    if (!is_strict_utf8(entry.name)) {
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
               std::any_of(ENTRY_FILE_NAMES.begin(), ENTRY_FILE_NAMES.end(),
                           [&](std::string_view name) { return entry.name == name; });
    });
}

// What is packed from app_dir, checked: a folder with an entry file at its top level, and not
// holding the place the package goes to.
std::vector<PackageEntry> checked_entries(const fs::path& app_dir, const fs::path& output_dir);

struct Signed {
    std::string text;  // the signature file, byte for byte
    MinisignPublicKey key;
    MinisignSignature signature;
};

std::string read_small_file(const fs::path& path, std::size_t limit, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PublishError("cannot read the " + std::string(what) + " " + quoted(path));
    std::string text(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw PublishError("cannot read the " + std::string(what) + " " + quoted(path));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > limit) {
        throw PublishError("the " + std::string(what) + " " + quoted(path) + " is larger than " +
                           std::to_string(limit) + " bytes");
    }
    return text;
}

// Clients record the version the signature vouches for: one signed for another version would
// be installed as that one, or refused.
void check_signed_version(const MinisignSignature& signature, const PackageSignature& given,
                          const std::string& version) {
    const std::optional<std::string> signed_as = signed_version(signature.trusted_comment);
    const std::string how = "sign the package with minisign -S -t \"" +
                            std::string(SIGNED_VERSION_PREFIX) + version + "\"";
    if (!signed_as) {
        throw PublishError("the signature " + quoted(given.signature_file) +
                           " names no version in its trusted comment; " + how);
    }
    if (*signed_as != version) {
        throw PublishError("the signature " + quoted(given.signature_file) + " is for version \"" +
                           *signed_as + "\", not \"" + version +
                           "\" (a signed version is one word); " + how);
    }
}

Signed read_signature(const PackageSignature& given) {
    Signed result;
    result.text = read_small_file(given.signature_file, MINISIGN_SIGNATURE_MAX_BYTES, "signature");
    try {
        result.key = parse_minisign_public_key(given.public_key);
    } catch (const SignatureError& error) {
        throw PublishError(std::string("the public key is not usable: ") + error.what());
    }
    try {
        result.signature = parse_minisign_signature(result.text);
    } catch (const SignatureError& error) {
        throw PublishError("the signature " + quoted(given.signature_file) +
                           " is not a minisign signature: " + error.what());
    }
    return result;
}

void check_signature(const Signed& given, const fs::path& package) {
    try {
        verify_minisign(given.key, given.signature, package);
    } catch (const SignatureError& error) {
        throw PublishError(
            std::string("the signature does not verify against the public key, nothing was "
                        "published: ") +
            error.what());
    } catch (const fs::filesystem_error& error) {
        throw PublishError(std::string("cannot read the package to check it: ") + error.what());
    }
}

struct ZipReadDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

std::string upper_case(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The key id of the signature the web root serves now; empty when there is none or it cannot
// be read.
std::string served_key_id(const fs::path& signature_path) {
    std::error_code ec;
    if (!fs::is_regular_file(signature_path, ec)) return {};
    try {
        return key_id_text(
            parse_minisign_signature(
                read_small_file(signature_path, MINISIGN_SIGNATURE_MAX_BYTES, "signature"))
                .key_id);
    } catch (const std::exception&) {
        return {};
    }
}

// Players' bootstrappers trust one key: a package signed with another is refused by all.
void check_key_id(const Signed& given, const PublishOptions& options,
                  const fs::path& signature_path) {
    const std::string key_id = key_id_text(given.key.key_id);
    if (!options.expect_key_id.empty()) {
        if (upper_case(options.expect_key_id) != key_id) {
            throw PublishError("the public key has key id " + key_id + ", not the expected " +
                               upper_case(options.expect_key_id) +
                               ": sign with the key the bootstrapper was built with");
        }
        return;
    }
    const std::string served = served_key_id(signature_path);
    if (!served.empty() && served != key_id) {
        throw PublishError("the package is signed with key id " + key_id +
                           ", but the web root serves packages signed with key id " + served +
                           ", the key players' bootstrappers trust: sign with that key, or, once "
                           "a bootstrapper with the new key is out, pass --expect-key-id " +
                           key_id);
    }
}

// The version the web root announces now; empty when there is none or it cannot be read.
std::string served_version(const fs::path& version_path) {
    std::ifstream in(version_path, std::ios::binary);
    if (!in) return {};
    try {
        const nlohmann::json document = nlohmann::json::parse(in);
        return document.at("version").get<std::string>();
    } catch (const std::exception&) {
        return {};
    }
}

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream in_a(a, std::ios::binary);
    std::ifstream in_b(b, std::ios::binary);
    std::vector<char> buffer_a(1 << 16);
    std::vector<char> buffer_b(1 << 16);
    while (in_a && in_b) {
        in_a.read(buffer_a.data(), static_cast<std::streamsize>(buffer_a.size()));
        in_b.read(buffer_b.data(), static_cast<std::streamsize>(buffer_b.size()));
        if (in_a.gcount() != in_b.gcount() ||
            !std::equal(buffer_a.begin(), buffer_a.begin() + in_a.gcount(), buffer_b.begin())) {
            return false;
        }
    }
    return !in_a.bad() && !in_b.bad();
}

// Players who have this version number take the up-to-date shortcut and never see new bytes
// under it. A package is a function of its folder, so publishing the same folder again passes.
void check_new_bytes_get_a_new_version(const fs::path& package, const fs::path& served_package,
                                       const fs::path& version_path, const std::string& version,
                                       const PublishOptions& options) {
    std::error_code ec;
    if (options.force || !fs::exists(served_package, ec) ||
        served_version(version_path) != version || same_bytes(package, served_package)) {
        return;
    }
    throw PublishError("version \"" + version +
                       "\" is served already with other bytes; players who have it would never "
                       "receive these: publish them under a new version, or pass --force to "
                       "replace them for new players only");
}

// A package built beforehand must be one the client can start: a ZIP archive whose top level,
// or whose single top folder, holds an entry file. Returns its number of entries.
std::size_t checked_package(const fs::path& package) {
    int code = 0;
    const std::unique_ptr<zip_t, ZipReadDiscard> archive(
        zip_open(path_to_utf8(package).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        throw PublishError("the package " + quoted(package) +
                           " is not a ZIP archive every client reads: " + zip_error_text(code));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::set<std::string> names;
    std::set<std::string> tops;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (name == nullptr) continue;
        const std::string text(name);
        names.insert(text);
        tops.insert(text.substr(0, text.find('/')));
    }
    const auto holds_entry_file = [&](const std::string& prefix) {
        return std::any_of(
            ENTRY_FILE_NAMES.begin(), ENTRY_FILE_NAMES.end(),
            [&](std::string_view entry) { return names.count(prefix + std::string(entry)) != 0; });
    };
    if (!holds_entry_file("") && !(tops.size() == 1 && holds_entry_file(*tops.begin() + "/"))) {
        throw PublishError("the package " + quoted(package) + no_entry_file());
    }
    return static_cast<std::size_t>(count);
}

void copy_package(const fs::path& source, const fs::path& temp) {
    std::error_code ec;
    fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) throw PublishError("cannot copy " + quoted(source) + ": " + ec.message());
    fs::permissions(temp,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    fs::perm_options::add, ec);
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

namespace {

std::vector<PackageEntry> checked_entries(const fs::path& app_dir, const fs::path& output_dir) {
    std::error_code ec;
    if (!fs::is_directory(app_dir, ec)) {
        throw PublishError("the app folder " + quoted(app_dir) +
                           " does not exist or is not a folder");
    }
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

}  // namespace

PublishSummary pack(const fs::path& app_dir, const fs::path& package) {
    const std::vector<PackageEntry> entries =
        checked_entries(app_dir, fs::absolute(package).parent_path());
    if (package.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(package.parent_path(), ec);
        if (ec)
            throw PublishError("cannot create " + quoted(package.parent_path()) + ": " +
                               ec.message());
    }
    TempFile temp(temp_path_beside(package));
    write_package(entries, temp.path());
    temp.rename_to(package);
    std::error_code ec;
    return PublishSummary{package, entries.size(), fs::file_size(package, ec), {}, {}};
}

PublishSummary publish(const fs::path& source, const std::string& version, const fs::path& web_root,
                       const std::optional<PackageSignature>& signature,
                       const PublishOptions& options) {
    // Everything that can be refused is checked before the web root is touched.
    const std::string version_text = version_document(version);
    const fs::path target_dir = web_root / path_from_utf8(DISTRIBUTION_FOLDER_NAME);
    std::error_code ec;
    const bool from_folder = fs::is_directory(source, ec);
    std::vector<PackageEntry> entries;
    std::size_t entry_count = 0;
    if (from_folder) {
        if (signature) {
            throw PublishError("a signature belongs to a package built beforehand: pack " +
                               quoted(source) + " with --pack, sign that file, publish it");
        }
        entries = checked_entries(source, target_dir);
        entry_count = entries.size();
    } else if (fs::is_regular_file(source, ec)) {
        entry_count = checked_package(source);
    } else {
        throw PublishError("the app folder or package " + quoted(source) +
                           " does not exist or is not a folder");
    }
    const fs::path signature_path =
        target_dir / path_from_utf8(std::string(PACKAGE_FILE_NAME) + ".minisig");
    std::optional<Signed> checked_signature;
    if (signature) {
        checked_signature = read_signature(*signature);
        check_signed_version(checked_signature->signature, *signature, version);
        check_key_id(*checked_signature, options, signature_path);
    } else if (!options.unsigned_on_purpose && fs::exists(signature_path, ec)) {
        throw PublishError(
            "the web root serves a signature, and bootstrappers built with a "
            "package key would refuse an unsigned package: publish with "
            "--signature and --public-key, or pass --unsigned to delete the "
            "signature on purpose");
    }

    fs::create_directories(target_dir, ec);
    if (ec) throw PublishError("cannot create " + quoted(target_dir) + ": " + ec.message());
    PublishSummary summary{target_dir / path_from_utf8(PACKAGE_FILE_NAME), entry_count, 0, {}, {}};
    TempFile package(temp_path_beside(summary.package));
    if (from_folder) {
        write_package(entries, package.path());
    } else {
        copy_package(source, package.path());
        // Read as a client reads it, the very bytes that will be served; unpacked for trial
        // beside the vendor's package, on a drive with room for it and outside the web root.
        check_package(package.path(), fs::absolute(source).parent_path());
    }
    // Checked on the copy that will be served, byte for byte.
    if (checked_signature) check_signature(*checked_signature, package.path());
    check_new_bytes_get_a_new_version(package.path(), summary.package,
                                      target_dir / path_from_utf8(APP_VERSION_FILE_NAME), version,
                                      options);
    keep_modification_time_rising(package.path(), summary.package);

    // The signature first: a client that meets the new signature beside the old package
    // refuses that one update and keeps what it has, which is safe.
    if (checked_signature) {
        replace_text_file(signature_path, checked_signature->text);
        summary.signature = signature_path;
        summary.key_id = key_id_text(checked_signature->key.key_id);
    } else {
        // A stale signature beside an unsigned package would make signed clients refuse it.
        fs::remove(signature_path, ec);
        if (ec) throw PublishError("cannot delete " + quoted(signature_path) + ": " + ec.message());
    }
    package.rename_to(summary.package);
    replace_text_file(target_dir / path_from_utf8(APP_VERSION_FILE_NAME), version_text);
    replace_text_file(target_dir / path_from_utf8(LAUNCHER_VERSION_FILE_NAME), version_text);
    summary.package_bytes = fs::file_size(summary.package, ec);
    return summary;
}

}  // namespace mossgate::publish
