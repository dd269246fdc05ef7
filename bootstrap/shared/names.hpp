#pragma once
// Names that the bootstrapper and the publishing tool must agree on: where the distribution
// server keeps the package and the version answers, and which files start the application.
// The macros exist for string-literal joins at build time (the built-in URLs).

#include <array>
#include <string_view>

#define MOSSGATE_DISTRIBUTION_FOLDER "mossgate"
#define MOSSGATE_PACKAGE_FILE "mg-app.zip"
#define MOSSGATE_APP_VERSION_FILE "app-version"
#define MOSSGATE_LAUNCHER_VERSION_FILE "launcher-version"

namespace mossgate {

inline constexpr std::string_view DISTRIBUTION_FOLDER_NAME = MOSSGATE_DISTRIBUTION_FOLDER;
inline constexpr std::string_view PACKAGE_FILE_NAME = MOSSGATE_PACKAGE_FILE;
inline constexpr std::string_view APP_VERSION_FILE_NAME = MOSSGATE_APP_VERSION_FILE;
inline constexpr std::string_view LAUNCHER_VERSION_FILE_NAME = MOSSGATE_LAUNCHER_VERSION_FILE;

inline constexpr std::string_view ENTRY_EXE_NAME = "MossgateApp.exe";
inline constexpr std::string_view ENTRY_PY_NAME = "launcher.py";
// In the order the launch tries them.
inline constexpr std::array<std::string_view, 2> ENTRY_FILE_NAMES{ENTRY_EXE_NAME, ENTRY_PY_NAME};

}  // namespace mossgate
