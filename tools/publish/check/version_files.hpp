#pragma once
// The two version files, read as a player's build reads them.

#include <map>
#include <optional>
#include <string>

#include "tools/publish/check/report.hpp"

namespace mossgate::publish {

struct Announcement {
    std::string version;
    std::map<std::string, std::string> bootstrapper;  // platform -> version
};

// The version both files announce and the bootstrapper releases they name; nothing (after
// reporting it) when a file is missing or unreadable or the two disagree. `distribution` is
// https://host/mossgate/.
std::optional<Announcement> check_version_files(Report& report, const std::string& distribution);

// The same without the report's lines of headers: for a comparison. Throws on any failure.
Announcement read_version_files(const std::string& distribution);

}  // namespace mossgate::publish
