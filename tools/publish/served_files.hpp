#pragma once
// What the web root serves, where clients fetch it.

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "tools/publish/web_root_swap.hpp"

namespace mossgate::publish {

struct ServedFiles {
    std::filesystem::path folder;
    std::filesystem::path package;
    std::filesystem::path signature;
    std::vector<std::filesystem::path> extra_signatures;  // as served before this publish
    std::filesystem::path app_version;
    std::filesystem::path launcher_version;
};

// In the distribution folder, or in a test channel's when `channel` is not empty. Throws
// PublishError when the served folder cannot be listed or the channel is no channel name.
ServedFiles served_files(const std::filesystem::path& web_root, const std::string& channel);

// The package's signatures served now: the first, then the extra ones.
std::vector<std::filesystem::path> served_package_signatures(const ServedFiles& served);

// Both version files to hold `text`, queued on `swap` after what it holds already (a client
// that sees a new version then finds what it announces), through temporary files kept in
// `temps`. Throws PublishError.
void queue_version_files(WebRootSwap& swap, std::list<TempFile>& temps, const ServedFiles& served,
                         const std::string& text);

}  // namespace mossgate::publish
