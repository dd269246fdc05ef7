// The request layer on libcurl's multi interface. One file past 400 lines because the
// response's set-up, callbacks, head tracking, back-pressure and pump all work on one
// transfer's private state, which nothing else may see.
#include "bootstrap/update/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "bootstrap/settings.hpp"
#include "bootstrap/shared/library_text.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/update/response_head.hpp"
#include "bootstrap/update/system_proxy.hpp"

namespace mossgate {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};

// Body bytes held ahead of the reader before the transfer is paused; back-pressure keeps a
// package from piling up in memory when the caller reads slowly.
constexpr std::size_t BUFFER_LIMIT = std::size_t{1} << 20;
constexpr long MAX_REDIRECTS = 10;

void ensure_curl_initialised() {
    static const CURLcode init_result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init_result != CURLE_OK) {
        throw RequestError(std::string("Cannot initialise the HTTP client: ") +
                           curl_easy_strerror(init_result));
    }
}

std::mutex ca_override_mutex;
std::optional<std::string> ca_override;  // PEM text

std::string trusted_pem() {
    const std::lock_guard lock(ca_override_mutex);
    if (ca_override) return *ca_override;
    return std::string(CA_BUNDLE);
}

std::string_view ssl_backend() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "";
}

bool is_schannel(std::string_view backend) {
    return backend.find("Schannel") != std::string_view::npos;
}

std::string format_seconds(double seconds) {
    std::array<char, 32> digits{};
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), seconds);
    return ec == std::errc() ? std::string(digits.data(), end) : std::string("?");
}

// One line: a message from the server side (errbuf) may end in or contain line breaks.
std::string one_line(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

std::string checked_scheme(const std::string& url) {
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) throw RequestError("Out of memory while parsing the URL");
    const CURLUcode set_result = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
    if (set_result != CURLUE_OK) {
        throw RequestError(std::string("Malformed URL: ") + curl_url_strerror(set_result));
    }
    char* raw_scheme = nullptr;
    const CURLUcode get_result = curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0);
    const std::unique_ptr<char, CurlStringDeleter> scheme(raw_scheme);
    if (get_result != CURLUE_OK || !scheme) {
        throw RequestError(std::string("Malformed URL: ") + curl_url_strerror(get_result));
    }
    const std::string text = ascii_lower(scheme.get());
    if (text != "http" && text != "https") {
        throw RequestError("Unsupported URL scheme \"" + text + "\": only http and https");
    }
    return text;
}

namespace {

// The request's headers in order: the fixed ones, the cache bypass when asked, then the
// caller's. Throws RequestError for a value with a control character.
HeaderList request_header_table(bool no_cache, const HeaderList& extra_headers) {
    HeaderList table = HTTP_HEADERS();
    if (no_cache) {
        table.emplace_back("Cache-Control", "no-cache");
        table.emplace_back("Pragma", "no-cache");
    }
    for (const auto& [name, value] : extra_headers) {
        // A value from a server's header must not add lines of its own to the request.
        for (const char c : name + value) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                throw RequestError("A request header holds a control character");
            }
        }
        table.emplace_back(name, value);
    }
    return table;
}

class CurlResponse final : public Response {
  public:
    CurlResponse(const std::string& url, const std::string& method, double timeout_seconds,
                 bool no_cache, const TransferLimits& limits, const HeaderList& extra_headers);
    ~CurlResponse() override { close(); }

    // Drives the transfer until the final response's head is in. Throws RequestError.
    void wait_for_head();
    const std::string& reason() const { return head_.reason(); }

    long status_code() const override { return head_.status(); }
    std::string header(std::string_view name, std::string_view fallback) const override;
    std::string read(std::size_t max_bytes) override;
    std::string read_all() override;
    void close() override;

  private:
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static int on_prereq(void* self, char*, char*, int, int);

    template <typename T>
    void set_option(CURLoption option, T value);
    void build_request_headers(const HeaderList& table);
    void set_proxy(const std::string& url);
    void set_protocol_options(const std::string& scheme, const std::string& method);
    void set_trust_options();
    void set_limits(const TransferLimits& limits);
    void set_callbacks();
    void header_line(std::string_view line);
    void end_of_head();
    void accept_pending_head();
    std::size_t take_body(const char* data, std::size_t size);
    template <typename Done>
    void pump_until(Done done);
    void collect_result();
    [[noreturn]] void throw_transfer_failure() const;
    void ensure_open() const;

