#pragma once
// The file handling the web root needs: every served file is written beside its final place
// and renamed over it, so a client reads either the old file or the new one, never a part.

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace mossgate::publish {

// A random number as text, for names nobody else uses.
std::string unique_name_part();

// A name nobody else uses, in the final file's folder so the rename stays on one volume.
std::filesystem::path temp_path_beside(const std::filesystem::path& final_path);

// Every rename the publisher makes, into the web root and back: the one place where a test can
// make a chosen rename fail.
std::error_code rename_file(const std::filesystem::path& from,
                            const std::filesystem::path& to) noexcept;

// Asked before each rename_file() while set: a code it returns fails that rename. For tests.
using RenameFault =
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
void set_rename_fault(RenameFault fault);

// Removes a temporary file unless it was renamed into place.
class TempFile {
  public:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Throws PublishError.
    void rename_to(const std::filesystem::path& final_path);
    // The same, with the failure returned.
    std::error_code move_to(const std::filesystem::path& final_path) noexcept;

  private:
    std::filesystem::path path_;
};

// A new folder of its own, removed with everything in it however its user ends.
class ScratchFolder {
  public:
    // <parent>/<prefix><a number nobody else uses>, the parent made when missing. Throws
    // std::filesystem::filesystem_error.
    ScratchFolder(const std::filesystem::path& parent, const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// With every missing folder above it. Throws PublishError.
void create_folders(const std::filesystem::path& path);

// Throws PublishError.
void write_text(const std::filesystem::path& path, const std::string& text);

// The whole file, refused when larger than `limit` bytes; `what` names it in the refusal.
// Throws PublishError.
std::string read_small_file(const std::filesystem::path& path, std::size_t limit, const char* what);

// False as well when either file cannot be read.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// Web servers derive ETag and Last-Modified from the whole-second modification time, so two
// publishes within one second could give a package that the client cannot tell from the last.
// Moves new_file's time past old_file's second; nothing when old_file does not exist.
void keep_modification_time_rising(const std::filesystem::path& new_file,
                                   const std::filesystem::path& old_file);

// Tools may create files private (mode 600); the web server must be able to read them. A
// failure is left for the web server to show.
void let_web_server_read(const std::filesystem::path& path);

// `source` copied to `temp`, readable by the web server. Throws PublishError.
void copy_to_serve(const std::filesystem::path& source, const std::filesystem::path& temp);

// A file time as the seconds since 1970 that ZIP entries carry.
std::time_t unix_time(std::filesystem::file_time_type time);

}  // namespace mossgate::publish
