#include <curl/curl.h>

#include "bootstrap/update/http.hpp"

namespace mossgate {

long system_store_tls_options() {
    // Windows keeps its certificates in no file OpenSSL reads: libcurl hands it the store
    // Schannel uses.
    return CURLSSLOPT_NATIVE_CA;
}

}  // namespace mossgate
