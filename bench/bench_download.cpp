// bench_download <url> <dest> <ca.pem>
// Downloads url to dest with download_with_progress, trusting only ca.pem, and prints the
// byte count and the seconds from the call to its return.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "bootstrap/update/download.hpp"
#include "bootstrap/update/http.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_download <url> <dest> <ca.pem>\n");
        return 2;
    }
    try {
        mossgate::set_ca_bundle_override(argv[3]);
        std::uint64_t bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        mossgate::download_with_progress(
            argv[1], argv[2],
            [&bytes](const std::string&, std::uint64_t downloaded, std::optional<std::uint64_t>,
                     double) { bytes = downloaded; });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%llu bytes in %.3f s\n", static_cast<unsigned long long>(bytes), seconds);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_download: %s\n", error.what());
        return 1;
    }
}
