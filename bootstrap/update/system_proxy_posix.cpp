#include "bootstrap/update/system_proxy.hpp"

namespace mossgate {

std::optional<std::string> system_proxy_for(const std::string& /*url*/) {
    return std::nullopt;  // libcurl reads the environment, which is where proxies are set here
}

}  // namespace mossgate
