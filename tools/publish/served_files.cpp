/*
 * Maps a web root and channel to the paths a publish works on, and queues the two version files
 * for the swap.
 */
#include "tools/publish/served_files.hpp"

#include "bootstrap/shared/names.hpp"
#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/channel_folder.hpp"
#include "tools/publish/signature_names.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

ServedFiles served_files(const fs::path& web_root, const std::string& channel) {
    const fs::path folder = served_folder(web_root, channel);
    const fs::path package = folder / path_from_utf8(PACKAGE_FILE_NAME);
    return ServedFiles{folder,
                       package,
                       first_signature_path(package),
                       served_extra_signatures(package),
                       folder / path_from_utf8(APP_VERSION_FILE_NAME),
                       folder / path_from_utf8(LAUNCHER_VERSION_FILE_NAME)};
}

// The first signature's path is included whether or not that file exists.
std::vector<fs::path> served_package_signatures(const ServedFiles& served) {
    std::vector<fs::path> signatures = served.extra_signatures;
    signatures.insert(signatures.begin(), served.signature);
    return signatures;
}

void queue_version_files(WebRootSwap& swap, std::list<TempFile>& temps, const ServedFiles& served,
                         const std::string& text) {
    // Both files get the same text, app_version first. A std::list keeps earlier TempFiles at
    // their address as it grows, so references to them stay valid. The served files change only
    // when the caller applies the swap.
    for (const fs::path& version_file : {served.app_version, served.launcher_version}) {
        TempFile& file = temps.emplace_back(temp_path_beside(version_file));
        write_text(file.path(), text);
        swap.replace(file, version_file);
    }
}

}  // namespace mossgate::publish