    double timeout_seconds_;
    std::array<char, CURL_ERROR_SIZE> error_buffer_{};
    std::unique_ptr<curl_slist, SlistDeleter> request_headers_;
    std::unique_ptr<CURLM, MultiDeleter> multi_;
    std::unique_ptr<CURL, EasyDeleter> easy_;
    bool attached_ = false;

    // The response whose head is being received; restarted at each status line so that
    // only the final response of a redirect chain counts.
    ResponseHead pending_head_;
    bool head_complete_ = false;
    ResponseHead head_;

    std::string body_;
    std::size_t body_wanted_ = BUFFER_LIMIT;
    // libcurl is told to ignore Content-Length (it would cut "1.5" to one byte and refuse
    // "-1" outright), so a plain decimal length is enforced here.
    std::optional<std::uint64_t> declared_length_;
    std::uint64_t body_received_ = 0;
    bool expects_body_ = false;
    bool paused_ = false;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;

    // The stall clock runs once the first connection is up: connecting is bounded by
    // CURLOPT_CONNECTTIMEOUT_MS instead.
    bool connected_ = false;
    Clock::time_point last_activity_;
};

template <typename T>
void CurlResponse::set_option(CURLoption option, T value) {
    const CURLcode result = curl_easy_setopt(easy_.get(), option, value);
    if (result != CURLE_OK) {
        throw RequestError(std::string("Cannot configure the HTTP client: ") +
                           curl_easy_strerror(result));
    }
}

CurlResponse::CurlResponse(const std::string& url, const std::string& method,
                           double timeout_seconds, bool no_cache, const TransferLimits& limits,
                           const HeaderList& extra_headers)
    : timeout_seconds_(timeout_seconds), expects_body_(method == "GET") {
    const std::string scheme = checked_scheme(url);
    if (method != "GET" && method != "HEAD") {
        throw RequestError("Unsupported request method \"" + method + "\"");
    }
    build_request_headers(request_header_table(no_cache, extra_headers));

    multi_.reset(curl_multi_init());
    easy_.reset(curl_easy_init());
    if (!multi_ || !easy_) throw RequestError("Cannot create an HTTP client handle");

    set_option(CURLOPT_ERRORBUFFER, error_buffer_.data());
    set_option(CURLOPT_URL, url.c_str());
    set_option(CURLOPT_PROTOCOLS_STR, "http,https");
    set_proxy(url);
    set_protocol_options(scheme, method);
    set_trust_options();
    set_limits(limits);
    set_callbacks();

    const CURLMcode added = curl_multi_add_handle(multi_.get(), easy_.get());
    if (added != CURLM_OK) {
        throw RequestError(std::string("Cannot start the request: ") + curl_multi_strerror(added));
    }
    attached_ = true;
}

void CurlResponse::build_request_headers(const HeaderList& table) {
    for (const auto& [name, value] : table) {
        const std::string line = name + ": " + value;
        curl_slist* extended = curl_slist_append(request_headers_.get(), line.c_str());
        if (!extended) throw RequestError("Out of memory while building the request");
        static_cast<void>(request_headers_.release());
        request_headers_.reset(extended);
    }
}

void CurlResponse::set_proxy(const std::string& url) {
    // libcurl itself reads proxies from the environment only; the system's settings come
    // after them. A redirect to another host keeps the proxy chosen for the first URL.
    if (!proxy_set_in_environment()) {
        if (const auto proxy = system_proxy_for(url)) {
            set_option(CURLOPT_PROXY, ("http://" + *proxy).c_str());
            // A tunnel for plain http too: the proxy passes bytes and sees no request.
            set_option(CURLOPT_HTTPPROXYTUNNEL, 1L);
        }
    }
}

