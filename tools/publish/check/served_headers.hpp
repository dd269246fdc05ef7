#pragma once
// The headers a served file comes with: what a player's build is told, and what a cache on
// the way (a CDN edge) is told when it asks for gzip as browsers do, which it may keep and
// hand to players.

#include <string>

#include "tools/publish/check/report.hpp"

namespace mossgate::publish {

enum class WhenMissing { error, silent };
// A stale copy of the version files, the package or its signatures hands players a wrong
// pairing; one of a bootstrapper release only delays the self-update, which its signature's
// version refuses.
enum class NoCache { required, advised };

// Cache-Control: no-cache, no Content-Encoding in either answer, and for the package a strong
// ETag and a plain length. Returns false when the file is not served (reported unless
// `missing` is silent).
bool check_served_headers(Report& report, const std::string& name, const std::string& url,
                          WhenMissing missing = WhenMissing::error,
                          NoCache no_cache = NoCache::required);

// Whether an ETag is a weak one (W/"..."), which names equal content, not equal bytes.
bool is_weak_etag(const std::string& etag);

}  // namespace mossgate::publish
