#pragma once
// libzip handles owned the same way by the extraction and the publishing tool.

#include <zip.h>

#include <memory>
#include <string>

namespace mossgate {

struct ZipDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;
using ZipEntry = std::unique_ptr<zip_file_t, ZipFileClose>;

// libzip's text for one of its error codes (ZIP_ER_*), as zip_open reports them.
std::string zip_error_text(int code);

}  // namespace mossgate
