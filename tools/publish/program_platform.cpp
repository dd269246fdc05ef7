/*
 * Recognises a program by fixed fields in its first bytes: the magic, then the machine number. The
 * path overload reads those bytes and passes them to the other one. A file too short for a field
 * counts as unrecognised, while a failed read throws.
 */
#include "tools/publish/program_platform.hpp"

#include <cstdint>
#include <fstream>
#include <string>

#include "bootstrap/shared/bootstrapper_release.hpp"
#include "tools/publish/publish_error.hpp"

namespace mossgate::publish {

namespace {

// Where the PE header's offset lies in the DOS header; a header further on is not looked for.
constexpr std::size_t PE_OFFSET_FIELD = 0x3C;
constexpr std::size_t HEADER_BYTES_READ = 4096;
constexpr std::uint16_t PE_MACHINE_X64 = 0x8664;
constexpr std::uint16_t ELF_MACHINE_X86_64 = 62;

// Little-endian, as both formats store these fields; nothing past the end.
std::optional<std::uint32_t> little_endian(std::string_view bytes, std::size_t at,
                                           std::size_t size) {
    // The first test keeps the subtraction from wrapping below zero, and `at + size` is never
    // formed, so it cannot overflow.
    if (at > bytes.size() || bytes.size() - at < size) return std::nullopt;
    std::uint32_t value = 0;
    // Runs from the last byte down: 0x64 0x86 gives 0x86, then 0x8664. Without the cast, a signed
    // char of 0x80 or more would fill the upper bits with ones.
    for (std::size_t i = size; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

bool is_pe_x64(std::string_view start) {
    if (!start.starts_with("MZ")) return false;
    const std::optional<std::uint32_t> pe = little_endian(start, PE_OFFSET_FIELD, 4);
    // substr throws when the offset lies past the end, so that is ruled out first. The explicit
    // length 4 keeps the two zero bytes in the comparison.
    if (!pe || *pe > start.size() || start.substr(*pe, 4) != std::string_view("PE\0\0", 4)) {
        return false;
    }
    return little_endian(start, *pe + 4, 2) == PE_MACHINE_X64;
}

bool is_elf_x86_64(std::string_view start) {
    constexpr char ELFCLASS64 = 2;
    constexpr char ELFDATA2LSB = 1;
    // The literal is split because "\x7FE" would read the E as another hex digit.
    return start.starts_with(
               "\x7F"
               "ELF") &&
           start.size() > 5 && start[4] == ELFCLASS64 && start[5] == ELFDATA2LSB &&
           little_endian(start, 18, 2) == ELF_MACHINE_X86_64;
}

}  // namespace

std::optional<std::string_view> platform_of_program(std::string_view start) {
    if (is_pe_x64(start)) return WINDOWS_X64_PLATFORM;
    if (is_elf_x86_64(start)) return LINUX_X64_PLATFORM;
    return std::nullopt;
}

std::optional<std::string_view> platform_of_program(const std::filesystem::path& program) {
    std::ifstream in(program, std::ios::binary);
    std::string start(HEADER_BYTES_READ, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    // A file shorter than the buffer sets the end and fail bits but not bad, so it passes and is
    // cut to what was read.
    if (!in.is_open() || in.bad()) throw PublishError("cannot read the program " + quoted(program));
    start.resize(static_cast<std::size_t>(in.gcount()));
    // The explicit string_view picks the overload; a std::string would convert equally well to a
    // path.
    return platform_of_program(std::string_view(start));
}

}  // namespace mossgate::publish
