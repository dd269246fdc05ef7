#include "bootstrap/install/launch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#include <winioctl.h>
#endif

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/cache_layout.hpp"
#include "bootstrap/install/py_launcher.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "bootstrap/update/run_steps.hpp"
#include "bootstrap/update/run_texts.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// What a started program saw: its working folder, then its own path and its arguments.
struct Record {
    std::string working_dir;
    // wait_for() fills this with one line per argument up to a line "--", so test arguments must
    // contain no line break and must not be a bare "--".
    std::vector<std::string> argv;
};

// A path as the system hands it to a child: separators of the system's own kind.
std::string text(const fs::path& path) {
    // make_preferred changes its path in place, hence the copy. On Windows "a/b" becomes "a\b".
    // The normalising step works on the text alone, so the path need not exist.
    return path_to_utf8(fs::path(path).make_preferred().lexically_normal());
}

// Makes `where` a program that writes what it was given to "<where>.rec", whole or not at
// all, and returns that record's path.
fs::path recorder(const fs::path& where) {
    fs::create_directories(where.parent_path());
    fs::path record = where;
    // Appends to the whole file name, so "py.exe" records to "py.exe.rec". The Interpreter test
    // builds the same name by hand, so the two must stay in step.
    record += ".rec";
#ifdef _WIN32
    // The copy gives the helper the name under test. copy_file refuses an existing target, so a
    // recorder can be placed only once at a path.
    fs::copy_file(path_from_utf8(MOSSGATE_ECHO_ARGS_EXE), where);
#else
    const std::string target = path_to_utf8(record);
    // The script writes to a ".part" file and renames it when complete, so the record's mere
    // existence means it is whole. mv is given by its full path because the fixture's PATH does
    // not contain it. The target stands in single quotes, so the path itself must not contain one.
    write_file(where,
               "#!/bin/sh\n"
               "{ pwd -P; printf '%s\\n' \"$0\" \"$@\"; } > '" +
                   target + ".part' && /bin/mv '" + target + ".part' '" + target + "'\n");
    // Without the execute bit the system would refuse to start the script.
    fs::permissions(where, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
#endif
    return record;
}

// A file the system will not run: on Windows no executable image, elsewhere a script whose
// interpreter does not exist.
void write_non_program(const fs::path& where) {
#ifdef _WIN32
    write_file(where, "not a program\r\n");
#else
    write_file(where, "#!/no/such/interpreter\n");
    // The file is made executable so that it passes for a program and the failure comes from
    // starting it, not from the lookup.
    fs::permissions(where, fs::perms::owner_all);
#endif
}

// Waits a bounded time: the child runs on its own and reports by writing its record.
std::optional<Record> wait_for(const fs::path& record) {
    // A steady clock keeps the ten-second limit correct even if the system time is changed
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(record)) {
        // Callers have to test the result with ASSERT_TRUE before they use it, because a child
        // that was not started ends up here.
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::istringstream lines(read_file(record));
    Record result;
    std::getline(lines, result.working_dir);
    // On Windows the recorder lists the arguments twice with "--" in between, once for each way of
    // splitting the command line. The shell script writes no marker, so there this list stays
    // empty and is not compared.
    std::vector<std::string> split_by_shell;
    bool after_marker = false;
    for (std::string line; std::getline(lines, line);) {
        // Only the first "--" is taken as the marker; a later one would be kept as an ordinary
        // entry of the second list.
        if (!after_marker && line == "--") {
            after_marker = true;
        } else {
            (after_marker ? split_by_shell : result.argv).push_back(line);
        }
    }
#ifdef _WIN32
    // The C runtime and CommandLineToArgvW must read the command line alike.
    EXPECT_EQ(split_by_shell, result.argv) << "CommandLineToArgvW against the C runtime";
#endif
    return result;
}

// Gives each test a temporary tree with a search folder and an application folder. SetUp creates
// just the search folder; the application folder and its entry files appear when a test makes
// them, which lets NothingToStart begin with a missing folder.
class Launch : public ::testing::Test {
  public:
    void SetUp() override {
        fs::create_directories(bin);
        path_env.emplace("PATH", path_to_utf8(bin));
    }

    // A program name on the search path as the system names it.
    fs::path program(const std::string& name) const {
#ifdef _WIN32
        return bin / path_from_utf8(name + ".exe");
#else
        return bin / path_from_utf8(name);
#endif
    }

    // Has to stay the first member: the paths below are initialised from it, and members are
    // destroyed in reverse order, so the tree outlives the PATH guard.
    TempDir dir;
    fs::path bin = dir / "bin";
    // Spaces and Cyrillic letters, as in "C:\Users\Иван Петров\AppData\Local".
    fs::path app = dir / "Local App Data/Иван Петров/Mossgate/app";
    fs::path exe = app / "MossgateApp.exe";
    fs::path script = app / "launcher.py";
    // Optional because the guard is set up in SetUp, after the search folder exists; it then lives
    // until the fixture is destroyed.
    std::optional<test::EnvGuard> path_env;
};

TEST_F(Launch, ExecutableWinsOverTheScript) {
    const fs::path exe_record = recorder(exe);
    // The script and a working python are both present, so the executable is chosen by preference
    // and not for lack of an alternative.
    write_file(script, "");
    const fs::path python_record = recorder(program("python"));

    launch_app(app);

    const auto record = wait_for(exe_record);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->working_dir, text(app));
    // The list has one element, the program's own path.
    EXPECT_EQ(record->argv, std::vector<std::string>{text(exe)}) << "no arguments";
    EXPECT_FALSE(fs::exists(python_record));
}

