#include "bootstrap/install/folder_swap.hpp"

#include <exception>
#include <system_error>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/install/app_entry.hpp"

namespace mossgate {

namespace {

void remove_tree_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace

void rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (entry_exists(to)) {
        throw std::filesystem::filesystem_error("Cannot rename", from, to,
                                                std::make_error_code(std::errc::file_exists));
    }
    std::filesystem::rename(from, to);
}

void swap_into_place(const std::filesystem::path& replacement, const std::filesystem::path& dest,
                     const std::filesystem::path& backup, const RenameFunction& rename) {
    if (entry_exists(backup)) {
        remove_tree_quietly(backup);
    }

    bool moved_aside = false;
    if (entry_exists(dest)) {
        try {
            rename(dest, backup);
        } catch (const std::filesystem::filesystem_error&) {
            // Typically a running copy holding its files open.
            std::throw_with_nested(BootstrapError(
                "Не удалось обновить файлы лаунчера. Закройте Mossgate и попробуйте снова."));
        }
        moved_aside = true;
    }

    try {
        rename(replacement, dest);
    } catch (...) {
        if (moved_aside) {
            try {
                rename(backup, dest);
            } catch (...) {
                // The first failure is the one to report; the old content stays in the
                // backup folder, which the next run clears before it installs afresh.
            }
        }
        throw;
    }

    if (entry_exists(backup)) {
        remove_tree_quietly(backup);
    }
}

}  // namespace mossgate
