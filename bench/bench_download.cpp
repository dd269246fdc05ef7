// bench_download <url> <dest> <ca.pem> [--resume]
// Downloads url to dest with download_with_progress, trusting only ca.pem, and prints the
// byte count and the seconds from the call to its return. With --resume the package is first
// probed as a run probes it, and a partial file beside dest with its record is continued.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "bootstrap/update/download.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/probe.hpp"

int main(int argc, char** argv) {
    const bool resume = argc == 5 && std::string(argv[4]) == "--resume";
    if (argc != 4 && !resume) {
        std::fprintf(stderr, "usage: bench_download <url> <dest> <ca.pem> [--resume]\n");
        return 2;
    }
    try {
        mossgate::set_ca_bundle_override(argv[3]);
        std::uint64_t bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        mossgate::ResumeOptions options;
        if (resume) options.probed = mossgate::get_remote_file_meta(argv[1]);
        mossgate::download_with_progress(
            argv[1], argv[2],
            [&bytes](const std::string&, std::uint64_t downloaded, std::optional<std::uint64_t>,
                     double) { bytes = downloaded; },
            mossgate::DOWNLOAD_LIMITS, mossgate::default_package_bounds(), options);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%llu bytes in %.3f s\n", static_cast<unsigned long long>(bytes), seconds);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_download: %s\n", error.what());
        return 1;
    }
}
