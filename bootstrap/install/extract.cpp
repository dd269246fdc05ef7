/*
 * Unpacks a package into a staging folder beside the destination, then swaps the result into
 * place. Every entry is planned before the first is written, and the content check runs between
 * unpacking and swapping, so a failure in either leaves the destination as it was. The staging
 * folder is cleaned up on every way out.
 */
#include "bootstrap/install/extract.hpp"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/cache_layout.hpp"
#include "bootstrap/install/app_entry.hpp"
#include "bootstrap/install/archive_paths.hpp"
#include "bootstrap/install/archive_plan.hpp"
#include "bootstrap/install/entry_writing.hpp"
#include "bootstrap/install/extract_pool.hpp"
#include "bootstrap/install/folder_swap.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace {

namespace fs = std::filesystem;

// Deletes the staging folder however extraction ends; a failed deletion is left for the next
// run, which deletes a stale staging folder before it starts.
class StagingCleanup {
  public:
    explicit StagingCleanup(fs::path staging) : staging_(std::move(staging)) {}
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;
    ~StagingCleanup() { remove_tree(staging_); }

  private:
    fs::path staging_;
};

fs::path beside(const fs::path& dest, std::string_view suffix) {
    // The suffix goes on the last component: "apps/game" with "_new" gives "apps/game_new", a
    // sibling in the same parent folder.
    return dest.parent_path() / path_from_utf8(path_to_utf8(dest.filename()) + std::string(suffix));
}

// The archive is closed when this returns, before any folder is moved.
void extract_all(const fs::path& zip_path, const fs::path& staging,
                 const ExtractProgressCallback& progress_cb, unsigned threads) {
    ZipArchive archive = open_archive(zip_path);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    const std::int64_t total = count > 0 ? count : 1;
    progress_cb(0, total, std::string(texts::EXTRACT_PREPARING));

    const Plan plan = plan_entries(archive.get(), count, staging);
    // Gets zero-based indexes in order on the calling thread. An archive of 25 entries reports 1,
    // 10, 20 and 25.
    const auto written = [&](std::size_t job) {
        const auto index = static_cast<std::int64_t>(job) + 1;
        if (index == 1 || index % 10 == 0 || index == total) {
            progress_cb(index, total, texts::extract_entry_detail(index, total));
        }
    };
    write_entries(zip_path, std::move(archive), plan.entries, staging, written, threads);
    // Raised only after the entries before the refused one are written, so errors come in archive
    // order: if entry 2 fails to write and entry 5 has a refused name, the caller sees entry 2's
    // error.
    if (plan.refusal) std::rethrow_exception(plan.refusal);
}

// An archive that wraps everything in one top folder installs that folder's content.
fs::path folder_to_move(const fs::path& staging) {
    std::size_t folders = 0;
    std::size_t files = 0;
    fs::path only_folder;
    for (const FolderEntry& entry : folder_entries(staging)) {
        if (entry.kind == EntryKind::folder) {
            ++folders;
            only_folder = entry.path;
        } else if (entry.kind == EntryKind::file) {
            ++files;
        }
    }
    // A lone "app/" is unwrapped; "app/" beside a readme file, or two folders, installs the
    // staging folder as it is. only_folder holds the last folder seen, so it counts only when
    // there is exactly one.
    return folders == 1 && files == 0 ? only_folder : staging;
}

}  // namespace

void require_entry_file(const std::filesystem::path& content) {
    if (!entry_file_in(content)) {
        throw BootstrapError(std::string(texts::NO_ENTRY_FILE));
    }
}

void safe_extract_zip_with_progress(const std::filesystem::path& zip_path,
                                    const std::filesystem::path& dest,
                                    const ExtractProgressCallback& progress_cb,
                                    const ContentCheck& check) {
    safe_extract_zip_with_progress(zip_path, dest, progress_cb, check, default_pool_threads());
}

void safe_extract_zip_with_progress(const std::filesystem::path& zip_path,
                                    const std::filesystem::path& dest,
                                    const ExtractProgressCallback& progress_cb,
                                    const ContentCheck& check, unsigned threads) {
    // "apps/game/" has no filename, and its parent_path is "apps/game". Without this step the
    // suffix would give "apps/game/_new", inside the destination itself.
    const fs::path target = dest.has_filename() ? dest : dest.parent_path();
    const fs::path staging = beside(target, "_new");
    const fs::path backup = beside(target, "_old");

    // Left over from an interrupted run; what cannot be deleted takes part as content.
    remove_tree(staging);
    ensure_dir(staging);

    // Stands before the extraction so that a throw from it, the check or the swap still deletes
    // the staging folder. When only the inner folder is moved, this also removes the outer one
    // left behind.
    const StagingCleanup cleanup(staging);
    // An empty callback is replaced by one that does nothing, as extract_all calls it without
    // testing.
    const ExtractProgressCallback report =
        progress_cb ? progress_cb : [](std::int64_t, std::int64_t, const std::string&) {};
    // The plan compares targets with this absolute, normalised form; a relative or unnormalised
    // staging path would not match them reliably.
    extract_all(zip_path, resolved_staging(staging), report, threads);
    const fs::path content = folder_to_move(staging);
    if (check) check(content);
    swap_into_place(content, target, backup);
}

}  // namespace mossgate
