#pragma once
// The head of a response, gathered from the header lines the HTTP client hands over one by
// one. Kept apart from the transfer so that it can be fed any bytes a server might send.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bootstrap/update/http.hpp"

namespace mossgate {

class ResponseHead {
  public:
    // One header line as received, line end included. A status line ("HTTP/...") starts the
    // head afresh, so that only the last response of a redirect chain counts; the blank line
    // ends it. Returns true for the blank line.
    bool take_line(std::string_view raw);

    // 0 until a status line with a readable code came; set_status fills it in from elsewhere.
    long status() const { return status_; }
    void set_status(long status) { status_ = status; }
    const std::string& reason() const { return reason_; }
    const HeaderList& headers() const { return headers_; }
    bool ended() const { return ended_; }

    // An ended head that no other response follows: neither interim (1xx) nor a redirect the
    // client follows (one that names a location).
    bool is_final() const;

    // First occurrence of the header, name compared without regard to ASCII case.
    std::string header(std::string_view name, std::string_view fallback = {}) const;

  private:
    long status_ = 0;
    std::string reason_;
    HeaderList headers_;
    bool ended_ = false;
};

// The Content-Range of a 206 answer: "bytes <first>-<last>/<complete>", all plain decimal,
// first <= last < complete; nothing for anything else ("*" lengths and several ranges
// included).
struct ContentRange {
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t complete;
    bool operator==(const ContentRange&) const = default;
};
std::optional<ContentRange> parse_content_range(std::string_view text);

// Header bytes carry no declared charset; ISO-8859-1 maps every byte to a character, so the
// text is always valid UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace mossgate
