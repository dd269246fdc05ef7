#pragma once

#include <filesystem>

namespace mossgate {

// Starts MossgateApp.exe, or launcher.py through "pyw -3", "py -3", "pythonw" or "python"
// (the first found, program images only) without a console window, from app_dir as its
// working folder, without waiting. Worker thread. Throws BootstrapError when there is
// nothing to start or no interpreter, std::runtime_error with the system's text when the
// process cannot be created.
void launch_app(const std::filesystem::path& app_dir);

}  // namespace mossgate
