#include "bootstrap/install/extract.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/cache_layout.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/install/app_entry.hpp"
#include "bootstrap/install/extract_pool.hpp"
#include "bootstrap/install/folder_swap.hpp"
#include "bootstrap/platform/output_file.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/shared/system_path.hpp"
#include "bootstrap/shared/zip_handle.hpp"
#include "bootstrap/shared/utf8_path.hpp"

namespace mossgate {

namespace {

namespace fs = std::filesystem;

// Entry content goes through this much memory at a time, whatever the entry's size.
constexpr std::size_t kChunkSize = 256 * 1024;

// Deletes the staging folder however extraction ends; a failed deletion is left for the next
// run, which deletes a stale staging folder before it starts.
class StagingCleanup {
  public:
    explicit StagingCleanup(fs::path staging) : staging_(std::move(staging)) {}
    StagingCleanup(const StagingCleanup&) = delete;
    StagingCleanup& operator=(const StagingCleanup&) = delete;
    ~StagingCleanup() { remove_tree(staging_); }

  private:
    fs::path staging_;
};

fs::path beside(const fs::path& dest, std::string_view suffix) {
    return dest.parent_path() / path_from_utf8(path_to_utf8(dest.filename()) + std::string(suffix));
}

ZipArchive open_archive(const fs::path& zip_path) {
    int code = 0;
    // libzip takes UTF-8 file names on Windows too.
#ifdef _WIN32
    zip_t* archive = zip_open(platform::to_utf8(system_path(zip_path)).c_str(), ZIP_RDONLY, &code);
#else
    zip_t* archive = zip_open(path_to_utf8(zip_path).c_str(), ZIP_RDONLY, &code);
#endif
    if (archive == nullptr) {
        throw std::runtime_error(zip_error_text(code));
    }
    return ZipArchive(archive);
}

// Whole components, so that a sibling "app_new2" is not taken for a part of "app_new".
bool lies_within(const fs::path& folder, const fs::path& target) {
    auto it = target.begin();
    for (const fs::path& component : folder) {
        if (it == target.end() || *it != component) {
            return false;
        }
        ++it;
    }
    return true;
}

fs::path resolve_target(const fs::path& staging, const std::string& name) {
    // Rooted names replace the staging folder in the join and then fail the rule below.
#ifdef _WIN32
    // Windows itself folds "." and ".." in the text before it looks at any folder, and
    // extraction makes no links, so the text is the answer. Asking the disk would also take
    // each path unextended, which fails beyond 260 characters.
    fs::path target = (staging / path_from_utf8(name)).lexically_normal();
#else
    fs::path target = fs::weakly_canonical(staging / path_from_utf8(name));
#endif
    if (!target.has_filename() && target.has_relative_path()) {
        target = target.parent_path();  // a directory entry's trailing separator
    }
    return target;
}

// Resolving a path asks the file system about every component, a dozen queries per entry;
// a package has many files in few folders. So each folder is resolved once, and a file's
// target is its resolved folder joined with its name, which is what full resolution gives for
// a name that does not exist yet. A name that exists already (a remnant, a repeated entry; it
// might be a link) is resolved in full. The cache stays right because extraction creates only
// folders and plain files, never a link that would change how a cached folder resolves.
class TargetResolver {
  public:
    explicit TargetResolver(fs::path staging) : staging_(std::move(staging)) {}

    fs::path resolve(const std::string& name) {
#ifdef _WIN32
        return resolve_target(staging_, name);  // no disk queries to save
#else
        const fs::path joined = staging_ / path_from_utf8(name);
        const fs::path file_name = joined.filename();
        std::error_code ec;
        if (name.ends_with('/') || file_name.empty() || file_name == "." || file_name == ".." ||
            fs::symlink_status(joined, ec).type() != fs::file_type::not_found) {
            return resolve_target(staging_, name);
        }
        const auto [folder, added] = folders_.try_emplace(joined.parent_path());
        if (added) folder->second = fs::weakly_canonical(folder->first);
        return folder->second / file_name;
#endif
    }

