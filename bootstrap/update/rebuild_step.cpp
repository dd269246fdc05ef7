/*
 * Fills in the rebuild's options from the run's settings, the cache layout and the probe's answer,
 * and passes its log lines and progress on to the window's channel.
 */
#include "bootstrap/update/rebuild_step.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "bootstrap/update/progress_adapters.hpp"
#include "bootstrap/update/rebuild.hpp"

namespace mossgate {

bool rebuild_from_last_package(const UpdateRunSettings& settings, const CacheLayout& layout,
                               const ProgressChannel& channel, const RemoteFileMeta& probed) {
    // Retries, limits and bounds are not set here and keep their defaults.
    RebuildOptions options;
    options.url = settings.app_zip_url;
    options.dest = layout.zip_path;
    options.probed = probed;
    options.pause = settings.retry_pause;
    // Both callbacks hold the channel by reference, which works because rebuild_package finishes
    // before this function returns.
    options.log = [&channel](const std::string& line) { channel.log(line); };
    // The bar counts the bytes fetched against those to fetch.
    options.progress = [&channel](const std::string& stage, std::uint64_t fetched,
                                  std::optional<std::uint64_t> to_fetch, double speed) {
        download_progress(channel, stage, fetched, to_fetch, speed);
    };
    return rebuild_package(options);
}

}  // namespace mossgate
