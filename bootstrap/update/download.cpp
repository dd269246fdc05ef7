#include "bootstrap/update/download.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/cache_layout.hpp"
#include "bootstrap/file_system.hpp"
#include "bootstrap/format_bytes.hpp"
#include "bootstrap/output_file.hpp"
#include "bootstrap/settings.hpp"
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

// Deletes the partial file unless it was renamed into place: no later run continues one, and
// a run that takes the up-to-date or offline road would leave it on the disk.
class PartialFileCleanup {
  public:
    explicit PartialFileCleanup(std::filesystem::path part) : part_(std::move(part)) {}
    ~PartialFileCleanup() {
        if (part_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove(part_, ignored);
    }
    PartialFileCleanup(const PartialFileCleanup&) = delete;
    PartialFileCleanup& operator=(const PartialFileCleanup&) = delete;
    void keep() { part_.clear(); }

  private:
    std::filesystem::path part_;
};

std::string bytes_text(std::uint64_t bytes) {
    return format_bytes(static_cast<double>(bytes));
}

void check_announced_length(std::uint64_t length, const std::filesystem::path& folder,
                            const PackageBounds& bounds) {
    if (bounds.max_bytes != 0 && length > bounds.max_bytes) {
        throw BootstrapError("Пакет обновления слишком большой: " + bytes_text(length) +
                             ", допустимо не больше " + bytes_text(bounds.max_bytes) + ".");
    }
    // The package and its unpacked content, which is at least as large.
    const std::uint64_t needed =
        length > UINT64_MAX / 2 ? UINT64_MAX : static_cast<std::uint64_t>(length) * 2;
    const std::uintmax_t free =
        bounds.free_space ? bounds.free_space(folder) : std::filesystem::space(folder).available;
    if (free < needed) {
        throw BootstrapError("Недостаточно места на диске для обновления: нужно " +
                             bytes_text(needed) + ", свободно " + bytes_text(free) + ".");
    }
}

}  // namespace

PackageBounds default_package_bounds() {
    return PackageBounds{MAX_PACKAGE_BYTES, {}};
}

RemoteFileMeta download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                      const DownloadProgressCallback& progress_cb,
                                      const TransferLimits& limits, const PackageBounds& bounds) {
    if (dest.has_parent_path()) ensure_dir(dest.parent_path());
    std::filesystem::path part = dest;
    part += ".part";
    // A leftover is never resumed: every download starts at the first byte.
    std::filesystem::remove(part);

    const auto response = _request(url, "GET", HTTP_TIMEOUT_SECONDS, false, limits);
    const RemoteFileMeta meta = remote_file_meta(*response);
    const std::optional<std::uint64_t> total = announced_body_length(*response);
    const std::filesystem::path folder = dest.has_parent_path() ? dest.parent_path() : ".";
    if (total) check_announced_length(*total, folder, bounds);

    // Declared before the file, so that on a failure the file is closed before it is deleted,
    // and after the response, which is closed last.
    PartialFileCleanup cleanup(part);
    OutputFile file(part, OutputFile::Create::fresh);
    std::uint64_t downloaded = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point last_report = start;
    progress_cb("start", 0, total, 0.0);

    for (;;) {
        const std::string chunk = response->read(CHUNK_SIZE);
        if (chunk.empty()) break;
        if (bounds.max_bytes != 0 && chunk.size() > bounds.max_bytes - downloaded) {
            throw BootstrapError("Пакет обновления больше допустимого размера " +
                                 bytes_text(bounds.max_bytes) + ": загрузка остановлена.");
        }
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
    cleanup.keep();
    return meta;
}

}  // namespace mossgate
