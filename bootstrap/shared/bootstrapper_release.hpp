#pragma once
// A bootstrapper release as the publisher serves it and a bootstrapper finds it: the platforms,
// where each one's program is served, what its signature vouches for, and the announcement of
// the newest one in the version files.
//
// The announcement is one member of both version files (app-version, launcher-version), beside
// "version"; clients that do not know it skip it, as they skip any other member:
//   {"version": "1.5.0",
//    "bootstrapper": {"windows-x64": {"version": "0.3.0"},
//                     "linux-x64": {"version": "0.3.0"}}}
// A platform with no release published is absent. Each program is served at
// mossgate/bootstrapper/<platform>/<file name>, beside its signatures (<file>.minisig, then
// <file>.<KEYID>.minisig), whose trusted comment is "mossgate-bootstrapper-version: <version>".

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mossgate {

inline constexpr std::string_view WINDOWS_X64_PLATFORM = "windows-x64";
inline constexpr std::string_view LINUX_X64_PLATFORM = "linux-x64";
inline constexpr std::array<std::string_view, 2> BOOTSTRAPPER_PLATFORMS{WINDOWS_X64_PLATFORM,
                                                                        LINUX_X64_PLATFORM};

// The version files' member that announces the releases.
inline constexpr std::string_view BOOTSTRAPPER_ANNOUNCEMENT_MEMBER = "bootstrapper";
// The folder under the distribution folder that holds one folder per platform.
inline constexpr std::string_view BOOTSTRAPPER_FOLDER_NAME = "bootstrapper";

// The largest program fetched or published: far above a bootstrapper's size, small enough
// that a hostile server cannot fill a player's disk with it.
inline constexpr std::uint64_t MAX_BOOTSTRAPPER_BYTES = 64ULL * 1024 * 1024;

inline constexpr std::string_view BOOTSTRAPPER_VERSION_PREFIX = "mossgate-bootstrapper-version: ";

// The program's file name on a platform of BOOTSTRAPPER_PLATFORMS ("mossgate-bootstrap.exe",
// "mossgate-bootstrap"); nothing for another name.
std::optional<std::string_view> bootstrapper_file_name(std::string_view platform);

// "bootstrapper/<platform>/<file name>": the program's place under the distribution folder
// (mossgate/ in the web root, DISTRIBUTION_URL for a client). Requires a known platform.
std::string bootstrapper_relative_path(std::string_view platform);

// The trusted comment a release's signatures carry.
std::string bootstrapper_trusted_comment(std::string_view version);

// The version a trusted comment names ("mossgate-bootstrapper-version: <version>", which more
// text may follow after a space or a tab); nothing when it does not start so or names none.
std::optional<std::string> signed_bootstrapper_version(std::string_view trusted_comment);

// The announced version per platform in a version file's body. What is not of the documented
// shape (the member missing or not an object, a platform's entry without a version text, an
// unknown platform) is left out, and a body that is no JSON object gives nothing: the
// announcement never fails a version check.
std::map<std::string, std::string> parse_bootstrapper_announcement(std::string_view body);

}  // namespace mossgate
