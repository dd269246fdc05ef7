#include "bootstrap/update/probe.hpp"

#include <exception>
#include <string>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/update/http.hpp"

namespace mossgate {

namespace {

RemoteFileMeta meta_of(const Response& response) {
    return {response.header("ETag"), response.header("Last-Modified"),
            response.header("Content-Length")};
}

// Servers that refuse HEAD say so with one of these; any other status is an answer.
bool refuses_head(long status_code) {
    return status_code == 403 || status_code == 405 || status_code == 501;
}

BootstrapError unreachable(const std::exception& failure) {
    return BootstrapError(std::string("Не удалось проверить обновления: ") + failure.what());
}

// Only the head is wanted: the response is dropped before any of the package arrives.
RemoteFileMeta meta_from_get(const std::string& url) {
    try {
        const auto response = _request(url, "GET", HTTP_TIMEOUT_SECONDS);
        RemoteFileMeta meta = meta_of(*response);
        response->close();
        return meta;
    } catch (const std::exception& failure) {
        throw unreachable(failure);
    }
}

}  // namespace

RemoteFileMeta get_remote_file_meta(const std::string& url) {
    try {
        const auto response = _request(url, "HEAD", HTTP_TIMEOUT_SECONDS);
        RemoteFileMeta meta = meta_of(*response);
        response->close();
        return meta;
    } catch (const HttpStatusError& failure) {
        if (!refuses_head(failure.status_code())) {
            throw BootstrapError("Ошибка проверки обновлений (" +
                                 std::to_string(failure.status_code()) + "): " + failure.reason());
        }
    } catch (const std::exception& failure) {
        throw unreachable(failure);
    }
    return meta_from_get(url);
}

}  // namespace mossgate
