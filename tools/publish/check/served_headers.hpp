#pragma once
// The headers a served file comes with: what a player's build is told, and what a cache on
// the way (a CDN edge) is told when it asks for gzip as browsers do, which it may keep and
// hand to players.

#include <string>

#include "tools/publish/check/report.hpp"

namespace mossgate::publish {

enum class WhenMissing { error, silent };

// Cache-Control: no-cache, no Content-Encoding in either answer, and for the package a strong
// ETag. Returns false when the file is not served (reported unless `missing` is silent).
bool check_served_headers(Report& report, const std::string& name, const std::string& url,
                          WhenMissing missing = WhenMissing::error);

// Whether an ETag is a weak one (W/"..."), which names equal content, not equal bytes.
bool is_weak_etag(const std::string& etag);

}  // namespace mossgate::publish
