#include "tools/publish/publish.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <zlib.h>

#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "bootstrap/signing/minisign.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "support/minisign_keys.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace mossgate::publish {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::ZipBuilder;

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct ReadEntry {
    std::string name;
    std::string content;
    zip_uint16_t method = 0;
    zip_uint32_t crc = 0;
};

// Reads the package as the client does: names with strict encoding rules (so a UTF-8 name
// without the language-encoding flag would come back as CP437 mojibake) and every entry to
// its end, so the CRC is checked.
std::vector<ReadEntry> read_package(const fs::path& path) {
    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(path_to_utf8(path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) throw std::runtime_error("zip_open failed with " + std::to_string(code));
    std::vector<ReadEntry> entries;
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(archive.get(), 0));
    for (zip_uint64_t i = 0; i < count; ++i) {
        ReadEntry entry;
        entry.name = zip_get_name(archive.get(), i, ZIP_FL_ENC_STRICT);
        zip_stat_t stat;
        zip_stat_index(archive.get(), i, 0, &stat);
        entry.method = stat.comp_method;
        entry.crc = stat.crc;
        std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen_index(archive.get(), i, 0));
        if (!file) throw std::runtime_error("cannot open entry " + entry.name);
        char buffer[4096];
        zip_int64_t got = 0;
        while ((got = zip_fread(file.get(), buffer, sizeof buffer)) > 0) {
            entry.content.append(buffer, static_cast<std::size_t>(got));
        }
        if (got < 0) throw std::runtime_error(zip_file_strerror(file.get()));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> names_of(const std::vector<ReadEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
}

// Everything under a folder: relative UTF-8 name -> content ("" for folders, named with '/').
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = path_to_utf8(item.path().lexically_relative(root));
        if (item.is_directory()) {
            files[name + "/"] = "";
        } else {
            files[name] = read_file(item.path());
        }
    }
    return files;
}

nlohmann::json read_json(const fs::path& path) {
    return nlohmann::json::parse(read_file(path));
}

class PublishTest : public ::testing::Test {
  protected:
    TempDir tmp_;
    const fs::path app_ = tmp_ / "app";
    const fs::path web_ = tmp_ / "www";
    const fs::path package_ = web_ / "mossgate" / "mg-app.zip";
};

TEST_F(PublishTest, PackageHoldsTheAppFolderAtItsTopLevelInSortedOrder) {
    const std::string binary("\0\x01\xff\xfe payload\0", 14);
    const std::string compressible(200000, 'a');
    // Deliberately not in name order: the archive's order must not depend on creation order.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"lib/util.py", "def util(): pass\n"}, {"данные/отчёт.txt", "привет"},
        {"launcher.py", "print('started')\n"}, {"lib/deep/data.bin", binary},
        {"alpha.txt", compressible},           {"Zeta.txt", "upper case sorts first"},
    };
    for (const auto& [name, content] : files) write_file(app_ / path_from_utf8(name), content);
    fs::create_directories(app_ / "empty");

    const PublishSummary summary = publish(app_, "1.0", web_);

    const std::vector<std::string> expected_names = {
        "Zeta.txt",  "alpha.txt",         "empty/",      "launcher.py", "lib/",
        "lib/deep/", "lib/deep/data.bin", "lib/util.py", "данные/",     "данные/отчёт.txt",
    };
    const auto entries = read_package(package_);
    EXPECT_EQ(names_of(entries), expected_names);
    EXPECT_EQ(summary.entry_count, expected_names.size());
    EXPECT_EQ(summary.package, package_);
    EXPECT_EQ(summary.package_bytes, fs::file_size(package_));
    EXPECT_LT(fs::file_size(package_), compressible.size() / 10) << "files must be deflated";

    const std::map<std::string, std::string> expected_content(files.begin(), files.end());
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        if (entry.name.back() == '/') {
            EXPECT_EQ(entry.content, "");
        } else {
            EXPECT_EQ(entry.content, expected_content.at(entry.name));
            // Deflate does not shrink the short files: they are stored.
            EXPECT_EQ(entry.method, entry.name == "alpha.txt" ? ZIP_CM_DEFLATE : ZIP_CM_STORE);
        }
    }
}

