/*
 * Holds what the fuzz entries share: the table pairing a target's name with its function, the
 * check that turns a broken rule into a Violation, a scratch folder and a strict UTF-8 test. The
 * scratch folder is made on the first call of scratch_dir() and stays the same for the rest of the
 * process, so inputs run one after another meet what earlier ones left there unless an entry
 * clears it.
 */
#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/entries.hpp"

namespace mossgate::fuzz {

const std::vector<Target>& targets() {
    static const std::vector<Target> all{
        {"state_file", &state_file},
        {"version_answer", &version_answer},
        {"response_head", &response_head},
        {"extract", &extract},
    };
    return all;
}

void require(bool condition, const std::string& what) {
    if (!condition) throw Violation(what);
}

namespace {

std::filesystem::path make_scratch_dir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0;; ++attempt) {
        const std::filesystem::path dir =
            base / ("mossgate-fuzz-" + std::to_string(std::random_device{}()) + "-" +
                    std::to_string(attempt));
        // Creating the folder is itself the test that the name is free: false means it already
        // existed, so another name is tried. Other failures throw and end the loop.
        if (std::filesystem::create_directory(dir)) return dir;
    }
}

// Removed at exit by its own destructor: a handler registered while the path was still being
// built would run after the path is destroyed and read a dead object.
class ScratchDir {
  public:
    ScratchDir() : path_(make_scratch_dir()) {}
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() {
        std::error_code ec;
        // The error_code overload reports failure without throwing a filesystem error, which would
        // end the process if it left a destructor.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& scratch_dir() {
    static const ScratchDir dir;
    return dir.path();
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        // These bounds apply to the second byte only; later bytes use the full 0x80 to 0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // After E0 a second byte below A0 would be an overlong form; after ED one above 9F
            // would be a surrogate. ED A0 80 (U+D800) is therefore refused.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            // F0 needs at least 90 to avoid an overlong form, and F4 at most 8F to stay within
            // U+10FFFF.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if (byte < (k == 1 ? low : 0x80) || byte > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace mossgate::fuzz
