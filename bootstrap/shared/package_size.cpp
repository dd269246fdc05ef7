// The one place the build's package bound is compiled in: the client and the publisher both
// link it from here.

#include "bootstrap/shared/package_size.hpp"

#ifndef MOSSGATE_MAX_PACKAGE_BYTES
#error "MOSSGATE_MAX_PACKAGE_BYTES must be defined by the build"
#endif

namespace mossgate {

extern const std::uint64_t MAX_PACKAGE_BYTES = MOSSGATE_MAX_PACKAGE_BYTES;

}  // namespace mossgate
