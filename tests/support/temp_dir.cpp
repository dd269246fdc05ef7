/*
 * Gives a test a scratch folder that lives as long as its TempDir object, whole-file reading and
 * writing, and probes of what the platform can do. The folder's path is settled in the
 * constructor, and the destructor empties and deletes it without reporting errors. The symbolic
 * link probe uses a TempDir of its own, so it leaves nothing behind.
 */
#include "support/temp_dir.hpp"

#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif
#include <random>
#include <sstream>
#include <stdexcept>

#include "bootstrap/shared/utf8_path.hpp"

namespace mossgate::test {

TempDir::TempDir() {
    std::random_device rd;
    std::mt19937_64 gen(rd());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("mossgate-test-" + std::to_string(gen()));
        // False means the name is already taken, so another is drawn; other errors throw at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A folder is yielded before the iterator descends into it, so it is made accessible just
        // in time.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::operator/(std::string_view name) const {
    return path_ / path_from_utf8(name);
}

bool running_under_wine() {
#ifdef _WIN32
    // Wine's ntdll exports this function and that of Windows does not.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

bool symlinks_supported() {
    // Probed once per process; the link may dangle, as its target need not exist.
    static const bool supported = [] {
        const TempDir dir;
        std::error_code ec;
        std::filesystem::create_symlink("target", dir / "link", ec);
        return !ec;
    }();
    return supported;
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path_to_utf8(path));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path_to_utf8(path));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace mossgate::test
