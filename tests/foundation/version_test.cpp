// The order of dotted versions, and which version texts every client takes as published.
#include <gtest/gtest.h>

#include <compare>
#include <map>
#include <optional>
#include <string>

#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/shared/version_order.hpp"
#include "bootstrap/shared/version_text.hpp"

namespace mossgate {
namespace {

struct OrderCase {
    const char* a;
    const char* b;
    std::optional<std::strong_ordering> order;  // nothing: no order
};

TEST(CompareVersions, OrdersDottedNumbersAndNothingElse) {
    using std::strong_ordering;
    const OrderCase cases[] = {
        {"0.10.0", "0.9.3", strong_ordering::greater},
        {"0.9.3", "0.10.0", strong_ordering::less},
        {"1.0", "1.0.0", strong_ordering::equal},
        {"1", "1.0.0.0", strong_ordering::equal},
        {"1.0.1", "1.0", strong_ordering::greater},
        {"2", "10", strong_ordering::less},
        {"01.002", "1.2", strong_ordering::equal},
        {"0", "0.0", strong_ordering::equal},
        {"1.00", "1.0.0", strong_ordering::equal},
        // Past every integer type: compared as digits.
        {"1.99999999999999999999999999999", "1.100000000000000000000000000000",
         strong_ordering::less},
        {"18446744073709551616", "18446744073709551615", strong_ordering::greater},
        {"000000000000000000000000000000007", "7", strong_ordering::equal},
        {"2025.12.31", "2026.1", strong_ordering::less},
        // Not dotted numbers: never older nor newer.
        {"1.0-beta", "0.9", std::nullopt},
        {"0.9", "1.0-beta", std::nullopt},
        {"", "1.0", std::nullopt},
        {"1.0", "", std::nullopt},
        {"1..2", "1.0", std::nullopt},
        {".1", "0.1", std::nullopt},
        {"1.", "1", std::nullopt},
        {" 1.0", "1.0", std::nullopt},
        {"1.0 ", "1.0", std::nullopt},
        {"v1.0", "1.0", std::nullopt},
        {"+1", "1", std::nullopt},
        {"-1", "1", std::nullopt},
        {"1,5", "1", std::nullopt},
        {"１.０", "1.0", std::nullopt},  // full-width digits
        {"1.0", "1.0", strong_ordering::equal},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const std::optional<std::strong_ordering> order = compare_versions(c.a, c.b);
        ASSERT_EQ(order.has_value(), c.order.has_value());
        if (order) {
            EXPECT_TRUE(*order == *c.order);
        }
    }
}

struct TextCase {
    const char* what;
    std::string version;
    std::optional<VersionTextFault> fault;
};

TEST(VersionTextFault, OnlyTextsBothTheAnswerAndTheSignatureKeepPass) {
    const TextCase cases[] = {
        {"plain", "1.4.2", std::nullopt},
        {"letters and signs", "2025.1-rc\"2\"\\x", std::nullopt},
        {"Cyrillic", "версия-3—финал", std::nullopt},
        {"no-break space inside, kept by both",
         "1.0\xC2\xA0"
         "2",
         std::nullopt},
        {"longest a signature holds", std::string(MAX_VERSION_TEXT_BYTES, '7'), std::nullopt},
        {"empty", "", VersionTextFault::blank},
        {"white space only", " \t\xE3\x80\x80", VersionTextFault::blank},
        {"invalid UTF-8", "1\xFF", VersionTextFault::not_utf8},
        {"a lone continuation byte", "1.\x80", VersionTextFault::not_utf8},
        {"trailing no-break space", "1.0\xC2\xA0", VersionTextFault::white_space_at_an_end},
        {"leading ideographic space",
         "\xE3\x80\x80"
         "1.0",
         VersionTextFault::white_space_at_an_end},
        {"trailing space", "1.0 ", VersionTextFault::white_space_at_an_end},
        {"trailing line end", "1.0\n", VersionTextFault::white_space_at_an_end},
        {"trailing next line (U+0085)", "1.0\xC2\x85", VersionTextFault::white_space_at_an_end},
        {"space inside", "1.0 beta", VersionTextFault::space_or_tab_inside},
        {"tab inside", "1.0\tbeta", VersionTextFault::space_or_tab_inside},
        {"C0 control inside",
         "1.0\x01"
         "2",
         VersionTextFault::control_character},
        {"line end inside", "1.0\n2", VersionTextFault::control_character},
        {"DEL inside", "1.0\x7F", VersionTextFault::control_character},
        {"C1 control inside",
         "1.0\xC2\x9B"
         "2",
         VersionTextFault::control_character},
        {"zero byte inside",
         std::string("1\0"
                     "2",
                     3),
         VersionTextFault::control_character},
        {"one byte longer than a signature holds", std::string(MAX_VERSION_TEXT_BYTES + 1, '7'),
         VersionTextFault::too_long},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(version_text_fault(c.version), c.fault);
    }
}

struct AnnouncementCase {
    const char* body;
    std::map<std::string, std::string> announced;
};

TEST(BootstrapperAnnouncement, TakesEachPlatformsVersionAndSkipsWhatIsNotOfItsShape) {
    using Announced = std::map<std::string, std::string>;
    const AnnouncementCase cases[] = {
        {R"({"version":"1.5.0","bootstrapper":{"windows-x64":{"version":"0.3.0"},)"
         R"("linux-x64":{"version":"0.3.1"}}})",
         Announced{{"windows-x64", "0.3.0"}, {"linux-x64", "0.3.1"}}},
        {R"({"version":"1.5.0"})", {}},
        {R"({"version":"1.5.0","bootstrapper":"0.3.0"})", {}},
        {R"({"bootstrapper":{"windows-x64":"0.3.0","linux-x64":{"version":3}}})", {}},
        {R"({"bootstrapper":{"macos-arm64":{"version":"0.3.0"},)"
         R"("windows-x64":{"version":"0.4","size":1}}})",
         Announced{{"windows-x64", "0.4"}}},
        {"[1,2]", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_bootstrapper_announcement(c.body), c.announced) << c.body;
    }
}

TEST(BootstrapperAnnouncement, TheSignedVersionIsTheCommentsFirstWord) {
    EXPECT_EQ(signed_bootstrapper_version(bootstrapper_trusted_comment("0.3.0")), "0.3.0");
    EXPECT_EQ(signed_bootstrapper_version("mossgate-bootstrapper-version: 0.3.0\tbuild 7"),
              "0.3.0");
    EXPECT_EQ(signed_bootstrapper_version("mossgate-version: 0.3.0"), std::nullopt);
    EXPECT_EQ(signed_bootstrapper_version("mossgate-bootstrapper-version: "), std::nullopt);
}

}  // namespace
}  // namespace mossgate
