#include "bootstrap/update/self_update.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/platform/program_file.hpp"
#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/shared/settings_block.hpp"
#include "bootstrap/shared/version_order.hpp"
#include "bootstrap/signing/minisign.hpp"
#include "bootstrap/update/format_bytes.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/package_signature.hpp"
#include "bootstrap/update/refusal_record.hpp"
#include "bootstrap/update/run_texts.hpp"
#include "bootstrap/update/self_update_record.hpp"

namespace mossgate {

namespace {

constexpr std::size_t CHUNK_SIZE = 65536;

// A release this build will never take as it is served: remembered until the announcement
// or the keys change. What comes of the network or the disk is not: it may pass next time.
class ReleaseRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A failure whose text is already the reason the player reads.
class SelfUpdateFailed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

bool newer(const std::string& version, const std::string& than) {
    return compare_versions(version, than) == std::strong_ordering::greater;
}

SelfUpdateRefusal refusal_of(const SelfUpdatePlan& plan) {
    return {plan.announced, trusted_key_ids(plan.public_keys).value_or(std::vector<std::string>{})};
}

// Another bootstrapper put the announced release (or a later one) in place already.
bool already_in_place(const SelfUpdatePlan& plan) {
    try {
        const std::optional<SettingsBlock> block = read_settings_block(plan.program);
        return block && !newer(plan.announced, block->version);
    } catch (const std::filesystem::filesystem_error&) {
        return false;  // the swap will meet the same file and say why
    }
}

// The signature of a trusted key, naming the announced version as newer than this one.
TrustedSignature checked_signature(const SelfUpdatePlan& plan) {
    TrustedSignature found;
    try {
        found =
            fetch_trusted_signature(plan.program_url, parse_minisign_public_keys(plan.public_keys));
    } catch (const SignatureError& refusal) {
        throw ReleaseRefused(texts::signature_refusal_reason(refusal.what()));
    } catch (const std::exception& failure) {
        throw SelfUpdateFailed(texts::self_update_download_failed(platform::failure_text(failure)));
    }
    const auto signed_as = signed_bootstrapper_version(found.signature.trusted_comment);
    if (!signed_as) throw ReleaseRefused(std::string(texts::SELF_UPDATE_NO_SIGNED_VERSION));
    if (*signed_as != plan.announced) {
        throw ReleaseRefused(texts::self_update_signed_as_other(*signed_as, plan.announced));
    }
    if (!newer(*signed_as, plan.running_version)) {
        throw ReleaseRefused(texts::self_update_not_newer(*signed_as, plan.running_version));
    }
    return found;
}

std::string bound_text() {
    return format_bytes(static_cast<double>(MAX_BOOTSTRAPPER_BYTES));
}

// Any failure of the exchange, which may pass by the next start.
template <class Call>
auto exchange(Call call) {
    try {
        return call();
    } catch (const std::exception& failure) {
        throw SelfUpdateFailed(texts::self_update_download_failed(platform::failure_text(failure)));
    }
}

// The program's body into `file`, bounded like a package by its own limit.
void fetch_program(const SelfUpdatePlan& plan, NewProgramFile& file) {
    const std::unique_ptr<Response> response = exchange([&] {
        return _request(plan.program_url, "GET", HTTP_TIMEOUT_SECONDS, false, DOWNLOAD_LIMITS);
    });
    const std::optional<std::uint64_t> length = announced_body_length(*response);
    if (length && *length > MAX_BOOTSTRAPPER_BYTES) {
        throw ReleaseRefused(texts::self_update_too_large(bound_text()));
    }
    std::uint64_t have = 0;
    for (;;) {
        const std::string chunk = exchange([&] { return response->read(CHUNK_SIZE); });
        if (chunk.empty()) break;
        have += chunk.size();
        if (have > MAX_BOOTSTRAPPER_BYTES) {
            throw ReleaseRefused(texts::self_update_too_large(bound_text()));
        }
        file.write(chunk.data(), chunk.size());
    }
    response->close();
}

// The checked file takes the program's name; the gate keeps the end of the process out of
// the two renames.
void swap(const SelfUpdatePlan& plan, const std::filesystem::path& replacement) {
    std::unique_lock<std::mutex> gate;
    if (plan.swap_gate) gate = std::unique_lock<std::mutex>(*plan.swap_gate);
    try {
        swap_in_program(plan.program, replacement, plan.rename);
    } catch (const std::exception& failure) {
        throw SelfUpdateFailed(texts::self_update_swap_failed(platform::failure_text(failure)));
    }
}

void create_beside(std::optional<NewProgramFile>& file, const std::filesystem::path& path) {
    // What an earlier, cut-off update left there is only ever ours.
    remove_file(path);
    try {
        file.emplace(path);
    } catch (const std::filesystem::filesystem_error& failure) {
        throw SelfUpdateFailed(texts::self_update_folder_not_writable(
            platform::error_text(failure.code(), path.parent_path())));
    }
}

void update_program(const SelfUpdatePlan& plan) {
    const std::filesystem::path replacement = new_program_path(plan.program);
    // Made first: a folder the program cannot write costs no download.
    std::optional<NewProgramFile> file;
    create_beside(file, replacement);
    try {
        const TrustedSignature found = checked_signature(plan);
        fetch_program(plan, *file);
        file->seal();
        try {
            verify_minisign(found.key, found.signature, replacement);
        } catch (const SignatureError& refusal) {
            throw ReleaseRefused(texts::signature_refusal_reason(refusal.what()));
        }
        file->make_executable();
        swap(plan, replacement);
    } catch (...) {
        file.reset();
        remove_file(replacement);
        throw;
    }
}

void remember(const SelfUpdatePlan& plan) {
    try {
        save_self_update_refusal(plan.refusal_record, refusal_of(plan));
    } catch (const std::exception&) {
        // Only costs a second fetch next time.
    }
}

}  // namespace

void run_self_update(const SelfUpdatePlan& plan, const SelfUpdateLog& log) noexcept {
    try {
        if (load_self_update_refusal(plan.refusal_record) == refusal_of(plan)) return;
        if (already_in_place(plan)) return;
        log(texts::self_update_found_log(plan.announced));
        try {
            update_program(plan);
            log(texts::self_update_done_log(plan.announced));
        } catch (const ReleaseRefused& refusal) {
            remember(plan);
            log(texts::self_update_failed_log(refusal.what()));
        } catch (const SelfUpdateFailed& failure) {
            log(texts::self_update_failed_log(failure.what()));
        } catch (const std::exception& failure) {
            log(texts::self_update_failed_log(platform::failure_text(failure)));
        }
    } catch (...) {
        // Out of memory, or the log itself failing: the run's end stands either way.
    }
}

}  // namespace mossgate
