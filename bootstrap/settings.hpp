#pragma once
// Built-in settings. Constants only: nothing changes them at run time.
// The server's host and the trusted certificates are build settings: they are defined in
// build_settings.cpp, which each executable compiles with its own values.

#include <string_view>

#include "bootstrap/shared/names.hpp"
#include "bootstrap/shared/package_size.hpp"

namespace mossgate {

inline constexpr std::string_view BOOTSTRAP_NAME = "mg";
// The program's own version (MOSSGATE_BOOTSTRAPPER_VERSION): dotted numbers, checked when it
// is configured. A build setting like the host, so one tree builds several releases.
extern const std::string_view BOOTSTRAP_VERSION;

// The distribution server's host, optionally with a port.
extern const std::string_view SERVER_HOST;
// The test channel the program is built for (MOSSGATE_CHANNEL, shared/channel_name.hpp's
// rule); empty for the main channel. A channel's build asks only its channel's folder and
// keeps its own cache folder, so a tester's install never meets the players' one.
extern const std::string_view CHANNEL_NAME;
// https://<host>/mossgate/, or https://<host>/mossgate/channels/<channel>/ in a channel's
// build: the folder everything of this build is asked for in, the program's own release too.
// The URLs below are in it.
extern const std::string_view DISTRIBUTION_URL;
extern const std::string_view DEFAULT_APP_ZIP_URL;      // https://<host>/mossgate/mg-app.zip
extern const std::string_view DEFAULT_APP_VERSION_URL;  // https://<host>/mossgate/app-version
extern const std::string_view
    DEFAULT_LAUNCHER_VERSION_URL;  // https://<host>/mossgate/launcher-version

// When not empty, the PEM text of the only certificates trusted for HTTPS (a private server's
// CA), embedded at build time; empty means the system's trusted store.
extern const std::string_view CA_BUNDLE;

// When not empty, the minisign public keys (base64 lines separated by commas), one of which
// must have signed every downloaded package; empty means packages are installed unsigned, as
// they come.
extern const std::string_view PACKAGE_PUBLIC_KEY;

// The largest package downloaded, MAX_PACKAGE_BYTES, comes from shared/package_size.hpp: the
// publisher refuses a larger one. A longer announced length is refused before the download, a
// body that grows past it is stopped.

// ENTRY_EXE_NAME and ENTRY_PY_NAME come from shared/names.hpp, which the publishing tool
// shares.

}  // namespace mossgate