void CurlResponse::set_protocol_options(const std::string& scheme, const std::string& method) {
    // Never downgrade: an https request must not be steered to plain http.
    set_option(CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
    set_option(CURLOPT_FOLLOWLOCATION, 1L);
    set_option(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    set_option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set_option(CURLOPT_NOSIGNAL, 1L);
    set_option(CURLOPT_HTTPHEADER, request_headers_.get());
    set_option(CURLOPT_ACCEPT_ENCODING, "identity");
    set_option(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set_option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // A reused connection may be one the server is closing (we ask it to close each one):
    // the next hop of a redirect chain would then fail at random.
    set_option(CURLOPT_FORBID_REUSE, 1L);
    // The body's length is checked in take_body and collect_result instead.
    set_option(CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    if (method == "HEAD") {
        // NOBODY keeps HEAD as HEAD across every redirect, 303 included.
        set_option(CURLOPT_NOBODY, 1L);
    } else {
        set_option(CURLOPT_HTTPGET, 1L);
    }
}

void CurlResponse::set_trust_options() {
    set_option(CURLOPT_SSL_VERIFYPEER, 1L);
    set_option(CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string pem = trusted_pem();
    const std::string_view backend = ssl_backend();
    if (!pem.empty()) {
        curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
        set_option(CURLOPT_CAINFO_BLOB, &blob);
        if (!is_schannel(backend)) {
            // OpenSSL would trust its default file and folder besides the blob. Schannel has
            // neither (and refuses CURLOPT_CAPATH as not built in); it uses the blob alone.
            set_option(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
            set_option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
    }
    if (const long tls_options = tls_options_for(backend, !pem.empty()); tls_options != 0) {
        set_option(CURLOPT_SSL_OPTIONS, tls_options);
    }
}

void CurlResponse::set_limits(const TransferLimits& limits) {
    const double connect_ms = std::ceil(timeout_seconds_ * 1000.0);
    set_option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1.0, connect_ms)));
    if (limits.total_seconds > 0) {
        const double total_ms = std::ceil(limits.total_seconds * 1000.0);
        set_option(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1.0, total_ms)));
    }
    if (limits.min_bytes_per_second > 0 && limits.slow_seconds > 0) {
        set_option(CURLOPT_LOW_SPEED_LIMIT, limits.min_bytes_per_second);
        set_option(CURLOPT_LOW_SPEED_TIME, limits.slow_seconds);
    }
}

void CurlResponse::set_callbacks() {
    set_option(CURLOPT_HEADERFUNCTION, &CurlResponse::on_header);
    set_option(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set_option(CURLOPT_WRITEFUNCTION, &CurlResponse::on_body);
    set_option(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set_option(CURLOPT_PREREQFUNCTION, &CurlResponse::on_prereq);
    set_option(CURLOPT_PREREQDATA, static_cast<void*>(this));
}

void CurlResponse::close() {
    // Removing the unfinished transfer and cleaning up the handles drops the connection;
    // the rest of the body is never drained.
    if (attached_) {
        curl_multi_remove_handle(multi_.get(), easy_.get());
        attached_ = false;
    }
    easy_.reset();
    multi_.reset();
    request_headers_.reset();
    body_.clear();
}

void CurlResponse::ensure_open() const {
    if (!easy_) throw RequestError("The response was already closed");
}

std::size_t CurlResponse::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    static_cast<CurlResponse*>(self)->header_line(std::string_view(data, size * count));
    return size * count;
}

std::size_t CurlResponse::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<CurlResponse*>(self)->take_body(data, size * count);
}

int CurlResponse::on_prereq(void* self, char*, char*, int, int) {
    auto* response = static_cast<CurlResponse*>(self);
    response->connected_ = true;
    response->last_activity_ = Clock::now();
    return CURL_PREREQFUNC_OK;
}

void CurlResponse::header_line(std::string_view raw) {
    last_activity_ = Clock::now();
    // After the final head only trailers of a chunked body can come; they are not headers
    // of the response.
    if (head_complete_) return;
    if (pending_head_.take_line(raw)) end_of_head();
}

void CurlResponse::end_of_head() {
    if (pending_head_.status() == 0) {
        long code = 0;
        curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
        pending_head_.set_status(code);
    }
    if (pending_head_.is_final()) accept_pending_head();
}

void CurlResponse::accept_pending_head() {
    head_complete_ = true;
    head_ = std::move(pending_head_);
    // A HEAD answer, a 204 and a 304 describe a body they do not carry.
    const long status = head_.status();
    if (!expects_body_ || status == 204 || status == 304) return;
    // A chunked body ends where its coding says, whatever a Content-Length beside it claims.
    if (head_.header("Transfer-Encoding").empty()) {
        declared_length_ = plain_content_length(head_.header("Content-Length"));
    }
    // A part is as long as its range, whatever frames it: a server that closes after less
    // has sent less, even where its Content-Length agrees with what came.
    if (status == 206) {
        if (const auto range = parse_content_range(head_.header("Content-Range"))) {
            declared_length_ = range->last - range->first + 1;
        }
    }
    if (declared_length_ == 0u) {
        finished_ = true;
        result_ = CURLE_OK;
    }
}

std::size_t CurlResponse::take_body(const char* data, std::size_t size) {
    last_activity_ = Clock::now();
    // Only the final response's body reaches here, so its head is the final one.
    if (!head_complete_) accept_pending_head();
    if (body_.size() >= body_wanted_) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;  // libcurl keeps these bytes and hands them over again
    }
    std::size_t taken = size;
    if (declared_length_) {
        // Bytes past the declared length belong to no message: they are dropped.
        taken = static_cast<std::size_t>(
            std::min<std::uint64_t>(size, *declared_length_ - body_received_));
    }
    body_.append(data, taken);
    body_received_ += taken;
    if (declared_length_ && body_received_ == *declared_length_) {
        // The whole body is in; a server that keeps the connection open is not waited for.
        finished_ = true;
        result_ = CURLE_OK;
    }
    return size;
}

void CurlResponse::collect_result() {
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
        if (message->msg != CURLMSG_DONE || finished_) continue;
        finished_ = true;
        result_ = message->data.result;
        if (result_ == CURLE_OK && declared_length_ && body_received_ < *declared_length_) {
            result_ = CURLE_PARTIAL_FILE;
            std::snprintf(error_buffer_.data(), error_buffer_.size(),
                          "the body ended after %llu of %llu bytes",
                          static_cast<unsigned long long>(body_received_),
                          static_cast<unsigned long long>(*declared_length_));
        }
    }
}

