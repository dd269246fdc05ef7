#pragma once
// The download step's first try: the new package rebuilt from the last one kept in the
// downloads folder (rebuild.hpp), with the download's progress and log.

#include "bootstrap/cache_layout.hpp"
#include "bootstrap/update/remote_file_meta.hpp"
#include "bootstrap/update/update_run.hpp"
#include "bootstrap/window/progress_message.hpp"

namespace mossgate {

// True when layout.zip_path holds the probed package, rebuilt; false: download it whole.
// Throws what rebuild_package throws.
bool rebuild_from_last_package(const UpdateRunSettings& settings, const CacheLayout& layout,
                               const ProgressChannel& channel, const RemoteFileMeta& probed);

}  // namespace mossgate
