/*
 * Decides which names a channel may take and builds a channel's folder path, without repeating the
 * check there.
 */
#include "bootstrap/shared/channel_name.hpp"

#include <algorithm>

namespace mossgate {

bool is_channel_name(std::string_view name) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    };
    // The empty test is needed because all_of is true for an empty range.
    return !name.empty() && name.size() <= CHANNEL_NAME_MAX_LENGTH &&
           std::all_of(name.begin(), name.end(), allowed) && name != MAIN_CHANNEL_NAME;
}

std::string channel_folder_path(std::string_view name) {
    return std::string(CHANNELS_FOLDER_NAME) + "/" + std::string(name);
}

}  // namespace mossgate
