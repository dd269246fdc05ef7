#pragma once
// The steps of an update run in the order a run takes them, and the records one hands the
// next. Each step posts its own messages; run_update_flow only strings them together. Worker
// thread.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bootstrap/cache_layout.hpp"
#include "bootstrap/install/cache_lock.hpp"
#include "bootstrap/install/install_state.hpp"
#include "bootstrap/update/refusal_record.hpp"
#include "bootstrap/update/remote_file_meta.hpp"
#include "bootstrap/update/self_update.hpp"
#include "bootstrap/update/update_run.hpp"
#include "bootstrap/update/version_check.hpp"
#include "bootstrap/window/progress_message.hpp"

namespace mossgate {

// What the check found. The lock keeps other bootstrappers out of the cache until the run
// ends, the launch included.
struct CheckedCache {
    CacheLayout layout;
    std::unique_ptr<CacheLock> lock;  // none when the cache cannot be written
    std::exception_ptr lock_failure;  // why there is none
    InstallState state;               // as the run found it: the decision compares against it
    VersionCheckResult version_check;
};

// Where a run ends; each end starts the installed copy with words of its own.
enum class RunEnd {
    up_to_date,         // the version check's shortcut: the package was never asked about
    offline,            // the server did not answer and a copy is installed
    no_update,          // the server holds the installed package
    installed,          // a new package was installed
    signature_refused,  // the new package's signature was refused; the installed copy stays
    // The new package was refused for a signed version older than the installed one or for
    // its size over the bound; the installed copy stays.
    package_refused,
};

struct UpdateDecision {
    bool update = false;             // the package is to be downloaded and installed
    RunEnd end = RunEnd::no_update;  // where the run goes when not
    RemoteFileMeta probed;           // the probe's answer; empty for the shortcut and offline
};

// A downloaded package in layout.zip_path, or one refused and already deleted.
struct FetchedPackage {
    bool accepted = false;
    RunEnd refused_as = RunEnd::signature_refused;  // where the run goes when not accepted
    RemoteFileMeta meta;                 // the probe's headers, filled in by the download's
    std::optional<std::string> version;  // the version to record; nothing when none is known
    bool continued = false;              // part of it came from an earlier run or try
};

// How the bar shows a phase of the run: running on its own, or filling with a percentage.
enum class BarMode { running, filling };

// The opening of a phase as the window shows it: its stage and detail lines and the bar's mode.
inline void post_phase(const ProgressChannel& channel, std::string_view stage,
                       std::string_view detail, BarMode bar) {
    post_stage(channel, stage);
    post_detail(channel, detail);
    if (bar == BarMode::running) {
        post_progress_indeterminate(channel);
    } else {
        post_progress_determinate(channel);
    }
}

// Makes the cache folders, posts the opening, takes the cache lock (logging it when it cannot)
// and, holding it, repairs a cut-off swap and removes the own working files that are folders
// or links; then reads the state, asks the version endpoints and posts the version line.
CheckedCache check_cache(const UpdateRunSettings& settings, const CacheLayout& layout,
                         const ProgressChannel& channel);

// The up-to-date shortcut, else the probe of the package (falling back to the installed copy
// when the server does not answer), else the comparison with the state and with the record of
// a package this build refused, which is not downloaded again. Throws the probe's
// BootstrapError when the server does not answer and nothing is installed, and the recorded
// refusal's when it was refused and nothing is installed.
UpdateDecision decide_update(const UpdateRunSettings& settings, const CheckedCache& cache,
                             const ProgressChannel& channel);

// What a refusal of the probed package depends on in this run; nothing when the build's key
// list does not parse, and such a refusal is never remembered.
std::optional<RefusalContext> refusal_context(const UpdateRunSettings& settings,
                                              const CheckedCache& cache,
                                              const RemoteFileMeta& probed);

// Downloads the package and, in a signed build, accepts it only with a good signature and a
// signed version no older than the installed one. A package over the size bound is refused
// too. A refusal is recorded when the probe's headers name the bytes. Throws BootstrapError
// when the package is refused and nothing is installed.
FetchedPackage download_update(const UpdateRunSettings& settings, const CheckedCache& cache,
                               const RemoteFileMeta& probed, const ProgressChannel& channel);

// Extracts the accepted package over the installed copy and records it in the state.
void install_update(const UpdateRunSettings& settings, const CacheLayout& layout,
                    const FetchedPackage& package, const ProgressChannel& channel);

// Posts the launch of this end and starts the installed copy.
void launch_installed(const CacheLayout& layout, RunEnd end, const ProgressChannel& channel);

// The bootstrapper's own update when this run's version check announced a program newer than
// the running one, the build is signed and holds the cache lock; nothing otherwise. The lock
// is left for the caller to hand on.
std::unique_ptr<SelfUpdatePlan> plan_self_update(const UpdateRunSettings& settings,
                                                 const CheckedCache& cache);

// The road's name for the diagnosis line: "installed", "up to date", "offline start", ...
std::string outcome_text(RunEnd end);

}  // namespace mossgate
