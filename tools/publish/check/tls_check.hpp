#pragma once
// The server's certificates as the build's trust judges them, and their dates.

#include <chrono>
#include <string>

#include "tools/publish/check/report.hpp"

namespace mossgate::publish {

// Fewer days than this before a certificate of the chain expires is a warning.
inline constexpr int CERTIFICATE_WARNING_DAYS = 30;

// Whether a request to `url` gets an answer under the trust the request layer was given; an
// answer with any status counts. `trust_name` says which trust and `host` whose name the
// certificate must bear, for the report.
bool check_trusted_connection(Report& report, const std::string& url, const std::string& trust_name,
                              const std::string& host);

// The days left of each certificate the server at `url` sends, counted from `now`.
void check_certificate_dates(Report& report, const std::string& url,
                             std::chrono::system_clock::time_point now);

}  // namespace mossgate::publish
