#pragma once
// The command line of mossgate-publish, read into what it asks for; nothing is done here.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/publish.hpp"

namespace mossgate::publish {

struct CommandLine {
    enum class Action { publish, pack, bootstrapper, help };
    Action action = Action::publish;
    // The app folder, or a package built beforehand; with bootstrapper, the built program.
    std::filesystem::path source;
    std::string version;                       // publish only
    std::filesystem::path target;              // the web root; with pack, the package to write
    std::vector<PackageSignature> signatures;  // the first served as <file>.minisig
    PublishOptions options;
};

// The text --help prints and wrong arguments answer with.
extern const char* const USAGE;
// The lines of the check (tools/publish/check/), which --help adds after USAGE.
extern const char* const CHECK_USAGE;

// Whether `argument` names a regular file.
bool is_file(const std::string& argument);

// Appends the keys of one --public-key value: a .pub file whose name holds a comma is still one
// key; anything else is split at commas.
void add_public_keys(const std::string& value, std::vector<std::string>& keys);

// `args` in UTF-8, the program's name first. Nothing when they make no command; --help wins
// over everything that follows it.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args);

}  // namespace mossgate::publish
