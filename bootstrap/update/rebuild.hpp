#pragma once
// The new package assembled from the last one kept in the downloads folder and the changed
// pieces of the new, fetched as byte ranges from the plain file server, guided by the index
// served beside the package. Anything short of a whole, checked package leaves the old
// package as it was and asks the caller to download the new one whole.

#include <chrono>
#include <functional>
#include <string>

#include "bootstrap/update/download.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/remote_file_meta.hpp"

namespace mossgate {

struct RebuildOptions {
    std::string url;                    // the package's; its index is at url + ".index"
    std::filesystem::path dest;         // the last package, replaced by the new one when rebuilt
    RemoteFileMeta probed;              // the new package as the probe described it
    DownloadProgressCallback progress;  // the bytes fetched of those to fetch
    std::function<void(const std::string& line)> log;
    // As for a download: tries after a cut, each asking for the rest of the range.
    int retries = 3;
    std::chrono::milliseconds pause{1000};
    TransferLimits limits = DOWNLOAD_LIMITS;
    PackageBounds bounds = default_package_bounds();
};

// True when dest holds the new package, checked against the index's length and SHA-256.
// False, with dest untouched and no partial file left, when it was not rebuilt: no old
// package, a probe without a strong ETag and plain length, a partial download to continue,
// no index (a 404, silently), or (each logged in one line) an index that cannot be had, is
// malformed, too large or of another package, an old package that cannot be read or has
// too little in common with the new one, a server that answers a range otherwise than with
// exactly that range of this package, a result unlike the index. Throws RequestError when a
// range could not be had after the retries, and the file system's failures; the partial file
// is deleted then too. Worker thread.
bool rebuild_package(const RebuildOptions& options);

}  // namespace mossgate
