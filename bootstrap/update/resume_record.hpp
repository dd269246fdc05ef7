#pragma once
// A partial package file and the record beside it that says which package it is the start
// of, so that a later try or a later run continues it only while the server still holds
// that very package.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bootstrap/update/remote_file_meta.hpp"

namespace mossgate {

struct ResumeRecord {
    std::string url;      // the package URL with any password left out
    RemoteFileMeta meta;  // the headers of the response whose body the partial file holds
    bool operator==(const ResumeRecord&) const = default;
};

// dest + ".part": where the body goes until it is whole.
std::filesystem::path partial_file_path(const std::filesystem::path& dest);
// dest + ".resume": the record of what the partial file holds.
std::filesystem::path resume_record_path(const std::filesystem::path& dest);

// A strong entity tag: a quoted string of tag characters, no "W/" before it. A weak tag may
// stay the same while the bytes change, so it cannot vouch for a byte range.
bool is_strong_etag(std::string_view etag);

// The package can be continued from a byte offset: a strong ETag and a plain decimal length.
// The length, or nothing.
std::optional<std::uint64_t> resumable_length(const RemoteFileMeta& meta);

// The record, or nothing when the file is missing, unreadable or not a record. Never throws.
std::optional<ResumeRecord> load_resume_record(const std::filesystem::path& path);

// Written through a temporary file renamed over the record. Throws the file system's failure.
void save_resume_record(const std::filesystem::path& path, const ResumeRecord& record);

// Deletes the partial file and its record; either may be absent. Never throws.
void discard_partial_download(const std::filesystem::path& dest);

// The bytes of the partial file of dest that may be continued against `probed`, the
// package as the server now describes it at `url`: the record must name the same URL and
// exactly these headers, with a strong ETag and a length longer than the partial file.
// Otherwise the partial file and its record are deleted and 0 comes back. Never throws.
std::uint64_t resumable_bytes(const std::filesystem::path& dest, const std::string& url,
                              const RemoteFileMeta& probed);

}  // namespace mossgate
