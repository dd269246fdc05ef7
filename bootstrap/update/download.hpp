#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bootstrap/remote_file_meta.hpp"
#include "bootstrap/update/http.hpp"

namespace mossgate {

// stage: "start", "progress" or "done"; total is absent when Content-Length was absent or
// not all digits; speed is the average in bytes per second since the transfer began.
using DownloadProgressCallback =
    std::function<void(const std::string& stage, std::uint64_t downloaded,
                       std::optional<std::uint64_t> total, double speed)>;

// What a package may take of the player's disk.
struct PackageBounds {
    std::uint64_t max_bytes = 0;  // the largest package; 0: no bound
    // Free bytes for this user on the drive holding the folder; the file system's answer when
    // empty.
    std::function<std::uintmax_t(const std::filesystem::path& folder)> free_space;
};

// The build's bound (MAX_PACKAGE_BYTES) and the file system's free space.
PackageBounds default_package_bounds();

// Streams url into dest through dest + ".part" (whatever had that name is removed and the file
// created afresh, never through a link), then renames it into place. A body slower than
// `limits` allow fails. An announced length over bounds.max_bytes, or with its content (a
// package unpacks to at least its own size) more than the drive has free, is refused before a
// byte is written; a body growing past bounds.max_bytes is stopped. A failed download deletes
// its partial file: no run ever continues one.
// Worker thread. Throws BootstrapError for the bounds, and whatever else failed (HTTP, file
// system, callback) unchanged.
RemoteFileMeta download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                      const DownloadProgressCallback& progress_cb,
                                      const TransferLimits& limits = DOWNLOAD_LIMITS,
                                      const PackageBounds& bounds = default_package_bounds());

}  // namespace mossgate
