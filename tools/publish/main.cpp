// mossgate-publish [options] <app-folder|package> <version> <web-root>
// mossgate-publish --pack <app-folder> <package>
// Exit status: 0 published (or packed, or --help), 1 refused or failed, 2 wrong arguments.
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/publish.hpp"

namespace {

constexpr const char* USAGE =
    "usage: mossgate-publish [--signature <package.minisig> --public-key <minisign.pub|key>\n"
    "                         [--expect-key-id <id>]] [--unsigned] [--force]\n"
    "                        <app-folder|package.zip> <version> <web-root>\n"
    "       mossgate-publish --pack <app-folder> <package.zip>\n"
    "       mossgate-publish --help\n"
    "Writes <web-root>/mossgate/mg-app.zip (with a signature: mg-app.zip.minisig first),\n"
    "then app-version and launcher-version. --pack only builds the package, to be signed\n"
    "with minisign -S -t \"mossgate-version: <version>\" and then published with --signature.\n"
    "  --expect-key-id <id>  the key id the signature must have (default: the key id of the\n"
    "                        signature the web root serves now, if any)\n"
    "  --unsigned            publish unsigned although the web root serves a signature,\n"
    "                        deleting it (bootstrappers built with a key then refuse updates)\n"
    "  --force               publish other bytes under the version number already served\n"
    "                        (players who have that number never receive them)\n"
    "Exit status: 0 done, 1 refused or failed (nothing served changed), 2 wrong arguments.\n";

// A key given as a file (minisign.pub) is read; anything else is taken as the key line.
std::string public_key_text(const std::string& argument) {
    std::ifstream in(mossgate::path_from_utf8(argument), std::ios::binary);
    if (!in) return argument;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int run(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::optional<std::string> signature;
    std::optional<std::string> expect_key_id;
    std::optional<std::string> public_key;
    bool pack_only = false;
    mossgate::publish::PublishOptions options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help") {
            std::cout << USAGE;
            return 0;
        }
        if (args[i] == "--pack") {
            pack_only = true;
        } else if (args[i] == "--unsigned") {
            options.unsigned_on_purpose = true;
        } else if (args[i] == "--force") {
            options.force = true;
        } else if ((args[i] == "--signature" || args[i] == "--public-key" ||
                    args[i] == "--expect-key-id") &&
                   i + 1 < args.size()) {
            (args[i] == "--signature"    ? signature
             : args[i] == "--public-key" ? public_key
                                         : expect_key_id) = args[i + 1];
            ++i;
        } else if (args[i].rfind("--", 0) == 0) {
            std::cerr << USAGE;
            return 2;
        } else {
            positional.push_back(args[i]);
        }
    }
    const bool signed_publish = signature.has_value() || public_key.has_value();
    const bool publish_options = options.unsigned_on_purpose || options.force;
    if (signature.has_value() != public_key.has_value() ||
        (pack_only && (signed_publish || publish_options)) || (expect_key_id && !signed_publish) ||
        (signed_publish && options.unsigned_on_purpose) ||
        positional.size() != (pack_only ? 2u : 3u)) {
        std::cerr << USAGE;
        return 2;
    }
    try {
        namespace publish = mossgate::publish;
        if (pack_only) {
            const auto summary = publish::pack(mossgate::path_from_utf8(positional[0]),
                                               mossgate::path_from_utf8(positional[1]));
            std::cout << "packed " << summary.entry_count << " entries, " << summary.package_bytes
                      << " bytes in " << mossgate::path_to_utf8(summary.package) << "\n";
            return 0;
        }
        std::optional<publish::PackageSignature> given;
        if (signed_publish) {
            given = publish::PackageSignature{mossgate::path_from_utf8(*signature),
                                              public_key_text(*public_key)};
        }
        options.expect_key_id = expect_key_id.value_or("");
        const auto summary =
            publish::publish(mossgate::path_from_utf8(positional[0]), positional[1],
                             mossgate::path_from_utf8(positional[2]), given, options);
        std::cout << "published version \"" << positional[1] << "\": " << summary.entry_count
                  << " entries, " << summary.package_bytes << " bytes in "
                  << mossgate::path_to_utf8(summary.package);
        if (!summary.signature.empty()) {
            std::cout << ", signed with key id " << summary.key_id << " ("
                      << mossgate::path_to_utf8(summary.signature) << ")";
        }
        std::cout << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "mossgate-publish: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace

#ifdef _WIN32
// Narrow arguments on Windows come in the ANSI code page; take them wide and hold UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(mossgate::path_to_utf8(argv[i]));
    return run(args);
}
#else
int main(int argc, char** argv) {
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
