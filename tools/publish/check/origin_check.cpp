/*
 * Fetches the version files and the package again, this time from the origin, and sets them
 * against what the edge gave. Each differing value gets an error line of its own, and the single
 * ok line comes only when all five comparisons agree. An exception at any step becomes an error in
 * the report instead of reaching the caller.
 */
#include "tools/publish/check/origin_check.hpp"

#include "bootstrap/shared/names.hpp"
#include "tools/publish/check/digest.hpp"

namespace mossgate::publish {

namespace {

bool same(Report& report, const std::string& what, const std::string& edge,
          const std::string& origin) {
    if (edge == origin) return true;
    report.error("the edge serves " + what + " " + quoted_value(edge) + ", the origin " +
                 quoted_value(origin) + ": the edge holds an old copy");
    return false;
}

}  // namespace

void compare_with_origin(Report& report, const std::string& origin, const Announcement& edge,
                         const FetchedPackage& edge_package, const std::filesystem::path& scratch) {
    try {
        const Announcement at_origin = read_version_files(origin);
        // The edge's copy lies directly in `scratch` under the same file name and is still to be
        // hashed, so this one goes into a subfolder.
        const std::filesystem::path file = scratch / "origin" / std::string(PACKAGE_FILE_NAME);
        const RemoteFileMeta meta = download_package(origin + std::string(PACKAGE_FILE_NAME), file);
        bool agree = same(report, "the version", edge.version, at_origin.version);
        // same() stands left of && so that it runs even after an earlier mismatch; the other way
        // round, the first difference would hide the later ones.
        agree = same(report, "mg-app.zip with ETag", edge_package.meta.etag, meta.etag) && agree;
        agree = same(report, "mg-app.zip with Last-Modified", edge_package.meta.last_modified,
                     meta.last_modified) &&
                agree;
        agree = same(report, "mg-app.zip with Content-Length", edge_package.meta.content_length,
                     meta.content_length) &&
                agree;
        agree = same(report, "mg-app.zip with SHA-256", file_sha256_hex(edge_package.file),
                     file_sha256_hex(file)) &&
                agree;
        if (agree) report.ok("the edge and the origin serve the same version and package");
    } catch (const std::exception& failure) {
        report.error(std::string("the origin cannot be compared: ") + failure.what());
    }
}

}  // namespace mossgate::publish
