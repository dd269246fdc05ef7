/*
 * Keeps one refusal as a small tagged state file, written with save_state and read back with
 * load_state. run_self_update compares the loaded record with the refusal its current plan would
 * give and stops early when they are equal.
 */
#include "bootstrap/update/self_update_record.hpp"

#include "bootstrap/install/install_state.hpp"

namespace mossgate {

namespace {

// Marks the file as this record, so that another file put at its name reads as none.
constexpr const char* RECORD_KIND = "mossgate-refused-bootstrapper";

}  // namespace

std::filesystem::path self_update_record_path(const std::filesystem::path& downloads_dir) {
    return downloads_dir / "bootstrapper.refused";
}

std::optional<SelfUpdateRefusal> load_self_update_refusal(const std::filesystem::path& path) {
    const InstallState stored = load_state(path);
    const auto kind = stored.find("kind");
    const auto announced = stored.find("announced_version");
    const auto ids = stored.find("key_ids");
    // A missing or mistyped field makes the whole record count as none, which equals no refusal,
    // so the update goes ahead.
    if (kind == stored.end() || *kind != RECORD_KIND || announced == stored.end() ||
        !announced->is_string() || ids == stored.end() || !ids->is_array()) {
        return std::nullopt;
    }
    SelfUpdateRefusal record{announced->get<std::string>(), {}};
    for (const auto& id : *ids) {
        // Skipping the bad entry instead could leave a list that matches different keys.
        if (!id.is_string()) return std::nullopt;
        record.key_ids.push_back(id.get<std::string>());
    }
    return record;
}

void save_self_update_refusal(const std::filesystem::path& path, const SelfUpdateRefusal& record) {
    InstallState stored = InstallState::object();
    stored["kind"] = RECORD_KIND;
    stored["announced_version"] = record.announced;
    stored["key_ids"] = record.key_ids;
    save_state(path, stored);
}

}  // namespace mossgate
