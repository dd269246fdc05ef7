#pragma once

#include <filesystem>
#include <stdexcept>

namespace mossgate {

// The installed MossgateApp.exe is no program the system can start (damaged, cut off by a power
// cut, or built for another machine); what() is the system's text unchanged.
class EntryFileRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Starts MossgateApp.exe, or launcher.py through "pyw -3", "py -3", "pythonw" or "python"
// (the first found, program images only) without a console window, from app_dir as its
// working folder, without waiting. Worker thread. Throws BootstrapError when there is
// nothing to start or no interpreter, std::runtime_error with the system's text when the
// process cannot be created: EntryFileRefused when the system refuses MossgateApp.exe itself
// as a program.
void launch_app(const std::filesystem::path& app_dir);

}  // namespace mossgate
