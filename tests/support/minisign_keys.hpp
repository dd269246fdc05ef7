#pragma once
// Key pairs and signatures made by the real minisign tool (scripts/setup.sh installs it), so
// the tests check interoperation, not our own idea of the format.

#include <filesystem>
#include <string>

namespace mossgate::test {

class MinisignKeys {
  public:
    // A new key pair without password in `dir`. Throws std::runtime_error when minisign fails.
    explicit MinisignKeys(const std::filesystem::path& dir);

    const std::filesystem::path& pub_file() const { return pub_; }
    const std::filesystem::path& secret_file() const { return secret_; }
    // The .pub file's key line: what a build takes as its package key.
    std::string key_line() const;

    // Signs `file` into `sig` (default: file + ".minisig"); legacy adds -l. Returns the
    // signature file's path.
    std::filesystem::path sign(const std::filesystem::path& file, bool legacy = false,
                               const std::string& trusted_comment = "",
                               std::filesystem::path sig = {}) const;
    // minisign -V with this key.
    bool minisign_accepts(const std::filesystem::path& file,
                          const std::filesystem::path& sig) const;

  private:
    std::filesystem::path pub_, secret_;
};

}  // namespace mossgate::test
