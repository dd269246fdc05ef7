// bench_extract <zip> <dest>
// Unpacks zip into dest with safe_extract_zip_with_progress (staging folder, swap) and prints
// the entry count and the seconds the call took.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "bootstrap/install/extract.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_extract <zip> <dest>\n");
        return 2;
    }
    try {
        std::int64_t entries = 0;
        const auto start = std::chrono::steady_clock::now();
        mossgate::safe_extract_zip_with_progress(
            argv[1], argv[2],
            [&entries](std::int64_t done, std::int64_t, const std::string&) { entries = done; });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%lld entries in %.3f s\n", static_cast<long long>(entries), seconds);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_extract: %s\n", error.what());
        return 1;
    }
}
