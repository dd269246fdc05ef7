#pragma once
// Reading and checking the archive before anything is written: opening it, and settling every
// entry's target, each confined inside the staging folder.

#include <zip.h>

#include <exception>
#include <filesystem>
#include <vector>

#include "bootstrap/shared/zip_handle.hpp"

namespace mossgate {

// Throws std::runtime_error with libzip's text when the file is no readable archive.
ZipArchive open_archive(const std::filesystem::path& zip_path);

// Throws std::runtime_error with libzip's text for an encrypted entry.
void refuse_encrypted(zip_t* archive, zip_uint64_t index);

// What the caller's thread settles for an entry before any entry is written.
// Small, as an archive may hold a hundred thousand of them.
struct PlannedEntry {
    std::filesystem::path::string_type relative;  // the resolved target below the staging folder
    bool folder = false;
    // It meets a path an earlier entry writes (a repeated name, a file where a folder is
    // needed or the other way round), so it must wait for all entries before it: the later
    // content wins and failures come as one after another.
    bool waits_for_earlier = false;
};

// The entries up to the first one that fails its checks; that failure comes after them.
struct Plan {
    std::vector<PlannedEntry> entries;
    std::exception_ptr refusal;
};

// Every path is settled before anything is written; a refused entry ends the plan.
// `staging` is in the form resolved_staging gives. An entry whose target falls outside it
// is refused with BootstrapError (dangerous path).
Plan plan_entries(zip_t* archive, zip_int64_t count, const std::filesystem::path& staging);

}  // namespace mossgate
