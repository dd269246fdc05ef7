#include "bootstrap/install/archive_plan.hpp"

#include <cstddef>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/install/archive_paths.hpp"
#include "bootstrap/install/windows_names.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace {

namespace fs = std::filesystem;

// Whole components, so that a sibling "app_new2" is not taken for a part of "app_new".
bool lies_within(const fs::path& folder, const fs::path& target) {
    auto it = target.begin();
    for (const fs::path& component : folder) {
        if (it == target.end() || *it != component) {
            return false;
        }
        ++it;
    }
    return true;
}

// The paths that earlier entries write as files or folders, keyed as Windows tells names apart
// (elsewhere that merely makes a few more entries wait).
class PathClaims {
  public:
    bool meets_earlier(const fs::path& relative, bool folder) {
        bool meets = relative.empty() && !folder;  // a file in the staging folder's place
        std::string key;
        std::size_t left =
            static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
        for (const fs::path& component : relative) {
            key += '/' + windows_component_key(path_to_utf8(component));
            const bool as_folder = --left > 0 || folder;
            // Hashes keep this small; two paths that share one merely wait for each other.
            const auto [claim, added] =
                kinds_.try_emplace(std::hash<std::string>{}(key), as_folder);
            meets = meets || (!added && (!claim->second || !as_folder));
        }
        return meets;
    }

  private:
    std::unordered_map<std::size_t, bool> kinds_;  // key's hash -> written as a folder
};

PlannedEntry plan_entry(zip_t* archive, zip_uint64_t index, const fs::path& staging,
                        TargetResolver& resolver, PathClaims& claims) {
    // As the ZIP standard says: UTF-8 when the entry is flagged so, code page 437 otherwise.
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (raw_name == nullptr) {
        throw std::runtime_error(zip_error_text(archive));
    }
    const std::string name = raw_name;
    const std::string path_name = entry_path_name(name);
    const fs::path target = resolver.resolve(path_name);
    if (!lies_within(staging, target)) {
        throw BootstrapError(texts::dangerous_archive_path(name));
    }
    const fs::path relative = target == staging ? fs::path() : target.lexically_relative(staging);
    const bool folder = path_name.ends_with('/');
    return {relative.native(), folder, claims.meets_earlier(relative, folder)};
}

}  // namespace

ZipArchive open_archive(const fs::path& zip_path) {
    int code = 0;
    zip_t* archive = zip_open(archive_open_name(zip_path).c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        throw std::runtime_error(zip_error_text(code));
    }
    return ZipArchive(archive);
}

void refuse_encrypted(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        throw std::runtime_error(zip_error_text(archive));
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        // The package carries no password, so no encryption method is usable here.
        throw std::runtime_error(zip_error_text(ZIP_ER_ENCRNOTSUPP));
    }
}

Plan plan_entries(zip_t* archive, zip_int64_t count, const fs::path& staging) {
    Plan plan;
    plan.entries.reserve(static_cast<std::size_t>(count));
    TargetResolver resolver(staging);
    PathClaims claims;
    try {
        for (zip_int64_t index = 0; index < count; ++index) {
            plan.entries.push_back(
                plan_entry(archive, static_cast<zip_uint64_t>(index), staging, resolver, claims));
        }
    } catch (...) {
        plan.refusal = std::current_exception();
    }
    return plan;
}

}  // namespace mossgate
