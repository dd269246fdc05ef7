/*
 * Opens a TLS connection with libcurl, stops after the handshake and turns the certificate fields
 * libcurl collected into subject and expiry values. Each printed expiry goes through two strict
 * parsers, the ISO form first, and both end in the same calendar check. A date that fits neither
 * leaves only the parsed time empty, while a failed connection or setup throws RequestError.
 */
#include "bootstrap/update/server_chain.hpp"

#include <curl/curl.h>

#include <array>
#include <charconv>
#include <memory>

#include "bootstrap/shared/text.hpp"
#include "bootstrap/update/http.hpp"

namespace mossgate {

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

constexpr long CHAIN_TIMEOUT_MS = 30000;

// curl_easy_setopt is variadic and converts nothing, so T must be exactly the type the option
// expects: numeric options need a long, hence 1L and the long timeout constant.
template <typename T>
void set_option(CURL* easy, CURLoption option, T value) {
    if (const CURLcode result = curl_easy_setopt(easy, option, value); result != CURLE_OK) {
        throw RequestError(std::string("Cannot configure the HTTP client: ") +
                           curl_easy_strerror(result));
    }
}

// The whole text must be digits, apart from a leading minus: "10" gives 10, while "1x", " 1" and
// an empty text give nothing.
std::optional<int> number(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Expects `clock` as eight characters, "12:00:00", which both callers cut to length; substr would
// throw on a much shorter one. date.ok() turns away days the calendar lacks, such as 30 February.
std::optional<std::chrono::sys_seconds> at(int year, int month, int day, std::string_view clock) {
    using namespace std::chrono;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{unsigned(month)},
                              std::chrono::day{unsigned(day)}};
    const auto hours_ = number(clock.substr(0, 2));
    const auto minutes_ = number(clock.substr(3, 2));
    const auto seconds_ = number(clock.substr(6, 2));
    if (!date.ok() || clock.size() != 8 || !hours_ || !minutes_ || !seconds_) return std::nullopt;
    return sys_days{date} + hours{*hours_} + minutes{*minutes_} + seconds{*seconds_};
}

// "Mar 10 12:00:00 2027 GMT", the day padded with a blank or not.
std::optional<std::chrono::sys_seconds> parse_openssl_time(std::string_view text) {
    static constexpr std::array<std::string_view, 12> MONTHS{
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int month = 0;
    for (std::size_t i = 0; i < MONTHS.size(); ++i) {
        if (text.starts_with(MONTHS[i])) month = static_cast<int>(i) + 1;
    }
    if (month == 0 || !text.ends_with(" GMT")) return std::nullopt;
    // Drops the month and " GMT": "Mar 10 12:00:00 2027 GMT" has 24 characters, so 17 remain, and
    // 16 once the leading blank is gone. The day then ends at 2, and 2 + 14 matches the size: a
    // blank, eight for the clock, a blank, four for the year.
    text = text.substr(3, text.size() - 7);
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    const std::size_t day_end = text.find(' ');
    if (day_end == std::string_view::npos || text.size() != day_end + 14) return std::nullopt;
    const auto day = number(text.substr(0, day_end));
    const auto year = number(text.substr(day_end + 10, 4));
    if (!day || !year) return std::nullopt;
    return at(*year, month, *day, text.substr(day_end + 1, 8));
}

// "2027-03-10 12:00:00 GMT"
std::optional<std::chrono::sys_seconds> parse_iso_time(std::string_view text) {
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || !text.ends_with(" GMT")) {
        return std::nullopt;
    }
    const auto year = number(text.substr(0, 4));
    const auto month = number(text.substr(5, 2));
    const auto day = number(text.substr(8, 2));
    if (!year || !month || !day) return std::nullopt;
    return at(*year, *month, *day, text.substr(11, 8));
}

ServerCertificate certificate_from(const curl_slist* fields) {
    ServerCertificate certificate;
    for (; fields != nullptr; fields = fields->next) {
        const std::string_view field = fields->data;
        // Splits at the first colon only, so the colons inside a time such as 12:00:00 stay in the
        // value.
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = ascii_lower(std::string(field.substr(0, colon)));
        const std::string value = trim_white_space(std::string(field.substr(colon + 1)));
        if (name == "subject") certificate.subject = value;
        if (name == "expire date") certificate.expires = value;
    }
    certificate.not_after = parse_certificate_time(certificate.expires);
    return certificate;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_certificate_time(std::string_view text) {
    if (auto iso = parse_iso_time(text)) return iso;
    return parse_openssl_time(text);
}

std::vector<ServerCertificate> read_server_chain(const std::string& url) {
    if (checked_scheme(url) != "https") throw RequestError("Only an https URL has certificates");
    const std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw RequestError("Cannot create an HTTP client handle");
    std::array<char, CURL_ERROR_SIZE> error{};
    set_option(easy.get(), CURLOPT_ERRORBUFFER, error.data());
    set_option(easy.get(), CURLOPT_URL, url.c_str());
    set_option(easy.get(), CURLOPT_PROTOCOLS_STR, "https");
    // Ends the transfer once the connection and its handshake are done.
    set_option(easy.get(), CURLOPT_CONNECT_ONLY, 1L);
    set_option(easy.get(), CURLOPT_CERTINFO, 1L);
    // With either check on, a bad certificate would fail curl_easy_perform before its dates could
    // be read. Both settings affect this handle alone.
    set_option(easy.get(), CURLOPT_SSL_VERIFYPEER, 0L);
    set_option(easy.get(), CURLOPT_SSL_VERIFYHOST, 0L);
    set_option(easy.get(), CURLOPT_NOSIGNAL, 1L);
    set_option(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, CHAIN_TIMEOUT_MS);
    set_option(easy.get(), CURLOPT_TIMEOUT_MS, CHAIN_TIMEOUT_MS);
    if (const CURLcode result = curl_easy_perform(easy.get()); result != CURLE_OK) {
        throw RequestError(std::string(curl_easy_strerror(result)) + ": " + error.data());
    }
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(easy.get(), CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr) {
        throw RequestError("The TLS library gave no certificates");
    }
    std::vector<ServerCertificate> chain;
    // The list belongs to the handle, so its fields are copied into strings before the handle is
    // released on return.
    for (int i = 0; i < info->num_of_certs; ++i)
        chain.push_back(certificate_from(info->certinfo[i]));
    return chain;
}

}  // namespace mossgate