TEST_F(Launch, ScriptRunsThroughPythonAsOneArgument) {
    // An empty script is enough, because the recorder playing python notes its arguments and does
    // not read the file.
    write_file(script, "");
    const fs::path python_record = recorder(program("python"));

    launch_app(app);

    const auto record = wait_for(python_record);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->working_dir, text(app));
    // The folder names contain blanks, so a path passed without proper quoting would arrive as
    // several arguments.
    EXPECT_EQ(record->argv, (std::vector<std::string>{text(program("python")), text(script)}));
}

TEST_F(Launch, PyIsPreferredAndGetsMinusThreeOnlyAsPyExe) {
    write_file(script, "");
    const fs::path py_record = recorder(program("py"));
    const fs::path python_record = recorder(program("python"));

    launch_app(app);

    const auto record = wait_for(py_record);
    ASSERT_TRUE(record);
#ifdef _WIN32
    EXPECT_EQ(record->argv, (std::vector<std::string>{text(program("py")), "-3", text(script)}));
#else
    EXPECT_EQ(record->argv, (std::vector<std::string>{text(program("py")), text(script)}));
#endif
    EXPECT_FALSE(fs::exists(python_record));
}

TEST_F(Launch, RelativeAppFolderStillGivesTheScriptsFullPath) {
    // The child starts inside the application folder, where a relative path would be wrong.
    write_file(script, "");
    const fs::path python_record = recorder(program("python"));
    // Puts the current folder back when the test ends, even if an ASSERT returns early. As a local
    // it is destroyed before the fixture, so the process has left the temporary tree by the time
    // that is removed.
    struct CurrentFolder {
        fs::path saved = fs::current_path();
        ~CurrentFolder() { fs::current_path(saved); }
    } restore;
    fs::current_path(dir.path());

    // The relative form is computed from the text and names the same folder because the current
    // folder was just set to the tree's root.
    launch_app(app.lexically_relative(dir.path()));

    const auto record = wait_for(python_record);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->working_dir, text(app));
    // Compares the last argument alone: the script's place is the end, whatever precedes it.
    EXPECT_EQ(record->argv.back(), text(script));
}

// The search folder is empty, so the script has nothing to run it. The failure is a BootstrapError
// whose text is compared in full, and it differs from the text for a folder without any entry
// file.
TEST_F(Launch, NoInterpreterOnThePath) {
    write_file(script, "");
    try {
        launch_app(app);
        FAIL() << "no failure";
    } catch (const BootstrapError& error) {
        EXPECT_STREQ(error.what(), "Основное приложение не найдено в exe-формате.");
    }
}

