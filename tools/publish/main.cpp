// mossgate-publish [options] <app-folder|package> <version> <web-root>
// mossgate-publish --pack <app-folder> <package>
// Exit status: 0 published (or packed, or --help), 1 refused or failed, 2 wrong arguments.
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/arguments.hpp"
#include "tools/publish/publish.hpp"

namespace mossgate::publish {
namespace {

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kWrongArguments = 2;

void report_pack(const PublishSummary& summary) {
    std::cout << "packed " << summary.entry_count << " entries, " << summary.package_bytes
              << " bytes in " << path_to_utf8(summary.package) << "\n";
}

void report_publish(const PublishSummary& summary, const std::string& version) {
    std::cout << "published version \"" << version << "\": " << summary.entry_count << " entries, "
              << summary.package_bytes << " bytes in " << path_to_utf8(summary.package);
    if (!summary.signature.empty()) {
        std::cout << ", signed with key id " << summary.key_id << " ("
                  << path_to_utf8(summary.signature) << ")";
    }
    std::cout << "\n";
}

int run(const std::vector<std::string>& args) {
    const std::optional<CommandLine> command = parse_command_line(args);
    if (!command) {
        std::cerr << USAGE;
        return kWrongArguments;
    }
    try {
        switch (command->action) {
            case CommandLine::Action::help:
                std::cout << USAGE;
                break;
            case CommandLine::Action::pack:
                report_pack(pack(command->source, command->target));
                break;
            case CommandLine::Action::publish:
                report_publish(publish(command->source, command->version, command->target,
                                       command->signature, command->options),
                               command->version);
                break;
        }
        return kDone;
    } catch (const std::exception& error) {
        std::cerr << "mossgate-publish: " << error.what() << "\n";
        return kRefused;
    }
}

}  // namespace
}  // namespace mossgate::publish

#ifdef _WIN32
// Narrow arguments on Windows come in the ANSI code page; take them wide and hold UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(mossgate::path_to_utf8(argv[i]));
    return mossgate::publish::run(args);
}
#else
int main(int argc, char** argv) {
    return mossgate::publish::run(std::vector<std::string>(argv, argv + argc));
}
#endif
