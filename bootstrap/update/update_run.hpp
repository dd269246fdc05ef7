#pragma once
// The update run: one pass from the version check to the launch, on the worker thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bootstrap/settings.hpp"
#include "bootstrap/window/progress_message.hpp"

namespace mossgate {

struct UpdateRunSettings {
    std::string app_zip_url;                     // the package URL of this run
    std::vector<std::string> version_endpoints;  // asked in order
    // minisign public key lines (separated by commas), one of which must have signed the
    // package; empty: no signature asked.
    std::string package_public_key;
    // Between the tries of a cut download.
    std::chrono::milliseconds retry_pause{1000};
    // The bootstrapper's own update: the running program's file (empty: none), the version it
    // runs, and where a newer one is served (empty: DISTRIBUTION_URL with this platform's
    // place). A test points them at a copy and its own server.
    std::filesystem::path program_path{};
    std::string running_version{BOOTSTRAP_VERSION};
    std::string program_url{};
};

struct SelfUpdatePlan;

// Posts everything the user sees through `channel`. Returns once the application was
// started, with the road the run took ("installed", "up to date", "offline start", ...: see
// outcome_text); throws whatever ended the run (its text is what the user sees). With
// `self_update`, a signed build whose version files announced a newer program of its platform
// gets there the bootstrapper's own update, holding the run's cache lock, whichever way the
// run ended; it is for the caller to run (run_self_update) once the run's end is posted.
std::string run_update_flow(const UpdateRunSettings& settings, const ProgressChannel& channel,
                            std::unique_ptr<SelfUpdatePlan>* self_update = nullptr);

}  // namespace mossgate
