#pragma once
// What the build being checked for trusts: the certificates its connections accept and the
// keys its packages must be signed with, given by hand or matched against the settings block
// of a built bootstrapper (--from).

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bootstrap/signing/minisign.hpp"
#include "tools/publish/check/check_options.hpp"

namespace mossgate::publish {

// Arguments that do not describe one build: exit status 2, with the message.
class CheckArgumentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct BuildTrust {
    std::string ca_pem;                     // empty: the system's store
    std::vector<MinisignPublicKey> keys;    // empty: an unsigned build
    std::optional<std::string> built_host;  // the host the program asks (--from)
    std::optional<std::string> built_version;
    std::string channel;  // the channel asked: the program's (--from) or --channel; empty: main
};

// Throws CheckArgumentError.
BuildTrust build_trust(const CheckOptions& options);

}  // namespace mossgate::publish
