#pragma once
// The bootstrapper updating its own program once the run has ended: the release its version
// files announce, fetched beside the running program, checked there and swapped in for the
// next start. It never changes the run's outcome; its lines go to the log alone. Worker
// thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "bootstrap/install/cache_lock.hpp"
#include "bootstrap/update/program_swap.hpp"

namespace mossgate {

// What the run found, handed on to the update after its end.
struct SelfUpdatePlan {
    std::string announced;          // the version announced for this build's platform
    std::string running_version;    // this program's own
    std::string program_url;        // where the announced program is served
    std::filesystem::path program;  // the running program's file
    std::string public_keys;        // the build's trusted keys (the settings' comma list)
    std::filesystem::path refusal_record;
    // The run's cache lock, still held: a second bootstrapper waits until this one is done.
    std::unique_ptr<CacheLock> lock;
    // Held across the swap's two renames: whoever takes it afterwards knows none is halfway.
    std::mutex* swap_gate = nullptr;
    RenameCall rename = rename_held_entry;
};

using SelfUpdateLog = std::function<void(const std::string& line)>;

// Fetches the announced program and its signature, accepts it only when a trusted key signed
// it as the announced version and that version is newer than the running one, and swaps it
// in. Nothing is fetched when this build refused the same announcement before (the refusal
// record) or when the file in place already carries a version not older than the announced
// one. Logs the find, the success or one line of failure. Never throws.
void run_self_update(const SelfUpdatePlan& plan, const SelfUpdateLog& log) noexcept;

}  // namespace mossgate
