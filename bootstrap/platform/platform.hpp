#pragma once
// What the engine needs from the operating system beyond the standard library: environment
// variables, the home folder, starting a program and finding one on the search path, and
// failure texts. One implementation per system (platform_win32.cpp with the wide-character
// Win32 API, platform_posix.cpp); all text in and out is UTF-8. Any thread.

#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace mossgate::platform {

// The variable's value, or nothing when it is not set (an empty value is a value).
std::optional<std::string> environment_variable(std::string_view name);

// Sets the variable, or removes it when `value` is empty-handed. Throws std::system_error.
void set_environment_variable(std::string_view name, const std::optional<std::string>& value);

// The user's own folder: the profile folder on Windows (the shell's, else USERPROFILE), HOME
// or the user database elsewhere. Nothing when none can be found.
std::optional<std::filesystem::path> home_folder();

// Whether a console program gets a console window of its own.
enum class ConsoleWindow {
    // The system's default: a console program started by a GUI program opens a new console
    // window, which stays for the program's whole life and ends it when closed.
    system_default,
    // None (Windows' CREATE_NO_WINDOW); no effect on a GUI program.
    none,
};

// Why start_process failed: what() is the system's reason followed by the program's path in
// brackets, the system's code beside it.
class StartFailure : public std::runtime_error {
  public:
    StartFailure(const std::string& text, std::error_code code)
        : std::runtime_error(text), code_(code) {}
    const std::error_code& code() const noexcept { return code_; }

  private:
    std::error_code code_;
};

// True when the system refused the file itself as a program it can start: a damaged or foreign
// image (on Windows ERROR_BAD_EXE_FORMAT and its kin), ENOEXEC elsewhere.
bool is_not_a_program(const std::error_code& code);

// Starts `program` with `arguments` (not counting the program itself) in `working_dir`, with
// this process's environment and standard streams, and returns without waiting; no handle to
// the child is kept. On Windows a program whose manifest asks for administrator rights is
// started through the shell, so that Windows asks the player. Throws std::runtime_error with
// the system's reason when the process cannot be created (also when the player declines): a
// StartFailure.
void start_process(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& working_dir,
                   ConsoleWindow console = ConsoleWindow::system_default);

// Which files the program lookup takes.
enum class ProgramFiles {
    any,  // whatever the system would run for the name (on Windows PATHEXT's extensions)
    // Program images only: on Windows ".exe" files, never a ".bat" or ".cmd" shim, which runs
    // through the command interpreter and has "%VAR%" in its arguments expanded even inside
    // quotes.
    executables_only,
};

// The program of that name on the executable search path, the way the system's shell finds a
// command (PATH; on Windows with the extensions of PATHEXT, entries quoted as the command
// prompt allows, which may then hold ";", skipping app execution aliases that start nothing: the
// App Installer's stub that opens the Store, and damaged ones). Nothing when not found.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  ProgramFiles files = ProgramFiles::any);

// The calendar time of `time` in the local time zone.
std::tm local_time(std::time_t time);

// The system's own text for an error code, in UTF-8, one line. Where the text has places for
// details (Windows' "%1"), `subject`'s name fills the first when one is given; the others, and
// the first without a subject, are left out.
std::string error_text(const std::error_code& code, const std::filesystem::path& subject = {});

// A failure's text for the player, in UTF-8 whatever the code page: file-system failures are
// rebuilt from their parts (operation, the system's reason, the paths).
std::string failure_text(const std::exception& failure);

#ifdef _WIN32
// The command line that hands `arguments` to a program unchanged through CommandLineToArgvW and
// the C runtime's parsing; the first element is the program's path.
std::wstring windows_command_line(const std::vector<std::wstring>& arguments);

// The window that owns what the system shows for this process (the consent prompt of a start
// with administrator rights), as an HWND; nullptr, the default, for none. Set once by the
// window before the worker starts, read afterwards; any thread.
void set_owner_window(void* hwnd);
void* owner_window();

// The two system calls behind start_process, replaceable in tests; each returns 0 or the
// system's error code. `create` is CreateProcessW with these creation flags; `run_elevated`
// is ShellExecuteExW with the "runas" verb, which asks the player for administrator rights in
// a prompt owned by `owner` (an HWND, or nullptr).
struct ProcessCalls {
    std::function<std::uint32_t(const std::wstring& program, std::wstring& command_line,
                                const std::wstring& working_dir, std::uint32_t flags)>
        create;
    std::function<std::uint32_t(const std::wstring& program, const std::wstring& parameters,
                                const std::wstring& working_dir, void* owner)>
        run_elevated;
};

ProcessCalls system_process_calls();

// start_process through the given calls.
void start_process_with(const ProcessCalls& calls, const std::filesystem::path& program,
                        const std::vector<std::string>& arguments,
                        const std::filesystem::path& working_dir, ConsoleWindow console);

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);
#endif

}  // namespace mossgate::platform
