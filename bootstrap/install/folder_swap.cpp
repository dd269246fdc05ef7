#include "bootstrap/install/folder_swap.hpp"

#include <exception>
#include <string>
#include <system_error>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/install/app_entry.hpp"
#include "bootstrap/platform/file_system.hpp"
#include "bootstrap/platform/path_error.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

void rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (entry_exists(to)) {
        throw_path_error("Cannot rename", from, to, std::make_error_code(std::errc::file_exists));
    }
    rename_entry(from, to, /*replace=*/false);
}

void swap_into_place(const std::filesystem::path& replacement, const std::filesystem::path& dest,
                     const std::filesystem::path& backup, const RenameFunction& rename,
                     std::chrono::milliseconds retry_budget) {
    // Windows refuses to rename a folder while any file in it is open: a virus scanner reads
    // each fresh .exe and .dll for a moment, and a launcher may take a moment to exit.
    const auto rename_when_free = [&](const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
        retry_while_held([&] { rename(from, to); }, retry_budget);
    };

    if (entry_exists(backup)) {
        remove_tree(backup);
    }

    bool moved_aside = false;
    if (entry_exists(dest)) {
        try {
            rename_when_free(dest, backup);
        } catch (const std::filesystem::filesystem_error&) {
            // Typically a running copy holding its files open.
            std::throw_with_nested(BootstrapError(std::string(texts::SWAP_FAILED)));
        }
        moved_aside = true;
    }

    try {
        rename_when_free(replacement, dest);
    } catch (...) {
        if (moved_aside) {
            try {
                rename_when_free(backup, dest);
            } catch (...) {
                // The first failure is the one to report; the old content stays in the
                // backup folder, which the next run moves back before anything else.
            }
        }
        try {
            throw;
        } catch (const std::filesystem::filesystem_error&) {
            std::throw_with_nested(BootstrapError(std::string(texts::SWAP_FAILED)));
        }
    }
    // The new name must stand on the disk before the state that names its version is written.
    flush_folder(dest.parent_path());

    if (entry_exists(backup)) {
        remove_tree(backup);
    }
}

}  // namespace mossgate
