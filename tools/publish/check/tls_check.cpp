/*
 * Checks the server's TLS side in two independent ways: whether a real request is accepted under
 * the trust currently set, and how long each certificate of the chain is still valid. The first
 * decides whether the caller can go on; the second only reports. The trusted PEM must be set
 * before the first, since the request takes no trust of its own.
 */
#include "tools/publish/check/tls_check.hpp"

#include "bootstrap/update/http.hpp"
#include "bootstrap/update/server_chain.hpp"

namespace mossgate::publish {

bool check_trusted_connection(Report& report, const std::string& url, const std::string& trust_name,
                              const std::string& host) {
    try {
        // Only the handshake matters, so a HEAD request is enough and the answer is closed unread.
        _request(url, "HEAD", HTTP_TIMEOUT_SECONDS, false, SMALL_ANSWER_LIMITS)->close();
    } catch (const HttpStatusError&) {
        // The server answered: the handshake was accepted.
    } catch (const std::exception& failure) {
        report.error("the server's certificate chain does not verify against the build's trust (" +
                     trust_name + ") for " + host +
                     ", or the server cannot be reached: " + failure.what());
        return false;
    }
    report.ok("the server's certificate chain verifies against the build's trust (" + trust_name +
              ") for " + host);
    return true;
}

void check_certificate_dates(Report& report, const std::string& url,
                             std::chrono::system_clock::time_point now) {
    std::vector<ServerCertificate> chain;
    try {
        chain = read_server_chain(url);
    } catch (const std::exception& failure) {
        // Only a warning, since failing to read the chain does not show that players cannot
        // connect; check_trusted_connection settles that.
        report.warning(std::string("the server's certificates cannot be read: ") + failure.what());
        return;
    }
    for (const ServerCertificate& certificate : chain) {
        const std::string name = "certificate \"" + certificate.subject + "\"";
        // Without a parsed date the certificate's own text is shown, and the loop goes on to the
        // rest of the chain.
        if (!certificate.not_after) {
            report.warning(name + " expires \"" + certificate.expires +
                           "\", a date this check cannot read");
            continue;
        }
        const auto left = *certificate.not_after - now;
        // Rounded down to whole days: 47 hours left count as 1 day, 6 hours as 0.
        const long days = static_cast<long>(std::chrono::floor<std::chrono::days>(left).count());
        // Tests the exact time left and not `days`, so a certificate with 6 hours to go is warned
        // about as expiring in 0 days instead of being called expired.
        if (left <= std::chrono::system_clock::duration::zero()) {
            report.error(name + " expired on " + certificate.expires + ": players cannot connect");
        } else if (days < CERTIFICATE_WARNING_DAYS) {
            report.warning(name + " expires in " + std::to_string(days) + " days (" +
                           certificate.expires + ")");
        } else {
            report.ok(name + " expires in " + std::to_string(days) + " days");
        }
    }
}

}  // namespace mossgate::publish
