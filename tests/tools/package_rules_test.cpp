// Folders and packages built beforehand that clients would refuse or read differently.
#include "tools/publish_fixture.hpp"

#include <cstdint>
#include <functional>

#include "bootstrap/shared/package_size.hpp"

namespace mossgate::publish {
namespace {

// One case for the test below: make_app builds whatever publish() is pointed at, which may be a
// folder, a plain file or nothing at all. The error text must contain message_part.
struct Refusal {
    const char* what;
    std::function<void(const fs::path& app)> make_app;
    // Handed to publish() unchanged, white space and control bytes included. The longest case is
    // 8156 sevens, one byte over the limit of 8155 that its message names.
    std::string version;
    const char* message_part;
    // When true, the web root is app/www and nothing is published there beforehand.
    bool web_root_inside_app = false;
};

TEST_F(PublishTest, RefusalsLeaveThePublishedFilesUntouched) {
    // Makes a folder that could be published, so that a case adding one bad thing to it is refused
    // for that thing and not for a missing entry file.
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
        // Versions a client would change: announced trimmed, signed as given, never equal.
        {"trailing no-break space", with_entry, "1.0\xC2\xA0", "begins or ends with white space"},
        {"leading ideographic space", with_entry,
         "\xE3\x80\x80"
         "1.0",
         "begins or ends with white space"},
        {"version padded with spaces", with_entry, " 7 ", "begins or ends with white space"},
        {"tab inside the version", with_entry, "1.0\tbeta", "space or tab inside"},
        {"space inside the version", with_entry, "версия 3", "space or tab inside"},
        {"control character in the version", with_entry, "1.0\x07", "control character"},
        {"C1 control character in the version", with_entry,
         "1.0\xC2\x9B"
         "1",
         "control character"},
        {"version longer than a signature holds", with_entry, std::string(8156, '7'),
         "longer than 8155 bytes"},
        // Read for its size only: no client would download it.
        {"package built beforehand over the clients' bound",
         [](const fs::path& app) {
             write_file(app, "");
             // One byte over the bound is the smallest size that must be refused. resize_file only
             // works on a file that exists, hence the empty write first, and it spares the test
             // from building the content in memory.
             fs::resize_file(app, MAX_PACKAGE_BYTES + 1);
         },
         "2", "bytes bootstrappers download"},
        {"symbolic link to a file outside",
         [&](const fs::path& app) {
             with_entry(app);
             fs::create_symlink("/etc/hostname", app / "link");
         },
         "2", "symbolic link"},
        {"symbolic link to a folder",
         [&](const fs::path& app) {
             with_entry(app);
             // The link leads to the folder that holds the app folder, so following it would come
             // round to the app folder again without end.
             fs::create_directory_symlink(app.parent_path(), app / "up");
         },
         "2", "symbolic link"},
#ifndef _WIN32
        {"file name not UTF-8",
         [&](const fs::path& app) {
             with_entry(app);
             // The byte E9 opens a three-byte sequence in UTF-8, and the full stop after it cannot
             // continue one, so the name is invalid.
             write_file(app / fs::path(std::string("bad\xe9.txt")), "");
         },
         "2", "not valid UTF-8"},
#endif
        {"web root inside the app folder", with_entry, "2", "inside the app folder", true},
        // Names every Windows client refuses, or where one file silently replaces another.
        {"device name as a file",
         [&](const fs::path& app) {
             with_entry(app);
             // Windows reserves AUX whatever the extension. Placing it under lib shows that names
             // below the top level are checked too.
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
             // Both files exist side by side only on a file system that tells letter case apart.
             write_file(app / "Readme.txt", "a");
             write_file(app / "readme.txt", "b");
         },
         "2", "\"Readme.txt\" and \"readme.txt\" are one file on Windows"},
        {"folders differing only in letter case",
         [&](const fs::path& app) {
             with_entry(app);
             // The file names differ, a.txt and b.txt, so the clash can only be found by comparing
             // the folder parts of the paths.
             write_file(app / "Data" / "a.txt", "a");
             write_file(app / "data" / "b.txt", "b");
         },
         "2", "are one file on Windows"},
        {"backslash in a file name",
         [&](const fs::path& app) {
             with_entry(app);
             // The literal holds a single backslash. Outside Windows it is an ordinary character,
             // so this makes one file at the top level, not a file x.dll in a folder lib.
             write_file(app / "lib\\x.dll", "");
         },
         "2", "backslash"},
#endif
    };

    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        // A new folder for each case keeps one case's app folder and web root out of the next.
        TempDir dir;
        const fs::path app = dir / "app";
        const fs::path web = refusal.web_root_inside_app ? app / "www" : dir / "www";
        write_file(dir / "previous" / "launcher.py", "previous");
        // Version 1 is served first so that there are files a refused publish could damage. With
        // the web root inside the app folder this is skipped, as it would create the app folder
        // before make_app has run.
        if (!refusal.web_root_inside_app) publish(dir / "previous", "1", web);
        refusal.make_app(app);
        // Taken after make_app, so any difference found later comes from the refused publish
        // alone.
        const auto before = snapshot(web);

