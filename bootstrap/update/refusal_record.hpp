#pragma once
// The record of a package this build refused after downloading it, so that a later run does
// not download the same bytes again only to refuse them the same way.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrap/update/remote_file_meta.hpp"

namespace mossgate {

// Everything the refusal depended on. Another value of any of them may turn it into an
// acceptance: a new package, another key list, another announced or installed version.
struct RefusalContext {
    RemoteFileMeta meta;                   // the probe's headers for the refused package
    std::vector<std::string> key_ids;      // the build's trusted key ids, sorted; none unsigned
    std::optional<std::string> announced;  // the version the server announced
    std::optional<std::string> installed;  // the installed copy's recorded version ("" when
                                           // it names none); nothing when none is installed
    bool operator==(const RefusalContext&) const = default;
};

enum class RefusalKind {
    signature,  // no trusted signature held
    package,    // signed as older than the installed copy, or over the size bound
};

struct RefusalRecord {
    RefusalContext context;
    RefusalKind kind = RefusalKind::signature;
    std::string reason;  // one line for the log; for a package refusal, the run's failure too
    bool operator==(const RefusalRecord&) const = default;
};

// dest + ".refused".
std::filesystem::path refusal_record_path(const std::filesystem::path& dest);

// The headers name these very bytes: a strong ETag or a Last-Modified date, and a plain
// length. A weak tag or a date alone may stay while the bytes change.
bool identifies_bytes(const RemoteFileMeta& meta);

// The ids (key_id_text) of the keys in `public_keys` (the settings' comma list), sorted; none
// for the empty text; nothing when the list does not parse.
std::optional<std::vector<std::string>> trusted_key_ids(std::string_view public_keys);

// The record, or nothing when the file is missing, unreadable or not a refusal record.
// Never throws.
std::optional<RefusalRecord> load_refusal_record(const std::filesystem::path& path);

// Written through a temporary file renamed over the record. Throws the file system's failure.
void save_refusal_record(const std::filesystem::path& path, const RefusalRecord& record);

}  // namespace mossgate