  private:
    fs::path staging_;
    std::map<fs::path, fs::path> folders_;
};

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 with the superscripts ¹ ² ³ (reserved in every folder),
// and the console's CONIN$ and CONOUT$, whatever follows a dot: Windows opens the device.
bool is_device_name(std::string_view component) {
    std::string base;
    for (const char c : component.substr(0, component.find('.'))) base += ascii_upper(c);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
        base == "CONOUT$") {
        return true;
    }
    if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
    const std::string_view number = std::string_view(base).substr(3);
    return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
           number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Characters of UTF-8 text; a malformed byte counts as one.
std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// The shape of a short (8.3) name that Windows gives a long one, such as LONGLA~1.EXE: on a
// volume with short names it reaches the same file as that long name, so two entries could
// write into one file at once. A base of at most 8 characters with "~" and digits, an
// extension of at most 3.
bool is_short_name_shape(std::string_view component) {
    const std::size_t dot = component.find('.');
    const std::string_view base = component.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
    if (base.empty() || character_count(base) > 8 || character_count(extension) > 3 ||
        extension.find('.') != std::string_view::npos) {
        return false;
    }
    for (std::size_t tilde = base.find('~'); tilde != std::string_view::npos;
         tilde = base.find('~', tilde + 1)) {
        if (tilde + 1 < base.size() && base[tilde + 1] >= '0' && base[tilde + 1] <= '9') {
            return true;
        }
    }
    return false;
}

// A name component takes at most 255 UTF-16 units on Windows' file systems; a character
// beyond the Basic Multilingual Plane (four UTF-8 bytes) takes two.
constexpr std::size_t kMaxComponentUnits = 255;

std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

bool refused_on_windows(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '/' || name.front() == '\\') return true;  // rooted, UNC
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
            c == '*') {
            return true;
        }
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view component = name.substr(start, end - start);
        const bool dots_only = component == "." || component == "..";
        if (!component.empty() && !dots_only &&
            (component.back() == '.' || component.back() == ' ' || is_device_name(component) ||
             is_short_name_shape(component) || utf16_units(component) > kMaxComponentUnits)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

namespace {

void refuse_encrypted(zip_t* archive, zip_uint64_t index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        throw std::runtime_error(zip_strerror(archive));
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
        // The package carries no password, so no encryption method is usable here.
        throw std::runtime_error(zip_error_text(ZIP_ER_ENCRNOTSUPP));
    }
}

struct InflateEnd {
    void operator()(z_stream* stream) const noexcept { inflateEnd(stream); }
};

// Between two pieces of a large entry: once an earlier entry has failed, nothing of this one
// will be kept, so the run ends without writing the rest of it.
void give_up_if_abandoned() {
    if (current_job_abandoned()) {
        throw std::runtime_error("abandoned after an earlier entry failed");
    }
}

// A deflated entry's compressed bytes come through libzip raw and zlib inflates them here,
// 256 KiB in and out per call. Left to itself libzip hands zlib 8 KiB of compressed data per
// call; at that size zlib copies all of the output once more into its window and resolves
// many back-references through it, and large files unpacked in about 1.2 times bsdtar's time
// (docs/performance.md). Returns false when the entry is not plain deflate or its data do not
// check out (damage, CRC, size): the caller then reads it again through libzip's own
// decompression, which fails in libzip's words as before. Throws the file system's errors.
bool inflate_entry(zip_t* archive, zip_uint64_t index, const fs::path& target,
                   std::vector<char>& input, std::vector<char>& output) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    constexpr zip_uint64_t kNeeded = ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_SIZE;
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & kNeeded) != kNeeded ||
        stat.comp_method != ZIP_CM_DEFLATE) {
        return false;
    }
    const ZipEntry raw(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
    if (!raw) {
        return false;
    }
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return false;
    }
    const std::unique_ptr<z_stream, InflateEnd> end_stream(&stream);

    OutputFile out(target);
    uLong crc = crc32(0, nullptr, 0);
    zip_uint64_t size = 0;
    for (int status = Z_OK; status != Z_STREAM_END;) {
        give_up_if_abandoned();
        if (stream.avail_in == 0) {
            const zip_int64_t count = zip_fread(raw.get(), input.data(), input.size());
            if (count <= 0) {
                return false;  // unreadable, or the data end before the stream does
            }
            stream.next_in = reinterpret_cast<Bytef*>(input.data());
            stream.avail_in = static_cast<uInt>(count);
        }
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(output.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            return false;
        }
        const std::size_t produced = output.size() - stream.avail_out;
        if (produced > stat.size - size) {
            return false;  // more than the directory promised: damage, or a bomb
        }
        crc =
            crc32(crc, reinterpret_cast<const Bytef*>(output.data()), static_cast<uInt>(produced));
        size += produced;
        out.write(output.data(), produced);
    }
    out.close();
    return crc == stat.crc && size == stat.size;
}