// Bytes that no compressor shrinks.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

std::string text(std::size_t size, int seed) {
    std::string result;
    for (int i = 0; result.size() < size; ++i)
        result += "line " + std::to_string(i % (97 + seed)) + "\n";
    result.resize(size);
    return result;
}

struct MethodCase {
    const char* name;
    std::string content;
    zip_uint16_t method;
};

TEST_F(PublishTest, DeflatesWhatShrinksAndStoresTheRestWithTheRightCrcs) {
    const std::vector<MethodCase> cases = {
        {"empty.txt", "", ZIP_CM_STORE},
        {"launcher.py", "print()", ZIP_CM_STORE},
        {"noise.bin", noise(1 << 20, 1), ZIP_CM_STORE},
        {"noise_large.bin", noise(12 << 20, 2), ZIP_CM_STORE},  // past the first judgement
        {"text.txt", text(1 << 20, 0), ZIP_CM_DEFLATE},
        {"text_large.txt", text(12 << 20, 1), ZIP_CM_DEFLATE},
        // Incompressible at first, then text: deflate still shrinks the whole.
        {"noise_then_text.bin", noise(1 << 20, 3) + text(3 << 20, 2), ZIP_CM_DEFLATE},
    };
    for (const MethodCase& c : cases) write_file(app_ / c.name, c.content);

    publish(app_, "1", web_);

    std::map<std::string, const MethodCase*> expected;
    for (const MethodCase& c : cases) expected[c.name] = &c;
    for (const ReadEntry& entry : read_package(package_)) {
        SCOPED_TRACE(entry.name);
        const MethodCase& c = *expected.at(entry.name);
        EXPECT_EQ(entry.method, c.method);
        EXPECT_TRUE(entry.content == c.content);
        EXPECT_EQ(entry.crc, crc32(0, reinterpret_cast<const Bytef*>(c.content.data()),
                                   static_cast<uInt>(c.content.size())));
    }
}

// Many entries, mixed, so that every thread compresses some: the archive keeps the sorted
// order and every entry its own content.
TEST_F(PublishTest, ManyEntriesKeepTheirOrderAndContentAcrossThreads) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        files[name] = i % 3 == 0 ? noise(static_cast<std::size_t>(1000 + i * 37),
                                         static_cast<std::uint32_t>(i))
                                 : text(static_cast<std::size_t>(5000 + i * 4001), i);
    }
    files["launcher.py"] = "print()";
    for (const auto& [name, content] : files) write_file(app_ / name, content);

    publish(app_, "1", web_);

    std::vector<std::string> expected_names;
    for (const auto& [name, content] : files) {
        const std::string folder = name.substr(0, name.find('/') + 1);
        if (folder != "" &&
            (expected_names.empty() || expected_names.back().rfind(folder, 0) != 0)) {
            expected_names.push_back(folder);
        }
        expected_names.push_back(name);
    }
    const auto entries = read_package(package_);
    EXPECT_EQ(names_of(entries), expected_names);
    for (const ReadEntry& entry : entries) {
        if (entry.name.back() != '/') {
            EXPECT_TRUE(entry.content == files.at(entry.name)) << entry.name;
        }
    }
}

TEST_F(PublishTest, EitherEntryFileMakesAStartablePackage) {
    for (const std::string entry_file : {"MossgateApp.exe", "launcher.py"}) {
        SCOPED_TRACE(entry_file);
        TempDir dir;
        write_file(dir / "app" / entry_file, "entry");
        publish(dir / "app", "1", dir / "www");
        EXPECT_EQ(names_of(read_package(dir / "www" / "mossgate" / "mg-app.zip")),
                  std::vector<std::string>{entry_file});
    }
}

TEST_F(PublishTest, VersionFilesHoldTheExactVersionAsJson) {
    write_file(app_ / "launcher.py", "");
    const std::vector<std::string> versions = {
        "1.0.0", "2025.1 \"rc\" back\\slash\ttab", "версия 3 — финал",
        " 7 ",  // the client trims; the publisher keeps what it was given
    };
    for (const std::string& version : versions) {
        SCOPED_TRACE(version);
        publish(app_, version, web_);
        for (const char* file : {"app-version", "launcher-version"}) {
            const nlohmann::json document = read_json(web_ / "mossgate" / file);
            EXPECT_EQ(document, nlohmann::json({{"version", version}})) << file;
        }
    }
}

