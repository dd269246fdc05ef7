// The state file is whatever is on the disk: written by us, by an older build, by a hand or by
// a broken disk. Reading never fails; what it reads must be writable again unchanged, and the
// update decision must take it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "bootstrap/install/install_state.hpp"
#include "bootstrap/platform/output_file.hpp"
#include "fuzz/entries.hpp"

namespace mossgate::fuzz {

namespace {

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    OutputFile file(path);
    file.write(bytes.data(), bytes.size());
    file.close();
}

}  // namespace

void state_file(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path dir = scratch_dir() / "state";
    std::filesystem::create_directories(dir / "app");
    // An installed copy, so that the decision goes on to compare the stored description.
    write_bytes(dir / "app" / "MossgateApp.exe", "");
    const std::filesystem::path path = dir / "state.json";
    write_bytes(path, std::string_view(reinterpret_cast<const char*>(data), size));

    InstallState state;
    try {
        state = load_state(path);
    } catch (const std::exception& error) {
        throw Violation(std::string("load_state threw: ") + error.what());
    }
    require(state.is_object(), "load_state gave something other than an object");

    // The run writes the record back with its own members added; whatever was read must
    // survive that and read back the same.
    try {
        save_state(path, state);
    } catch (const std::exception& error) {
        throw Violation(std::string("save_state of a loaded state threw: ") + error.what());
    }
    require(load_state(path) == state, "a loaded state does not read back the same");

    const RemoteFileMeta metas[] = {{"\"e\"", "Mon, 01 Jan 2024 00:00:00 GMT", "512"},
                                    {"", "", ""}};
    try {
        for (const RemoteFileMeta& meta : metas) {
            static_cast<void>(should_update(state, meta, dir / "app"));
        }
    } catch (const std::exception& error) {
        throw Violation(std::string("should_update threw: ") + error.what());
    }
}

}  // namespace mossgate::fuzz
