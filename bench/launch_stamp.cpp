// Stands in for the interpreter the bootstrapper starts the launcher with: writes the wall-clock
// time of its own start, in nanoseconds, to the file named by MOSSGATE_BENCH_STAMP, and exits.
// A compiled program, linked statically, so that what is timed is the bootstrapper's way to
// the launcher and not a shell's and `date`'s own start (about 4-6 ms more).
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const char* path = std::getenv("MOSSGATE_BENCH_STAMP");
    if (path == nullptr) return 2;
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return 1;
    const long long stamp = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    const bool written = std::fprintf(out, "%lld\n", stamp) > 0;
    return std::fclose(out) == 0 && written ? 0 : 1;
}
