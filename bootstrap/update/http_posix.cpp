#include "bootstrap/update/http.hpp"

namespace mossgate {

long system_store_tls_options() {
    return 0;  // OpenSSL's default file and folder are the system's store here
}

}  // namespace mossgate
