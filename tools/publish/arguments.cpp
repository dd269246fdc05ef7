/*
 * Turns the words of a mossgate-publish command line into a CommandLine, or into nullopt when they
 * are wrong or do not fit together. Control runs in three steps: take_argument sorts each word
 * into a Given, fits_together judges the whole set, and command_from converts it into paths, key
 * texts and options. The order matters, because command_from indexes the lists without checks and
 * relies on the counts proved before it. Nothing is printed here; the two help texts are plain
 * constants that the parser does not consult.
 */
#include "tools/publish/arguments.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "bootstrap/shared/channel_name.hpp"
#include "bootstrap/shared/utf8_path.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

// Kept in step with the parser by hand: a new option or a changed combination needs an edit here
// as well as in take_argument and fits_together.
const char* const USAGE =
    "usage: mossgate-publish [--signature <package.minisig> --public-key <minisign.pub|key>]...\n"
    "                        [--expect-key-id <id>]... [--unsigned] [--force]\n"
    "                        [--channel <name>]\n"
    "                        <app-folder|package.zip> <version> <web-root>\n"
    "       mossgate-publish --pack <app-folder> <package.zip>\n"
    "       mossgate-publish --bootstrapper <program> <version> <web-root>\n"
    "                        --signature <program.minisig> --public-key <minisign.pub|key>...\n"
    "                        [--expect-key-id <id>]... [--force] [--channel <name>]\n"
    "       mossgate-publish --help\n"
    "Writes <web-root>/mossgate/mg-app.zip (with a signature: mg-app.zip.minisig first),\n"
    "then app-version and launcher-version. --pack only builds the package, to be signed\n"
    "with minisign -S -t \"mossgate-version: <version>\" and then published with --signature.\n"
    "--bootstrapper serves a built mossgate-bootstrap.exe (Windows x64) or mossgate-bootstrap\n"
    "(Linux x86-64) as mossgate/bootstrapper/<platform>/<file> beside its signatures, made\n"
    "with minisign -S -t \"mossgate-bootstrapper-version: <version>\", and announces it in\n"
    "the version files, which keep the package's version; publish a package first. <version>\n"
    "is the program's own and must be newer than the one announced for its platform.\n"
    "  --signature, --public-key  more than once for one signature per key (a key rotation):\n"
    "                        the first is served as mg-app.zip.minisig, each other as\n"
    "                        mg-app.zip.<KEYID>.minisig; the keys pair with the signatures in\n"
    "                        order, given one by one or as one comma-separated list (with\n"
    "                        --bootstrapper: <file>.minisig, then <file>.<KEYID>.minisig)\n"
    "  --expect-key-id <id>  a key id that must be among the signatures' keys, as minisign\n"
    "                        prints it (1 to 16 hex digits); more than once for several\n"
    "                        (default: the key id of each signature the web root serves now)\n"
    "  --unsigned            publish unsigned although the web root serves a signature,\n"
    "                        deleting it (bootstrappers built with a key then refuse updates)\n"
    "  --force               publish other bytes under the version number already served\n"
    "                        (players who have that number never receive them); with\n"
    "                        --bootstrapper, announce a version not newer than the served one\n"
    "  --channel <name>      publish into <web-root>/mossgate/channels/<name>/, which only\n"
    "                        bootstrappers built with MOSSGATE_CHANNEL=<name> ask (1 to 32\n"
    "                        letters, digits or -, not \"stable\"); the same guards apply\n"
    "Exit status: 0 done, 1 refused or failed (nothing served changed), 2 wrong arguments,\n"
    "3 failed half way and could not put the old files back (the message names the files\n"
    "that are new and those that are old).\n";

// Describes a form that parse_command_line does not accept: take_argument refuses --check like any
// other unknown option. The leading spaces line the text up with the further forms in USAGE.
const char* const CHECK_USAGE =
    "       mossgate-publish --check <https://host[:port]> [--from <mossgate-bootstrap>]\n"
    "                        [--ca-bundle <ca.pem|system>] [--public-key <minisign.pub|key>]...\n"
    "                        [--expect-version <version>] [--origin <http(s)://host[:port]>]\n"
    "                        [--channel <name>]\n"
    "Asks the server as a player's bootstrapper would and prints one line per finding\n"
    "(ok, warning, error). --from takes the host, the CA's fingerprint and the key ids built\n"
    "into that program; --ca-bundle and --public-key then must match them. Without --from they\n"
    "are the build's trust themselves (default: the system's store, an unsigned build).\n"
    "--channel (or a program built for one) asks mossgate/channels/<name>/.\n"
    "--origin compares the server, a CDN edge, with its origin. Exit status: 0 nothing would\n"
    "hurt a player (warnings included), 1 something would, 2 wrong arguments.\n";

namespace {

// The arguments as given, before they are known to fit together.
struct Given {
    // Words that are not options, in the order given. Their meaning depends on the mode, so they
    // are only interpreted in command_from.
    std::vector<std::string> positional;
    // Parallel to public_keys: signatures[i] belongs to public_keys[i]. Each --signature adds
    // exactly one entry, while one --public-key may add several.
    std::vector<std::string> signatures;
    std::vector<std::string> expect_key_ids;
    std::vector<std::string> public_keys;
    bool pack_only = false;
    bool bootstrapper = false;
    PublishOptions options;
};

}  // namespace

// The error_code overload makes a failed lookup count as "not a file" instead of throwing, which
// matters because the argument may be a key line or a comma-separated list and no path at all.
bool is_file(const std::string& argument) {
    std::error_code ec;
    return fs::is_regular_file(path_from_utf8(argument), ec);
}

