#include "bootstrap/update/download.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/cache_layout.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/platform/output_file.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/shared/package_size.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/update/format_bytes.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/resume_record.hpp"
#include "bootstrap/update/run_texts.hpp"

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

std::string bytes_text(std::uint64_t bytes) {
    return format_bytes(static_cast<double>(bytes));
}

void check_announced_length(std::uint64_t length, const std::filesystem::path& folder,
                            const PackageBounds& bounds) {
    if (!package_size_within(length, bounds.max_bytes)) {
        throw PackageTooLarge(
            texts::package_too_large(bytes_text(length), bytes_text(bounds.max_bytes)));
    }
    // The package and its unpacked content, which is at least as large.
    const std::uint64_t needed =
        length > UINT64_MAX / 2 ? UINT64_MAX : static_cast<std::uint64_t>(length) * 2;
    const std::uintmax_t free =
        bounds.free_space ? bounds.free_space(folder) : available_space(folder);
    if (free < needed) {
        throw BootstrapError(texts::not_enough_space(bytes_text(needed), bytes_text(free)));
    }
}

}  // namespace

PackageBounds default_package_bounds() {
    return PackageBounds{MAX_PACKAGE_BYTES, {}};
}

namespace {

// A server error or a request it had no time for says nothing about the range: the partial
// file stays for a later try. Any other refusal of a range would only come again.
bool refusal_may_pass(long status) {
    return status >= 500 || status == 408 || status == 429;
}

// An answer to a range that is not the rest of the package the partial file holds (another
// part, another length, several parts) or that refuses the range outright (416).
class RangeRefused : public std::runtime_error {
  public:
    explicit RangeRefused(const std::string& reason) : std::runtime_error(reason) {}
};

class Download {
  public:
    Download(const std::string& url, const std::filesystem::path& dest,
             const DownloadProgressCallback& progress_cb, const TransferLimits& limits,
             const PackageBounds& bounds, const ResumeOptions& resume)
        : url_(url),
          dest_(dest),
          part_(partial_file_path(dest)),
          folder_(dest.has_parent_path() ? dest.parent_path() : "."),
          progress_cb_(progress_cb),
          limits_(limits),
          bounds_(bounds),
          resume_(resume) {}

    RemoteFileMeta run() {
        if (dest_.has_parent_path()) ensure_dir(dest_.parent_path());
        try {
            take_up_leftover();
            transfer_with_retries();
        } catch (const std::filesystem::filesystem_error&) {
            // A full disk or a file-size limit: the room goes back to the player, and a later
            // run would only meet the same wall.
            discard_partial_download(dest_);
            throw;
        } catch (...) {
            // Kept only for a later run that finds the same package on the server.
            if (!against_ || have_ == 0) discard_partial_download(dest_);
            throw;
        }
        flush_file(part_);  // on the disk before its name says it is whole
        // Same folder, one rename: the package file is only ever replaced whole. A scanner
        // may hold the fresh file for a moment.
        retry_while_held([&] { rename_entry(part_, dest_, /*replace=*/true); });
        flush_folder(folder_);
        remove_file(resume_record_path(dest_));
        if (resume_.continued) *resume_.continued = continued_;
        return result_;
    }

  private:
    // An earlier run's partial file, when its record matches the probe; else it goes.
    void take_up_leftover() {
        if (!resume_.probed) {
            discard_partial_download(dest_);
            return;
        }
        have_ = resumable_bytes(dest_, url_, *resume_.probed);
        if (have_ == 0) return;
        continued_ = true;
        against_ = result_ = *resume_.probed;
        total_ = resumable_length(*against_);
        check_announced_length(*total_, folder_, bounds_);
        log(texts::resuming_log(sizes()));
    }

    void transfer_with_retries() {
        int tries_left = resume_.retries;
        for (;;) {
            try {
                transfer();
                return;
            } catch (const RangeRefused& refusal) {
                // As for a leftover the probe does not vouch for: the partial file goes and
                // the whole package is asked for, at once and without using up a try.
                log(texts::range_refused_log(refusal.what()));
                discard_partial_download(dest_);
                have_ = 0;
                against_.reset();
            } catch (const RequestError& failure) {
                if (!against_ || have_ == 0 || tries_left == 0) throw;
                const int attempt = resume_.retries - tries_left + 1;
                --tries_left;
                log(texts::download_cut_log(failure.what(), attempt, resume_.retries, sizes()));
                std::this_thread::sleep_for(resume_.pause);
            }
        }
    }

    void log(const std::string& line) const {
        if (resume_.log) resume_.log(line);
    }

    std::string sizes() const {
        return texts::downloaded_of(
            bytes_text(have_), total_ ? bytes_text(*total_) : std::string(texts::UNKNOWN_TOTAL));
    }

