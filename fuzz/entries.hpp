#pragma once
// Entry functions of the fuzz targets: each takes one input as the outside world would hand
// it over (a state file, a version answer, a response head, an archive) and checks what the
// engine makes of it. The same functions serve libFuzzer and the regression test, which
// replays the kept inputs with the ordinary compiler.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mossgate::fuzz {

// An input broke a promise of the engine. Expected failures (a refused archive, an
// unreadable answer) are caught inside the entry functions; this one never is.
class Violation : public std::logic_error {
  public:
    explicit Violation(const std::string& what) : std::logic_error(what) {}
};

using Entry = void (*)(const std::uint8_t* data, std::size_t size);

void state_file(const std::uint8_t* data, std::size_t size);
void version_answer(const std::uint8_t* data, std::size_t size);
void response_head(const std::uint8_t* data, std::size_t size);
void extract(const std::uint8_t* data, std::size_t size);

struct Target {
    std::string_view name;
    Entry entry;
};

// Every target, by the name of its folder of kept inputs under fuzz/regressions.
const std::vector<Target>& targets();

// Throws Violation with `what` when `condition` does not hold.
void require(bool condition, const std::string& what);

// A folder of this process's own under the system's temporary folder, made on first use and
// deleted when the process ends normally.
const std::filesystem::path& scratch_dir();

// RFC 3629 UTF-8, as the state file's writer needs its texts.
bool is_valid_utf8(std::string_view text);

}  // namespace mossgate::fuzz