// A .pub file whose name holds a comma is still one key; anything else is split at commas.
void add_public_keys(const std::string& value, std::vector<std::string>& keys) {
    // Only the value as a whole is tested. The pieces of a list are stored unchecked, and
    // public_key_text decides later for each whether it is a file or a key line.
    if (is_file(value)) {
        keys.push_back(value);
        return;
    }
    // For "a.pub,b.pub" the loop finds the comma at 5, stores "a.pub" and moves start to 6; the
    // next search finds none, and the line after the loop stores "b.pub". Empty pieces are kept:
    // "a.pub," gives "a.pub" and "", two keys, so with a single signature the count check in
    // fits_together refuses it.
    std::size_t start = 0;
    for (std::size_t comma; (comma = value.find(',', start)) != std::string::npos;
         start = comma + 1) {
        keys.push_back(value.substr(start, comma - start));
    }
    keys.push_back(value.substr(start));
}

namespace {

// Takes args[i], and the value after it for an option that has one. False for an option this
// tool does not know or one without its value.
bool take_argument(const std::vector<std::string>& args, std::size_t& i, Given& given) {
    // Refers to the option's own element, so it still names the option after ++i has moved on to
    // the value.
    const std::string& arg = args[i];
    if (arg == "--pack") {
        given.pack_only = true;
    } else if (arg == "--bootstrapper") {
        given.bootstrapper = true;
    } else if (arg == "--unsigned") {
        given.options.unsigned_on_purpose = true;
    } else if (arg == "--force") {
        given.options.force = true;
    } else if (arg == "--channel" && i + 1 < args.size()) {
        // Given twice or not a name: nothing says which folder was meant.
        if (!given.options.channel.empty() || !is_channel_name(args[i + 1])) return false;
        given.options.channel = args[++i];
    } else if ((arg == "--signature" || arg == "--public-key" || arg == "--expect-key-id") &&
               i + 1 < args.size()) {
        const std::string& value = args[++i];
        if (arg == "--public-key") {
            add_public_keys(value, given.public_keys);
        } else {
            (arg == "--signature" ? given.signatures : given.expect_key_ids).push_back(value);
        }
    } else if (arg.rfind("--", 0) == 0) {
        // Also reached by --channel, --signature, --public-key or --expect-key-id as the last
        // word, since their branches require a following element. Only two dashes mark an option:
        // "-x" becomes positional, and a folder named "--app" has to be written "./--app".
        return false;
    } else {
        given.positional.push_back(arg);
    }
    return true;
}

// Judges combinations only once all words are read, so options may stand in any order, before or
// after the positional ones.
bool fits_together(const Given& given) {
    // Either list is enough, so that --pack refuses a stray signature or key too.
    const bool signed_publish = !given.signatures.empty() || !given.public_keys.empty();
    const bool publish_options =
        given.options.unsigned_on_purpose || given.options.force || !given.options.channel.empty();
    // Paired in order: a key too many or too few would pair every later one wrongly.
    // A bootstrapper is only ever served signed: players' bootstrappers replace themselves.
    const bool bootstrapper_fits =
        !given.bootstrapper ||
        (!given.pack_only && !given.signatures.empty() && !given.options.unsigned_on_purpose);
    // With --pack, every other option is refused: signatures, keys and publish options directly,
    // and --expect-key-id because it needs a signed publish, which --pack rules out. The
    // positional count is exact: --pack takes source and package, the other two modes take source,
    // version and web root. Two signatures with "--public-key a.pub,b.pub" pass as 2 and 2.
    return given.signatures.size() == given.public_keys.size() && bootstrapper_fits &&
           !(given.pack_only && (signed_publish || publish_options)) &&
           !(!given.expect_key_ids.empty() && !signed_publish) &&
           !(signed_publish && given.options.unsigned_on_purpose) &&
           given.positional.size() == (given.pack_only ? 2u : 3u);
}

// A key given as a file (minisign.pub) is read; anything else is taken as the key line.
std::string public_key_text(const std::string& argument) {
    // Binary mode hands over the file's bytes with line endings untouched. An empty file yields an
    // empty string, since the failed insertion only marks the stream and str() still works.
    std::ifstream in(path_from_utf8(argument), std::ios::binary);
    if (!in) return argument;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Requires a Given that fits_together has accepted; positional[2] and public_keys[i] would
// otherwise read past the end.
CommandLine command_from(const Given& given) {
    CommandLine command;
    command.source = path_from_utf8(given.positional[0]);
    if (given.pack_only) {
        command.action = CommandLine::Action::pack;
        command.target = path_from_utf8(given.positional[1]);
        // Leaves version, signatures and options at their defaults; nothing is lost, as none of
        // them can have been given with --pack.
        return command;
    }
    // A plain publish sets no action and so relies on the default that CommandLine gives it.
    if (given.bootstrapper) command.action = CommandLine::Action::bootstrapper;
    command.version = given.positional[1];
    command.target = path_from_utf8(given.positional[2]);
    for (std::size_t i = 0; i < given.signatures.size(); ++i) {
        command.signatures.push_back(PackageSignature{path_from_utf8(given.signatures[i]),
                                                      public_key_text(given.public_keys[i])});
    }
    command.options = given.options;
    // Must follow the assignment of options, which would overwrite the list: the ids are collected
    // in Given itself and not in its options.
    command.options.expect_key_ids = given.expect_key_ids;
    return command;
}

}  // namespace

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args) {
    Given given;
    // Starts at 1 because args[0] is the program's name. take_argument gets i by reference and
    // advances it past a value, so a value is never looked at as an option of its own.
    for (std::size_t i = 1; i < args.size(); ++i) {
        // Wins over every check of combinations, so "--pack --help" shows the help. An unknown
        // option before it still ends the parse first, as words are handled from left to right.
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