TEST_F(PublishTest, RepublishingReplacesPackageAndVersionsAndLeavesNoTemporaryFiles) {
    write_file(app_ / "launcher.py", "old");
    write_file(app_ / "old.txt", "gone next time");
    publish(app_, "1", web_);

    fs::remove_all(app_);
    write_file(app_ / "launcher.py", "new");
    write_file(app_ / "new.txt", "added");
    publish(app_, "2", web_);

    const auto entries = read_package(package_);
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"launcher.py", "new.txt"}));
    EXPECT_EQ(entries.at(0).content, "new");
    EXPECT_EQ(read_json(web_ / "mossgate" / "app-version")["version"], "2");
    EXPECT_EQ(read_json(web_ / "mossgate" / "launcher-version")["version"], "2");

    std::vector<std::string> published;
    for (const auto& [name, content] : snapshot(web_ / "mossgate")) published.push_back(name);
    EXPECT_EQ(published,
              (std::vector<std::string>{"app-version", "launcher-version", "mg-app.zip"}));
}

// nginx builds ETag and Last-Modified from the whole-second modification time and the size;
// a same-size package published within the same second would otherwise look unchanged.
TEST_F(PublishTest, QuickRepublishingStillChangesTheServedMetadata) {
    std::vector<std::chrono::seconds> served_times;
    for (const char* content : {"a", "b", "c"}) {
        write_file(app_ / "launcher.py", content);
        publish(app_, content, web_);
        served_times.push_back(std::chrono::floor<std::chrono::seconds>(
            fs::last_write_time(package_).time_since_epoch()));
    }
    EXPECT_LT(served_times[0], served_times[1]);
    EXPECT_LT(served_times[1], served_times[2]);
}

struct Refusal {
    const char* what;
    std::function<void(const fs::path& app)> make_app;
    std::string version;
    const char* message_part;
    bool web_root_inside_app = false;
};

