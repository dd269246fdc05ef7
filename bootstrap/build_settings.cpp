// Compiled once per executable with that executable's server host, certificate file and
// package key, and its settings block for the tools that read the file.

#include "bootstrap/settings.hpp"

#include "bootstrap/shared/channel_name.hpp"

#ifndef MOSSGATE_SERVER_HOST
#error "MOSSGATE_SERVER_HOST must be defined by the build"
#endif
#ifndef MOSSGATE_BOOTSTRAPPER_VERSION
#error "MOSSGATE_BOOTSTRAPPER_VERSION must be defined by the build"
#endif
#ifndef MOSSGATE_PACKAGE_PUBLIC_KEY
#error "MOSSGATE_PACKAGE_PUBLIC_KEY must be defined by the build"
#endif
#if !defined(MOSSGATE_CHANNEL) || !defined(MOSSGATE_HAS_CHANNEL)
#error "MOSSGATE_CHANNEL and MOSSGATE_HAS_CHANNEL must be defined by the build"
#endif
// kCaBundlePem: the certificate file's bytes and a closing zero; only the zero without one.
#include "mossgate_ca_bundle.inc"
// MOSSGATE_SETTINGS_BLOCK_TEXT: these same settings as the block tools read from the file
// (bootstrap/shared/settings_block.hpp), generated with this object.
#include "mossgate_settings_block.inc"

// The program never reads its block, so the compiler is told to keep it; the linker keeps it
// as part of this object, which is linked whole (no archive, no section collection).
#if defined(_MSC_VER) && !defined(__clang__)
#pragma comment(linker, "/INCLUDE:mossgate_settings_block")
#define MOSSGATE_KEEP
#else
#define MOSSGATE_KEEP [[gnu::used]]
#endif

extern "C" {
extern const char mossgate_settings_block[];
MOSSGATE_KEEP const char mossgate_settings_block[] = MOSSGATE_SETTINGS_BLOCK_TEXT;
}

namespace mossgate {

extern const std::string_view BOOTSTRAP_VERSION = MOSSGATE_BOOTSTRAPPER_VERSION;
extern const std::string_view SERVER_HOST = MOSSGATE_SERVER_HOST;
extern const std::string_view CHANNEL_NAME = MOSSGATE_CHANNEL;
// A channel's build asks its own folder for everything, its own release beside the package.
#if MOSSGATE_HAS_CHANNEL
#define MOSSGATE_CHANNEL_PATH MOSSGATE_CHANNELS_FOLDER "/" MOSSGATE_CHANNEL "/"
#else
#define MOSSGATE_CHANNEL_PATH ""
#endif
#define MOSSGATE_SERVER_FOLDER \
    "https://" MOSSGATE_SERVER_HOST "/" MOSSGATE_DISTRIBUTION_FOLDER "/" MOSSGATE_CHANNEL_PATH
extern const std::string_view DISTRIBUTION_URL = MOSSGATE_SERVER_FOLDER;
extern const std::string_view DEFAULT_APP_ZIP_URL = MOSSGATE_SERVER_FOLDER MOSSGATE_PACKAGE_FILE;
extern const std::string_view DEFAULT_APP_VERSION_URL =
    MOSSGATE_SERVER_FOLDER MOSSGATE_APP_VERSION_FILE;
extern const std::string_view DEFAULT_LAUNCHER_VERSION_URL =
    MOSSGATE_SERVER_FOLDER MOSSGATE_LAUNCHER_VERSION_FILE;
extern const std::string_view CA_BUNDLE(kCaBundlePem, sizeof(kCaBundlePem) - 1);
extern const std::string_view PACKAGE_PUBLIC_KEY = MOSSGATE_PACKAGE_PUBLIC_KEY;

}  // namespace mossgate
