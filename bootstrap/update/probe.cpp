#include "bootstrap/update/probe.hpp"

#include <exception>
#include <string>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/update/http.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace {

// Servers that refuse HEAD say so with one of these; any other status is an answer.
bool refuses_head(long status_code) {
    return status_code == 403 || status_code == 405 || status_code == 501;
}

BootstrapError unreachable(const std::exception& failure) {
    return BootstrapError(texts::probe_failure(failure.what()));
}

RemoteFileMeta head_of(const std::string& url, const std::string& method,
                       const TransferLimits& limits) {
    // For a GET only the head is wanted: the response is dropped before any of the package
    // arrives.
    const auto response = _request(url, method, HTTP_TIMEOUT_SECONDS, false, limits);
    RemoteFileMeta meta = remote_file_meta(*response);
    response->close();
    return meta;
}

}  // namespace

RemoteFileMeta get_remote_file_meta(const std::string& url, const TransferLimits& limits) {
    try {
        return head_of(url, "HEAD", limits);
    } catch (const HttpStatusError& failure) {
        if (!refuses_head(failure.status_code())) {
            throw BootstrapError(texts::probe_status_failure(std::to_string(failure.status_code()),
                                                             failure.reason()));
        }
    } catch (const std::exception& failure) {
        throw unreachable(failure);
    }
    try {
        return head_of(url, "GET", limits);
    } catch (const std::exception& failure) {
        throw unreachable(failure);
    }
}

}  // namespace mossgate
