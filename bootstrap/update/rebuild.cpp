/*
 * Builds a new package in a partial file out of runs copied from the old one and byte ranges
 * fetched from the server, and puts it in the old one's place only once its hash matches the
 * index. The cheap local checks come first, then the index is fetched, the old package is searched
 * and a plan made, and its regions are written in order. Copied and fetched bytes pass through one
 * write step that also feeds the hash. A GiveUp thrown anywhere along the way is logged and
 * becomes false, while other failures reach the caller; either way the partial file is discarded
 * first.
 */
#include "bootstrap/update/rebuild.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/platform/output_file.hpp"
#include "bootstrap/shared/package_index.hpp"
#include "bootstrap/shared/package_size.hpp"
#include "bootstrap/update/format_bytes.hpp"
#include "bootstrap/update/rebuild_plan.hpp"
#include "bootstrap/update/response_head.hpp"
#include "bootstrap/update/resume_record.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace {

using Clock = std::chrono::steady_clock;

// Writes in 64 KiB, as the download does (docs/performance.md).
constexpr std::size_t BLOCK = 65536;
// Checked only as fetched chunks arrive, so copying from the old package sends no reports.
constexpr std::chrono::milliseconds REPORT_INTERVAL{200};
// The "start" report comes almost at once after the clock is set; this floor keeps its speed from
// being a division by zero.
constexpr double MIN_ELAPSED_SECONDS = 0.001;
// Below this share of the package found on disk, the rebuild's reading and hashing would
// cost more than the bytes it saves on a fast line.
constexpr std::uint64_t MIN_REUSE_DIVISOR = 10;

// A reason to download the package whole, as the line the log shows.
class GiveUp : public std::runtime_error {
  public:
    explicit GiveUp(const std::string& line) : std::runtime_error(line) {}
};

std::string bytes_text(std::uint64_t bytes) {
    return format_bytes(static_cast<double>(bytes));
}

// A server error or a request it had no time for is tried again like a cut.
bool refusal_may_pass(long status) {
    return status >= 500 || status == 408 || status == 429;
}

// The announced length allows a refusal before anything is read. It may be absent, so the loop
// counts for itself and holds at most one chunk beyond the limit before giving up.
std::string read_index_body(Response& response) {
    const std::optional<std::uint64_t> announced = announced_body_length(response);
    if (announced && *announced > MAX_INDEX_BYTES) {
        throw GiveUp(std::string(texts::INDEX_MALFORMED_LOG));
    }
    std::string body;
    for (;;) {
        const std::string chunk = response.read(BLOCK);
        if (chunk.empty()) break;
        body += chunk;
        if (body.size() > MAX_INDEX_BYTES) throw GiveUp(std::string(texts::INDEX_MALFORMED_LOG));
    }
    response.close();
    return body;
}

// The index served beside the package; nothing when there is none (404).
std::optional<PackageIndex> fetch_index(const std::string& package_url) {
    std::string body;
    try {
        const std::unique_ptr<Response> response =
            _request(package_url + std::string(PACKAGE_INDEX_SUFFIX), "GET", HTTP_TIMEOUT_SECONDS,
                     false, SMALL_ANSWER_LIMITS);
        // Read inside the try, so that a connection lost halfway through the index also ends in
        // GiveUp. The index gets one attempt, without the retries that ranges have.
        body = read_index_body(*response);
    } catch (const HttpStatusError& refusal) {
        if (refusal.status_code() == 404) return std::nullopt;
        throw GiveUp(texts::index_unavailable_log(refusal.what()));
    } catch (const RequestError& failure) {
        throw GiveUp(texts::index_unavailable_log(failure.what()));
    }
    std::optional<PackageIndex> index = decode_package_index(body);
    if (!index) throw GiveUp(std::string(texts::INDEX_MALFORMED_LOG));
    return index;
}

// Good for one run: the hash and the byte counters are never reset. It keeps a reference to the
// options, which must outlive it.
class Rebuild {
  public:
    explicit Rebuild(const RebuildOptions& options)
        : o_(options),
          part_(partial_file_path(options.dest)),
          folder_(options.dest.has_parent_path() ? options.dest.parent_path() : ".") {}

    bool run() {
        // Stays outside the try: the handlers below delete the partial file, and here that file
        // may be a cut download the caller can still continue.
        if (!worth_asking()) return false;
        try {
            const std::optional<PackageIndex> index = fetch_index(o_.url);
            // Nothing has been written at this point, so there is nothing to discard.
            if (!index || !fits(*index)) return false;
            assemble(*index, planned(*index));
        } catch (const GiveUp& reason) {
            discard_partial_download(o_.dest);
            log(reason.what());
            return false;
        } catch (...) {
            // A range still failing after its retries ends up here, as do file system errors; the
            // old package is still under its own name unless the final rename was already made.
            discard_partial_download(o_.dest);
            throw;
        }
        return true;
    }

