/*
 * Checks how the package address and the cache root follow from environment variables, how folders
 * are laid out under that root and created, and what text a failure is turned into. Tests that
 * depend on a variable set it through an EnvGuard before the call under test, and those that touch
 * the disk work in a TempDir of their own. The rules for the home folder differ by system, so some
 * checks are compiled only for Windows and others only elsewhere.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>

#include "bootstrap/bootstrap_error.hpp"
#include "bootstrap/cache_layout.hpp"
#include "bootstrap/entry_settings.hpp"
#include "bootstrap/platform/platform.hpp"
#include "bootstrap/settings.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace mossgate {
namespace {

using test::EnvGuard;
using test::TempDir;

TEST(PackageUrl, OverrideIsTakenUnchangedAndDefaultOtherwise) {
    struct Case {
        // Without a value the variable is unset; an empty string is a variable that is set to
        // nothing. The two must give different addresses.
        std::optional<std::string> value;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, std::string(DEFAULT_APP_ZIP_URL)},
        {std::string(), std::string()},  // empty stays empty: no fallback
        {std::string("  https://cdn.example/x.zip \t"), "  https://cdn.example/x.zip \t"},
        {std::string("https://mirror.example/пакет.zip"), "https://mirror.example/пакет.zip"},
    };
    for (const Case& c : cases) {
        // The variable has to be read anew on each call: an address kept from the first case, the
        // default, would fail the second, which expects an empty one.
        EnvGuard guard("MOSSGATE_APP_ZIP_URL", c.value);
        EXPECT_EQ(app_zip_url_from_environment(), c.expected);
    }
}

// The host is taken from SERVER_HOST, so a change of host needs no change here, while a changed
// path does.
TEST(PackageUrl, BuiltInUrlsShareOneHostAndUseFixedPaths) {
    const std::string host = "https://" + std::string(SERVER_HOST);
    EXPECT_EQ(DEFAULT_APP_ZIP_URL, host + "/mossgate/mg-app.zip");
    EXPECT_EQ(DEFAULT_APP_VERSION_URL, host + "/mossgate/app-version");
    EXPECT_EQ(DEFAULT_LAUNCHER_VERSION_URL, host + "/mossgate/launcher-version");
}

TEST(CacheRoot, FollowsLocalAppDataOrHome) {
    const TempDir base;
    const std::string base_utf8 = path_to_utf8(base.path() / "Локальные данные");
    EnvGuard home("HOME", path_to_utf8(base.path() / "home"));
    {
        // HOME is set as well at this point, so this also shows that LOCALAPPDATA wins. The
        // Cyrillic folder name must survive the way through the environment.
        EnvGuard local("LOCALAPPDATA", base_utf8);
        EXPECT_EQ(app_cache_root(), path_from_utf8(base_utf8) / "Mossgate");
    }
    {
        // Unset leads to the home folder, unlike the empty value further down, which is taken as a
        // base. The separate blocks keep the guards for one variable from overlapping.
        EnvGuard local("LOCALAPPDATA", std::nullopt);
#ifdef _WIN32
        // The profile folder comes from the shell, whatever HOME says.
        const auto profile = platform::home_folder();
        // Ends the test here when there is no folder, since the next lines dereference the
        // optional.
        ASSERT_TRUE(profile);
        EXPECT_TRUE(profile->is_absolute()) << path_to_utf8(*profile);
        EXPECT_EQ(app_cache_root(), *profile / "Mossgate");
#else
        EXPECT_EQ(app_cache_root(), base.path() / "home" / "Mossgate");
#endif
    }
    {
        // An empty base folder leaves a relative root that resolves against the current folder.
        EnvGuard local("LOCALAPPDATA", std::string());
        EXPECT_EQ(app_cache_root(), std::filesystem::path("Mossgate"));
    }
}

// An absent home and an empty one must both be refused. Joined with the folder name, an empty path
// would give the relative "Mossgate" and put the cache in whatever folder is current.
TEST(CacheRoot, WithoutLocalAppDataOrAHomeFolderFailsInsteadOfUsingTheRoot) {
    for (const auto& home : {std::optional<std::filesystem::path>(),
                             std::optional<std::filesystem::path>(std::filesystem::path())}) {
        try {
            const auto root = cache_root_from(std::nullopt, home);
            // ADD_FAILURE lets the loop go on to the second kind of home; FAIL would leave the
            // test at once.
            ADD_FAILURE() << "cache root " << root;
        } catch (const BootstrapError& error) {
            EXPECT_STREQ(error.what(),
                         "Не удалось определить папку для файлов лаунчера: переменная "
                         "LOCALAPPDATA не задана, а папка профиля пользователя не найдена.");
        }
    }
    // LOCALAPPDATA alone is enough.
    EXPECT_EQ(cache_root_from(std::string("база"), std::nullopt),
              path_from_utf8("база") / "Mossgate");
}

#ifndef _WIN32
TEST(HomeFolder, WithoutHomeTheUserDatabaseAnswers) {
    // The lambda ends the first guard's life before HOME is set again below, and hands out only
    // the answer obtained while HOME was unset.
    const auto from_database = [] {
        EnvGuard home("HOME", std::nullopt);
        return platform::home_folder();
    }();
    ASSERT_TRUE(from_database);
    EXPECT_FALSE(from_database->empty());
    EnvGuard empty_home("HOME", std::string());
    EXPECT_EQ(platform::home_folder(), from_database) << "an empty HOME is no folder";
}
#endif

// The downloads and state.json lie beside the app folder, not in it, so replacing that folder
// leaves both in place.
TEST(CacheRoot, LayoutPlacesEverythingUnderTheRoot) {
    const auto layout = CacheLayout::under("/c/Mossgate");
    EXPECT_EQ(layout.downloads_dir, std::filesystem::path("/c/Mossgate/downloads"));
    EXPECT_EQ(layout.zip_path, std::filesystem::path("/c/Mossgate/downloads/mg-app.zip"));
    EXPECT_EQ(layout.app_dir, std::filesystem::path("/c/Mossgate/app"));
    EXPECT_EQ(layout.state_path, std::filesystem::path("/c/Mossgate/state.json"));
}

TEST(EnsureDir, CreatesMissingParentsAndAcceptsExistingFolders) {
    const TempDir dir;
    // Several missing levels at once, the first with a blank and Cyrillic letters in its name.
    const auto deep = dir / "Иван Петров/AppData/Local/Mossgate/downloads";
    ensure_dir(deep);
    EXPECT_TRUE(std::filesystem::is_directory(deep));

    test::write_file(deep / "keep.txt", "data");
    ensure_dir(deep);  // existing: untouched, no failure
    EXPECT_EQ(test::read_file(deep / "keep.txt"), "data");
}

TEST(FailureText, FileSystemFailureShowsItsPathReadable) {
    const TempDir dir;
    const auto blocked = dir / "Иван Петров/AppData";
    // A regular file where a parent folder is needed makes the creation fail without relying on
    // access rights.
    test::write_file(blocked, "a file where a folder must be");
    try {
        ensure_dir(blocked / "Local");
        FAIL() << "no failure";
    } catch (const std::filesystem::filesystem_error& error) {
        const std::string text = platform::failure_text(error);
        // The Cyrillic path arrives as UTF-8, whatever the system's code page.
        EXPECT_NE(text.find(path_to_utf8(blocked / "Local")), std::string::npos) << text;
        EXPECT_NE(text.find("Cannot create folder"), std::string::npos) << text;
    }
}

TEST(FailureText, OtherFailuresKeepTheirText) {
    EXPECT_EQ(platform::failure_text(BootstrapError("Опасный путь в архиве: x")),
              "Опасный путь в архиве: x");
    EXPECT_EQ(platform::failure_text(std::runtime_error("plain")), "plain");
}

#ifdef _WIN32
// The system's texts have places for details ("%1"); none may reach a player unfilled.
struct SystemText {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores, as GoogleTest demands.
    const char* label;
    unsigned long code;
    const char* subject;  // "" for none
    bool names_subject;   // the subject's name fills the text's first place
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SystemText. Without it a failing case would be printed as raw bytes.
void PrintTo(const SystemText& c, std::ostream* os) {
    *os << c.label;
}

class SystemTextPlaces : public ::testing::TestWithParam<SystemText> {};

TEST_P(SystemTextPlaces, AreFilledWithTheSubjectsNameOrLeftOut) {
    const SystemText& c = GetParam();
    const std::string text =
        platform::error_text(std::error_code(static_cast<int>(c.code), std::system_category()),
                             path_from_utf8(c.subject));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
    // A place cut out of a sentence leaves its blanks behind: "file %1 is" would become "file  is"
    // with two blanks, and "file %1." would become "file .", which the next check catches.
    EXPECT_EQ(text.find("  "), std::string::npos) << text;
    EXPECT_EQ(text.find(" ."), std::string::npos) << text;
    // Comparing the two truth values checks both directions: the name must appear where a place
    // takes it, and must not be added where the text has none, as with code 2.
    EXPECT_EQ(text.find("MossgateApp.exe") != std::string::npos, c.names_subject) << text;
    // Only the name: the path goes beside the text, in brackets, where the caller puts it.
    EXPECT_EQ(text.find("Иван"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SystemTextPlaces,
    ::testing::Values(
        SystemText{"bad_exe_format", 193, "C:\\Users\\Иван\\app\\MossgateApp.exe", true},
        SystemText{"bad_exe_format_without_subject", 193, "", false},
        SystemText{"invalid_exe_signature", 191, "C:\\Users\\Иван\\app\\MossgateApp.exe", true},
        SystemText{"marked_invalid_without_subject", 192, "", false},
        // ERROR_MR_MID_NOT_FOUND: two places, the second never filled.
        SystemText{"two_places", 317, "C:\\Users\\Иван\\app\\MossgateApp.exe", true},
        SystemText{"two_places_without_subject", 317, "", false},
        // ERROR_FILE_NOT_FOUND has no place: the name is not added.
        SystemText{"no_place", 2, "C:\\Users\\Иван\\app\\MossgateApp.exe", false}),
    [](const auto& p) { return std::string(p.param.label); });
#endif

// An existing folder is accepted, but existence alone is not enough: first the file bears the very
// name asked for, then it stands where a parent folder is needed.
TEST(EnsureDir, FileInTheWayFails) {
    const TempDir dir;
    test::write_file(dir / "blocker", "x");
    EXPECT_THROW(ensure_dir(dir / "blocker"), std::filesystem::filesystem_error);
    EXPECT_THROW(ensure_dir(dir / "blocker/child"), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace mossgate
