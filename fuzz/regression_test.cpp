// Replays every kept input (fuzz/regressions/<target>/*) through its target's checks, with the
// ordinary compiler and no fuzzing engine, so that a fault found once stays found.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/entries.hpp"

namespace mossgate::fuzz {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so it is replayed as an empty input.
std::string read_input(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FuzzRegressions : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, KeptInputsPassTheChecks) {
    const fs::path folder = fs::path(MOSSGATE_FUZZ_REGRESSIONS_DIR) / GetParam().name;
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(folder)) inputs.push_back(entry.path());
    // Directory order is unspecified; sorting makes failures appear in the same order on every
    // run.
    std::sort(inputs.begin(), inputs.end());
    // Without this, a target whose folder is empty would pass with nothing checked.
    ASSERT_FALSE(inputs.empty()) << "no kept inputs in " << folder;
    for (const fs::path& input : inputs) {
        const std::string bytes = read_input(input);
        try {
            // A caught failure is recorded without leaving the loop, so one bad input does not
            // hide those after it.
            GetParam().entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        } catch (const std::exception& error) {
            ADD_FAILURE() << input.filename() << ": " << error.what();
        }
    }
}

// The target's name becomes the test's suffix, so it must be unique and made of letters, digits
// and underscores, as in state_file.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions, ::testing::ValuesIn(targets()),
                         [](const auto& target) { return std::string(target.param.name); });

}  // namespace
}  // namespace mossgate::fuzz
