// The "not after" dates of the server's certificates as libcurl's TLS back ends print them: a
// date read wrong would call a valid certificate expired, or an expired one valid.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "bootstrap/update/server_chain.hpp"

namespace mossgate {
namespace {

using namespace std::chrono;

std::optional<sys_seconds> at(int y, unsigned m, unsigned d, int h, int min, int s) {
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
}

TEST(CertificateTime, BothPrintedFormsAndNothingElse) {
    const struct {
        const char* text;
        std::optional<sys_seconds> expected;
    } cases[] = {
        {"Mar 10 12:00:05 2027 GMT", at(2027, 3, 10, 12, 0, 5)},  // OpenSSL
        {"Feb  1 00:00:00 2030 GMT", at(2030, 2, 1, 0, 0, 0)},    // a day padded with a blank
        {"Dec 31 23:59:59 2026 GMT", at(2026, 12, 31, 23, 59, 59)},
        {"2027-03-10 12:00:05 GMT", at(2027, 3, 10, 12, 0, 5)},  // curl's own reader (Schannel)
        {"", std::nullopt},
        {"Foo 10 12:00:00 2027 GMT", std::nullopt},
        {"Feb 30 12:00:00 2027 GMT", std::nullopt},
        {"Mar 10 12:00:00 2027", std::nullopt},
        {"2027-13-10 12:00:00 GMT", std::nullopt},
        {"2027-03-10T12:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_certificate_time(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace mossgate
