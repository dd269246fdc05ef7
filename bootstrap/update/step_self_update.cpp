// The hand-over to the bootstrapper's own update: what the run found that the update needs.

#include <memory>
#include <string>

#include "bootstrap/platform/program_file.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/shared/version_order.hpp"
#include "bootstrap/update/run_steps.hpp"
#include "bootstrap/update/self_update_record.hpp"

namespace mossgate {

std::unique_ptr<SelfUpdatePlan> plan_self_update(const UpdateRunSettings& settings,
                                                 const CheckedCache& cache) {
    // An unsigned build has nothing to check a program against, and a run without the lock
    // could meet another copy's swap halfway.
    const std::optional<std::string>& announced = cache.version_check.bootstrapper_version;
    if (settings.package_public_key.empty() || settings.program_path.empty() || !cache.lock ||
        !announced ||
        compare_versions(*announced, settings.running_version) != std::strong_ordering::greater) {
        return nullptr;
    }
    auto plan = std::make_unique<SelfUpdatePlan>();
    plan->announced = *announced;
    plan->running_version = settings.running_version;
    plan->program_url =
        settings.program_url.empty()
            ? std::string(DISTRIBUTION_URL) + bootstrapper_relative_path(PROGRAM_PLATFORM)
            : settings.program_url;
    plan->program = settings.program_path;
    plan->public_keys = settings.package_public_key;
    plan->refusal_record = self_update_record_path(cache.layout.downloads_dir);
    return plan;
}

}  // namespace mossgate
