#pragma once
// The command line of `mossgate-publish --check`, read into what it asks for.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mossgate::publish {

struct CheckOptions {
    std::string server;                 // https://host[:port], as the players' builds ask it
    std::optional<std::string> origin;  // the origin behind `server`, a CDN edge
    std::optional<std::filesystem::path> from;  // a built bootstrapper whose settings are used
    std::optional<std::string> ca_bundle;       // a PEM file, or "system"
    std::vector<std::string> public_keys;       // .pub files or key lines, in order
    std::optional<std::string> expect_version;
    std::string channel;  // a test channel's name; empty: the main channel
};

// Whether the command line asks for the check at all.
bool asks_for_check(const std::vector<std::string>& args);

// `args` in UTF-8, the program's name first. Nothing when they make no check.
std::optional<CheckOptions> parse_check_command(const std::vector<std::string>& args);

}  // namespace mossgate::publish
