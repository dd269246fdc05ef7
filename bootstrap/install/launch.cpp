#include "bootstrap/install/launch.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/install/app_entry.hpp"
#include "bootstrap/install/py_launcher.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/utf8_path.hpp"

namespace mossgate {

namespace fs = std::filesystem;

bool is_py_launcher(std::string_view program) {
    const std::size_t last_separator = program.find_last_of("/\\");
    const std::string_view name =
        last_separator == std::string_view::npos ? program : program.substr(last_separator + 1);
    constexpr std::string_view kLauncher = "py.exe";
    return std::equal(name.begin(), name.end(), kLauncher.begin(), kLauncher.end(),
                      [](char a, char b) {
                          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
                      });
}

void launch_app(const std::filesystem::path& app_dir) {
    const std::optional<fs::path> entry = entry_file_in(app_dir);
    if (!entry) {
        throw BootstrapError("После обновления не найден файл запуска лаунчера.");
    }
    // The child changes into app_dir before it looks at its arguments, so paths inside app_dir
    // must not be relative to the bootstrapper's own current folder.
    if (entry->filename() == path_from_utf8(ENTRY_EXE_NAME)) {
        // No fallback to the script: an executable that will not start is the error to show.
        platform::start_process(fs::absolute(*entry).make_preferred(), {}, app_dir);
        return;
    }
    const fs::path& script = *entry;
    std::optional<fs::path> interpreter = platform::find_program("py");
    if (!interpreter) interpreter = platform::find_program("python");
    if (!interpreter) {
        throw BootstrapError("Основное приложение не найдено в exe-формате.");
    }
    std::vector<std::string> arguments;
    if (is_py_launcher(path_to_utf8(*interpreter))) arguments.emplace_back("-3");
    // Separators of the system's own kind: a Windows program may not take "/" in a path.
    arguments.push_back(path_to_utf8(fs::absolute(script).make_preferred()));
    platform::start_process(*interpreter, arguments, app_dir);
}

}  // namespace mossgate
