#include "tools/publish/channel_folder.hpp"

#include "bootstrap/shared/channel_name.hpp"
#include "bootstrap/shared/names.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/publish_error.hpp"

namespace mossgate::publish {

std::filesystem::path served_folder(const std::filesystem::path& web_root,
                                    const std::string& channel) {
    const std::filesystem::path folder = web_root / path_from_utf8(DISTRIBUTION_FOLDER_NAME);
    if (channel.empty()) return folder;
    // A name is a single folder: no separator, no "..", nothing a bootstrapper could not be
    // built for.
    if (!is_channel_name(channel)) {
        throw PublishError("the channel \"" + channel + "\" is not a channel name: 1 to " +
                           std::to_string(CHANNEL_NAME_MAX_LENGTH) +
                           " letters, digits or \"-\", not \"" + std::string(MAIN_CHANNEL_NAME) +
                           "\"");
    }
    return folder / path_from_utf8(channel_folder_path(channel));
}

}  // namespace mossgate::publish
