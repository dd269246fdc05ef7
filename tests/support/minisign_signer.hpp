#pragma once
// A minisign key pair made in the test with libsodium, and signatures in the tool's format,
// for tests that sign what they make while they run: a Windows test program under Wine cannot
// start the minisign tool. Where the tool runs, every signature made here must also pass
// `minisign -V`, which keeps this signer to the tool's format rather than our idea of it.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace mossgate::test {

class MinisignSigner {
  public:
    // A new key pair; its public half is written to `dir`/minisign.pub as minisign -G does.
    explicit MinisignSigner(const std::filesystem::path& dir);

    const std::filesystem::path& pub_file() const { return pub_; }
    // The .pub file's key line: what a build takes as its package key.
    const std::string& key_line() const { return key_line_; }

    // Signs `file` into `sig` (default: file + ".minisig") as minisign -S does, prehashed
    // unless `legacy` (-l). An empty `trusted_comment` gives the tool's own. Returns the
    // signature file's path. Throws std::runtime_error when the tool runs here and refuses it.
    std::filesystem::path sign(const std::filesystem::path& file, bool legacy = false,
                               const std::string& trusted_comment = "",
                               std::filesystem::path sig = {}) const;

    // The .minisig text for `content` signed under the name `file_name`.
    std::string signature_text(std::string_view content, std::string_view file_name, bool legacy,
                               const std::string& trusted_comment) const;

  private:
    std::filesystem::path pub_;
    std::array<unsigned char, 8> key_id_{};
    std::array<unsigned char, 64> secret_key_{};
    std::string key_line_;
};

// The trusted comment minisign -S writes when given none.
std::string minisign_default_comment(std::string_view file_name, bool legacy);

}  // namespace mossgate::test