TEST_F(Launch, NothingToStart) {
    // The missing folder has to come first, since the second pass creates it. Both situations must
    // give the same message.
    for (const bool folder_exists : {false, true}) {
        SCOPED_TRACE(folder_exists ? "empty folder" : "missing folder");
        if (folder_exists) fs::create_directories(app);
        try {
            launch_app(app);
            FAIL() << "no failure";
        } catch (const BootstrapError& error) {
            EXPECT_STREQ(error.what(), "После обновления не найден файл запуска лаунчера.");
        }
    }
}

// A folder is no entry file: the script beside it is what the application starts from.
TEST_F(Launch, AFolderNamedLikeTheExecutableIsPassedOver) {
    fs::create_directories(exe);
    write_file(script, "");
    const fs::path python_record = recorder(program("python"));

    launch_app(app);

    const auto record = wait_for(python_record);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv, (std::vector<std::string>{text(program("python")), text(script)}));
}

struct Unstartable {
    const char* label;
    // Takes the fixture because the paths are known only once a test runs. The members of Launch
    // are public, so these lambdas can reach them.
    fs::path (*make)(Launch& fixture);  // returns the program that cannot start
};

void PrintTo(const Unstartable& c, std::ostream* os) {
    *os << c.label;
}

class LaunchFails : public Launch, public ::testing::WithParamInterface<Unstartable> {};

TEST_P(LaunchFails, WithTheSystemsTextAndNoFallback) {
    const fs::path unstartable = GetParam().make(*this);
    // The script and a working python make a fallback possible, so the missing python record below
    // really shows that none was tried.
    write_file(script, "");
    const fs::path python_record = recorder(program("python"));

    try {
        launch_app(app);
        FAIL() << "no failure";
    } catch (const BootstrapError& error) {
        // Handlers are tried in order, so this one stands before the runtime_error handler to
        // catch the application's own error type first.
        FAIL() << "a start failure is the system's, not ours: " << error.what();
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message, "");
        // The program's path (under a Cyrillic folder) is readable as UTF-8.
        EXPECT_NE(message.find(text(fs::absolute(unstartable))), std::string::npos) << message;
    }
    // Nothing else was tried: the fallback would have started python before any failure.
    EXPECT_FALSE(fs::exists(python_record));
}

INSTANTIATE_TEST_SUITE_P(Entries, LaunchFails,
                         ::testing::Values(Unstartable{"executable_that_is_no_program",
                                                       [](Launch& f) {
                                                           write_non_program(f.exe);
                                                           return f.exe;
                                                       }},
                                           Unstartable{"py_found_but_broken",
                                                       [](Launch& f) {
                                                           write_non_program(f.program("py"));
                                                           return f.program("py");
                                                       }}),
                         [](const auto& p) { return std::string(p.param.label); });

// Zeros where a program should be, as a power cut leaves a file whose name reached the disk
// before its content; marked executable, so that only its content is refused (ENOEXEC here,
// ERROR_BAD_EXE_FORMAT on Windows).
void write_zeros(const fs::path& where) {
    fs::create_directories(where.parent_path());
    write_file(where, std::string(4096, '\0'));
    fs::permissions(where, fs::perms::owner_all);
}

struct Refused {
    const char* label;
    fs::path (*make)(Launch& fixture);  // returns the program the system refuses
    bool installed_copy_at_fault;
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.label;
}

class RefusedProgram : public Launch, public ::testing::WithParamInterface<Refused> {};

