#pragma once
// The served files changed all or nothing. Each old file is kept aside, under a name beside
// it, until every new one is in place; when one change cannot be made, the earlier ones are
// undone, last first, so the web root is as it was.

#include <filesystem>
#include <string>
#include <vector>

#include "tools/publish/web_files.hpp"

namespace mossgate::publish {

class WebRootSwap {
  public:
    // `served` is to become `new_file`, a temporary file beside it that outlives apply().
    void replace(TempFile& new_file, const std::filesystem::path& served);
    // `served` is to be deleted, when it exists.
    void remove(const std::filesystem::path& served);

    // Makes the changes in the order given, then drops the old files. Throws PublishError when
    // a change failed and every earlier one was undone; PartlyPublishedError, naming the files
    // that are new and those that are as before, when an undo failed as well.
    void apply();

  private:
    struct Change {
        std::filesystem::path served;
        TempFile* new_file = nullptr;    // none: a deletion
        std::filesystem::path old_kept;  // empty when there was no old file
        bool made = false;
    };

    // What went wrong, in words; empty when the change was made.
    std::string make(Change& change);
    std::string undo(const Change& change);
    [[noreturn]] void undo_before(std::size_t failed, const std::string& failure);
    // Which files are new and which are old, once `last_new` could not be undone.
    std::string half_published(std::size_t last_new) const;

    std::vector<Change> changes_;
};

}  // namespace mossgate::publish