TEST_F(PublishTest, RefusalsLeaveThePublishedFilesUntouched) {
    const auto with_entry = [](const fs::path& app) { write_file(app / "launcher.py", "new"); };
    const std::vector<Refusal> refusals = {
        {"app folder missing", [](const fs::path&) {}, "2", "does not exist"},
        {"app folder is a file, and no package either",
         [](const fs::path& app) { write_file(app, "x"); }, "2", "not a ZIP archive"},
        {"entry file only below the top level",
         [](const fs::path& app) {
             write_file(app / "readme.txt", "");
             write_file(app / "bin" / "launcher.py", "");
         },
         "2", "neither MossgateApp.exe nor launcher.py"},
        {"entry name is a folder",
         [](const fs::path& app) { write_file(app / "MossgateApp.exe" / "x", ""); }, "2",
         "neither MossgateApp.exe nor launcher.py"},
        {"empty version", with_entry, "", "blank"},
        {"blank version", with_entry, " \t\r\n", "blank"},
        {"version not UTF-8", with_entry, "1\xff", "UTF-8"},
        {"symbolic link to a file outside",
         [&](const fs::path& app) {
             with_entry(app);
             fs::create_symlink("/etc/hostname", app / "link");
         },
         "2", "symbolic link"},
        {"symbolic link to a folder",
         [&](const fs::path& app) {
             with_entry(app);
             fs::create_directory_symlink(app.parent_path(), app / "up");
         },
         "2", "symbolic link"},
#ifndef _WIN32
        {"file name not UTF-8",
         [&](const fs::path& app) {
             with_entry(app);
             write_file(app / fs::path(std::string("bad\xe9.txt")), "");
         },
         "2", "not valid UTF-8"},
#endif
        {"web root inside the app folder", with_entry, "2", "inside the app folder", true},
        // Names every Windows client refuses, or where one file silently replaces another.
        {"device name as a file",
         [&](const fs::path& app) {
             with_entry(app);
             write_file(app / "lib" / "aux.js", "");
         },
         "2", "\"lib/aux.js\" has a name Windows cannot hold"},
#ifndef _WIN32
        {"colon in a file name",
         [&](const fs::path& app) {
             with_entry(app);
             write_file(app / "logs" / "run 12:00.txt", "");
         },
         "2", "\"logs/run 12:00.txt\" has a name Windows cannot hold"},
        {"names differing only in letter case",
         [&](const fs::path& app) {
             with_entry(app);
             write_file(app / "Readme.txt", "a");
             write_file(app / "readme.txt", "b");
         },
         "2", "\"Readme.txt\" and \"readme.txt\" are one file on Windows"},
        {"folders differing only in letter case",
         [&](const fs::path& app) {
             with_entry(app);
             write_file(app / "Data" / "a.txt", "a");
             write_file(app / "data" / "b.txt", "b");
         },
         "2", "are one file on Windows"},
        {"backslash in a file name",
         [&](const fs::path& app) {
             with_entry(app);
             write_file(app / "lib\\x.dll", "");
         },
         "2", "backslash"},
#endif
    };

    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        TempDir dir;
        const fs::path app = dir / "app";
        const fs::path web = refusal.web_root_inside_app ? app / "www" : dir / "www";
        write_file(dir / "previous" / "launcher.py", "previous");
        if (!refusal.web_root_inside_app) publish(dir / "previous", "1", web);
        refusal.make_app(app);
        const auto before = snapshot(web);

        try {
            publish(app, refusal.version, web);
            ADD_FAILURE() << "published although it should refuse";
        } catch (const PublishError& error) {
            EXPECT_NE(std::string(error.what()).find(refusal.message_part), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(snapshot(web), before);
    }
}

// The same folder packed twice, at different moments, into different files.
TEST_F(PublishTest, APackageDependsOnlyOnTheFolder) {
    write_file(app_ / "launcher.py", "print()");
    write_file(app_ / "lib" / "big.txt", text(1 << 20, 3));  // deflated ahead of time
    write_file(app_ / "lib" / "small.bin", "xy");            // stored as it is
    fs::create_directories(app_ / "empty");
    fs::permissions(app_ / "launcher.py", fs::perms::owner_exec, fs::perm_options::add);
    // An even second: what the archive's time fields hold exactly.
    const auto folder_time = fs::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000)));
    for (const char* folder : {"lib", "empty"}) fs::last_write_time(app_ / folder, folder_time);

    pack(app_, tmp_ / "first.zip");
    pack(app_, tmp_ / "second.zip");
    EXPECT_EQ(read_file(tmp_ / "first.zip"), read_file(tmp_ / "second.zip"));

    int code = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(path_to_utf8(tmp_ / "first.zip").c_str(), ZIP_RDONLY, &code));
    ASSERT_TRUE(archive);
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(archive.get(), 0));
    for (zip_uint64_t i = 0; i < count; ++i) {
        const std::string name = zip_get_name(archive.get(), i, 0);
        SCOPED_TRACE(name);
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(archive.get(), i, 0, &stat), 0);
        const bool folder = name.back() == '/';
        if (folder) {
            EXPECT_EQ(stat.mtime, std::chrono::system_clock::to_time_t(
                                      std::chrono::file_clock::to_sys(folder_time)));
        }
        // Every file alike, whether deflated ahead of time, stored or executable.
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        ASSERT_EQ(zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes), 0);
        EXPECT_EQ(system, ZIP_OPSYS_UNIX);
        EXPECT_EQ(attributes >> 16, folder ? 040755u : 0100644u);
    }
}

// Sets the compression method of the only entry in both of its headers, as another packer
// would have written it.
void set_method(const fs::path& path, std::uint16_t method) {
    std::string bytes = read_file(path);
    const auto put = [&](std::size_t at) {
        bytes[at] = static_cast<char>(method & 0xff);
        bytes[at + 1] = static_cast<char>(method >> 8);
    };
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    put(8);
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    put(central + 10);
    write_file(path, bytes);
}

struct PackageRefusal {
    const char* what;
    std::function<void(const fs::path& zip)> make;
    std::vector<const char*> message_parts;
};