  private:
    // An old package, ranges the probe's strong ETag can vouch for, and no cut download of
    // this very package to continue instead.
    bool worth_asking() const {
        if (entry_info(o_.dest, /*follow_links=*/false).kind != EntryKind::file) return false;
        if (!resumable_length(o_.probed)) return false;
        return resumable_bytes(o_.dest, o_.url, o_.probed) == 0;
    }

    // The size bound and the free space are the download's to refuse, with its own words.
    bool fits(const PackageIndex& index) const {
        // A cheap first sign of an index for another package, found before the old one is read. An
        // index of equal length but other content is caught only by the final hash.
        if (index.package_length != resumable_length(o_.probed)) {
            throw GiveUp(std::string(texts::INDEX_OF_OTHER_PACKAGE_LOG));
        }
        if (!package_size_within(index.package_length, o_.bounds.max_bytes)) return false;
        const std::uintmax_t free =
            o_.bounds.free_space ? o_.bounds.free_space(folder_) : available_space(folder_);
        // Asks for twice the package's length in free space. The first comparison must stay in
        // front, as it keeps the doubling from overflowing.
        return index.package_length <= UINT64_MAX / 2 && free >= index.package_length * 2;
    }

    RebuildPlan planned(const PackageIndex& index) const {
        std::vector<std::optional<std::uint64_t>> found;
        try {
            found = find_old_pieces(o_.dest, index);
        } catch (const std::exception& failure) {
            throw GiveUp(texts::old_package_unreadable_log(failure.what()));
        }
        RebuildPlan plan = plan_rebuild(index, found);
        // For a package of 1000 bytes the bound is 100: 99 reusable bytes give up, 100 go on.
        // Short copies the plan merged into fetches no longer count as reuse.
        if (plan.reuse_bytes < index.package_length / MIN_REUSE_DIVISOR) {
            throw GiveUp(std::string(texts::LITTLE_IN_COMMON_LOG));
        }
        return plan;
    }

    void assemble(const PackageIndex& index, const RebuildPlan& plan) {
        log(texts::rebuild_start_log(bytes_text(plan.fetch_bytes),
                                     bytes_text(index.package_length)));
        to_fetch_ = plan.fetch_bytes;
        {
            // This block closes both the new file and the old package before the rename below,
            // since Windows can refuse to rename or replace a file that is held open.
            OutputFile file(part_, OutputFile::Create::fresh);
            std::ifstream old(o_.dest, std::ios::binary);
            // Must precede the first report, which measures elapsed time from start_.
            start_ = last_report_ = Clock::now();
            report("start");
            // The plan's regions cover the package from 0 in order, so plain appending puts each
            // byte in its place and the hash sees them in package order.
            for (const RebuildRegion& region : plan.regions) {
                if (region.old_offset) {
                    copy(old, file, region);
                } else {
                    fetch(file, region, index.package_length);
                }
            }
            report("done");
            file.close();
        }
        // Checked before the rename, so a wrong result costs only the partial file and the old
        // package stays usable.
        if (hasher_.finish() != index.package_sha256) {
            throw GiveUp(std::string(texts::REBUILT_MISMATCH_LOG));
        }
        flush_file(part_);  // on the disk before its name says it is whole
        // Until this succeeds the destination is the old package, which is also the source of the
        // copies, so it cannot be replaced any earlier.
        retry_while_held([&] { rename_entry(part_, o_.dest, /*replace=*/true); });
        flush_folder(folder_);
        log(texts::rebuild_done_log(bytes_text(fetched_), bytes_text(plan.reuse_bytes)));
    }

