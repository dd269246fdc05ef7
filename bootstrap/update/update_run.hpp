#pragma once
// The update run: one pass from the version check to the launch, on the worker thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap/window/progress_message.hpp"

namespace mossgate {

struct UpdateRunSettings {
    std::string app_zip_url;                     // the package URL of this run
    std::vector<std::string> version_endpoints;  // asked in order
    // minisign public key line that must have signed the package; empty: no signature asked.
    std::string package_public_key;
    // Between the tries of a cut download.
    std::chrono::milliseconds retry_pause{1000};
};

// What ends a run whose package's signature was refused: with a copy installed, without one.
extern const char* const SIGNATURE_REFUSED_KEPT;
extern const char* const SIGNATURE_REFUSED_NOTHING;

// Posts everything the user sees through `channel`. Returns once the application was
// started, with the road the run took: "installed", "up to date" or "offline start"; throws
// whatever ended the run (its text is what the user sees).
std::string run_update_flow(const UpdateRunSettings& settings, const ProgressChannel& channel);

// The download's progress report as window messages: a percentage and a text with sizes and
// speed, or the text alone when the total is unknown or zero.
void download_progress(const ProgressChannel& channel, const std::string& stage,
                       std::uint64_t downloaded, std::optional<std::uint64_t> total, double speed);

// The extraction's progress report as window messages: percentage, detail, whole-number text.
void extract_progress(const ProgressChannel& channel, std::int64_t done, std::int64_t total,
                      const std::string& detail);

}  // namespace mossgate
