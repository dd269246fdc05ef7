/*
 * Stores a refused package as the members of one InstallState object and rebuilds the record from
 * them. Saving writes each member, and loading asks for the same members in the same types, so one
 * missing or mistyped member makes the whole record count as none. The names and texts used on the
 * two sides therefore have to change together. The key ids are sorted before they go into a
 * context, because contexts are compared element by element.
 */
#include "bootstrap/update/refusal_record.hpp"

#include <algorithm>
#include <exception>

#include "bootstrap/install/install_state.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/signing/minisign.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/resume_record.hpp"

namespace mossgate {

namespace {

// Marks the file as this record, so that another file put at its name reads as none.
constexpr const char* RECORD_KIND = "mossgate-refused-package";

// Missing, null and non-text members all come back as nothing; empty text is a value and comes
// back as such.
std::optional<std::string> text_member(const InstallState& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

InstallState optional_text(const std::optional<std::string>& text) {
    // Null is written instead of leaving the member out, so the reader can tell "no version" from
    // a damaged record. Empty text stays text: "" is a copy that names no version, null is no
    // copy.
    return text ? InstallState(*text) : InstallState(nullptr);
}

// A member that is null or text; false when it is missing or of another type.
bool read_optional_text(const InstallState& object, const char* key,
                        std::optional<std::string>& into) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if (it->is_null()) {
        into.reset();
        return true;
    }
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
}

std::optional<RemoteFileMeta> read_meta(const InstallState& stored) {
    const auto meta = stored.find("remote_zip_meta");
    if (meta == stored.end() || !meta->is_object()) return std::nullopt;
    const auto etag = text_member(*meta, "etag");
    const auto last_modified = text_member(*meta, "last_modified");
    const auto length = text_member(*meta, "content_length");
    // Only missing or mistyped members fail here. A header the server did not send is stored as
    // empty text and passes.
    if (!etag || !last_modified || !length) return std::nullopt;
    return RemoteFileMeta{*etag, *last_modified, *length};
}

std::optional<std::vector<std::string>> read_key_ids(const InstallState& stored) {
    const auto ids = stored.find("key_ids");
    if (ids == stored.end() || !ids->is_array()) return std::nullopt;
    std::vector<std::string> result;
    for (const auto& id : *ids) {
        // One bad entry rejects the whole list; skipping it would yield a shorter list that could
        // equal a different build's.
        if (!id.is_string()) return std::nullopt;
        result.push_back(id.get<std::string>());
    }
    return result;
}

std::optional<RefusalKind> read_kind(const InstallState& stored) {
    const auto kind = text_member(stored, "refused_as");
    // An empty optional equals neither text, so a missing member falls through to nothing, as an
    // unknown word does.
    if (kind == "signature") return RefusalKind::signature;
    if (kind == "package") return RefusalKind::package;
    return std::nullopt;
}

}  // namespace

std::filesystem::path refusal_record_path(const std::filesystem::path& dest) {
    return with_suffix(dest, ".refused");
}

bool identifies_bytes(const RemoteFileMeta& meta) {
    // With the tag W/"a" the date decides: no date gives false, any non-empty date text gives true
    // if the length is plain too.
    const bool names_version = is_strong_etag(meta.etag) || !meta.last_modified.empty();
    return names_version && plain_content_length(meta.content_length).has_value();
}

std::optional<std::vector<std::string>> trusted_key_ids(std::string_view public_keys) {
    std::vector<std::string> ids;
    // An empty list means a build without keys; nothing means a list that could not be read.
    // Returning before the parser keeps the two apart.
    if (public_keys.empty()) return ids;
    try {
        for (const MinisignPublicKey& key : parse_minisign_public_keys(public_keys)) {
            ids.push_back(key_id_text(key.key_id));
        }
    } catch (const std::exception&) {
        // Ids gathered before the failure are dropped, so a partial list never reaches a context.
        return std::nullopt;
    }
    // The same keys listed in another order give an equal vector. Repeated ids are not merged
    // here.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<RefusalRecord> load_refusal_record(const std::filesystem::path& path) {
    const InstallState stored = load_state(path);
    // A missing kind is an empty optional, which differs from the constant and so ends the load
    // here too.
    if (text_member(stored, "kind") != RECORD_KIND) return std::nullopt;
    RefusalRecord record;
    const auto meta = read_meta(stored);
    const auto ids = read_key_ids(stored);
    const auto kind = read_kind(stored);
    const auto reason = text_member(stored, "reason");
    // The two version reads write straight into the record, which is thrown away if either fails.
    // The optionals are dereferenced only after this test.
    if (!meta || !ids || !kind || !reason ||
        !read_optional_text(stored, "announced_version", record.context.announced) ||
        !read_optional_text(stored, "installed_version", record.context.installed)) {
        return std::nullopt;
    }
    record.context.meta = *meta;
    record.context.key_ids = *ids;
    record.kind = *kind;
    record.reason = *reason;
    return record;
}

void save_refusal_record(const std::filesystem::path& path, const RefusalRecord& record) {
    InstallState stored = InstallState::object();
    stored["kind"] = RECORD_KIND;
    const RemoteFileMeta& meta = record.context.meta;
    stored["remote_zip_meta"] = {{"etag", meta.etag},
                                 {"last_modified", meta.last_modified},
                                 {"content_length", meta.content_length}};
    stored["key_ids"] = record.context.key_ids;
    stored["announced_version"] = optional_text(record.context.announced);
    stored["installed_version"] = optional_text(record.context.installed);
    // These words must match those in read_kind, or a saved record would load as none.
    stored["refused_as"] = record.kind == RefusalKind::signature ? "signature" : "package";
    stored["reason"] = record.reason;
    save_state(path, stored);
}

}  // namespace mossgate
