#include "bootstrap/update/program_swap.hpp"

#include "bootstrap/platform/file_system.hpp"

namespace mossgate {

namespace {

std::filesystem::path folder_of(const std::filesystem::path& program) {
    return program.has_parent_path() ? program.parent_path() : std::filesystem::path(".");
}

}  // namespace

std::filesystem::path new_program_path(const std::filesystem::path& program) {
    return with_suffix(program, ".new");
}

std::filesystem::path set_aside_program_path(const std::filesystem::path& program) {
    return with_suffix(program, ".old");
}

void rename_held_entry(const std::filesystem::path& from, const std::filesystem::path& to,
                       bool replace) {
    retry_while_held([&] { rename_entry(from, to, replace); });
}

void swap_in_program(const std::filesystem::path& program, const std::filesystem::path& replacement,
                     const RenameCall& rename) {
    const std::filesystem::path aside = set_aside_program_path(program);
    rename(program, aside, /*replace=*/true);
    try {
        // Not over anything: whatever took the name meanwhile is not ours to replace.
        rename(replacement, program, /*replace=*/false);
    } catch (const std::filesystem::filesystem_error&) {
        // The folder without a program would leave the player nothing to start.
        rename(aside, program, /*replace=*/false);
        flush_folder(folder_of(program));
        throw;
    }
    flush_folder(folder_of(program));
}

void remove_set_aside_program(const std::filesystem::path& program) noexcept {
    const std::filesystem::path aside = set_aside_program_path(program);
    if (entry_info(aside, /*follow_links=*/false).kind != EntryKind::folder) remove_file(aside);
}

}  // namespace mossgate
