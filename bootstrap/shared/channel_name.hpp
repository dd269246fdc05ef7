#pragma once
// A test channel: a bootstrapper built for one (MOSSGATE_CHANNEL) asks the server's
// mossgate/channels/<name>/ for everything and keeps its cache apart; the publisher writes
// there with --channel. Both take a name by this one rule.

#include <cstddef>
#include <string>
#include <string_view>

#define MOSSGATE_CHANNELS_FOLDER "channels"

namespace mossgate {

// The folder under the distribution folder that holds one folder per channel.
inline constexpr std::string_view CHANNELS_FOLDER_NAME = MOSSGATE_CHANNELS_FOLDER;
// Short enough for a folder name beside the others in a player's profile and in a URL.
inline constexpr std::size_t CHANNEL_NAME_MAX_LENGTH = 32;
// What the settings block names a build of no channel; no channel takes this name, so the
// block's field never leaves it unclear which folder a build asks.
inline constexpr std::string_view MAIN_CHANNEL_NAME = "stable";

// 1 to CHANNEL_NAME_MAX_LENGTH ASCII letters, digits and '-', and not MAIN_CHANNEL_NAME.
// cmake/MossgateBuildSettings.cmake (mossgate_check_channel) holds the build's copy of it.
bool is_channel_name(std::string_view name);

// "channels/<name>": the channel's folder under the distribution folder (mossgate/ in the web
// root). Requires a channel name.
std::string channel_folder_path(std::string_view name);

}  // namespace mossgate