        try {
            publish(app, refusal.version, web);
            // Reached only if publish() returns normally. Without it, a case that is wrongly
            // accepted could pass, since the message is checked only in the handler.
            ADD_FAILURE() << "published although it should refuse";
        } catch (const PublishError& error) {
            EXPECT_NE(std::string(error.what()).find(refusal.message_part), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(snapshot(web), before);
    }
}

// Sets the compression method of the only entry in both of its headers, as another packer
// would have written it.
void set_method(const fs::path& path, std::uint16_t method) {
    std::string bytes = read_file(path);
    // Writes the method as two bytes, low byte first, as ZIP stores its numbers: 12 becomes 0C 00.
    const auto put = [&](std::size_t at) {
        bytes[at] = static_cast<char>(method & 0xff);
        bytes[at + 1] = static_cast<char>(method >> 8);
    };
    // The method stands 8 bytes into a local header, after the mark, the version needed and the
    // flags, so the file must begin with that header. A failed ASSERT leaves only this function,
    // not the test that called it.
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    put(8);
    // The first match is taken for the central header, so the entry's own bytes must not contain
    // this mark. The central header has an extra version field before the flags, which moves the
    // method from 8 to 10.
    const std::size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    put(central + 10);
    write_file(path, bytes);
}

// Here make writes a finished ZIP file, and every one of message_parts has to appear in the error,
// so a case can demand both the entry's name and the reason.
struct PackageRefusal {
    const char* what;
    std::function<void(const fs::path& zip)> make;
    std::vector<const char*> message_parts;
};

// Built with other tools, these packages are refused by every client (or by every client on
// one platform, or silently lose a file there): the publisher refuses them first.
TEST_F(PublishTest, APackageThatClientsRefuseIsNotPublished) {
    const auto zip_of = [](std::vector<std::pair<std::string, std::string>> files) {
        // The returned function keeps its own copy of the list, because it runs in the loop below,
        // long after zip_of has returned.
        return [files](const fs::path& zip) {
            ZipBuilder builder;
            for (const auto& [name, content] : files) {
                // A name ending in a slash becomes a folder entry and its content is ignored:
                // {"x/", ""} adds the folder x, which then clashes with the file x.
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
             // Only the headers change and the data stays as it was packed. libzip's ZIP_CM_BZIP2
             // is 12, the number the message must name.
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
             // Both names are 11 bytes long, so no length or offset in the archive has to change
             // with them.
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
             // Both words are eight bytes long, so the sizes still agree, while the recorded CRC
             // remains that of the first text.
             test::replace_bytes(zip, "original", "damaged!");
         },
         {"a client would refuse", "CRC"}},
        {"entry file only in one of two top folders",
         zip_of({{"a/launcher.py", ""}, {"b/readme.txt", ""}}),
         {"neither"}},
    };
    // The entry can be built only where encryption is supported, so elsewhere the case is left out
    // instead of failing.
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
    // One snapshot serves every case, since each must leave the web root exactly like this. A case
    // that changed it would make the later ones fail as well.
    const auto before = snapshot(web_);
    for (const PackageRefusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        const fs::path zip = tmp_ / "candidate.zip";
        refusal.make(zip);
        try {
            // Version 2 differs from the served 1, so the version number gives no reason to refuse
            // and the package itself has to.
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
    // "Ünïcode.txt" and "ünïcode2.txt" differ by the 2 and not just in case. "a..b" and
    // "dir/.hidden" contain dots, but neither has ".." as a path part nor ends in a dot.
    ZipBuilder builder;
    for (const char* name : {"launcher.py", "日本.txt", "中国.txt", "한국.txt", "데이터.txt",
                             "Straße.txt", "Ünïcode.txt", "ünïcode2.txt", "a..b", "dir/.hidden"}) {
        builder.file(name, name);
    }
    builder.write(tmp_ / "scripts.zip");
    // The count is that of the ten names added. The folder dir has no entry of its own, so it adds
    // nothing.
    EXPECT_EQ(publish(tmp_ / "scripts.zip", "1", web_).entry_count, 10u);
}

TEST_F(SignedPublishTest, APackageBuiltBeforehandMustBeStartable) {
    ZipBuilder top_folder;
    // The archive has a single top folder, so an entry file directly inside game counts as
    // startable.
    top_folder.file("game/launcher.py", "x");
    top_folder.write(tmp_ / "top-folder.zip");
    EXPECT_EQ(publish(tmp_ / "top-folder.zip", "1", web_).entry_count, 1u);

    ZipBuilder no_entry;
    // With readme.txt beside it, game is no longer the only thing at the top. Its launcher.py is
    // then just a file in a subfolder, and the package has no entry file.
    no_entry.file("readme.txt", "x");
    no_entry.file("game/launcher.py", "x");
    no_entry.write(tmp_ / "no-entry.zip");
    EXPECT_THROW(publish(tmp_ / "no-entry.zip", "2", web_), PublishError);
}

}  // namespace
}  // namespace mossgate::publish
