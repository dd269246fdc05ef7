#include "tools/publish/command.hpp"

#include <exception>
#include <optional>

#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/arguments.hpp"
#include "tools/publish/publish.hpp"

namespace mossgate::publish {
namespace {

namespace fs = std::filesystem;

void report_pack(const PublishSummary& summary, std::ostream& out) {
    out << "packed " << summary.entry_count << " entries, " << summary.package_bytes << " bytes in "
        << path_to_utf8(summary.package) << "\n";
}

void report_publish(const PublishSummary& summary, const std::string& version, std::ostream& out) {
    out << "published version \"" << version << "\": " << summary.entry_count << " entries, "
        << summary.package_bytes << " bytes in " << path_to_utf8(summary.package);
    if (!summary.signature.empty()) {
        out << ", signed with key id " << summary.key_id << " (" << path_to_utf8(summary.signature)
            << ")";
    }
    for (const ServedSignature& more : summary.more_signatures) {
        out << ", and with key id " << more.key_id << " (" << path_to_utf8(more.file) << ")";
    }
    out << "\n";
    for (const fs::path& removed : summary.removed_signatures) {
        out << "deleted " << path_to_utf8(removed)
            << ": a signature by a key this version is not signed with\n";
    }
}

void carry_out(const CommandLine& command, std::ostream& out) {
    switch (command.action) {
        case CommandLine::Action::help:
            out << USAGE << CHECK_USAGE;
            break;
        case CommandLine::Action::pack:
            report_pack(pack(command.source, command.target), out);
            break;
        case CommandLine::Action::publish:
            report_publish(publish(command.source, command.version, command.target,
                                   command.signatures, command.options),
                           command.version, out);
            break;
    }
}

}  // namespace

int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CommandLine> command = parse_command_line(args);
    if (!command) {
        err << USAGE;
        return EXIT_WRONG_ARGUMENTS;
    }
    try {
        carry_out(*command, out);
        return EXIT_DONE;
    } catch (const PartlyPublishedError& error) {
        err << "mossgate-publish: " << error.what() << "\n";
        return EXIT_HALF_PUBLISHED;
    } catch (const std::exception& error) {
        err << "mossgate-publish: " << error.what() << "\n";
        return EXIT_REFUSED;
    }
}

}  // namespace mossgate::publish
