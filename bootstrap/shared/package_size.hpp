#pragma once
// The largest package a client downloads (the build setting MOSSGATE_MAX_PACKAGE_BYTES), shared
// with the publisher so that it never serves a package every client refuses.

#include <cstdint>

namespace mossgate {

extern const std::uint64_t MAX_PACKAGE_BYTES;

// True when a package of `size` bytes is within `bound` (0: no bound), the build's unless a
// test passes a small one.
inline bool package_size_within(std::uint64_t size, std::uint64_t bound = MAX_PACKAGE_BYTES) {
    return bound == 0 || size <= bound;
}

}  // namespace mossgate