// Built with other tools, these packages are refused by every client (or by every client on
// one platform, or silently lose a file there): the publisher refuses them first.
TEST_F(PublishTest, APackageThatClientsRefuseIsNotPublished) {
    const auto zip_of = [](std::vector<std::pair<std::string, std::string>> files) {
        return [files](const fs::path& zip) {
            ZipBuilder builder;
            for (const auto& [name, content] : files) {
                if (name.ends_with('/')) {
                    builder.directory(name);
                } else {
                    builder.file(name, content);
                }
            }
            builder.write(zip);
        };
    };
    std::vector<PackageRefusal> refusals = {
        {"bzip2 entry",
         [](const fs::path& zip) {
             ZipBuilder().file("launcher.py", "print()").write(zip);
             set_method(zip, ZIP_CM_BZIP2);
         },
         {"\"launcher.py\"", "method 12", "stored and deflated"}},
        {"device name",
         zip_of({{"launcher.py", ""}, {"lib/aux.js", ""}}),
         {"\"lib/aux.js\"", "Windows cannot hold"}},
        {"colon",
         zip_of({{"launcher.py", ""}, {"logs/run 12:00.txt", ""}}),
         {"\"logs/run 12:00.txt\"", "Windows cannot hold"}},
        {"trailing dot",
         zip_of({{"launcher.py", ""}, {"notes.", ""}}),
         {"\"notes.\"", "Windows cannot hold"}},
        {"letter case",
         zip_of({{"launcher.py", ""}, {"Readme.txt", "a"}, {"readme.txt", "b"}}),
         {"\"Readme.txt\" and \"readme.txt\"", "one file on Windows"}},
        {"Cyrillic letter case",
         zip_of({{"launcher.py", ""}, {"Данные/a", "a"}, {"данные/b", "b"}}),
         {"\"Данные\" and \"данные\"", "one file on Windows"}},
        {"trailing space makes one name",
         zip_of({{"launcher.py", ""}, {"dir /a", "a"}, {"dir/b", "b"}}),
         {"Windows cannot hold"}},
        {"same name twice",
         [](const fs::path& zip) {
             // libzip writes no name twice; the second is renamed in the written bytes.
             ZipBuilder().file("launcher.py", "a").file("launcher.pz", "b").write(zip);
             test::replace_bytes(zip, "launcher.pz", "launcher.py");
         },
         {"not a ZIP archive every client reads", "already exists"}},
        {"file and folder",
         zip_of({{"launcher.py", ""}, {"x", ""}, {"x/", ""}}),
         {"\"x\" is both a file and a folder"}},
        {"backslash",
         zip_of({{"launcher.py", ""}, {"lib\\x.dll", ""}}),
         {"\"lib\\x.dll\"", "backslash"}},
        {"escapes the folder",
         zip_of({{"launcher.py", ""}, {"../escape.txt", ""}}),
         {"a client would refuse", "../escape.txt"}},
        {"damaged content",
         [](const fs::path& zip) {
             ZipBuilder().file("launcher.py", "print('original')").write(zip);
             test::replace_bytes(zip, "original", "damaged!");
         },
         {"a client would refuse", "CRC"}},
        {"entry file only in one of two top folders",
         zip_of({{"a/launcher.py", ""}, {"b/readme.txt", ""}}),
         {"neither"}},
    };
    if (test::encryption_supported()) {
        refusals.push_back(
            {"encrypted entry",
             [](const fs::path& zip) {
                 ZipBuilder().encrypted_file("launcher.py", "print()", "secret").write(zip);
             },
             {"\"launcher.py\" is encrypted"}});
    }
    write_file(tmp_ / "previous" / "launcher.py", "previous");
    publish(tmp_ / "previous", "1", web_);
    const auto before = snapshot(web_);
    for (const PackageRefusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        const fs::path zip = tmp_ / "candidate.zip";
        refusal.make(zip);
        try {
            publish(zip, "2", web_);
            ADD_FAILURE() << "published although clients refuse it";
        } catch (const PublishError& error) {
            for (const char* part : refusal.message_parts) {
                EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
            }
        }
        EXPECT_EQ(snapshot(web_), before);
    }
}

