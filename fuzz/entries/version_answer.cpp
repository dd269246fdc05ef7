// The version answer is whatever the server (or whoever sits in its place) sends. A body that
// does not hold a usable version must fail as an ordinary exception, which the check turns
// into "check_failed"; a version it accepts is shown in the window and stored in the state
// file, so it must be non-blank, trimmed and valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "bootstrap/install/install_state.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/update/version_check.hpp"
#include "fuzz/entries.hpp"

namespace mossgate::fuzz {

void version_answer(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::string version;
    try {
        version = parse_version_answer(body);
    } catch (const std::exception&) {
        return;
    }
    require(!version.empty(), "an accepted version is empty");
    require(trim_white_space(version) == version, "an accepted version is not trimmed");
    require(is_valid_utf8(version), "an accepted version is not valid UTF-8");
    InstallState state = InstallState::object();
    state["app_version"] = version;
    try {
        static_cast<void>(state.dump(2, ' ', false));
    } catch (const std::exception& error) {
        throw Violation(std::string("an accepted version cannot be stored: ") + error.what());
    }
}

}  // namespace mossgate::fuzz
