#include "support/minisign_keys.hpp"

#include <cstdlib>
#include <stdexcept>

#include "bootstrap/utf8_path.hpp"
#include "support/temp_dir.hpp"

namespace mossgate::test {

namespace {

int shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Test paths and comments hold no single quotes.
std::string quoted(const std::string& text) {
    if (text.find('\'') != std::string::npos) throw std::runtime_error("quote in " + text);
    return "'" + text + "'";
}

std::string quoted(const std::filesystem::path& path) {
    return quoted(path_to_utf8(path));
}

}  // namespace

MinisignKeys::MinisignKeys(const std::filesystem::path& dir)
    : pub_(dir / "minisign.pub"), secret_(dir / "minisign.key") {
    std::filesystem::create_directories(dir);
    if (shell("minisign -G -W -f -p " + quoted(pub_) + " -s " + quoted(secret_)) != 0) {
        throw std::runtime_error("minisign -G failed (run scripts/setup.sh to install minisign)");
    }
}

std::string MinisignKeys::key_line() const {
    const std::string text = read_file(pub_);
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

std::filesystem::path MinisignKeys::sign(const std::filesystem::path& file, bool legacy,
                                         const std::string& trusted_comment,
                                         std::filesystem::path sig) const {
    if (sig.empty()) {
        sig = file;
        sig += ".minisig";
    }
    std::string command =
        "minisign -S -s " + quoted(secret_) + " -m " + quoted(file) + " -x " + quoted(sig);
    if (legacy) command += " -l";
    if (!trusted_comment.empty()) command += " -t " + quoted(trusted_comment);
    if (shell(command) != 0) throw std::runtime_error("minisign -S failed");
    return sig;
}

bool MinisignKeys::minisign_accepts(const std::filesystem::path& file,
                                    const std::filesystem::path& sig) const {
    return shell("minisign -V -p " + quoted(pub_) + " -m " + quoted(file) + " -x " + quoted(sig)) ==
           0;
}

}  // namespace mossgate::test
