// bench_verify <minisign.pub> <file.minisig> <file>
// Checks a minisign signature as the bootstrapper does and prints the seconds it took, the peak
// private (anonymous) memory and the peak resident memory, which also counts the file's pages
// that a legacy signature maps from the page cache.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bootstrap/signing/minisign.hpp"

namespace {

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_verify <minisign.pub> <file.minisig> <file>\n");
        return 2;
    }
    std::atomic<bool> done{false};
    std::atomic<long> peak_anon{0};
    // The kernel keeps no high-water mark of private memory alone: sample it.
    std::thread sampler([&] {
        while (!done.load()) {
            const long anon = status_kib("RssAnon:");
            if (anon > peak_anon.load()) peak_anon.store(anon);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        const auto key = mossgate::parse_minisign_public_key(read_all(argv[1]));
        const auto signature = mossgate::parse_minisign_signature(read_all(argv[2]));
        mossgate::verify_minisign(key, signature, argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_verify: %s\n", error.what());
        status = 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done.store(true);
    sampler.join();
    std::printf("%.3f s, peak RssAnon %ld KiB, VmHWM %ld KiB\n", seconds, peak_anon.load(),
                status_kib("VmHWM:"));
    return status;
}