    void copy(std::ifstream& old, OutputFile& file, const RebuildRegion& region) {
        // Copied runs may lie anywhere in the old package, so each one seeks for itself.
        old.seekg(static_cast<std::streamoff>(*region.old_offset));
        std::string block(BLOCK, '\0');
        for (std::uint64_t left = region.length; left > 0;) {
            // A run of 150000 bytes is read as 65536, 65536 and 18928.
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, BLOCK));
            old.read(block.data(), static_cast<std::streamsize>(wanted));
            // Also catches an old package that could not be opened or a seek that failed, because
            // the read then yields 0 bytes.
            if (static_cast<std::size_t>(old.gcount()) != wanted) {
                throw GiveUp(texts::old_package_unreadable_log("it ended early"));
            }
            write(file, std::string_view(block).substr(0, wanted));
            left -= wanted;
        }
    }

    // One region, continued after a cut as a download is.
    void fetch(OutputFile& file, const RebuildRegion& region, std::uint64_t length) {
        // Bytes of this region already written and hashed. It outlives a failed attempt, so the
        // next one asks only for the rest: a region at 1000 of length 500, cut after 200 bytes,
        // goes on from 1200. Asking for them again would put them in the file and the hash twice.
        std::uint64_t got = 0;
        for (int tries_left = o_.retries;;) {
            try {
                fetch_range(file, region.offset + got, region.offset + region.length, length, got);
                return;
            } catch (const RequestError& failure) {
                // With 3 retries a region gets up to 4 requests. The count starts anew for each
                // region but not after a partly successful attempt. GiveUp is not caught here and
                // ends the rebuild at once.
                if (tries_left == 0) throw;
                const int attempt = o_.retries - tries_left + 1;
                --tries_left;
                log(texts::download_cut_log(failure.what(), attempt, o_.retries, sizes()));
                std::this_thread::sleep_for(o_.pause);
            }
        }
    }

    void fetch_range(OutputFile& file, std::uint64_t from, std::uint64_t to, std::uint64_t length,
                     std::uint64_t& got) {
        const std::unique_ptr<Response> response = ask(from, to);
        check_range(*response, from, to, length);
        std::uint64_t here = 0;
        for (;;) {
            const std::string chunk = response->read(BLOCK);
            if (chunk.empty()) break;
            // Tested before writing, so no byte beyond the region reaches the file. `here` never
            // passes the range's length, so the subtraction cannot wrap.
            if (chunk.size() > to - from - here)
                throw GiveUp(texts::pieces_refused_log("too long"));
            write(file, chunk);
            // Three counts move together: `here` for this request, `got` for the region across
            // retries, fetched_ for the whole rebuild.
            here += chunk.size();
            got += chunk.size();
            fetched_ += chunk.size();
            if (Clock::now() - last_report_ >= REPORT_INTERVAL) report("progress");
        }
        // A body that stops short without an error is turned into a RequestError, so that fetch()
        // continues it like a cut.
        if (here != to - from) throw RequestError("the range ended early");
        response->close();
    }

    std::unique_ptr<Response> ask(std::uint64_t from, std::uint64_t to) const {
        // `to` is one past the end while the header names the last byte: 1000 to 1500 becomes
        // "bytes=1000-1499".
        const HeaderList range{
            {"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(to - 1)},
            {"If-Range", o_.probed.etag}};
        try {
            return _request(o_.url, "GET", HTTP_TIMEOUT_SECONDS, false, o_.limits, range);
        } catch (const HttpStatusError& refusal) {
            // Changing the type is what selects the retry, since fetch() catches RequestError;
            // other refusals, such as a 404, give up the rebuild.
            if (refusal_may_pass(refusal.status_code())) throw RequestError(refusal.what());
            throw GiveUp(texts::pieces_refused_log(refusal.what()));
        }
    }

    // Exactly the range asked of the package the probe described: a 200 is a server that
    // ignores ranges or a package replaced since (If-Range).
    void check_range(const Response& response, std::uint64_t from, std::uint64_t to,
                     std::uint64_t length) const {
        const std::string text = response.header("Content-Range");
        const std::string etag = response.header("ETag");
        const std::optional<ContentRange> range = parse_content_range(text);
        // Start, last byte and total length must all match. An empty ETag is let through; one that
        // differs from the probe's is not.
        if (response.status_code() != 206 || !range ||
            *range != ContentRange{from, to - 1, length} ||
            (!etag.empty() && etag != o_.probed.etag)) {
            throw GiveUp(
                texts::pieces_refused_log("HTTP " + std::to_string(response.status_code()) + ", " +
                                          texts::range_answer_mismatch(text, etag, from, length)));
        }
    }

    // All package bytes must go through here; anything written to the file directly would be
    // missing from the hash.
    void write(OutputFile& file, std::string_view bytes) {
        file.write(bytes.data(), bytes.size());
        hasher_.update(bytes);
    }

    // The speed is the average since the start over fetched bytes alone, so time spent copying
    // lowers it.
    void report(const std::string& stage) {
        const Clock::time_point now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        if (o_.progress) {
            o_.progress(stage, fetched_, to_fetch_,
                        static_cast<double>(fetched_) / std::max(elapsed, MIN_ELAPSED_SECONDS));
        }
        last_report_ = now;
    }

    std::string sizes() const {
        return texts::downloaded_of(bytes_text(fetched_), bytes_text(to_fetch_));
    }

    void log(const std::string& line) const {
        if (o_.log) o_.log(line);
    }

    const RebuildOptions& o_;
    const std::filesystem::path part_;
    const std::filesystem::path folder_;
    PackageHasher hasher_;
    std::uint64_t to_fetch_ = 0;
    std::uint64_t fetched_ = 0;
    Clock::time_point start_;
    Clock::time_point last_report_;
};

}  // namespace

bool rebuild_package(const RebuildOptions& options) {
    return Rebuild(options).run();
}

}  // namespace mossgate
