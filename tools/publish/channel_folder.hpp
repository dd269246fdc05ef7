#pragma once
// Where a publish writes: the distribution folder of the web root, or a test channel's folder
// inside it, which only bootstrappers built for that channel ask.

#include <filesystem>
#include <string>

namespace mossgate::publish {

// <web-root>/mossgate/, or <web-root>/mossgate/channels/<channel>/ when `channel` is not
// empty. Throws PublishError for a channel that is not a channel name (shared/channel_name.hpp).
std::filesystem::path served_folder(const std::filesystem::path& web_root,
                                    const std::string& channel);

}  // namespace mossgate::publish
