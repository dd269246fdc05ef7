#include "tools/publish/web_root_swap.hpp"

#include <system_error>

#include "bootstrap/shared/utf8_path.hpp"
#include "tools/publish/publish_error.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

fs::path kept_path_beside(const fs::path& served) {
    return served.parent_path() / path_from_utf8("." + path_to_utf8(served.filename()) + "." +
                                                 unique_name_part() + ".old");
}

// A second name for the old file, so that it is served until the new one replaces it. Where
// the file system has no hard links, a copy with the old time, so that a package put back
// keeps its ETag and Last-Modified.
std::error_code keep_aside(const fs::path& served, const fs::path& kept) {
    std::error_code link_error;
    fs::create_hard_link(served, kept, link_error);
    std::error_code ec;
    if (!link_error || !fs::is_regular_file(fs::symlink_status(served, ec))) return link_error;
    fs::copy_file(served, kept, ec);
    if (!ec) {
        const fs::file_time_type time = fs::last_write_time(served, ec);
        if (!ec) fs::last_write_time(kept, time, ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(kept, ignored);
    }
    return ec;
}

std::string described(const std::string& what, const fs::path& path, std::error_code ec) {
    return what + " " + quoted(path) + ": " + ec.message();
}

}  // namespace

void WebRootSwap::replace(TempFile& new_file, const fs::path& served) {
    changes_.push_back(Change{served, &new_file, {}, false});
}

void WebRootSwap::remove(const fs::path& served) {
    changes_.push_back(Change{served, nullptr, {}, false});
}

void WebRootSwap::apply() {
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        const std::string failure = make(changes_[i]);
        if (!failure.empty()) undo_before(i, failure);
    }
    for (const Change& change : changes_) {
        std::error_code ignored;  // a file left over only takes room
        if (!change.old_kept.empty()) fs::remove(change.old_kept, ignored);
    }
}

std::string WebRootSwap::make(Change& change) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(change.served, ec);
    const bool there = status.type() != fs::file_type::not_found;
    if (ec && there) return described("cannot look at", change.served, ec);
    ec.clear();  // not found: there is no old file
    const fs::path kept = there ? kept_path_beside(change.served) : fs::path();
    if (!change.new_file) {
        // Renamed aside rather than deleted, so that it can be put back.
        if (there) ec = rename_file(change.served, kept);
        if (ec) return described("cannot delete", change.served, ec);
    } else {
        if (there) ec = keep_aside(change.served, kept);
        if (ec) return described("cannot keep aside the old", change.served, ec);
        ec = change.new_file->move_to(change.served);
        if (ec) {
            std::error_code ignored;
            if (there) fs::remove(kept, ignored);
            return described("cannot replace", change.served, ec);
        }
    }
    change.old_kept = kept;
    change.made = true;
    return {};
}

std::string WebRootSwap::undo(const Change& change) {
    std::error_code ec;
    if (!change.old_kept.empty()) {
        ec = rename_file(change.old_kept, change.served);
    } else if (change.new_file) {
        fs::remove(change.served, ec);
    }
    return ec ? described("cannot put back the old", change.served, ec) : std::string();
}

void WebRootSwap::undo_before(std::size_t failed, const std::string& failure) {
    for (std::size_t i = failed; i-- > 0;) {
        const std::string undo_failure = undo(changes_[i]);
        // Undoing stops here: the web root then holds what a publish cut off at this point
        // would leave, which clients are ready for.
        if (!undo_failure.empty()) {
            throw PartlyPublishedError(failure + ",\nand then " + undo_failure + ",\n" +
                                       half_published(i));
        }
    }
    throw PublishError(failure + (failed == 0 ? "; the web root is as before"
                                              : "; the files already changed were put back, so "
                                                "the web root is as before"));
}

std::string WebRootSwap::half_published(std::size_t last_new) const {
    std::string lines = "so the web root is half published:";
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        const Change& change = changes_[i];
        const std::string name = quoted(change.served);
        if (change.made && !change.new_file && change.old_kept.empty()) {
            continue;  // nothing was there to delete
        }
        if (i > last_new) {
            lines += "\n  old: " + name;
        } else if (!change.new_file) {
            lines += "\n  deleted: " + name + " (kept as " + quoted(change.old_kept) + ")";
        } else if (change.new_file) {
            lines += "\n  new: " + name +
                     (change.old_kept.empty()
                          ? std::string(" (there was none before)")
                          : " (the old one is kept as " + quoted(change.old_kept) + ")");
        }
    }
    return lines + "\nPut the kept files back in their place, or publish again.";
}

}  // namespace mossgate::publish
