// The launch: the installed copy started, announced in the words of the run's end.

#include <string>
#include <string_view>

#include "bootstrap/install/launch.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/update/run_steps.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace {

struct LaunchWords {
    std::string_view stage;
    std::string_view detail;
    std::string_view log;  // empty: nothing logged
};

LaunchWords launch_words(RunEnd end) {
    switch (end) {
        case RunEnd::up_to_date:
            return {texts::STAGE_LAUNCH_SHORTCUT, texts::DETAIL_LAUNCH_SHORTCUT, {}};
        case RunEnd::offline:
            return {texts::STAGE_LOCAL_START, texts::DETAIL_OFFLINE_START, {}};
        case RunEnd::signature_refused:
        case RunEnd::package_refused:
            return {texts::STAGE_LOCAL_START, texts::DETAIL_UPDATE_REFUSED, {}};
        case RunEnd::no_update:
        case RunEnd::installed:
            break;
    }
    return {texts::STAGE_LAUNCH, texts::DETAIL_LAUNCH, texts::LAUNCH_LOG};
}

}  // namespace

void launch_installed(const CacheLayout& layout, RunEnd end, const ProgressChannel& channel) {
    const LaunchWords words = launch_words(end);
    post_phase(channel, words.stage, words.detail, BarMode::running);
    if (!words.log.empty()) channel.log(std::string(words.log));
    try {
        launch_app(layout.app_dir);
    } catch (const EntryFileRefused&) {
        // The state still names the installed version, so every later run would call this
        // copy up to date; the player learns how to have it installed again.
        channel.log(texts::damaged_entry_file_log(
            path_to_utf8(std::filesystem::absolute(layout.app_dir).make_preferred())));
        throw;
    }
}

std::string outcome_text(RunEnd end) {
    switch (end) {
        case RunEnd::installed:
            return std::string(texts::OUTCOME_INSTALLED);
        case RunEnd::offline:
            return std::string(texts::OUTCOME_OFFLINE_START);
        case RunEnd::signature_refused:
            return std::string(texts::OUTCOME_SIGNATURE_REFUSED);
        case RunEnd::package_refused:
            return std::string(texts::OUTCOME_PACKAGE_REFUSED);
        case RunEnd::up_to_date:
        case RunEnd::no_update:
            break;
    }
    return std::string(texts::OUTCOME_UP_TO_DATE);
}

}  // namespace mossgate