void copy_content(zip_t* archive, zip_uint64_t index, const fs::path& target,
                  std::vector<char>& buffer, std::vector<char>& input, fs::path& last_parent) {
    refuse_encrypted(archive, index);
    // Files come folder by folder; a folder made for the last file needs no second look, as
    // nothing in the extraction deletes one.
    if (target.parent_path() != last_parent) {
        ensure_dir(target.parent_path());
        last_parent = target.parent_path();
    }
    if (inflate_entry(archive, index, target, input, buffer)) {
        return;
    }
    const ZipEntry entry(zip_fopen_index(archive, index, 0));
    if (!entry) {
        throw std::runtime_error(zip_strerror(archive));
    }
    // The size the central directory gives; libzip itself compares it only at the end, after
    // inflating however much the entry holds (gigabytes from an entry that claims none).
    zip_stat_t stat;
    zip_stat_init(&stat);
    const bool size_known =
        zip_stat_index(archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0;
    OutputFile out(target);
    zip_uint64_t written = 0;
    // Reading on to the end is what makes the reader check the CRC.
    for (;;) {
        give_up_if_abandoned();
        const zip_int64_t count = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (count < 0) {
            throw std::runtime_error(zip_file_strerror(entry.get()));
        }
        if (count == 0) {
            break;
        }
        written += static_cast<zip_uint64_t>(count);
        if (size_known && written > stat.size) {
            // What libzip would say once it reached the end: the content does not check out.
            throw std::runtime_error(zip_error_text(ZIP_ER_CRC));
        }
        out.write(buffer.data(), static_cast<std::size_t>(count));
    }
    out.close();
}

// What the caller's thread settles for an entry before any entry is written.
// Small, as an archive may hold a hundred thousand of them.
struct PlannedEntry {
    fs::path::string_type relative;  // the resolved target below the staging folder
    bool folder = false;
    bool waits_for_earlier = false;
};

// The entries up to the first one that fails its checks; that failure comes after them.
struct Plan {
    std::vector<PlannedEntry> entries;
    std::exception_ptr refusal;
};

// Scripts without letter case (CJK, kana, Hangul, Arabic, Hebrew, Indic, Thai...), general
// punctuation and pictographs: Windows compares these characters as they are.
bool caseless(std::uint32_t code) {
    return (code >= 0x0590 && code <= 0x08FF) || (code >= 0x0900 && code <= 0x109F) ||
           (code >= 0x2000 && code <= 0x206F) || (code >= 0x2E80 && code <= 0xA4CF) ||
           (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
           (code >= 0x1F000 && code <= 0x1FAFF) || (code >= 0x20000 && code <= 0x3FFFF);
}

// On Windows names that differ in letter case or in trailing dots and spaces reach the same
// file. The key may join too many names, never too few: ASCII, Latin-1 and basic Cyrillic
// letters fold exactly, caseless characters stay themselves, and every other non-ASCII
// character meets all others.
std::string folded_component(const std::string& utf8) {
    std::string key;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            key += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++i;
            continue;
        }
        const std::size_t length = std::min<std::size_t>(byte >= 0xF0   ? 4
                                                         : byte >= 0xE0 ? 3
                                                                        : 2,
                                                         utf8.size() - i);
        std::uint32_t code = byte & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
        for (std::size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        }
        if ((code >= 0xC0 && code <= 0xDE && code != 0xD7) || (code >= 0x410 && code <= 0x42F)) {
            code += 0x20;
        } else if (code >= 0x400 && code <= 0x40F) {
            code += 0x50;
        } else if (!(code >= 0xDF && code <= 0xFE) && !(code >= 0x430 && code <= 0x45F) &&
                   !caseless(code)) {
            code = 0;
        }
        key += '\x01' + std::to_string(code) + '\x02';
        i += length;
    }
    while (!key.empty() && (key.back() == '.' || key.back() == ' ')) key.pop_back();
    return key;
}