// Names in scripts without letter case are told apart exactly: no false refusal.
TEST_F(PublishTest, DistinctNamesInOtherScriptsArePublished) {
    ZipBuilder builder;
    for (const char* name : {"launcher.py", "日本.txt", "中国.txt", "한국.txt", "데이터.txt",
                             "Straße.txt", "Ünïcode.txt", "ünïcode2.txt", "a..b", "dir/.hidden"}) {
        builder.file(name, name);
    }
    builder.write(tmp_ / "scripts.zip");
    EXPECT_EQ(publish(tmp_ / "scripts.zip", "1", web_).entry_count, 10u);
}

// The vendor's signed publish: pack, sign with minisign, publish package and signature.
class SignedPublishTest : public PublishTest {
  protected:
    void SetUp() override { write_file(app_ / "launcher.py", "print('signed')\n"); }

    fs::path packed(const std::string& name = "pkg.zip") {
        const fs::path package = tmp_ / "out" / name;
        pack(app_, package);
        return package;
    }

    test::MinisignKeys keys_{tmp_ / "keys"};
    test::MinisignKeys other_keys_{tmp_ / "other-keys"};
    const fs::path served_signature_ = web_ / "mossgate" / "mg-app.zip.minisig";
};

TEST_F(SignedPublishTest, ASignatureMadeBeforehandIsPublishedBesideItsPackage) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const fs::path package = packed();
        const fs::path signature =
            keys_.sign(package, legacy, legacy ? "mossgate-version: 2" : "mossgate-version: 1");
        // The key as the .pub file's text or as its key line.
        const std::string key = legacy ? read_file(keys_.pub_file()) : keys_.key_line();
        const PublishSummary summary =
            publish(package, legacy ? "2" : "1", web_, PackageSignature{signature, key});

        EXPECT_EQ(summary.signature, served_signature_);
        EXPECT_EQ(read_file(package_), read_file(package));
        EXPECT_EQ(read_file(served_signature_), read_file(signature));
        EXPECT_TRUE(keys_.minisign_accepts(package_, served_signature_));
        EXPECT_EQ(names_of(read_package(package_)), std::vector<std::string>{"launcher.py"});
        EXPECT_EQ(read_json(web_ / "mossgate" / "app-version")["version"], legacy ? "2" : "1");
    }
}

TEST_F(SignedPublishTest, AnUnsignedPublishRemovesAStaleSignatureOnlyWhenAskedTo) {
    const fs::path package = packed();
    publish(package, "1", web_,
            PackageSignature{keys_.sign(package, false, "mossgate-version: 1"), keys_.key_line()});
    ASSERT_TRUE(fs::exists(served_signature_));
    // Players of a signed build would refuse every package from now on.
    const auto before = snapshot(web_);
    try {
        publish(app_, "2", web_);
        ADD_FAILURE() << "published unsigned over a signed web root";
    } catch (const PublishError& error) {
        EXPECT_NE(std::string(error.what()).find("--unsigned"), std::string::npos);
    }
    EXPECT_EQ(snapshot(web_), before);

    PublishOptions on_purpose;
    on_purpose.unsigned_on_purpose = true;
    publish(app_, "2", web_, std::nullopt, on_purpose);
    EXPECT_FALSE(fs::exists(served_signature_));
    std::vector<std::string> published;
    for (const auto& [name, content] : snapshot(web_ / "mossgate")) published.push_back(name);
    EXPECT_EQ(published,
              (std::vector<std::string>{"app-version", "launcher-version", "mg-app.zip"}));
}

TEST_F(SignedPublishTest, APackageBuiltBeforehandMustBeStartable) {
    ZipBuilder top_folder;
    top_folder.file("game/launcher.py", "x");
    top_folder.write(tmp_ / "top-folder.zip");
    EXPECT_EQ(publish(tmp_ / "top-folder.zip", "1", web_).entry_count, 1u);

    ZipBuilder no_entry;
    no_entry.file("readme.txt", "x");
    no_entry.file("game/launcher.py", "x");
    no_entry.write(tmp_ / "no-entry.zip");
    EXPECT_THROW(publish(tmp_ / "no-entry.zip", "2", web_), PublishError);
}

