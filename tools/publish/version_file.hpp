#pragma once
// The version answer the web root serves (app-version, launcher-version): {"version":"..."}.

#include <filesystem>
#include <string>

namespace mossgate::publish {

// The text of a version file. Throws PublishError for a blank or non-UTF-8 version.
std::string version_document(const std::string& version);

// The version the file announces now; empty when there is none or it cannot be read.
std::string served_version(const std::filesystem::path& version_file);

}  // namespace mossgate::publish
