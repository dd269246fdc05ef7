#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mossgate::test {

// A fresh folder under the system's temporary folder, deleted with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const;

  private:
    std::filesystem::path path_;
};

// Whether this system lets the tests create symbolic links (Wine cannot, and Windows only with
// developer mode or the privilege).
bool symlinks_supported();

// Whether the tests run as Windows programs under Wine.
bool running_under_wine();

// Whole-file helpers; paths are taken as given, content as bytes.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

}  // namespace mossgate::test