// The paths that earlier entries write as files or folders. An entry that meets one of them
// (a repeated name, a file where a folder is needed or the other way round) must wait for all
// entries before it, so that the later content wins and failures come as one after another.
class PathClaims {
  public:
    bool meets_earlier(const fs::path& relative, bool folder) {
        bool meets = relative.empty() && !folder;  // a file in the staging folder's place
        std::string key;
        std::size_t left =
            static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
        for (const fs::path& component : relative) {
            key += '/' + folded_component(path_to_utf8(component));
            const bool as_folder = --left > 0 || folder;
            // Hashes keep this small; two paths that share one merely wait for each other.
            const auto [claim, added] =
                kinds_.try_emplace(std::hash<std::string>{}(key), as_folder);
            meets = meets || (!added && (!claim->second || !as_folder));
        }
        return meets;
    }

  private:
    std::unordered_map<std::size_t, bool> kinds_;  // key's hash -> written as a folder
};

PlannedEntry plan_entry(zip_t* archive, zip_uint64_t index, const fs::path& staging,
                        TargetResolver& resolver, PathClaims& claims) {
    // As the ZIP standard says: UTF-8 when the entry is flagged so, code page 437 otherwise.
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (raw_name == nullptr) {
        throw std::runtime_error(zip_strerror(archive));
    }
    const std::string name = raw_name;
#ifdef _WIN32
    // Judged before the name meets the file system, which would read "C:x", "\\host\share"
    // or "NUL" its own way.
    if (refused_on_windows(name)) {
        throw BootstrapError("Опасный путь в архиве: " + name);
    }
    // Backslashes separate folders here, and a trailing one marks a directory entry.
    std::string path_name = name;
    std::replace(path_name.begin(), path_name.end(), '\\', '/');
#else
    const std::string& path_name = name;
#endif
    const fs::path target = resolver.resolve(path_name);
    if (!lies_within(staging, target)) {
        throw BootstrapError("Опасный путь в архиве: " + name);
    }
    const fs::path relative = target == staging ? fs::path() : target.lexically_relative(staging);
    const bool folder = path_name.ends_with('/');
    return {relative.native(), folder, claims.meets_earlier(relative, folder)};
}

// Every path is settled before anything is written; a refused entry ends the plan.
Plan plan_entries(zip_t* archive, zip_int64_t count, const fs::path& staging) {
    Plan plan;
    plan.entries.reserve(static_cast<std::size_t>(count));
    TargetResolver resolver(staging);
    PathClaims claims;
    try {
        for (zip_int64_t index = 0; index < count; ++index) {
            plan.entries.push_back(
                plan_entry(archive, static_cast<zip_uint64_t>(index), staging, resolver, claims));
        }
    } catch (...) {
        plan.refusal = std::current_exception();
    }
    return plan;
}

// Every thread's archive handle holds its own copy of the archive's directory (some 300
// bytes an entry), so archives of very many entries take fewer threads.
constexpr std::size_t kDirectoryEntriesInAllHandles = 100'000;

unsigned threads_for(std::size_t entries, unsigned wanted) {
    const std::size_t affordable =
        kDirectoryEntriesInAllHandles / std::max<std::size_t>(entries, 1);
    return static_cast<unsigned>(std::clamp<std::size_t>(affordable, 1, std::max(wanted, 1U)));
}

// One per thread: libzip's handles are not to be shared between threads.
struct EntryWriter {
    void write(zip_uint64_t index, const PlannedEntry& entry, const fs::path& staging) {
        const fs::path target = staging / entry.relative;
        if (entry.folder) {
            ensure_dir(target);
            return;
        }
        // Only the content is taken: a link entry becomes an ordinary file, and no times or
        // permissions come from the archive.
        copy_content(archive.get(), index, target, buffer, input, last_parent);
    }

