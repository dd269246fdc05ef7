/*
 * Runs the whole check of a server: it parses the arguments, works out what the checked build
 * trusts, and passes one Report through the separate checks. The connection is the gate: when it
 * fails, nothing is downloaded. After that, the version files and the package are fetched
 * independently, and later checks run only when the results they need are there. The exit status
 * comes from the report, or from an exception that ended the run.
 */
#include "tools/publish/check/run_check.hpp"

#include <chrono>
#include <filesystem>

#include "bootstrap/shared/channel_name.hpp"
#include "bootstrap/shared/names.hpp"
#include "bootstrap/update/http.hpp"
#include "tools/publish/arguments.hpp"
#include "tools/publish/check/build_trust.hpp"
#include "tools/publish/check/check_options.hpp"
#include "tools/publish/check/index_check.hpp"
#include "tools/publish/check/origin_check.hpp"
#include "tools/publish/check/package_check.hpp"
#include "tools/publish/check/report.hpp"
#include "tools/publish/check/signature_check.hpp"
#include "tools/publish/check/tls_check.hpp"
#include "tools/publish/check/version_files.hpp"
#include "tools/publish/command.hpp"
#include "tools/publish/web_files.hpp"

namespace mossgate::publish {

namespace {

namespace fs = std::filesystem;

// "host" of "https://host:port".
std::string host_of(const std::string& server) {
    const std::string authority = server.substr(server.find("://") + 3);
    return authority.substr(0, authority.find_first_of(":/"));
}

// The folder the build asks: the distribution folder, or its test channel's.
std::string distribution(const std::string& server, const std::string& channel) {
    std::string folder = server + "/" + std::string(DISTRIBUTION_FOLDER_NAME) + "/";
    if (!channel.empty()) folder += channel_folder_path(channel) + "/";
    return folder;
}

void compare_hosts(Report& report, const CheckOptions& options, const BuildTrust& trust) {
    // With no host known for the build there is nothing to compare, and no line is written.
    if (!trust.built_host) return;
    const std::string built = "https://" + *trust.built_host;
    if (built == options.server) {
        report.ok("the program " + *trust.built_version + " asks this server (" + built + ")");
    } else {
        report.warning("the program " + *trust.built_version + " asks " + built +
                       ", not the server checked here");
    }
}

void check_server(Report& report, const CheckOptions& options, const BuildTrust& trust) {
    const std::string folder = distribution(options.server, trust.channel);
    const std::string package_url = folder + std::string(PACKAGE_FILE_NAME);
    compare_hosts(report, options, trust);
    // Comes before the connection check, which may end the run, so that the certificates' dates
    // are in the report even then.
    check_certificate_dates(report, folder, std::chrono::system_clock::now());
    const std::string trust_name = trust.ca_pem.empty() ? "the system's store" : "its CA bundle";
    // The reason is already reported as an error at this point, so returning early still leads to
    // EXIT_REFUSED.
    if (!check_trusted_connection(report, folder + std::string(APP_VERSION_FILE_NAME), trust_name,
                                  host_of(options.server))) {
        return;
    }
    const auto announced = check_version_files(report, folder);
    // A folder of its own for the downloads, removed afterwards.
    const ScratchFolder scratch(fs::temp_directory_path(), "mossgate-check-");
    const auto package = check_package(report, package_url, scratch.path());
    if (package) {
        check_package_rules(report, *package, scratch.path(), [&](Report& held) {
            // The signature is compared with the announced version, so it is left out when the
            // version files gave none; the package rules run all the same.
            if (!announced) return;
            check_package_signature(held, package_url, package->file, trust.keys,
                                    announced->version, options.expect_version);
        });
    }
    if (announced) {
        check_bootstrapper_releases(report, folder, *announced, trust.keys, scratch.path());
    }
    // Called even without a package, because the index can be examined by itself; only the
    // comparison with the package is then left out.
    check_package_index(report, package_url, package);
    // The comparison needs the edge's version and package as its one side, so a failure of either,
    // reported earlier, skips the origin.
    if (options.origin && package && announced) {
        compare_with_origin(report, distribution(*options.origin, trust.channel), *announced,
                            *package, scratch.path());
    }
}

}  // namespace

int run_check_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::optional<CheckOptions> options = parse_check_command(args);
    if (!options || !options->server.starts_with("https://")) {
        err << USAGE << CHECK_USAGE;
        return EXIT_WRONG_ARGUMENTS;
    }
    try {
        const BuildTrust trust = build_trust(*options);
        // Every request below trusts what the checked build trusts, never this program's own.
        set_trusted_pem(trust.ca_pem);
        Report report(out);
        check_server(report, *options, trust);
        return report.failed() ? EXIT_REFUSED : EXIT_DONE;
    } catch (const CheckArgumentError& wrong) {
        // Caught ahead of the general handler, so that a wrong argument gives EXIT_WRONG_ARGUMENTS
        // and not EXIT_REFUSED.
        err << "mossgate-publish: " << wrong.what() << "\n";
        return EXIT_WRONG_ARGUMENTS;
    } catch (const std::exception& failure) {
        err << "mossgate-publish: " << failure.what() << "\n";
        return EXIT_REFUSED;
    }
}

}  // namespace mossgate::publish