// The launch of the run's end: only a refused MossgateApp.exe means the installed copy is
// damaged, and the player is told to delete the app folder; the system's text passes on with
// every place for a detail filled, and the state is left as it was.
TEST_P(RefusedProgram, NamesTheAppFolderOnlyWhenTheEntryFileIsAtFault) {
    const fs::path refused = GetParam().make(*this);
    const CacheLayout layout = CacheLayout::under(app.parent_path());
    const std::string state = "{\"app_version\": \"1.0.0\"}";
    write_file(layout.state_path, state);
    std::vector<std::string> logged;
    const ProgressChannel channel{[](const std::string&, ProgressPayload) {},
                                  [&](const std::string& line) { logged.push_back(line); }};

    std::string message;
    try {
        launch_installed(layout, RunEnd::up_to_date, channel);
        FAIL() << "no failure";
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    EXPECT_EQ(message.find("%1"), std::string::npos) << message;
    EXPECT_NE(message.find(text(fs::absolute(refused))), std::string::npos) << message;
    const std::string advice = texts::damaged_entry_file_log(text(fs::absolute(layout.app_dir)));
    if (GetParam().installed_copy_at_fault) {
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back(), advice);
    } else {
        EXPECT_EQ(std::find(logged.begin(), logged.end(), advice), logged.end());
    }
    EXPECT_EQ(read_file(layout.state_path), state);
}

INSTANTIATE_TEST_SUITE_P(Zeros, RefusedProgram,
                         ::testing::Values(Refused{"entry_file",
                                                   [](Launch& f) {
                                                       write_zeros(f.exe);
                                                       return f.exe;
                                                   },
                                                   true},
                                           Refused{"interpreter",
                                                   [](Launch& f) {
                                                       write_file(f.script, "");
                                                       write_zeros(f.program("python"));
                                                       return f.program("python");
                                                   },
                                                   false}),
                         [](const auto& p) { return std::string(p.param.label); });

#ifdef _WIN32

// Arguments that the Windows command line can garble: blanks, quotes, backslashes before a
// quote or at the end, empty ones, Cyrillic letters.
const std::vector<std::string> kHardArguments = {
    "plain",
    "two words",
    "",
    "ends with backslash\\",
    "C:\\Users\\Иван Петров\\",
    "a\\\\b",
    "\"quoted\"",
    "back\\\"slash quote",
    "tab\there",
    "\\\\host\\share\\",
    "-3",
};

TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments) {
    // The program comes first because Windows splits the first item by rules of its own. Its path
    // contains a blank, so it needs quoting as well.
    std::vector<std::wstring> wide{L"C:\\Program Files\\Python\\py.exe"};
    for (const std::string& argument : kHardArguments) {
        wide.push_back(platform::to_wide(argument));
    }
    const std::wstring line = platform::windows_command_line(wide);
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    // A null result has to stop the test here, since the next step reads through the pointer.
    ASSERT_NE(split, nullptr);
    // The strings are copied out before LocalFree, because the array and its texts share the one
    // block that it releases.
    std::vector<std::wstring> back(split, split + count);
    LocalFree(split);
    EXPECT_EQ(back, wide);
}

// Repeats the round trip with a real process. wait_for() additionally checks that the C runtime
// and CommandLineToArgvW split the line alike.
TEST_F(Launch, ArgumentsReachTheChildExactly) {
    const fs::path child = dir / "Иван Петров/echo args.exe";
    const fs::path record_file = recorder(child);

    // The working folder must exist: Windows refuses to start a program in a missing one.
    platform::start_process(child, kHardArguments, child.parent_path());

    const auto record = wait_for(record_file);
    ASSERT_TRUE(record);
    // The child's own path comes first in its argument list, ahead of the arguments it was given.
    std::vector<std::string> expected{text(child)};
    expected.insert(expected.end(), kHardArguments.begin(), kHardArguments.end());
    EXPECT_EQ(record->argv, expected);
}

struct PathextCase {
    const char* label;
    const char* pathext;
    bool found;
};

class Pathext : public Launch, public ::testing::WithParamInterface<PathextCase> {};

// The only interpreter on the search path is py.exe, so leaving .EXE out of PATHEXT leaves nothing
// to run the script with, and the launch must throw.
TEST_P(Pathext, DecidesWhichFilesCountAsPrograms) {
    test::EnvGuard pathext("PATHEXT", std::string(GetParam().pathext));
    write_file(script, "");
    const fs::path py_record = recorder(program("py"));
    if (!GetParam().found) {
        EXPECT_THROW(launch_app(app), BootstrapError);
        return;
    }
    launch_app(app);
    EXPECT_TRUE(wait_for(py_record));
}

