#include "bootstrap/install/launch.hpp"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/install/py_launcher.hpp"
#include "bootstrap/utf8_path.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

#ifndef _WIN32

// What a started program saw: its working folder, then its own path, then one line per
// argument.
struct Record {
    std::string working_dir;
    std::vector<std::string> argv;
};

class Launch : public ::testing::Test {
  public:
    void SetUp() override {
        saved_path_ = qgetenv("PATH");
        fs::create_directories(bin);
        qputenv("PATH", QByteArray::fromStdString(path_to_utf8(bin)));
    }
    void TearDown() override { qputenv("PATH", saved_path_); }

    // A shell script that writes what it was given to record, whole or not at all.
    static void write_recorder(const fs::path& script, const fs::path& record) {
        const std::string target = path_to_utf8(record);
        write_file(script,
                   "#!/bin/sh\n"
                   "{ pwd -P; printf '%s\\n' \"$0\" \"$@\"; } > '" +
                       target + ".part' && /bin/mv '" + target + ".part' '" + target + "'\n");
        fs::permissions(script,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }

    // Waits a bounded time: the child runs on its own and reports by writing its record.
    static std::optional<Record> wait_for(const fs::path& record) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!fs::exists(record)) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::istringstream lines(read_file(record));
        Record result;
        std::getline(lines, result.working_dir);
        for (std::string line; std::getline(lines, line);) result.argv.push_back(line);
        return result;
    }

    TempDir dir;
    fs::path bin = dir / "bin";
    // Spaces and Cyrillic letters, as in "C:\Users\Иван Петров\AppData\Local".
    fs::path app = dir / "Local App Data/Иван Петров/Mossgate/app";
    fs::path exe = app / "MossgateApp.exe";
    fs::path script = app / "launcher.py";

  private:
    QByteArray saved_path_;
};

TEST_F(Launch, ExecutableWinsOverTheScript) {
    write_recorder(exe, dir / "exe.rec");
    write_file(script, "");
    write_recorder(bin / "python", dir / "python.rec");

    launch_app(app);

    const auto record = wait_for(dir / "exe.rec");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->working_dir, path_to_utf8(app));
    EXPECT_EQ(record->argv, std::vector<std::string>{path_to_utf8(exe)}) << "no arguments";
    EXPECT_FALSE(fs::exists(dir / "python.rec"));
}

TEST_F(Launch, ScriptRunsThroughPythonAsOneArgument) {
    write_file(script, "");
    write_recorder(bin / "python", dir / "python.rec");

    launch_app(app);

    const auto record = wait_for(dir / "python.rec");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->working_dir, path_to_utf8(app));
    EXPECT_EQ(record->argv,
              (std::vector<std::string>{path_to_utf8(bin / "python"), path_to_utf8(script)}));
}

TEST_F(Launch, PyIsPreferredAndGetsNoMinusThreeUnderThisName) {
    write_file(script, "");
    write_recorder(bin / "py", dir / "py.rec");
    write_recorder(bin / "python", dir / "python.rec");

    launch_app(app);

    const auto record = wait_for(dir / "py.rec");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv,
              (std::vector<std::string>{path_to_utf8(bin / "py"), path_to_utf8(script)}));
    EXPECT_FALSE(fs::exists(dir / "python.rec"));
}

TEST_F(Launch, RelativeAppFolderStillGivesTheScriptsFullPath) {
    // The child starts inside the application folder, where a relative path would be wrong.
    write_file(script, "");
    write_recorder(bin / "python", dir / "python.rec");
    struct CurrentFolder {
        fs::path saved = fs::current_path();
        ~CurrentFolder() { fs::current_path(saved); }
    } restore;
    fs::current_path(dir.path());

    launch_app(app.lexically_relative(dir.path()));

    const auto record = wait_for(dir / "python.rec");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->working_dir, path_to_utf8(app));
    EXPECT_EQ(record->argv.back(), path_to_utf8(script));
}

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
    write_recorder(bin / "python", dir / "python.rec");

    launch_app(app);

    const auto record = wait_for(dir / "python.rec");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->argv,
              (std::vector<std::string>{path_to_utf8(bin / "python"), path_to_utf8(script)}));
}

struct Unstartable {
    const char* label;
    void (*make)(Launch& fixture);
};

void PrintTo(const Unstartable& c, std::ostream* os) {
    *os << c.label;
}

class LaunchFails : public Launch, public ::testing::WithParamInterface<Unstartable> {};

TEST_P(LaunchFails, WithTheSystemsTextAndNoFallback) {
    GetParam().make(*this);
    write_file(script, "");
    write_recorder(bin / "python", dir / "python.rec");

    try {
        launch_app(app);
        FAIL() << "no failure";
    } catch (const BootstrapError& error) {
        FAIL() << "a start failure is the system's, not ours: " << error.what();
    } catch (const std::runtime_error& error) {
        EXPECT_STRNE(error.what(), "");
    }
    // Nothing else was tried: the fallback would have started python before any failure.
    EXPECT_FALSE(fs::exists(dir / "python.rec"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, LaunchFails,
    ::testing::Values(Unstartable{"executable_that_is_no_program",
                                  [](Launch& f) {
                                      write_file(f.exe, "#!/no/such/interpreter\n");
                                      fs::permissions(f.exe, fs::perms::owner_all);
                                  }},
                      Unstartable{"py_found_but_broken",
                                  [](Launch& f) {
                                      write_file(f.bin / "py", "#!/no/such/interpreter\n");
                                      fs::permissions(f.bin / "py", fs::perms::owner_all);
                                  }}),
    [](const auto& p) { return std::string(p.param.label); });

#endif  // _WIN32

struct ProgramName {
    const char* program;
    bool py_launcher;
};

void PrintTo(const ProgramName& c, std::ostream* os) {
    *os << c.program;
}

class IsPyLauncher : public ::testing::TestWithParam<ProgramName> {};

TEST_P(IsPyLauncher, ComparesTheFileNameIgnoringCase) {
    EXPECT_EQ(is_py_launcher(QString::fromUtf8(GetParam().program)), GetParam().py_launcher);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, IsPyLauncher,
    ::testing::Values(ProgramName{"C:\\Windows\\py.exe", true},
                      ProgramName{"C:/Windows/py.exe", true}, ProgramName{"PY.EXE", true},
                      ProgramName{"C:\\Windows\\Py.Exe", true}, ProgramName{"py", false},
                      ProgramName{"/usr/bin/python", false},
                      ProgramName{"C:\\Python312\\python.exe", false},
                      ProgramName{"C:\\py.exe\\python.exe", false},
                      ProgramName{"C:\\tools\\mypy.exe", false}, ProgramName{"py.exe.bak", false}));

}  // namespace
}  // namespace mossgate
