#include "tools/publish/version_file.hpp"

#include <exception>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "bootstrap/shared/bootstrapper_release.hpp"
#include "bootstrap/shared/version_text.hpp"
#include "tools/publish/publish_error.hpp"

namespace mossgate::publish {

namespace {

// Clients trim the version files' answer but not the signed version, which also ends at the
// first space or tab: a version either would change is announced as one and signed as another,
// and signed clients refuse it on every start.
std::string refusal(VersionTextFault fault, const std::string& version) {
    switch (fault) {
        case VersionTextFault::blank:
            return "the version must not be empty or blank";
        case VersionTextFault::not_utf8:
            return "the version is not valid UTF-8 text";
        case VersionTextFault::white_space_at_an_end:
            return "the version \"" + version +
                   "\" begins or ends with white space (no-break and other Unicode spaces "
                   "count), which clients take off the version files but not off the signed "
                   "version: publish it without";
        case VersionTextFault::space_or_tab_inside:
            return "the version \"" + version +
                   "\" has a space or tab inside, where a signed version ends (a version is one "
                   "word)";
        case VersionTextFault::control_character:
            return "the version has a control character in it";
        case VersionTextFault::too_long:
            return "the version is longer than " + std::to_string(MAX_VERSION_TEXT_BYTES) +
                   " bytes, the most a signature's trusted comment holds";
    }
    return "the version is not one clients take";
}

}  // namespace

std::string version_document(const std::string& version,
                             const std::optional<nlohmann::ordered_json>& announcement) {
    if (const auto fault = version_text_fault(version)) {
        throw PublishError(refusal(*fault, version));
    }
    nlohmann::ordered_json document;
    document["version"] = version;
    if (announcement) document[std::string(BOOTSTRAPPER_ANNOUNCEMENT_MEMBER)] = *announcement;
    return document.dump() + "\n";
}

std::string served_version(const std::filesystem::path& version_file) {
    std::ifstream in(version_file, std::ios::binary);
    if (!in) return {};
    try {
        const nlohmann::json document = nlohmann::json::parse(in);
        return document.at("version").get<std::string>();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<nlohmann::ordered_json> served_announcement(
    const std::filesystem::path& version_file) {
    std::ifstream in(version_file, std::ios::binary);
    if (!in) return std::nullopt;
    try {
        const nlohmann::ordered_json document = nlohmann::ordered_json::parse(in);
        const auto member = document.find(std::string(BOOTSTRAPPER_ANNOUNCEMENT_MEMBER));
        if (member == document.end()) return std::nullopt;
        return *member;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::map<std::string, std::string> served_releases(const std::filesystem::path& version_file) {
    std::ifstream in(version_file, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_bootstrapper_announcement(body);
}

nlohmann::ordered_json announcement_with(std::optional<nlohmann::ordered_json> served,
                                         std::string_view platform, const std::string& version) {
    nlohmann::ordered_json announcement =
        served && served->is_object() ? std::move(*served) : nlohmann::ordered_json::object();
    announcement[std::string(platform)] = nlohmann::ordered_json{{"version", version}};
    return announcement;
}

}  // namespace mossgate::publish
