#include "tools/publish/package_rules.hpp"

#include <zip.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string_view>
#include <system_error>

#include "bootstrap/install/extract.hpp"
#include "bootstrap/install/windows_names.hpp"
#include "bootstrap/shared/names.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/publish.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

std::string in_quotes(const std::string& name) {
    return "\"" + name + "\"";
}

struct Seen {
    std::string name;  // as the first entry that used this key spelled it
    bool folder = false;
};

// Every path an entry makes, its folders included, under the key Windows files it by.
void claim(std::map<std::string, Seen>& seen, const std::string& path, bool folder) {
    const auto [it, added] = seen.try_emplace(windows_name_key(path), Seen{path, folder});
    if (added) return;
    if (it->second.name != path) {
        throw PublishError("the entries " + in_quotes(it->second.name) + " and " + in_quotes(path) +
                           " are one file on Windows (letter case, or trailing dots and spaces); "
                           "one would silently replace the other: rename one of them");
    }
    if (it->second.folder != folder) {
        throw PublishError("the entry " + in_quotes(path) +
                           " is both a file and a folder in the package: keep one");
    }
}

struct ZipReadDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// Removes the trial extraction's scratch folder however the check ends.
class ScratchFolder {
  public:
    explicit ScratchFolder(const fs::path& parent) {
        std::random_device seed;
        path_ = parent / path_from_utf8(
                             ".mossgate-publish-check-" +
                             std::to_string(std::uniform_int_distribution<unsigned long>()(seed)));
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void check_method(zip_t* archive, zip_uint64_t index, const std::string& name) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        throw PublishError("cannot read the entry " + in_quotes(name) + ": " +
                           zip_strerror(archive));
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        throw PublishError("the entry " + in_quotes(name) +
                           " is encrypted; clients cannot read it: pack without a password "
                           "(mossgate-publish --pack)");
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != ZIP_CM_STORE &&
        stat.comp_method != ZIP_CM_DEFLATE) {
        throw PublishError("the entry " + in_quotes(name) + " is compressed with method " +
                           std::to_string(stat.comp_method) +
                           "; clients read only stored and deflated entries: pack with "
                           "mossgate-publish --pack");
    }
}

}  // namespace

void check_entry_names(const std::vector<std::string>& names) {
    std::map<std::string, Seen> seen;
    std::set<std::string> whole_names;
    for (const std::string& name : names) {
        if (refused_on_windows(name)) {
            throw PublishError("the entry " + in_quotes(name) +
                               " has a name Windows cannot hold (a device name such as CON, AUX "
                               "or COM1, a \":\", a character Windows forbids, or a dot or space "
                               "at a name's end); every Windows client would refuse the "
                               "package: rename it");
        }
        if (name.find('\\') != std::string::npos) {
            throw PublishError("the entry " + in_quotes(name) +
                               " holds a backslash, which Windows reads as a folder and Linux as "
                               "part of the name: rename it");
        }
        if (!whole_names.insert(name).second) {
            throw PublishError("the entry " + in_quotes(name) + " appears twice in the package");
        }
        const bool folder = name.ends_with('/');
        const std::string path = folder ? name.substr(0, name.size() - 1) : name;
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            claim(seen, path.substr(0, slash), true);
        }
        claim(seen, path, folder);
    }
}

std::size_t check_package(const fs::path& package, const fs::path& scratch_parent) {
    int code = 0;
    const std::unique_ptr<zip_t, ZipReadDiscard> archive(
        zip_open(path_to_utf8(package).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        throw PublishError("the package \"" + path_to_utf8(package) + "\" is not a ZIP archive");
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Decoded as the client decodes it: UTF-8 when flagged so, code page 437 otherwise.
        const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_STRICT);
        if (name == nullptr) {
            throw PublishError("cannot read entry " + std::to_string(i) +
                               "'s name: " + zip_strerror(archive.get()));
        }
        names.emplace_back(name);
        check_method(archive.get(), index, names.back());
    }
    check_entry_names(names);

    const ScratchFolder scratch(scratch_parent);
    try {
        safe_extract_zip_with_progress(package, scratch.path() / "app", {}, require_entry_file);
    } catch (const std::exception& error) {
        throw PublishError("a client would refuse the package \"" + path_to_utf8(package) +
                           "\": " + error.what());
    }
    return static_cast<std::size_t>(count);
}

}  // namespace mossgate::publish