// The lower-case row shows that letter case in PATHEXT does not matter.
INSTANTIATE_TEST_SUITE_P(Values, Pathext,
                         ::testing::Values(PathextCase{"exe_listed", ".COM;.EXE;.BAT", true},
                                           PathextCase{"lower_case", ".com;.exe", true},
                                           PathextCase{"exe_not_listed", ".COM;.BAT;.CMD", false}),
                         [](const auto& p) { return std::string(p.param.label); });

// --- Which interpreter: windowless first, program images only --------------------------------

struct InterpreterCase {
    const char* label;
    std::vector<const char*> files;  // in the search folder; .exe files record their start
    const char* started;             // the file that must record the start
    // Whether "-3" is expected before the script's path; the rows set it for pyw.exe and py.exe
    // and clear it for the python programs.
    bool minus_three;
};

void PrintTo(const InterpreterCase& c, std::ostream* os) {
    *os << c.label;
}

class Interpreter : public Launch, public ::testing::WithParamInterface<InterpreterCase> {};

TEST_P(Interpreter, IsTheFirstWindowlessProgramImage) {
    write_file(script, "");
    for (const char* file : GetParam().files) {
        const fs::path where = bin / file;
        // Files with the .exe extension become recorders; the others are written as small command
        // scripts that leave no record.
        if (where.extension() == ".exe") {
            recorder(where);
        } else {
            // Taking a shim would start no recorder at all.
            write_file(where, "@exit /b 0\r\n");
        }
    }

    launch_app(app);

    // recorder()'s return value was dropped in the loop, so the record's name is built again here
    // by the same rule.
    const auto record = wait_for(fs::path(bin / GetParam().started) += ".rec");
    ASSERT_TRUE(record);
    std::vector<std::string> expected{text(bin / GetParam().started)};
    if (GetParam().minus_three) expected.emplace_back("-3");
    expected.push_back(text(script));
    EXPECT_EQ(record->argv, expected);
    for (const char* file : GetParam().files) {
        // Comparing through string_view compares the characters; two plain pointers would be
        // compared by address.
        if (std::string_view(file) != GetParam().started) {
            EXPECT_FALSE(fs::exists(fs::path(bin / file) += ".rec")) << file << " started too";
        }
    }
}

// The first three rows each remove the previous winner and so spell out the order: pyw, py,
// pythonw, python. In the last row the shims have the preferred names, yet python.exe is started.
INSTANTIATE_TEST_SUITE_P(
    Lookups, Interpreter,
    ::testing::Values(
        InterpreterCase{
            "pyw_first", {"pyw.exe", "py.exe", "pythonw.exe", "python.exe"}, "pyw.exe", true},
        InterpreterCase{
            "py_before_pythonw", {"py.exe", "pythonw.exe", "python.exe"}, "py.exe", true},
        InterpreterCase{
            "pythonw_before_python", {"pythonw.exe", "python.exe"}, "pythonw.exe", false},
        // %VAR% in a path would be expanded by the command interpreter that runs a shim.
        InterpreterCase{"bat_and_cmd_shims_passed_over",
                        {"pyw.bat", "py.cmd", "pythonw.cmd", "python.exe"},
                        "python.exe",
                        false}),
    [](const auto& p) { return std::string(p.param.label); });

// With shims alone the outcome is the same message as with an empty search folder.
TEST_F(Launch, ShimsAloneAreNoInterpreter) {
    write_file(script, "");
    write_file(bin / "py.bat", "@echo off\r\n");
    write_file(bin / "python.cmd", "@echo off\r\n");
    try {
        launch_app(app);
        FAIL() << "a shim was taken for Python";
    } catch (const BootstrapError& error) {
        EXPECT_STREQ(error.what(), "Основное приложение не найдено в exe-формате.");
    }
}