    ZipArchive archive;
    std::vector<char> buffer = std::vector<char>(kChunkSize);
    std::vector<char> input = std::vector<char>(kChunkSize);  // compressed bytes for zlib
    fs::path last_parent;
};

void extract_all(const fs::path& zip_path, const fs::path& staging,
                 const ExtractProgressCallback& progress_cb, unsigned threads) {
    ZipArchive archive = open_archive(zip_path);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    const std::int64_t total = count > 0 ? count : 1;
    progress_cb(0, total, "Подготовка распаковки...");

    const Plan plan = plan_entries(archive.get(), count, staging);
    std::mutex spare_mutex;  // the first worker takes this thread's handle, the others open theirs
    OrderedJobs jobs;
    jobs.count = plan.entries.size();
    jobs.make_worker = [&] {
        auto writer = std::make_shared<EntryWriter>();
        {
            const std::lock_guard lock(spare_mutex);
            writer->archive = std::move(archive);
        }
        if (!writer->archive) writer->archive = open_archive(zip_path);
        return [writer, &plan, &staging](std::size_t index) {
            writer->write(static_cast<zip_uint64_t>(index), plan.entries[index], staging);
        };
    };
    jobs.waits_for_earlier = [&plan](std::size_t index) {
        return plan.entries[index].waits_for_earlier;
    };
    jobs.finished = [&](std::size_t job) {
        const auto index = static_cast<std::int64_t>(job) + 1;
        if (index == 1 || index % 10 == 0 || index == total) {
            progress_cb(index, total,
                        "Распаковка: " + std::to_string(index) + "/" + std::to_string(total));
        }
    };
    run_ordered(jobs, threads_for(plan.entries.size(), threads));
    if (plan.refusal) std::rethrow_exception(plan.refusal);
}

// An archive that wraps everything in one top folder installs that folder's content.
fs::path folder_to_move(const fs::path& staging) {
    std::size_t folders = 0;
    std::size_t files = 0;
    fs::path only_folder;
    for (const FolderEntry& entry : folder_entries(staging)) {
        if (entry.kind == EntryKind::folder) {
            ++folders;
            only_folder = entry.path;
        } else if (entry.kind == EntryKind::file) {
            ++files;
        }
    }
    return folders == 1 && files == 0 ? only_folder : staging;
}

}  // namespace

void require_entry_file(const std::filesystem::path& content) {
    if (!entry_file_in(content)) {
        throw BootstrapError("После обновления не найден файл запуска лаунчера.");
    }
}

void safe_extract_zip_with_progress(const std::filesystem::path& zip_path,
                                    const std::filesystem::path& dest,
                                    const ExtractProgressCallback& progress_cb,
                                    const ContentCheck& check) {
    safe_extract_zip_with_progress(zip_path, dest, progress_cb, check, default_pool_threads());
}

void safe_extract_zip_with_progress(const std::filesystem::path& zip_path,
                                    const std::filesystem::path& dest,
                                    const ExtractProgressCallback& progress_cb,
                                    const ContentCheck& check, unsigned threads) {
    const fs::path target = dest.has_filename() ? dest : dest.parent_path();
    const fs::path staging = beside(target, "_new");
    const fs::path backup = beside(target, "_old");

    {
        // Left over from an interrupted run; what cannot be deleted takes part as content.
        remove_tree(staging);
    }
    ensure_dir(staging);

    const StagingCleanup cleanup(staging);
    const ExtractProgressCallback report =
        progress_cb ? progress_cb : [](std::int64_t, std::int64_t, const std::string&) {};
    // The archive is closed when this returns, before any folder is moved.
#ifdef _WIN32
    const fs::path resolved_staging = fs::absolute(staging).lexically_normal();
#else
    const fs::path resolved_staging = fs::canonical(staging);
#endif
    extract_all(zip_path, resolved_staging, report, threads);
    const fs::path content = folder_to_move(staging);
    if (check) check(content);
    swap_into_place(content, target, backup);
}

std::string windows_name_key(std::string_view name) {
    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string component(name.substr(start, end - start));
        if (component == "..") {
            if (!components.empty()) components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(folded_component(component));
        }
        start = end + 1;
    }
    std::string key;
    for (const std::string& component : components) key += '/' + component;
    return key;
}

}  // namespace mossgate
