#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/remote_file_meta.hpp"
#include "bootstrap/update/response_head.hpp"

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

// A package over PackageBounds::max_bytes, announced so or grown so: no client takes it, so a
// run keeps the installed copy.
class PackageTooLarge : public BootstrapError {
  public:
    using BootstrapError::BootstrapError;
};

// How a cut download goes on.
struct ResumeOptions {
    // The package as this run's probe described it. A partial file left by an earlier run is
    // continued only when its record names the same URL and exactly these headers (a strong
    // ETag and a plain length among them); otherwise it and its record are deleted. Nothing:
    // every leftover is deleted.
    std::optional<RemoteFileMeta> probed;
    // Tries after a transfer failure (a cut, a stall, a trickle) once some of the package is
    // in the partial file, each asking only for the rest.
    int retries = 3;
    std::chrono::milliseconds pause{1000};
    // Russian lines for the run's log: each try and each continuation, with the sizes.
    std::function<void(const std::string& line)> log;
    // Set, when the download succeeds, to whether part of the package came from a
    // continuation (an earlier run's partial file or a range answer in this run).
    bool* continued = nullptr;
};

// Streams url into dest through dest + ".part" (created afresh, never through a link, unless
// it is continued), then renames it into place. Before the first byte of a body with a strong
// ETag and a plain length, dest + ".resume" records the URL and the response's headers; a
// transfer failure after some bytes arrived then asks for the rest ("Range: bytes=N-" with
// "If-Range: <ETag>") up to resume.retries times: a 206 whose Content-Range runs from N to the
// end of that very length is appended, a 200 starts the file again. A 416, or a 206 that is
// not that rest (another start or length, several parts), deletes the partial file and its
// record and asks for the whole package at once; any other answer to a range deletes them and
// fails. A body slower than `limits` allow fails (each try on its own). An announced length
// over bounds.max_bytes, or with its content (a package unpacks to at least its own size) more
// than the drive has free, is refused before a byte is written; a body growing past
// bounds.max_bytes is stopped. A failed download keeps its partial file and record only when
// they can be continued, and deletes them otherwise and after a failure of the file system
// (a full disk). The reports count the bytes in the
// partial file: a continued download starts at its offset.
// Returns the headers of the package whose bytes dest holds.
// Worker thread. Throws PackageTooLarge for the size bound, BootstrapError for the free space,
// and whatever else failed (HTTP, file
// system, callback) unchanged.
RemoteFileMeta download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                      const DownloadProgressCallback& progress_cb,
                                      const TransferLimits& limits = DOWNLOAD_LIMITS,
                                      const PackageBounds& bounds = default_package_bounds(),
                                      const ResumeOptions& resume = {});

}  // namespace mossgate
