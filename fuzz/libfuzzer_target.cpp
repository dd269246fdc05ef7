// One libFuzzer executable per target; MOSSGATE_FUZZ_ENTRY names the entry function.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        mossgate::fuzz::MOSSGATE_FUZZ_ENTRY(data, size);
    } catch (const mossgate::fuzz::Violation& violation) {
        std::fprintf(stderr, "VIOLATION: %s\n", violation.what());
        std::abort();
    }
    return 0;
}