template <typename Done>
void CurlResponse::pump_until(Done done) {
    last_activity_ = Clock::now();
    while (!done() && !finished_) {
        int running = 0;
        CURLMcode code = curl_multi_perform(multi_.get(), &running);
        if (code != CURLM_OK) {
            throw RequestError(std::string("HTTP client failure: ") + curl_multi_strerror(code));
        }
        collect_result();
        if (done() || finished_) return;

        int wait_ms = 100;
        if (connected_) {
            const double idle = Seconds(Clock::now() - last_activity_).count();
            if (idle >= timeout_seconds_) {
                throw RequestError(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                   ": no data from the server for " +
                                   format_seconds(timeout_seconds_) + " seconds");
            }
            const double left_ms = std::ceil((timeout_seconds_ - idle) * 1000.0);
            wait_ms = static_cast<int>(std::clamp(left_ms, 1.0, 100.0));
        }
        code = curl_multi_poll(multi_.get(), nullptr, 0, wait_ms, nullptr);
        if (code != CURLM_OK) {
            throw RequestError(std::string("HTTP client failure: ") + curl_multi_strerror(code));
        }
    }
}

void CurlResponse::throw_transfer_failure() const {
    // The detail usually names host and port; it sometimes repeats the general text. It may
    // quote Schannel's or the system's message, which libcurl takes in the ANSI code page.
    const std::string general = library_text(curl_easy_strerror(result_));
    const std::string detail = library_text(error_buffer_.data());
    std::string text = general;
    if (detail.find(general) != std::string::npos) {
        text = detail;
    } else if (!detail.empty()) {
        text += ": " + detail;
    }
    throw RequestError(one_line(std::move(text)));
}

void CurlResponse::wait_for_head() {
    pump_until([this] { return head_complete_; });
    if (finished_ && result_ != CURLE_OK && !head_complete_) throw_transfer_failure();
    if (head_complete_) return;
    // libcurl accepts a connection that closes in the middle of the head (or after an
    // interim response); we do not.
    const long pending_status = pending_head_.status();
    if (!pending_head_.ended() || (pending_status >= 100 && pending_status < 200)) {
        throw RequestError(
            "The server closed the connection before the response head was complete");
    }
    // A transfer that ended cleanly right after a redirect-looking head: that head was final.
    accept_pending_head();
}

std::string CurlResponse::header(std::string_view name, std::string_view fallback) const {
    return head_.header(name, fallback);
}

