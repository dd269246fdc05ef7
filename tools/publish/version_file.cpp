#include "tools/publish/version_file.hpp"

#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>

#include "bootstrap/shared/utf8.hpp"
#include "tools/publish/publish_error.hpp"

namespace mossgate::publish {

namespace {

bool is_blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

}  // namespace

std::string version_document(const std::string& version) {
    if (is_blank(version)) throw PublishError("the version must not be empty or blank");
    if (!is_strict_utf8(version)) throw PublishError("the version is not valid UTF-8 text");
    nlohmann::ordered_json document;
    document["version"] = version;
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

}  // namespace mossgate::publish
