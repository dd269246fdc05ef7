#pragma once
// The version answer the web root serves (app-version, launcher-version): {"version":"..."}.

#include <filesystem>
#include <string>

namespace mossgate::publish {

// The text of a version file. Throws PublishError for a version that clients would not take
// exactly as given (version_text_fault): a blank one, one not in UTF-8, one with white space
// at an end, a space, tab or control character inside, or one longer than a signature holds.
std::string version_document(const std::string& version);

// The version the file announces now; empty when there is none or it cannot be read.
std::string served_version(const std::filesystem::path& version_file);

}  // namespace mossgate::publish
