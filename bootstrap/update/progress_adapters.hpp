#pragma once
// The download's and the extraction's progress reports as window messages.

#include <cstdint>
#include <optional>
#include <string>

#include "bootstrap/window/progress_message.hpp"

namespace mossgate {

// A percentage and a text with sizes and speed, or the text alone when the total is unknown
// or zero.
void download_progress(const ProgressChannel& channel, const std::string& stage,
                       std::uint64_t downloaded, std::optional<std::uint64_t> total, double speed);

// Percentage, detail, whole-number text.
void extract_progress(const ProgressChannel& channel, std::int64_t done, std::int64_t total,
                      const std::string& detail);

}  // namespace mossgate
