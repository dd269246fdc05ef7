#pragma once
// ZIP archives for tests, written with libzip's own writer.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mossgate::test {

class ZipBuilder {
  public:
    // Stored uncompressed unless deflate is set, so that tests can find and alter the bytes.
    ZipBuilder& file(std::string name, std::string content, bool deflate = false);
    ZipBuilder& directory(std::string name);
    // An entry whose Unix attributes mark it as a symbolic link to target.
    ZipBuilder& symlink(std::string name, std::string target);
    // AES-256; only when encryption_supported().
    ZipBuilder& encrypted_file(std::string name, std::string content, std::string password);

    // Writes the archive, replacing any file at path. Throws std::runtime_error.
    void write(const std::filesystem::path& path) const;

  private:
    enum class Kind { stored, deflated, directory, symlink, encrypted };
    struct Entry {
        Kind kind;
        std::string name;
        std::string content;
        std::string password;
    };
    std::vector<Entry> entries_;
};

// Whether this libzip can write AES-256 encrypted entries.
bool encryption_supported();

// Replaces every occurrence of from with to (same length) in the file: names in both the
// local and the central headers, or content of stored entries. Throws when none is found.
void replace_bytes(const std::filesystem::path& path, std::string_view from, std::string_view to);

}  // namespace mossgate::test
