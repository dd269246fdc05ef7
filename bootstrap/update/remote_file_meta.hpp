#pragma once

#include <string>

namespace mossgate {

// One version of the package as the server describes it: each header's text as received
// (not trimmed, not parsed), or the empty text when the header was absent.
struct RemoteFileMeta {
    std::string etag;
    std::string last_modified;
    std::string content_length;

    bool operator==(const RemoteFileMeta&) const = default;
};

}  // namespace mossgate
