#pragma once

#include <string>

#include "bootstrap/update/http.hpp"
#include "bootstrap/update/remote_file_meta.hpp"

namespace mossgate {

// HEAD the package URL (GET without reading the body for 403/405/501) and return its
// ETag, Last-Modified and Content-Length texts. Each request must end within `limits`.
// Throws only BootstrapError.
RemoteFileMeta get_remote_file_meta(const std::string& url,
                                    const TransferLimits& limits = SMALL_ANSWER_LIMITS);

}  // namespace mossgate