TEST_F(SignedPublishTest, ASignatureThatDoesNotVerifyPublishesNothing) {
    const fs::path package = packed();
    publish(package, "1", web_,
            PackageSignature{keys_.sign(package, false, "mossgate-version: 1"), keys_.key_line()});
    const auto before = snapshot(web_);
    write_file(app_ / "launcher.py", "print('version 2')\n");
    const fs::path package2 = packed("pkg2.zip");

    const auto sign_with = [](const test::MinisignKeys& keys, const fs::path& file,
                              const fs::path& sig,
                              const std::string& comment = "mossgate-version: 2") {
        return keys.sign(file, false, comment, sig);
    };
    const std::vector<std::pair<const char*, std::function<PackageSignature()>>> cases = {
        {"signed by another key",
         [&] {
             return PackageSignature{sign_with(other_keys_, package2, tmp_ / "s1"),
                                     keys_.key_line()};
         }},
        {"signature of the previous package",
         [&] {
             return PackageSignature{sign_with(keys_, package, tmp_ / "s2"), keys_.key_line()};
         }},
        {"signature file cut short",
         [&] {
             const fs::path sig = sign_with(keys_, package2, tmp_ / "s3");
             write_file(sig, read_file(sig).substr(0, 120));
             return PackageSignature{sig, keys_.key_line()};
         }},
        {"signature file far too large",
         [&] {
             const fs::path sig = sign_with(keys_, package2, tmp_ / "s4");
             write_file(sig, read_file(sig) + std::string(100000, '#'));
             return PackageSignature{sig, keys_.key_line()};
         }},
        {"signature file missing",
         [&] {
             return PackageSignature{tmp_ / "absent.minisig", keys_.key_line()};
         }},
        // Clients record the version the signature names: it must be the one published.
        {"no version in the trusted comment",
         [&] {
             return PackageSignature{sign_with(keys_, package2, tmp_ / "s6", ""), keys_.key_line()};
         }},
        {"signed for another version",
         [&] {
             return PackageSignature{sign_with(keys_, package2, tmp_ / "s7", "mossgate-version: 1"),
                                     keys_.key_line()};
         }},
        {"public key malformed",
         [&] {
             return PackageSignature{sign_with(keys_, package2, tmp_ / "s5"), "RWQnot-a-key"};
         }},
    };
    for (const auto& [what, make] : cases) {
        SCOPED_TRACE(what);
        EXPECT_THROW(publish(package2, "2", web_, make()), PublishError);
        EXPECT_EQ(snapshot(web_), before);
    }
    // A folder is packed at publish time: no signature can have been made over it.
    EXPECT_THROW(publish(app_, "2", web_, PackageSignature{tmp_ / "s1", keys_.key_line()}),
                 PublishError);
    EXPECT_EQ(snapshot(web_), before);
    // The signed version ends at the first space, so a version with one cannot be signed.
    const fs::path spaced = sign_with(keys_, package2, tmp_ / "s8", "mossgate-version: 2 beta");
    EXPECT_THROW(publish(package2, "2 beta", web_, PackageSignature{spaced, keys_.key_line()}),
                 PublishError);
    EXPECT_EQ(snapshot(web_), before);
    // Text after the version and a space is the vendor's own.
    const fs::path noted = sign_with(keys_, package2, tmp_ / "s9", "mossgate-version: 2 from CI");
    publish(package2, "2", web_, PackageSignature{noted, keys_.key_line()});
    EXPECT_EQ(read_file(served_signature_), read_file(noted));
}

std::string key_id_of(const test::MinisignKeys& keys) {
    return key_id_text(parse_minisign_public_key(keys.key_line()).key_id);
}

