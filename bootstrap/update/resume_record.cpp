/*
 * Decides whether a partial download can go on, by comparing three things: the saved record, the
 * headers just probed and the partial file on disk. resumable_bytes brings them together, and any
 * disagreement discards both files, so the caller starts again from byte 0. Both files' paths
 * derive from the same destination path, which ties them to each other.
 */
#include "bootstrap/update/resume_record.hpp"

#include <system_error>

#include "bootstrap/install/install_state.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/update/http.hpp"

namespace mossgate {

namespace {

// RFC 9110 etagc: "!", "#" to "~", and obs-text; the header's bytes above 0x7F arrive as UTF-8.
bool is_tag_char(unsigned char c) {
    // The gap at 0x22 is the double quote, so a quote inside the tag is refused; blanks, control
    // characters and 0x7F are refused too.
    return c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80;
}

std::optional<std::string> text_member(const InstallState& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::filesystem::path partial_file_path(const std::filesystem::path& dest) {
    return with_suffix(dest, ".part");
}

std::filesystem::path resume_record_path(const std::filesystem::path& dest) {
    return with_suffix(dest, ".resume");
}

bool is_strong_etag(std::string_view etag) {
    // The size test comes first: front() needs a character, and a lone quote would pass as both
    // ends and make size() - 2 wrap below. The empty tag "" is accepted.
    if (etag.size() < 2 || etag.front() != '"' || etag.back() != '"') return false;
    for (const char c : etag.substr(1, etag.size() - 2)) {
        if (!is_tag_char(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::optional<std::uint64_t> resumable_length(const RemoteFileMeta& meta) {
    // Without a strong tag even a valid length is withheld, so callers need to test only the one
    // result.
    if (!is_strong_etag(meta.etag)) return std::nullopt;
    return plain_content_length(meta.content_length);
}

std::optional<ResumeRecord> load_resume_record(const std::filesystem::path& path) {
    const InstallState stored = load_state(path);
    const auto meta = stored.find("remote_zip_meta");
    // This must come before the reads through *meta below, as the end iterator may not be
    // dereferenced.
    if (meta == stored.end() || !meta->is_object()) return std::nullopt;
    const std::optional<std::string> url = text_member(stored, "app_zip_url");
    const std::optional<std::string> etag = text_member(*meta, "etag");
    const std::optional<std::string> last_modified = text_member(*meta, "last_modified");
    const std::optional<std::string> length = text_member(*meta, "content_length");
    if (!url || !etag || !last_modified || !length) return std::nullopt;
    return ResumeRecord{*url, {*etag, *last_modified, *length}};
}

void save_resume_record(const std::filesystem::path& path, const ResumeRecord& record) {
    InstallState stored = InstallState::object();
    // The URL is stored as given. resumable_bytes compares it with the redacted form, so a caller
    // has to pass it already redacted or the record will never match.
    stored["app_zip_url"] = record.url;
    stored["remote_zip_meta"] = {{"etag", record.meta.etag},
                                 {"last_modified", record.meta.last_modified},
                                 {"content_length", record.meta.content_length}};
    save_state(path, stored);
}

void discard_partial_download(const std::filesystem::path& dest) {
    // If a run stops between the two removals, the record left behind does no harm:
    // resumable_bytes finds no regular partial file and returns 0.
    remove_file(partial_file_path(dest));
    remove_file(resume_record_path(dest));
}

std::uint64_t resumable_bytes(const std::filesystem::path& dest, const std::string& url,
                              const RemoteFileMeta& probed) {
    const std::optional<ResumeRecord> record = load_resume_record(resume_record_path(dest));
    const std::optional<std::uint64_t> length = resumable_length(probed);
    // A link at the partial file's name is no partial file of ours.
    const EntryInfo part = entry_info(partial_file_path(dest), /*follow_links=*/false);
    const bool regular = part.kind == EntryKind::file;
    const std::uintmax_t size = part.size;
    // All three headers must match, so a changed date alone ends the continuation. With a length
    // of 1000, a partial file of 400 bytes returns 400, while one of 1000 is discarded because no
    // byte is left to ask for.
    if (record && length && regular && record->url == redact_url_password(url) &&
        record->meta == probed && size > 0 && size < *length) {
        return size;
    }
    // Both go together, so that a fresh body is never paired with the old record.
    discard_partial_download(dest);
    return 0;
}

}  // namespace mossgate
