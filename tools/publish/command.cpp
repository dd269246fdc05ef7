/*
 * Carries out one parsed command line and turns its outcome into text and an exit status.
 * run_command() parses the arguments and hands the result to carry_out(), which calls the packing
 * or publishing function for the action and passes the summary it returns to a report function.
 * The reports go to `out` after the work has succeeded; failures travel up as exceptions and are
 * printed to `err` in run_command().
 */
#include "tools/publish/command.hpp"

#include <exception>
#include <optional>

#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/arguments.hpp"
#include "tools/publish/bootstrapper_publish.hpp"
#include "tools/publish/publish.hpp"

namespace mossgate::publish {
namespace {

namespace fs = std::filesystem;

void report_pack(const PublishSummary& summary, std::ostream& out) {
    out << "packed " << summary.entry_count << " entries, " << summary.package_bytes << " bytes in "
        << path_to_utf8(summary.package) << "\n";
}

// ", signed with key id K (<file>)", and one part for each further signature.
std::string signed_with(const SignaturesServed& served) {
    // Stays empty when nothing was signed, so the caller's line simply ends after the package.
    // Both kinds of summary are passed here as SignaturesServed, which keeps the wording the same
    // for packages and bootstrappers.
    std::string text;
    if (!served.signature.empty()) {
        text +=
            ", signed with key id " + served.key_id + " (" + path_to_utf8(served.signature) + ")";
    }
    for (const ServedSignature& more : served.more_signatures) {
        text += ", and with key id " + more.key_id + " (" + path_to_utf8(more.file) + ")";
    }
    return text;
}

void report_removed(const SignaturesServed& served, std::ostream& out) {
    for (const fs::path& removed : served.removed_signatures) {
        out << "deleted " << path_to_utf8(removed) << ": a signature by a key this version is not "
            << "signed with\n";
    }
}

void report_publish(const PublishSummary& summary, const std::string& version, std::ostream& out) {
    out << "published version \"" << version << "\": " << summary.entry_count << " entries, "
        << summary.package_bytes << " bytes in " << path_to_utf8(summary.package)
        << signed_with(summary) << "\n";
    report_removed(summary, out);
}

std::string joined(const std::vector<std::string>& ids) {
    std::string text;
    // The separator is left out while the text is still empty: "a" and "b" give "a, b". An empty
    // list therefore leaves an empty text, which the return below replaces with words.
    for (const std::string& id : ids) text += (text.empty() ? "" : ", ") + id;
    return text.empty() ? "none (it installs packages unsigned)" : text;
}

// The settings the program was built with, for the vendor to see what players will run.
void report_bootstrapper(const BootstrapperSummary& summary, const std::string& version,
                         std::ostream& out) {
    // The first version is the one given on the command line; the one after "built with" comes
    // from the program's own settings.
    out << "published bootstrapper version \"" << version << "\" for " << summary.platform << ": "
        << summary.program_bytes << " bytes in " << path_to_utf8(summary.program)
        << signed_with(summary) << "\n"
        << "built with: version " << summary.settings.version << ", server "
        << summary.settings.server_host << ", trusted key ids " << joined(summary.settings.key_ids)
        << "\n";
    report_removed(summary, out);
}

void carry_out(const CommandLine& command, std::ostream& out) {
    // There is no default case, so a new action without a case of its own would do nothing and
    // still end as EXIT_DONE.
    switch (command.action) {
        case CommandLine::Action::help:
            out << USAGE << CHECK_USAGE;
            break;
        case CommandLine::Action::pack:
            report_pack(pack(command.source, command.target), out);
            break;
        case CommandLine::Action::bootstrapper:
            // The publishing call is an argument of the report, so it runs to its end first; if it
            // throws, no "published" line is printed.
            report_bootstrapper(
                publish_bootstrapper(command.source, command.version, command.target,
                                     command.signatures, command.options),
                command.version, out);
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
        // Handlers are tried in order, so this one stands before the general one; behind it, a
        // publish that stopped halfway could end with the status that promises nothing served has
        // changed.
        err << "mossgate-publish: " << error.what() << "\n";
        return EXIT_HALF_PUBLISHED;
    } catch (const std::exception& error) {
        err << "mossgate-publish: " << error.what() << "\n";
        return EXIT_REFUSED;
    }
}

}  // namespace mossgate::publish
