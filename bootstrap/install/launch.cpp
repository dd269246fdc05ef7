#include "bootstrap/install/launch.hpp"

#include <optional>
#include <string>
#include <vector>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/install/app_entry.hpp"
#include "bootstrap/install/py_launcher.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/shared/text.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/update/run_texts.hpp"

namespace mossgate {

namespace fs = std::filesystem;

namespace {

// The windowless variant of each comes first: "py" and "python" are console programs, which
// Windows gives a console window of their own that stays as long as the launcher runs and
// ends it when closed. Elsewhere the "w" names are simply not found.
constexpr std::string_view kInterpreters[] = {"pyw", "py", "pythonw", "python"};

void start_entry_executable(const fs::path& exe, const fs::path& app_dir) {
    try {
        platform::start_process(fs::absolute(exe).make_preferred(), {}, app_dir);
    } catch (const platform::StartFailure& failure) {
        if (platform::is_not_a_program(failure.code())) throw EntryFileRefused(failure.what());
        throw;
    }
}

}  // namespace

bool is_py_launcher(std::string_view program) {
    const std::size_t last_separator = program.find_last_of("/\\");
    const std::string_view name =
        last_separator == std::string_view::npos ? program : program.substr(last_separator + 1);
    return equals_ignoring_ascii_case(name, "py.exe") ||
           equals_ignoring_ascii_case(name, "pyw.exe");
}

void launch_app(const std::filesystem::path& app_dir) {
    const std::optional<fs::path> entry = entry_file_in(app_dir);
    if (!entry) {
        throw BootstrapError(std::string(texts::NO_ENTRY_FILE));
    }
    // The child changes into app_dir before it looks at its arguments, so paths inside app_dir
    // must not be relative to the bootstrapper's own current folder.
    if (entry->filename() == path_from_utf8(ENTRY_EXE_NAME)) {
        // No fallback to the script: an executable that will not start is the error to show.
        start_entry_executable(*entry, app_dir);
        return;
    }
    const fs::path& script = *entry;
    std::optional<fs::path> interpreter;
    for (const std::string_view name : kInterpreters) {
        // A .bat or .cmd shim would pass the script's path through the command interpreter,
        // which expands %VAR% in it even inside quotes.
        interpreter = platform::find_program(name, platform::ProgramFiles::executables_only);
        if (interpreter) break;
    }
    if (!interpreter) {
        throw BootstrapError(std::string(texts::NO_EXE_ENTRY));
    }
    std::vector<std::string> arguments;
    if (is_py_launcher(path_to_utf8(*interpreter))) arguments.emplace_back("-3");
    // Separators of the system's own kind: a Windows program may not take "/" in a path.
    arguments.push_back(path_to_utf8(fs::absolute(script).make_preferred()));
    // Even when only a console interpreter is found, no console window opens for it.
    platform::start_process(*interpreter, arguments, app_dir, platform::ConsoleWindow::none);
}

}  // namespace mossgate