    // One request and as much of its body as comes. The response is declared before the file,
    // so that on a failure the file is closed first.
    void transfer() {
        const bool asks_range = have_ > 0;
        const std::unique_ptr<Response> response = ask(asks_range);
        const long status = response->status_code();
        std::optional<OutputFile> file;
        if (asks_range && status == 206) {
            check_rest(*response);
            continued_ = true;
            log(texts::download_continues_log(sizes()));
            file.emplace(part_, OutputFile::Create::append_existing);
        } else if (asks_range && status != 200) {
            against_.reset();
            throw RequestError(texts::unexpected_range_answer(status));
        } else {
            // The whole package: the first request, or a server that ignored the range or
            // holds another package now (If-Range).
            if (asks_range) log(std::string(texts::WHOLE_PACKAGE_AGAIN_LOG));
            start_whole(*response);
            file.emplace(part_, OutputFile::Create::fresh);
        }
        copy_body(*response, *file);
        file->close();
        response->close();
    }

    // The package, or with asks_range its rest after the partial file.
    std::unique_ptr<Response> ask(bool asks_range) {
        HeaderList range;
        if (asks_range) {
            range = {{"Range", "bytes=" + std::to_string(have_) + "-"},
                     {"If-Range", against_->etag}};
        }
        try {
            return _request(url_, "GET", HTTP_TIMEOUT_SECONDS, false, limits_, range);
        } catch (const HttpStatusError& refusal) {
            if (asks_range && refusal.status_code() == 416) throw RangeRefused(refusal.what());
            if (asks_range && !refusal_may_pass(refusal.status_code())) against_.reset();
            throw;
        }
    }

    void start_whole(const Response& response) {
        discard_partial_download(dest_);
        have_ = 0;
        continued_ = false;
        against_.reset();
        result_ = remote_file_meta(response);
        total_ = announced_body_length(response);
        if (total_) check_announced_length(*total_, folder_, bounds_);
        const std::optional<std::uint64_t> length = resumable_length(result_);
        // The record goes first: a partial file without one is never continued.
        if (length && length == total_ && *length > 0) {
            save_resume_record(resume_record_path(dest_), {redact_url_password(url_), result_});
            against_ = result_;
        }
    }

    void copy_body(Response& response, OutputFile& file) {
        const std::uint64_t try_offset = have_;
        const Clock::time_point try_start = Clock::now();
        if (!started_) {
            progress_cb_("start", have_, total_, 0.0);
            started_ = true;
            last_report_ = try_start;
        }
        for (;;) {
            const std::string chunk = response.read(CHUNK_SIZE);
            if (chunk.empty()) break;
            if (!package_size_within(have_ + chunk.size(), bounds_.max_bytes)) {
                throw PackageTooLarge(texts::package_grew_too_large(bytes_text(bounds_.max_bytes)));
            }
            for (std::size_t offset = 0; offset < chunk.size(); offset += WRITE_SIZE) {
                const std::size_t size = std::min(WRITE_SIZE, chunk.size() - offset);
                file.write(chunk.data() + offset, size);
            }
            have_ += chunk.size();
            const Clock::time_point now = Clock::now();
            if (now - last_report_ >= REPORT_INTERVAL) {
                progress_cb_("progress", have_, total_,
                             average_speed(have_ - try_offset, try_start, now));
                last_report_ = now;
            }
        }
        progress_cb_("done", have_, total_,
                     average_speed(have_ - try_offset, try_start, Clock::now()));
    }

    // The rest of the very package the partial file holds the start of, and nothing else.
    // total_ is that package's length: the probe's for an earlier run's file, else that of
    // this run's whole answer, which the record required to be plain.
    void check_rest(const Response& response) {
        const std::string text = response.header("Content-Range");
        const std::optional<ContentRange> range = parse_content_range(text);
        const std::string etag = response.header("ETag");
        if (!range || range->first != have_ || range->complete != *total_ ||
            range->last + 1 != *total_ || (!etag.empty() && etag != against_->etag)) {
            throw RangeRefused(texts::range_answer_mismatch(text, etag, have_, *total_));
        }
    }

    const std::string& url_;
    const std::filesystem::path& dest_;
    const std::filesystem::path part_;
    const std::filesystem::path folder_;
    const DownloadProgressCallback& progress_cb_;
    const TransferLimits& limits_;
    const PackageBounds& bounds_;
    const ResumeOptions& resume_;

    std::uint64_t have_ = 0;  // bytes in the partial file
    bool continued_ = false;  // some of them came from a continuation
    // The package the partial file holds the start of, while it may be continued.
    std::optional<RemoteFileMeta> against_;
    std::optional<std::uint64_t> total_;
    RemoteFileMeta result_;
    bool started_ = false;
    Clock::time_point last_report_;
};

}  // namespace

RemoteFileMeta download_with_progress(const std::string& url, const std::filesystem::path& dest,
                                      const DownloadProgressCallback& progress_cb,
                                      const TransferLimits& limits, const PackageBounds& bounds,
                                      const ResumeOptions& resume) {
    return Download(url, dest, progress_cb, limits, bounds, resume).run();
}

}  // namespace mossgate
