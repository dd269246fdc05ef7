#include "bootstrap/update/update_run.hpp"

#include "bootstrap/update/run_steps.hpp"

namespace mossgate {

std::string run_update_flow(const UpdateRunSettings& settings, const ProgressChannel& channel) {
    const CheckedCache cache = check_cache(settings, channel);
    const UpdateDecision decision = decide_update(settings, cache, channel);
    RunEnd end = decision.end;
    if (decision.update) {
        const FetchedPackage package = download_update(settings, cache, decision.probed, channel);
        if (package.accepted) {
            install_update(settings, cache.layout, package, channel);
            end = RunEnd::installed;
        } else {
            end = package.refused_as;
        }
    }
    launch_installed(cache.layout, end, channel);
    // The bootstrapper's own update belongs here: the launcher is running and the cache still
    // held, whichever end the run took.
    return outcome_text(end);
}

}  // namespace mossgate
