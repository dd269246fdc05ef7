// The install: the accepted package extracted over the installed copy, then recorded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "bootstrap/install/extract.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/update/progress_adapters.hpp"
#include "bootstrap/update/run_steps.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace {

InstallState new_install_state(const RemoteFileMeta& meta, const std::string& app_zip_url,
                               const std::optional<std::string>& version) {
    InstallState state = InstallState::object();
    state["remote_zip_meta"] = {{"etag", meta.etag},
                                {"last_modified", meta.last_modified},
                                {"content_length", meta.content_length}};
    // The URL is recorded for reference only; a password in it is never stored.
    state["app_zip_url"] = redact_url_password(app_zip_url);
    state["app_version"] = version ? InstallState(*version) : InstallState(nullptr);
    state["updated_at"] =
        static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    return state;
}

void extract_package(const CacheLayout& layout, const FetchedPackage& package,
                     const ProgressChannel& channel) {
    try {
        safe_extract_zip_with_progress(
            layout.zip_path, layout.app_dir,
            [&channel](std::int64_t done, std::int64_t total, const std::string& detail) {
                extract_progress(channel, done, total, detail);
            });
    } catch (...) {
        // A continued package that does not install may hold a bad piece from one of its
        // tries: the next run must not meet it again. Any other stays, as it always did.
        if (package.continued) remove_file(layout.zip_path);
        throw;
    }
}

}  // namespace

void install_update(const UpdateRunSettings& settings, const CacheLayout& layout,
                    const FetchedPackage& package, const ProgressChannel& channel) {
    post_phase(channel, texts::STAGE_EXTRACTING, texts::DETAIL_EXTRACTING, BarMode::filling);
    channel.log(std::string(texts::DOWNLOAD_DONE_LOG));
    extract_package(layout, package, channel);
    channel.log(std::string(texts::EXTRACT_DONE_LOG));
    save_state(layout.state_path,
               new_install_state(package.meta, settings.app_zip_url, package.version));
}

}  // namespace mossgate
