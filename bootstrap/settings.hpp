#pragma once
// Built-in settings. Constants only: nothing changes them at run time.

#include <string_view>

#ifndef MOSSGATE_SERVER_HOST
#define MOSSGATE_SERVER_HOST "localhost:8443"
#endif
#ifndef MOSSGATE_CA_BUNDLE
#define MOSSGATE_CA_BUNDLE ""
#endif

namespace mossgate {

inline constexpr std::string_view BOOTSTRAP_NAME = "mg";
inline constexpr std::string_view BOOTSTRAP_VERSION = "0.2.0";

// The distribution server's host (with an optional port) is a build setting.
inline constexpr std::string_view SERVER_HOST = MOSSGATE_SERVER_HOST;
inline constexpr std::string_view DEFAULT_APP_ZIP_URL =
    "https://" MOSSGATE_SERVER_HOST "/mossgate/mg-app.zip";
inline constexpr std::string_view DEFAULT_APP_VERSION_URL =
    "https://" MOSSGATE_SERVER_HOST "/mossgate/app-version";
inline constexpr std::string_view DEFAULT_LAUNCHER_VERSION_URL =
    "https://" MOSSGATE_SERVER_HOST "/mossgate/launcher-version";

// When not empty, the only certificates trusted for HTTPS (a private server's CA);
// empty means the system's trusted store.
inline constexpr std::string_view CA_BUNDLE = MOSSGATE_CA_BUNDLE;

inline constexpr std::string_view ENTRY_EXE_NAME = "MossgateApp.exe";
inline constexpr std::string_view ENTRY_PY_NAME = "launcher.py";

}  // namespace mossgate
