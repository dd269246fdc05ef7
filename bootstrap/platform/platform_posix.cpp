#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "bootstrap/platform/platform.hpp"

extern char** environ;

namespace mossgate::platform {

namespace fs = std::filesystem;

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void set_environment_variable(std::string_view name, const std::optional<std::string>& value) {
    const std::string key(name);
    const int result = value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str());
    if (result != 0) throw std::system_error(errno, std::generic_category(), key);
}

std::optional<fs::path> home_folder() {
    if (const auto home = environment_variable("HOME"); home && !home->empty())
        return fs::path(*home);
    // A service or a stripped environment may lack HOME; the user database still knows.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

namespace {

struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

bool is_executable_file(const fs::path& candidate) {
    struct stat info {};
    return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

// No console windows here: a child shares the terminal, if there is one.
void start_process(const fs::path& program, const std::vector<std::string>& arguments,
                   const fs::path& working_dir, ConsoleWindow /*console*/) {
    const std::string program_text = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program_text.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    SpawnActions spawn;
    int result = posix_spawn_file_actions_addchdir_np(&spawn.actions, working_dir.c_str());
    pid_t child = 0;
    if (result == 0) {
        // glibc reports a failed exec (no such interpreter, a folder, no permission) here.
        result = ::posix_spawn(&child, program_text.c_str(), &spawn.actions, nullptr, argv.data(),
                               environ);
    }
    if (result != 0) {
        throw StartFailure(std::string(std::strerror(result)) + " [" + program_text + "]",
                           std::error_code(result, std::generic_category()));
    }
    // Not waited for: the child is left to run on; the bootstrapper ends right after.
}

// Every executable file is a program image or a script its kernel runs directly.
std::optional<fs::path> find_program(std::string_view name, ProgramFiles /*files*/) {
    const auto path = environment_variable("PATH");
    if (!path) return std::nullopt;
    std::string_view rest = *path;
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        // An empty entry means the current folder, as for the shell.
        const fs::path candidate =
            fs::absolute(fs::path(folder.empty() ? "." : std::string(folder)) / std::string(name));
        if (is_executable_file(candidate)) return candidate.lexically_normal();
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

bool is_not_a_program(const std::error_code& code) {
    return code == std::error_code(ENOEXEC, std::generic_category());
}

std::string error_text(const std::error_code& code, const fs::path& /*subject*/) {
    return code.message();
}

std::string failure_text(const std::exception& failure) {
    // File names are bytes here, UTF-8 in practice, and the messages come in that encoding.
    return failure.what();
}

std::tm local_time(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

}  // namespace mossgate::platform
