#pragma once
// Key pairs and signatures made by the real minisign tool (scripts/setup.sh installs it), so
// the tests check interoperation, not our own idea of the format.
//
// A Windows test program under Wine cannot start the tool, a Linux program: there the key
// pairs and signatures come from folder the build fills with the tool beforehand
// (support/windows/minisign_fixtures.py), and only the contents signed there can be signed.

#include <filesystem>
#include <string>

namespace mossgate::test {

class MinisignKeys {
  public:
    // Whether the tool runs here; where it does not, only prepared signatures are at hand.
    static bool tool_runs();

    // A new key pair without password in `dir`. Throws std::runtime_error when minisign fails.
    // Where the tool does not run, `dir`'s name picks a prepared pair ("keys", "other-keys").
    explicit MinisignKeys(const std::filesystem::path& dir);

    const std::filesystem::path& pub_file() const { return pub_; }
    const std::filesystem::path& secret_file() const { return secret_; }
    // The .pub file's key line: what a build takes as its package key.
    std::string key_line() const;

    // Signs `file` into `sig` (default: file + ".minisig"); legacy adds -l. Returns the
    // signature file's path. Where the tool does not run, throws std::runtime_error unless a
    // signature of the same content, algorithm and comment was prepared.
    std::filesystem::path sign(const std::filesystem::path& file, bool legacy = false,
                               const std::string& trusted_comment = "",
                               std::filesystem::path sig = {}) const;
    // minisign -V with this key; only where the tool runs.
    bool minisign_accepts(const std::filesystem::path& file,
                          const std::filesystem::path& sig) const;

  private:
    std::string set_;  // the prepared pair's name
    std::filesystem::path pub_, secret_;
};

}  // namespace mossgate::test
