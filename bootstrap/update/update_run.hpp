#pragma once
// The update run: one pass from the version check to the launch, on the worker thread.

#include <chrono>
#include <string>
#include <vector>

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
};

// Posts everything the user sees through `channel`. Returns once the application was
// started, with the road the run took ("installed", "up to date", "offline start", ...: see
// outcome_text); throws whatever ended the run (its text is what the user sees).
std::string run_update_flow(const UpdateRunSettings& settings, const ProgressChannel& channel);

}  // namespace mossgate