// The command prompt's reading of PATH: quotes may enclose any part of an entry, and a ";"
// inside them belongs to the folder's name.
TEST_F(Launch, QuotedPathEntriesMayHoldSemicolons) {
    const fs::path odd = dir / "tools;Python 3";
    const fs::path python = odd / "python.exe";
    // Used here just to put a program in the folder; nothing is launched, so no record is
    // expected.
    recorder(python);
    const std::string folder = path_to_utf8(odd.lexically_normal().make_preferred());
    const std::string parent = path_to_utf8(dir.path().lexically_normal().make_preferred());
    // The quotes enclose the whole entry, then only its last part, then an entry between two
    // others. Splitting at each ";" would cut the folder's name into "tools" and "Python 3" and
    // miss the program.
    const std::string entries[] = {
        "\"" + folder + "\"",
        parent + "\\\"tools;Python 3\"",
        "C:\\nowhere;\"" + folder + "\";C:\\elsewhere",
    };
    for (const std::string& entry : entries) {
        SCOPED_TRACE(entry);
        const test::EnvGuard path("PATH", entry);
        // Paths are compared element by element, so the kind of separator in the result does not
        // matter.
        EXPECT_EQ(platform::find_program("python"), python);
    }
}

// --- Process creation: console window and administrator rights ----------------------------

struct ProcessCall {
    std::wstring program;
    std::wstring command_line;
    std::wstring working_dir;
    std::uint32_t flags = 0;
};

struct ScriptedCalls {
    std::uint32_t create_result = ERROR_SUCCESS;
    std::uint32_t elevated_result = ERROR_SUCCESS;
    std::vector<ProcessCall> created;
    std::vector<ProcessCall> elevated;  // command_line holds the parameters
    std::vector<void*> owners;          // the owner of each elevated start's prompt

    platform::ProcessCalls calls() {
        platform::ProcessCalls result;
        result.create = [this](const std::wstring& program, std::wstring& line,
                               const std::wstring& working_dir, std::uint32_t flags) {
            created.push_back({program, line, working_dir, flags});
            return create_result;
        };
        result.run_elevated = [this](const std::wstring& program, const std::wstring& parameters,
                                     const std::wstring& working_dir, void* owner) {
            elevated.push_back({program, parameters, working_dir, 0});
            owners.push_back(owner);
            return elevated_result;
        };
        return result;
    }
};

TEST(ProcessStart, ConsoleProgramsGetNoWindowWhenAsked) {
    const std::pair<platform::ConsoleWindow, std::uint32_t> cases[] = {
        {platform::ConsoleWindow::system_default, 0},
        {platform::ConsoleWindow::none, CREATE_NO_WINDOW},
    };
    for (const auto& [console, flags] : cases) {
        ScriptedCalls scripted;
        platform::start_process_with(scripted.calls(), "C:/Python/python.exe", {"C:\\a b\\x.py"},
                                     "C:\\a b", console);
        ASSERT_EQ(scripted.created.size(), 1U);
        EXPECT_EQ(scripted.created[0].flags, flags);
        EXPECT_EQ(scripted.created[0].program, L"C:\\Python\\python.exe");
        // The program is quoted even though its path has no blank, and its forward slashes have
        // become backslashes. The argument keeps its own text and is quoted for the blank in it.
        EXPECT_EQ(scripted.created[0].command_line,
                  L"\"C:\\Python\\python.exe\" \"C:\\a b\\x.py\"");
        // A successful creation must not lead to a second start through the shell.
        EXPECT_TRUE(scripted.elevated.empty());
    }
}

constexpr std::uint32_t kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED

struct ElevationCase {
    const char* label;
    std::uint32_t create_result;
    std::uint32_t elevated_result;
    // Whether the shell start must be attempted. It is kept apart from the outcome, because a
    // declined prompt both asks and fails.
    bool asks;
    bool fails;
};

void PrintTo(const ElevationCase& c, std::ostream* os) {
    *os << c.label;
}

// A top-level window of this thread, standing for the progress window, set as the owner of the
// process's prompts for the test's length.
class OwnerWindow {
  public:
    OwnerWindow()
        : hwnd_(CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr)),
          before_(platform::owner_window()) {
        platform::set_owner_window(hwnd_);
    }
    ~OwnerWindow() {
        platform::set_owner_window(before_);
        DestroyWindow(hwnd_);
    }
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;
    HWND hwnd() const { return hwnd_; }

  private:
    HWND hwnd_;
    void* before_;
};

