#pragma once
// The request layer: every exchange with the distribution server goes through _request.
// Called on the worker thread only; one request at a time. The program's main calls
// curl_global_init; should it not have, the first request does (once, thread-safe).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bootstrap/update/remote_file_meta.hpp"

namespace mossgate {

inline constexpr double HTTP_TIMEOUT_SECONDS = 30;
inline constexpr double VERSION_CHECK_TIMEOUT_SECONDS = 4;

// Bounds on a request beyond the time-out of each wait; a zero leaves that bound out.
struct TransferLimits {
    // The whole exchange, head and body, redirects included. For the small answers only: a
    // package may take as long as it needs while it keeps coming.
    double total_seconds = 0;
    // A body slower than min_bytes_per_second for slow_seconds (whole seconds) fails, so a
    // server that drips a byte now and then cannot hold a download open for ever.
    long min_bytes_per_second = 0;
    long slow_seconds = 0;
};

// The version answers and the metadata probe: a server that keeps them coming (endless
// interim responses, a trickle) still fails within this time.
inline constexpr TransferLimits SMALL_ANSWER_LIMITS{30, 0, 0};
// The package: no honest server or slow line stays under 1 KiB/s for a minute.
inline constexpr TransferLimits DOWNLOAD_LIMITS{0, 1024, 60};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The fixed headers of every request, in order: User-Agent, Accept, Connection.
const HeaderList& HTTP_HEADERS();

// The server's final response had a status outside 200..299.
class HttpStatusError : public std::runtime_error {
  public:
    HttpStatusError(long status_code, std::string reason);
    long status_code() const { return status_code_; }
    const std::string& reason() const { return reason_; }

  private:
    long status_code_;
    std::string reason_;
};

// Any other failure of a request: URL, resolution, connection, TLS, time-out, broken head,
// body cut short. what() is one line naming the cause.
class RequestError : public std::runtime_error {
  public:
    explicit RequestError(const std::string& message) : std::runtime_error(message) {}
};

// An open response: head received, body unread. Closing (or destroying) drops the
// connection without draining the body.
class Response {
  public:
    virtual ~Response() = default;
    Response() = default;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;

    virtual long status_code() const = 0;
    // First occurrence of the header, name compared without regard to case; values are
    // decoded as ISO-8859-1 into UTF-8. `fallback` when absent.
    virtual std::string header(std::string_view name, std::string_view fallback = {}) const = 0;
    // Up to max_bytes: waits until that many have come or the body ended; empty only at the
    // end. Throws RequestError on a stall longer than the time-out or a cut body.
    virtual std::string read(std::size_t max_bytes) = 0;
    virtual std::string read_all() = 0;
    virtual void close() = 0;
};

// Throws HttpStatusError or RequestError. A timeout absent or 0 means HTTP_TIMEOUT_SECONDS;
// it bounds each wait (connect with TLS, each stall); `limits` may bound more.
// No connection is ever reused, not even between the hops of a redirect chain.
// A body is as long as a Content-Length of plain decimal digits says (ending short is a
// RequestError); any other Content-Length is ignored and the body runs to the connection's end.
// A 206 is taken only in answer to a Range header, else it is a RequestError; with one
// Content-Range it is as long as that range, whatever its Content-Length says.
// Only http and https URLs; a request that starts on https follows only https redirects
// (at most 10). Methods: "GET" and "HEAD". `extra_headers` follow the fixed ones (a range,
// its validator); a value with a line break or another control character is refused.
std::unique_ptr<Response> _request(const std::string& url, const std::string& method = "GET",
                                   std::optional<double> timeout = std::nullopt,
                                   bool no_cache = false, const TransferLimits& limits = {},
                                   const HeaderList& extra_headers = {});

// The value of a Content-Length made of plain decimal digits that fits the counter; nothing
// for any other text ("1.5", "-1", "+12", "12 ", "abc", empty).
std::optional<std::uint64_t> plain_content_length(std::string_view text);

// The body's length as the head announces it: a plain decimal Content-Length, and nothing when
// a Transfer-Encoding is present, since that coding then delimits the body (HTTP/1.1).
std::optional<std::uint64_t> announced_body_length(const Response& response);

// The package's description in a response's headers: ETag, Last-Modified, Content-Length.
RemoteFileMeta remote_file_meta(const Response& response);

// The URL's scheme in lower case when the URL is well formed and http or https; throws
// RequestError otherwise, without quoting the URL (it may carry a password).
std::string checked_scheme(const std::string& url);

// Trust exactly the certificates in this PEM file (read now) instead of CA_BUNDLE or the system
// store; an empty path goes back to the build setting. For tests with a throw-away CA.
void set_ca_bundle_override(const std::filesystem::path& pem);

// Trust exactly the certificates in this PEM text, or the system's store for the empty text,
// instead of CA_BUNDLE: for a tool that asks a server as a build other than its own would.
void set_trusted_pem(std::string pem_text);

// CURLOPT_SSL_OPTIONS for the TLS library libcurl reports (curl_version_info's ssl_version),
// when trusting exactly an embedded bundle or else the system's store.
long tls_options_for(std::string_view ssl_backend, bool exact_trust);

// CURLSSLOPT_* that make OpenSSL trust the system's own store (http_<platform>.cpp).
long system_store_tls_options();

}  // namespace mossgate
