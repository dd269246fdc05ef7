#include "bootstrap/update/update_run.hpp"

#include <array>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/update/program_swap.hpp"
#include "bootstrap/update/resume_record.hpp"
#include "bootstrap/update/run_steps.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace {

// The places whose kind the run relies on, with that kind. The run never deletes them itself:
// what stands there may be the player's.
std::array<std::pair<std::filesystem::path, EntryKind>, 5> places_of_a_kind(
    const CacheLayout& layout) {
    return {{{layout.downloads_dir, EntryKind::folder},
             {partial_file_path(layout.zip_path), EntryKind::file},
             {layout.zip_path, EntryKind::file},
             {layout.state_path, EntryKind::file},
             {layout.lock_path, EntryKind::file}}};
}

// The place the failure names when an entry of another kind stands there (links not
// followed), or nothing: only then does deleting it help.
std::optional<std::filesystem::path> misplaced_entry(
    const CacheLayout& layout, const std::filesystem::filesystem_error& failure) {
    for (const auto& [place, kind] : places_of_a_kind(layout)) {
        if (place != failure.path1() && place != failure.path2()) continue;
        const EntryKind found = entry_info(place, /*follow_links=*/false).kind;
        if (found != EntryKind::missing && found != kind) return place;
    }
    return std::nullopt;
}

// Gives the self-update the cache lock however the run leaves, a failure included.
struct LockHandOn {
    CheckedCache& cache;
    std::unique_ptr<SelfUpdatePlan> plan;
    std::unique_ptr<SelfUpdatePlan>* to;
    ~LockHandOn() {
        if (!plan || !to) return;
        plan->lock = std::move(cache.lock);
        *to = std::move(plan);
    }
};

RunEnd run_steps(const UpdateRunSettings& settings, const CacheLayout& layout,
                 const ProgressChannel& channel, std::unique_ptr<SelfUpdatePlan>* self_update) {
    CheckedCache cache = check_cache(settings, layout, channel);
    // Under the lock: another bootstrapper's undo of its swap may still need the file.
    if (cache.lock && !settings.program_path.empty()) {
        remove_set_aside_program(settings.program_path);
    }
    LockHandOn hand_on{cache, self_update ? plan_self_update(settings, cache) : nullptr,
                       self_update};
    const UpdateDecision decision = decide_update(settings, cache, channel);
    RunEnd end = decision.end;
    if (decision.update) {
        // Without the lock another copy may be writing the same files.
        if (!cache.lock) std::rethrow_exception(cache.lock_failure);
        const FetchedPackage package = download_update(settings, cache, decision.probed, channel);
        if (package.accepted) {
            install_update(settings, cache.layout, package, channel);
            end = RunEnd::installed;
        } else {
            end = package.refused_as;
        }
    }
    launch_installed(cache.layout, end, channel);
    // The bootstrapper's own update follows once the caller has posted the run's end: the
    // launcher is running and the cache still held (LockHandOn), whichever end the run took.
    return end;
}

}  // namespace

std::string run_update_flow(const UpdateRunSettings& settings, const ProgressChannel& channel,
                            std::unique_ptr<SelfUpdatePlan>* self_update) {
    const CacheLayout layout = CacheLayout::under(app_cache_root());
    try {
        return outcome_text(run_steps(settings, layout, channel, self_update));
    } catch (const std::filesystem::filesystem_error& failure) {
        // The same entry would end every later run the same way; say which one to delete.
        if (const auto entry = misplaced_entry(layout, failure)) {
            channel.log(texts::damaged_entry_log(path_to_utf8(*entry)));
        }
        throw;
    }
}

}  // namespace mossgate
