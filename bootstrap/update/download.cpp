#include "bootstrap/update/download.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "bootstrap/cache_layout.hpp"
#include "bootstrap/file_system.hpp"
#include "bootstrap/output_file.hpp"
#include "bootstrap/update/http.hpp"

namespace mossgate {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t CHUNK_SIZE = 524288;
// A chunk goes to the partial file in writes of this size: the kernel copied a 512 KiB block
// into the page cache at about half the speed of the same bytes in 64 KiB writes, which kept
// the download below curl's throughput (docs/performance.md).
constexpr std::size_t WRITE_SIZE = 65536;
constexpr std::chrono::milliseconds REPORT_INTERVAL{200};
constexpr double MIN_ELAPSED_SECONDS = 0.001;

double average_speed(std::uint64_t downloaded, Clock::time_point start, Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - start).count();
    return static_cast<double>(downloaded) / std::max(elapsed, MIN_ELAPSED_SECONDS);
}

}  // namespace

RemoteFileMeta download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                      const DownloadProgressCallback& progress_cb,
                                      const TransferLimits& limits) {
    if (dest.has_parent_path()) ensure_dir(dest.parent_path());
    std::filesystem::path part = dest;
    part += ".part";
    // A leftover is never resumed: every download starts at the first byte.
    std::filesystem::remove(part);

    const auto response = _request(url, "GET", HTTP_TIMEOUT_SECONDS, false, limits);
    // Declared after the response, so that on a failure the file is closed first.
    OutputFile file(part, OutputFile::Create::fresh);

    const RemoteFileMeta meta = remote_file_meta(*response);
    const std::optional<std::uint64_t> total = plain_content_length(meta.content_length);
    std::uint64_t downloaded = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point last_report = start;
    progress_cb("start", 0, total, 0.0);

    for (;;) {
        const std::string chunk = response->read(CHUNK_SIZE);
        if (chunk.empty()) break;
        for (std::size_t offset = 0; offset < chunk.size(); offset += WRITE_SIZE) {
            const std::size_t size = std::min(WRITE_SIZE, chunk.size() - offset);
            file.write(chunk.data() + offset, size);
        }
        downloaded += chunk.size();
        const Clock::time_point now = Clock::now();
        if (now - last_report >= REPORT_INTERVAL) {
            progress_cb("progress", downloaded, total, average_speed(downloaded, start, now));
            last_report = now;
        }
    }
    progress_cb("done", downloaded, total, average_speed(downloaded, start, Clock::now()));

    file.close();
    response->close();
    // Same folder, one rename: the package file is only ever replaced whole.
    // A scanner may hold the fresh file for a moment.
    retry_while_held([&] { rename_entry(part, dest, /*replace=*/true); });
    return meta;
}

}  // namespace mossgate