class Elevation : public ::testing::TestWithParam<ElevationCase> {};

// CreateProcessW refuses a program whose manifest asks for administrator rights (error 740)
// instead of asking; the shell's "runas" start shows Windows' consent prompt, owned by the
// window so that it opens in front of it.
TEST_P(Elevation, OnlyAnEntryThatNeedsItIsStartedThroughTheShell) {
    const OwnerWindow window;
    ASSERT_NE(window.hwnd(), nullptr);
    ScriptedCalls scripted;
    scripted.create_result = GetParam().create_result;
    scripted.elevated_result = GetParam().elevated_result;
    const fs::path exe = "C:\\Users\\Иван Петров\\Mossgate\\app\\MossgateApp.exe";
    const auto start = [&] {
        platform::start_process_with(scripted.calls(), exe, {"two words", "-x"}, exe.parent_path(),
                                     platform::ConsoleWindow::system_default);
    };
    if (GetParam().fails) {
        try {
            start();
            FAIL() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(text(exe)), std::string::npos) << error.what();
        }
    } else {
        EXPECT_NO_THROW(start());
    }
    ASSERT_EQ(scripted.elevated.size(), GetParam().asks ? 1U : 0U);
    if (GetParam().asks) {
        EXPECT_EQ(scripted.elevated[0].program, exe.native());
        EXPECT_EQ(scripted.elevated[0].command_line, L"\"two words\" -x");
        EXPECT_EQ(scripted.elevated[0].working_dir, exe.parent_path().native());
        EXPECT_EQ(scripted.owners[0], static_cast<void*>(window.hwnd()));
    }
}

// Only the code for missing rights leads to the shell. In the last two rows the elevated start
// would succeed, so asking by mistake would hide the failure, and the row would notice it.
INSTANTIATE_TEST_SUITE_P(
    Results, Elevation,
    ::testing::Values(
        ElevationCase{"started", ERROR_SUCCESS, ERROR_SUCCESS, false, false},
        ElevationCase{"needs_rights_and_granted", kElevationRequired, ERROR_SUCCESS, true, false},
        ElevationCase{"needs_rights_and_declined", kElevationRequired, ERROR_CANCELLED, true, true},
        ElevationCase{"no_program_image", ERROR_BAD_EXE_FORMAT, ERROR_SUCCESS, false, true},
        ElevationCase{"access_denied", ERROR_ACCESS_DENIED, ERROR_SUCCESS, false, true}),
    [](const auto& p) { return std::string(p.param.label); });

