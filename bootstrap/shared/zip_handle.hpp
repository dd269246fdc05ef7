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

// libzip's text, as UTF-8, for one of its error codes (ZIP_ER_*), as zip_open reports them;
// for the last failure of an archive; for the last failure of reading one entry.
std::string zip_error_text(int code);
std::string zip_error_text(zip_t* archive);
std::string zip_error_text(zip_file_t* entry);

}  // namespace mossgate
