#include "tools/publish/arguments.hpp"

#include <fstream>
#include <sstream>

#include "bootstrap/shared/utf8_path.hpp"

namespace mossgate::publish {

const char* const USAGE =
    "usage: mossgate-publish [--signature <package.minisig> --public-key <minisign.pub|key>\n"
    "                         [--expect-key-id <id>]] [--unsigned] [--force]\n"
    "                        <app-folder|package.zip> <version> <web-root>\n"
    "       mossgate-publish --pack <app-folder> <package.zip>\n"
    "       mossgate-publish --help\n"
    "Writes <web-root>/mossgate/mg-app.zip (with a signature: mg-app.zip.minisig first),\n"
    "then app-version and launcher-version. --pack only builds the package, to be signed\n"
    "with minisign -S -t \"mossgate-version: <version>\" and then published with --signature.\n"
    "  --expect-key-id <id>  the key id the signature must have, as minisign prints it (1 to\n"
    "                        16 hex digits; default: the key id of the signature the web\n"
    "                        root serves now, if any)\n"
    "  --unsigned            publish unsigned although the web root serves a signature,\n"
    "                        deleting it (bootstrappers built with a key then refuse updates)\n"
    "  --force               publish other bytes under the version number already served\n"
    "                        (players who have that number never receive them)\n"
    "Exit status: 0 done, 1 refused or failed (nothing served changed), 2 wrong arguments,\n"
    "3 failed half way and could not put the old files back (the message names the files\n"
    "that are new and those that are old).\n";

namespace {

// The arguments as given, before they are known to fit together.
struct Given {
    std::vector<std::string> positional;
    std::optional<std::string> signature;
    std::optional<std::string> expect_key_id;
    std::optional<std::string> public_key;
    bool pack_only = false;
    PublishOptions options;
};

// Takes args[i], and the value after it for an option that has one. False for an option this
// tool does not know or one without its value.
bool take_argument(const std::vector<std::string>& args, std::size_t& i, Given& given) {
    const std::string& arg = args[i];
    if (arg == "--pack") {
        given.pack_only = true;
    } else if (arg == "--unsigned") {
        given.options.unsigned_on_purpose = true;
    } else if (arg == "--force") {
        given.options.force = true;
    } else if ((arg == "--signature" || arg == "--public-key" || arg == "--expect-key-id") &&
               i + 1 < args.size()) {
        (arg == "--signature"    ? given.signature
         : arg == "--public-key" ? given.public_key
                                 : given.expect_key_id) = args[++i];
    } else if (arg.rfind("--", 0) == 0) {
        return false;
    } else {
        given.positional.push_back(arg);
    }
    return true;
}

bool fits_together(const Given& given) {
    const bool signed_publish = given.signature.has_value() || given.public_key.has_value();
    const bool publish_options = given.options.unsigned_on_purpose || given.options.force;
    return given.signature.has_value() == given.public_key.has_value() &&
           !(given.pack_only && (signed_publish || publish_options)) &&
           !(given.expect_key_id && !signed_publish) &&
           !(signed_publish && given.options.unsigned_on_purpose) &&
           given.positional.size() == (given.pack_only ? 2u : 3u);
}

// A key given as a file (minisign.pub) is read; anything else is taken as the key line.
std::string public_key_text(const std::string& argument) {
    std::ifstream in(path_from_utf8(argument), std::ios::binary);
    if (!in) return argument;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

CommandLine command_from(const Given& given) {
    CommandLine command;
    command.source = path_from_utf8(given.positional[0]);
    if (given.pack_only) {
        command.action = CommandLine::Action::pack;
        command.target = path_from_utf8(given.positional[1]);
        return command;
    }
    command.version = given.positional[1];
    command.target = path_from_utf8(given.positional[2]);
    if (given.signature) {
        command.signature =
            PackageSignature{path_from_utf8(*given.signature), public_key_text(*given.public_key)};
    }
    command.options = given.options;
    command.options.expect_key_id = given.expect_key_id.value_or("");
    return command;
}

}  // namespace

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args) {
    Given given;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help") {
            CommandLine help;
            help.action = CommandLine::Action::help;
            return help;
        }
        if (!take_argument(args, i, given)) return std::nullopt;
    }
    if (!fits_together(given)) return std::nullopt;
    return command_from(given);
}

}  // namespace mossgate::publish
