#pragma once
// The record of a bootstrapper release this build refused, so that later runs do not fetch
// the same announced version again only to refuse it the same way. A new announcement or
// another key list may turn the refusal into an acceptance, so both are part of it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mossgate {

struct SelfUpdateRefusal {
    std::string announced;             // the version the version files announced
    std::vector<std::string> key_ids;  // the build's trusted key ids, sorted
    bool operator==(const SelfUpdateRefusal&) const = default;
};

// downloads/bootstrapper.refused.
std::filesystem::path self_update_record_path(const std::filesystem::path& downloads_dir);

// Nothing when the file is missing, unreadable or not such a record. Never throws.
std::optional<SelfUpdateRefusal> load_self_update_refusal(const std::filesystem::path& path);

// Written through a temporary file renamed over the record. Throws the file system's failure.
void save_self_update_refusal(const std::filesystem::path& path, const SelfUpdateRefusal& record);

}  // namespace mossgate