// Players trust one key: a package signed with another, even with that key's own .pub given,
// is refused unless the vendor names the new key on purpose.
TEST_F(SignedPublishTest, ThePublishedKeyIdIsThePlayersKeyId) {
    const fs::path package = packed();
    const auto signature = [&](const test::MinisignKeys& keys, const std::string& version) {
        return PackageSignature{
            keys.sign(package, false, "mossgate-version: " + version, tmp_ / (version + ".sig")),
            keys.key_line()};
    };
    const PublishSummary first = publish(package, "1", web_, signature(keys_, "1"));
    EXPECT_EQ(first.key_id, key_id_of(keys_));
    EXPECT_EQ(first.key_id.size(), 16u);

    struct Case {
        const char* what;
        const test::MinisignKeys& keys;
        std::string expect_key_id;
        const char* refusal;  // nullptr: published
    };
    const std::string other_id = key_id_of(other_keys_);
    std::string lower_id = other_id;
    for (char& c : lower_id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::vector<Case> cases = {
        {"another key than the one served", other_keys_, "", "--expect-key-id"},
        {"another key than the one expected", other_keys_, key_id_of(keys_), "not the expected"},
        {"the served key", keys_, "", nullptr},
        {"the served key, expected", keys_, key_id_of(keys_), nullptr},
        {"a new key named on purpose, any letter case", other_keys_, lower_id, nullptr},
        {"then the new key is the served one", other_keys_, "", nullptr},
        {"and the old one is refused", keys_, "", "--expect-key-id"},
    };
    int version = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string number = std::to_string(version);
        const auto before = snapshot(web_);
        PublishOptions options;
        options.expect_key_id = c.expect_key_id;
        try {
            const PublishSummary summary =
                publish(package, number, web_, signature(c.keys, number), options);
            EXPECT_EQ(c.refusal, nullptr) << "published";
            EXPECT_EQ(summary.key_id, key_id_of(c.keys));
            ++version;
        } catch (const PublishError& error) {
            ASSERT_NE(c.refusal, nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
            EXPECT_EQ(snapshot(web_), before);
        }
    }
}

TEST_F(PublishTest, NewBytesUnderTheServedVersionNeedForce) {
    write_file(app_ / "launcher.py", "first");
    publish(app_, "1", web_);
    // The same folder again: the same bytes, nothing for a player to miss.
    publish(app_, "1", web_);

    write_file(app_ / "launcher.py", "changed");
    const auto before = snapshot(web_);
    try {
        publish(app_, "1", web_);
        ADD_FAILURE() << "published new bytes under the served version";
    } catch (const PublishError& error) {
        EXPECT_NE(std::string(error.what()).find("new version"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("--force"), std::string::npos);
    }
    EXPECT_EQ(snapshot(web_), before);

    PublishOptions force;
    force.force = true;
    publish(app_, "1", web_, std::nullopt, force);
    EXPECT_EQ(read_package(package_).at(0).content, "changed");
    write_file(app_ / "launcher.py", "again");
    publish(app_, "2", web_);  // a new number needs nothing
}

struct CommandCase {
    const char* what;
    std::string arguments;
    int status;
    std::string output;  // a part of what it printed, standard output and error together
};

// The command line: documented exit statuses, --help, and refusals that say what to do.
TEST_F(SignedPublishTest, TheCommandLineExitsAsDocumented) {
    const fs::path package = packed();
    const fs::path signature = keys_.sign(package, false, "mossgate-version: 1");
    const auto q = [](const fs::path& path) { return "'" + path_to_utf8(path) + "'"; };
    const std::vector<CommandCase> cases = {
        {"help", "--help", 0, "Exit status: 0 done, 1 refused or failed"},
        {"no arguments", "", 2, "usage: mossgate-publish"},
        {"unknown option", "--sign " + q(package) + " 1 " + q(web_), 2, "usage:"},
        {"key id without a signature",
         "--expect-key-id 0011223344556677 " + q(app_) + " 1 " + q(web_), 2, "usage:"},
        {"unsigned and signed at once",
         "--unsigned --signature " + q(signature) + " --public-key " + q(keys_.pub_file()) + " " +
             q(package) + " 1 " + q(web_),
         2, "usage:"},
        {"missing folder", q(tmp_ / "absent") + " 1 " + q(web_), 1, "does not exist"},
        {"signed",
         "--signature " + q(signature) + " --public-key " + q(keys_.pub_file()) + " " + q(package) +
             " 1 " + q(web_),
         0, "signed with key id " + key_id_of(keys_)},
        {"unsigned over a signature", q(app_) + " 2 " + q(web_), 1, "--unsigned"},
        {"unsigned on purpose", "--unsigned " + q(app_) + " 2 " + q(web_), 0, "published"},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string command =
            "'" + std::string(MOSSGATE_PUBLISH_EXE) + "' " + c.arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        while (const std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) {
            output.append(buffer, got);
        }
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << output;
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

}  // namespace
}  // namespace mossgate::publish
