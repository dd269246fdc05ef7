/*
 * Reads the check's command line as pairs of option and value. parse_check_command walks the pairs
 * and take_value stores each one in CheckOptions, where fields already set also serve as the
 * record of what was given. One pair that is not accepted makes the whole command line no check.
 */
#include "tools/publish/check/check_options.hpp"

#include <algorithm>
#include <system_error>

#include "bootstrap/shared/channel_name.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/arguments.hpp"

namespace mossgate::publish {

namespace {

bool is_url(const std::string& text) {
    return text.starts_with("https://") || text.starts_with("http://");
}

// The server without a trailing slash, so that paths can be appended.
std::string server_root(std::string url) {
    while (url.ends_with('/')) url.pop_back();
    return url;
}

// Each option but --public-key is accepted once: its branch requires the field to be unset, so a
// repeat falls through to false, just like an unknown name or an unusable value.
bool take_value(const std::string& name, const std::string& value, CheckOptions& options) {
    if (name == "--check" && is_url(value) && options.server.empty()) {
        options.server = server_root(value);
    } else if (name == "--origin" && is_url(value) && !options.origin) {
        options.origin = server_root(value);
    } else if (name == "--from" && !options.from) {
        options.from = path_from_utf8(value);
    } else if (name == "--ca-bundle" && !options.ca_bundle) {
        options.ca_bundle = value;
    } else if (name == "--public-key") {
        add_public_keys(value, options.public_keys);
    } else if (name == "--channel" && options.channel.empty() && is_channel_name(value)) {
        options.channel = value;
    } else if (name == "--expect-version" && !options.expect_version && !value.empty()) {
        options.expect_version = value;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Skips the program's name; the minimum keeps the start within the range when args is empty.
bool asks_for_check(const std::vector<std::string>& args) {
    return std::find(args.begin() + std::min<std::ptrdiff_t>(1, std::ssize(args)), args.end(),
                     "--check") != args.end();
}

std::optional<CheckOptions> parse_check_command(const std::vector<std::string>& args) {
    CheckOptions options;
    // Every argument is an option with its value: the check takes nothing else.
    for (std::size_t i = 1; i < args.size(); i += 2) {
        // The first test catches an option without a value: with "--from" last at index 3 of 4
        // arguments, i + 1 is 4 and nothing is returned.
        if (i + 1 >= args.size() || !take_value(args[i], args[i + 1], options)) {
            return std::nullopt;
        }
    }
    if (options.server.empty()) return std::nullopt;
    return options;
}

}  // namespace mossgate::publish
