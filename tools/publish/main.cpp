// mossgate-publish [--signature <file.minisig> --public-key <key>] <app-folder|package> <version>
// <web-root> mossgate-publish --pack <app-folder> <package>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bootstrap/utf8_path.hpp"
#include "tools/publish/publish.hpp"

namespace {

constexpr const char* USAGE =
    "usage: mossgate-publish [--signature <package.minisig> --public-key <minisign.pub|key>]\n"
    "                        <app-folder|package.zip> <version> <web-root>\n"
    "       mossgate-publish --pack <app-folder> <package.zip>\n"
    "Writes <web-root>/mossgate/mg-app.zip (with a signature: mg-app.zip.minisig first),\n"
    "then app-version and launcher-version. --pack only builds the package, to be signed\n"
    "with minisign -S and then published with --signature.\n";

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
    std::optional<std::string> public_key;
    bool pack_only = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--pack") {
            pack_only = true;
        } else if ((args[i] == "--signature" || args[i] == "--public-key") && i + 1 < args.size()) {
            (args[i] == "--signature" ? signature : public_key) = args[i + 1];
            ++i;
        } else if (args[i].rfind("--", 0) == 0) {
            std::cerr << USAGE;
            return 2;
        } else {
            positional.push_back(args[i]);
        }
    }
    const bool signed_publish = signature.has_value() || public_key.has_value();
    if (signature.has_value() != public_key.has_value() || (pack_only && signed_publish) ||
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
        const auto summary =
            publish::publish(mossgate::path_from_utf8(positional[0]), positional[1],
                             mossgate::path_from_utf8(positional[2]), given);
        std::cout << "published version \"" << positional[1] << "\": " << summary.entry_count
                  << " entries, " << summary.package_bytes << " bytes in "
                  << mossgate::path_to_utf8(summary.package);
        if (!summary.signature.empty()) {
            std::cout << ", signed (" << mossgate::path_to_utf8(summary.signature) << ")";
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
