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

// Streams url into dest through dest + ".part" (whatever had that name is removed and the file
// created afresh, never through a link), then renames it into place. A body slower than
// `limits` allow fails.
// Worker thread. Throws whatever failed (HTTP, file system, callback), unchanged.
RemoteFileMeta download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                      const DownloadProgressCallback& progress_cb,
                                      const TransferLimits& limits = DOWNLOAD_LIMITS);

}  // namespace mossgate
