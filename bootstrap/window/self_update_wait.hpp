#pragma once
// What the entry points need of the bootstrapper's own update: the program's file for it, and
// how long the process stays after the window has closed so that it can finish. Main thread.

#include <chrono>
#include <exception>
#include <filesystem>

#include "bootstrap/platform/program_file.hpp"

namespace mossgate {

// A program of a few megabytes comes in well within this on any line the launcher's own
// download is bearable on; a slower one is cut and tried again at the next start (the swap
// itself is never cut). Nobody sees the wait: the window is gone, the launcher running.
inline constexpr std::chrono::seconds SELF_UPDATE_WAIT{30};

// The running program's file, or nothing (no self-update) when the system does not say.
inline std::filesystem::path program_path_or_none() noexcept {
    try {
        return own_program_path();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace mossgate