std::string CurlResponse::read(std::size_t max_bytes) {
    ensure_open();
    if (max_bytes == 0) return {};
    body_wanted_ = std::max(BUFFER_LIMIT, max_bytes);
    while (body_.size() < max_bytes && !finished_) {
        if (paused_) {
            paused_ = false;
            // May hand over the held-back bytes at once, through on_body.
            const CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
            if (resumed != CURLE_OK) {
                throw RequestError(std::string("HTTP client failure: ") +
                                   curl_easy_strerror(resumed));
            }
            if (body_.size() >= max_bytes) break;
        }
        pump_until([this, max_bytes] { return body_.size() >= max_bytes; });
    }
    // Bytes that arrived before a failure are handed out first; the failure comes after.
    if (body_.empty() && finished_ && result_ != CURLE_OK) throw_transfer_failure();
    const std::size_t count = std::min(max_bytes, body_.size());
    std::string chunk = body_.substr(0, count);
    body_.erase(0, count);
    return chunk;
}

std::string CurlResponse::read_all() {
    std::string body;
    for (;;) {
        std::string chunk = read(BUFFER_LIMIT);
        if (chunk.empty()) return body;
        body += chunk;
    }
}

bool asks_range(const HeaderList& headers) {
    return std::any_of(headers.begin(), headers.end(), [](const auto& header) {
        return equals_ignoring_ascii_case(header.first, "Range");
    });
}

double effective_timeout(std::optional<double> timeout) {
    // Absent and zero both mean the default; a request without a time-out does not exist.
    if (!timeout || !(*timeout > 0.0)) return HTTP_TIMEOUT_SECONDS;
    return *timeout;
}

std::string status_text(long status_code, const std::string& reason) {
    std::string text = "HTTP " + std::to_string(status_code);
    if (!reason.empty()) text += " " + reason;
    return text;
}

}  // namespace

HttpStatusError::HttpStatusError(long status_code, std::string reason)
    : std::runtime_error(status_text(status_code, reason)),
      status_code_(status_code),
      reason_(std::move(reason)) {}

const HeaderList& HTTP_HEADERS() {
    static const HeaderList headers{
        {"User-Agent", std::string(BOOTSTRAP_NAME) + "/" + std::string(BOOTSTRAP_VERSION)},
        {"Accept", "*/*"},
        {"Connection", "close"},
    };
    return headers;
}

void set_ca_bundle_override(const std::filesystem::path& pem) {
    std::optional<std::string> text;
    if (!pem.empty()) {
        std::ifstream in(pem, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        if (!in) throw std::runtime_error("Cannot read " + path_to_utf8(pem));
        text = content.str();
    }
    const std::lock_guard lock(ca_override_mutex);
    ca_override = std::move(text);
}

void set_trusted_pem(std::string pem_text) {
    const std::lock_guard lock(ca_override_mutex);
    ca_override = std::move(pem_text);
}

long tls_options_for(std::string_view ssl_backend, bool exact_trust) {
    if (is_schannel(ssl_backend)) {
        // Schannel fails the handshake when the revocation server cannot be reached (a
        // firewall, a captive portal); a revoked certificate is still refused.
        return CURLSSLOPT_REVOKE_BEST_EFFORT;
    }
    return exact_trust ? 0 : system_store_tls_options();
}

std::optional<std::uint64_t> plain_content_length(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> announced_body_length(const Response& response) {
    if (!response.header("Transfer-Encoding").empty()) return std::nullopt;
    return plain_content_length(response.header("Content-Length"));
}

RemoteFileMeta remote_file_meta(const Response& response) {
    return {response.header("ETag"), response.header("Last-Modified"),
            response.header("Content-Length")};
}

std::unique_ptr<Response> _request(const std::string& url, const std::string& method,
                                   std::optional<double> timeout, bool no_cache,
                                   const TransferLimits& limits, const HeaderList& extra_headers) {
    ensure_curl_initialised();
    auto response = std::make_unique<CurlResponse>(url, method, effective_timeout(timeout),
                                                   no_cache, limits, extra_headers);
    response->wait_for_head();
    const long status = response->status_code();
    if (status < 200 || status > 299) {
        // The response is dropped unread on the way out.
        throw HttpStatusError(status, response->reason());
    }
    // Part of a file where the whole was asked for would pass for the whole.
    if (status == 206 && !asks_range(extra_headers)) {
        throw RequestError("The server answered a request for the whole file with " +
                           status_text(status, response->reason()));
    }
    return response;
}

}  // namespace mossgate