// An app execution alias as Windows keeps it: a reparse point whose data name the package
// family, the application and the target (version 3, each string ending in a zero).
bool make_app_execution_alias(const fs::path& where, const std::wstring& package,
                              const std::wstring& target) {
    // CREATE_NEW makes the call fail if the name is already taken, so an existing file is not
    // turned into an alias.
    const HANDLE file =
        CreateFileW(where.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The length of 2 is given explicitly because the literal contains a zero character, at which
    // the string would otherwise end. The two 16-bit characters together form the 32-bit version
    // number.
    const std::wstring payload = std::wstring(L"\x0003\x0000", 2) + package + L'\0' + package +
                                 L"!App" + L'\0' + target + L'\0' + L"0" + L'\0';
    // Eight header bytes precede the payload: four for the tag, two for the length and two that
    // stay zero from the vector's initialisation.
    std::vector<char> buffer(8 + payload.size() * sizeof(wchar_t));
    const DWORD tag = IO_REPARSE_TAG_APPEXECLINK;
    // Counts the payload's bytes without the header: 10 characters give a length of 20 in a buffer
    // of 28.
    const auto length = static_cast<WORD>(payload.size() * sizeof(wchar_t));
    std::memcpy(buffer.data(), &tag, 4);
    std::memcpy(buffer.data() + 4, &length, 2);
    std::memcpy(buffer.data() + 8, payload.data(), length);
    DWORD returned = 0;
    const BOOL ok =
        DeviceIoControl(file, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    CloseHandle(file);
    // The handle was opened without sharing, so it has to be closed before the file can be
    // deleted. Deleting it keeps a failed attempt from leaving an ordinary empty file with the
    // alias's name.
    if (!ok) DeleteFileW(where.c_str());
    return ok != FALSE;
}

TEST_F(Launch, FolderNamedPyExeIsNoProgram) {
    write_file(script, "");
    // A folder carries the name of the preferred interpreter, so the lookup has to pass over it
    // and go on to python.
    fs::create_directories(program("py"));
    const fs::path python_record = recorder(program("python"));
    launch_app(app);
    EXPECT_TRUE(wait_for(python_record));
}

// The lookup reads each alias's reparse data: a Python package's alias is a program, the App
// Installer's redirector (no Python installed) is passed over for the next folder's program.
TEST_F(Launch, PythonAliasIsFoundAndTheStoreRedirectorSkipped) {
    const fs::path apps = dir / "WindowsApps";
    const fs::path later = dir / "later";
    fs::create_directories(apps);
    fs::create_directories(later);
    // The alias folder is searched first, so a result from the later folder can only mean that the
    // alias was passed over.
    const test::EnvGuard path("PATH", path_to_utf8(apps) + ";" + path_to_utf8(later));
    // Empty files are enough because find_program looks programs up without starting them.
    write_file(later / "python.exe", "");
    write_file(later / "py.exe", "");
    if (!make_app_execution_alias(apps / "py.exe",
                                  L"PythonSoftwareFoundation.PythonManager_3847v3x7pw1km",
                                  L"C:\\Program Files\\WindowsApps\\PythonManager\\py.exe") ||
        !make_app_execution_alias(apps / "python.exe",
                                  L"Microsoft.DesktopAppInstaller_8wekyb3d8bbwe",
                                  L"C:\\Program Files\\WindowsApps\\AppInstaller\\"
                                  L"AppInstallerPythonRedirector.exe")) {
        GTEST_SKIP() << "this system cannot create an app execution alias (Wine cannot); the "
                        "payloads are judged in AppExecutionAlias";
    }
    // The later folder has a py.exe too, so this result shows that the alias itself was accepted.
    EXPECT_EQ(platform::find_program("py"), apps / "py.exe");
    EXPECT_EQ(platform::find_program("python"), later / "python.exe");
}

#endif  // _WIN32

struct ProgramName {
    // The table has no name generator, since paths are not valid test names; the printed text is
    // what identifies a failing row.
    const char* program;
    bool py_launcher;
};

void PrintTo(const ProgramName& c, std::ostream* os) {
    *os << c.program;
}

class IsPyLauncher : public ::testing::TestWithParam<ProgramName> {};

// Works on the name as text, so the programs need not exist. The table also runs outside Windows,
// where a backslash must still count as a separator.
TEST_P(IsPyLauncher, ComparesTheFileNameIgnoringCase) {
    EXPECT_EQ(is_py_launcher(GetParam().program), GetParam().py_launcher);
}

// The last component has to match as a whole: "mypy.exe" merely ends in the name, "py.exe.bak"
// begins with it, and in "C:\py.exe\python.exe" it is just a folder. A plain "py" without the
// extension does not count.
INSTANTIATE_TEST_SUITE_P(
    Programs, IsPyLauncher,
    ::testing::Values(
        ProgramName{"C:\\Windows\\py.exe", true}, ProgramName{"C:/Windows/py.exe", true},
        ProgramName{"PY.EXE", true}, ProgramName{"C:\\Windows\\Py.Exe", true},
        ProgramName{"py", false}, ProgramName{"/usr/bin/python", false},
        ProgramName{"C:\\Python312\\python.exe", false},
        ProgramName{"C:\\py.exe\\python.exe", false}, ProgramName{"C:\\tools\\mypy.exe", false},
        ProgramName{"py.exe.bak", false}, ProgramName{"C:\\Иван\\py.exe", true},
        ProgramName{"C:\\Windows\\pyw.exe", true}, ProgramName{"PYW.EXE", true},
        ProgramName{"C:\\Python312\\pythonw.exe", false}, ProgramName{"pyww.exe", false}));

}  // namespace
}  // namespace mossgate
