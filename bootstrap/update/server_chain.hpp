#pragma once
// The certificates a server presents, read for a report of their dates. Nothing here decides
// whether they are trusted: the request layer's own connections do that.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mossgate {

struct ServerCertificate {
    std::string subject;  // as the TLS library prints it
    std::string expires;  // the "not after" date as printed
    // The same date read; nothing when the printed form is not one this reader knows.
    std::optional<std::chrono::sys_seconds> not_after;
};

// The chain the server at the https `url` sends in its handshake, its own certificate first.
// The connection verifies nothing, so that an expired or misnamed certificate is still read;
// no request is sent beyond the handshake. Throws RequestError.
std::vector<ServerCertificate> read_server_chain(const std::string& url);

// A "not after" date as libcurl's TLS back ends print it: "Mar 10 12:00:00 2027 GMT"
// (OpenSSL) or "2027-03-10 12:00:00 GMT" (its own reader, used with Schannel).
std::optional<std::chrono::sys_seconds> parse_certificate_time(std::string_view text);

}  // namespace mossgate
