/*
 * Turns raw byte and step counts into the messages a progress channel carries: a percentage for
 * the bar and a line of text beside it. Both functions keep no state, so each call stands alone
 * and whoever calls them decides how often.
 */
#include "bootstrap/update/progress_adapters.hpp"

#include <algorithm>

#include "bootstrap/update/format_bytes.hpp"

namespace mossgate {

// With no usable total only the text goes out, and no percentage is posted.
void download_progress(const ProgressChannel& channel, const std::string& /*stage*/,
                       std::uint64_t downloaded, std::optional<std::uint64_t> total, double speed) {
    const std::string speed_text = format_bytes(speed) + "/s";
    const std::string downloaded_text = format_bytes(static_cast<double>(downloaded));
    // Zero is ruled out here because the total is the divisor below; 512 of 2048 bytes gives
    // 25.0%.
    if (total && *total != 0) {
        const double percent =
            std::min(static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0, 100.0);
        post_progress_value(channel, percent);
        post_progress_text(channel, fixed_decimals(percent, 1) + "% (" + downloaded_text + "/" +
                                        format_bytes(static_cast<double>(*total)) + ") • " +
                                        speed_text);
        return;
    }
    post_progress_text(channel, downloaded_text + " • " + speed_text);
}

void extract_progress(const ProgressChannel& channel, std::int64_t done, std::int64_t total,
                      const std::string& detail) {
    // A total of 0 counts as 1, so 0 of 0 steps shows 0% instead of dividing by zero.
    const double percent = std::min(
        static_cast<double>(done) / static_cast<double>(std::max<std::int64_t>(total, 1)) * 100.0,
        100.0);
    post_progress_value(channel, percent);
    post_detail(channel, detail);
    post_progress_text(channel, fixed_decimals(percent, 0) + "%");
}

}  // namespace mossgate
