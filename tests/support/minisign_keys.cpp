/*
 * Makes minisign key pairs and signatures in one of two ways, chosen when the program is compiled.
 * Elsewhere than on Windows each step is a minisign command run through the shell, with failure
 * read from its exit status. On Windows the constructor copies a prepared pair, and signing looks
 * up an index for a signature made earlier over the same bytes. The constructor has to succeed
 * first, since signing and checking use the key files or the set name it settles.
 */
#include "support/minisign_keys.hpp"

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "bootstrap/shared/utf8_path.hpp"
#include "support/temp_dir.hpp"

namespace mossgate::test {

namespace {

#ifdef _WIN32

const std::filesystem::path& prepared() {
    static const std::filesystem::path folder = path_from_utf8(MOSSGATE_MINISIGN_FIXTURES_DIR);
    return folder;
}

#else

int shell(const std::string& command) {
    // The raw status of std::system comes back, so callers compare it with 0 and read nothing more
    // into it. The tool's own messages are discarded.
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

#endif

}  // namespace

// Decided at compile time without looking for the tool: where minisign is not installed this is
// still true, and the constructor throws instead.
bool MinisignKeys::tool_runs() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

// The set name is the last path component, so ".../keys" gives "keys"; a path ending in a
// separator would give an empty name.
MinisignKeys::MinisignKeys(const std::filesystem::path& dir)
    : set_(path_to_utf8(dir.filename())),
      pub_(dir / "minisign.pub"),
      secret_(dir / "minisign.key") {
    std::filesystem::create_directories(dir);
#ifdef _WIN32
    const std::filesystem::path from = prepared() / path_from_utf8(set_);
    if (!std::filesystem::exists(from / "minisign.pub")) {
        throw std::runtime_error("no prepared minisign key pair named " + set_);
    }
    // copy_file without options throws when the target exists, so `dir` must not hold a pair yet;
    // -f in the other branch overwrites one.
    std::filesystem::copy_file(from / "minisign.pub", pub_);
    std::filesystem::copy_file(from / "minisign.key", secret_);
#else
    if (shell("minisign -G -W -f -p " + quoted(pub_) + " -s " + quoted(secret_)) != 0) {
        throw std::runtime_error("minisign -G failed (run scripts/setup.sh to install minisign)");
    }
#endif
}

std::string MinisignKeys::key_line() const {
    const std::string text = read_file(pub_);
    // The key is the second line: for "ab\ncd\n" start is 3, the next newline is at 5, and "cd" is
    // returned. Without a final newline the rest of the text is taken.
    const std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

std::filesystem::path MinisignKeys::sign(const std::filesystem::path& file, bool legacy,
                                         const std::string& trusted_comment,
                                         std::filesystem::path sig) const {
    if (sig.empty()) {
        sig = file;
        // += appends to the file name itself, "a.bin" becoming "a.bin.minisig", where /= would add
        // a directory level.
        sig += ".minisig";
    }
#ifdef _WIN32
    // The index names, one a line: key set, content file, legacy, trusted comment, signature.
    const std::string content = read_file(file);
    std::istringstream index(read_file(prepared() / "index.tsv"));
    for (std::string line; std::getline(index, line);) {
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');) fields.push_back(field);
        // The size test must come first, as it guards the indexing, and the content file is read
        // last, once the cheaper columns match. An empty comment between two tabs still counts as
        // a field, so a row without a trusted comment has five.
        if (fields.size() == 5 && fields[0] == set_ && fields[2] == (legacy ? "1" : "0") &&
            fields[3] == trusted_comment &&
            read_file(prepared() / path_from_utf8(fields[1])) == content) {
            write_file(sig, read_file(prepared() / path_from_utf8(fields[4])));
            return sig;
        }
    }
    throw std::runtime_error("no prepared signature of " + path_to_utf8(file) +
                             "'s content: add it to support/windows/minisign_fixtures.py");
#else
    std::string command =
        "minisign -S -s " + quoted(secret_) + " -m " + quoted(file) + " -x " + quoted(sig);
    if (legacy) command += " -l";
    // Without -t the tool writes its default trusted comment.
    if (!trusted_comment.empty()) command += " -t " + quoted(trusted_comment);
    if (shell(command) != 0) throw std::runtime_error("minisign -S failed");
    return sig;
#endif
}

bool MinisignKeys::minisign_accepts(const std::filesystem::path& file,
                                    const std::filesystem::path& sig) const {
#ifdef _WIN32
    (void)file;
    (void)sig;
    throw std::logic_error("the minisign tool does not run here");
#else
    return shell("minisign -V -p " + quoted(pub_) + " -m " + quoted(file) + " -x " + quoted(sig)) ==
           0;
#endif
}

}  // namespace mossgate::test
