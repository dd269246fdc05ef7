#pragma once
// The signatures of one served file, put into a swap ahead of the file: the first where every
// bootstrapper looks, each other one under its key id, and the extra ones served before and
// not renewed deleted.

#include <filesystem>
#include <list>
#include <vector>

#include "tools/publish/publish.hpp"
#include "tools/publish/signatures.hpp"
#include "tools/publish/web_root_swap.hpp"

namespace mossgate::publish {

// The signatures of `served_file`, each written to a temporary file kept in `temps` (a list,
// so that the swap's references stay valid), and the stale extra ones of `served_extras`
// queued for deletion. Returns what will be served once the swap is applied. Throws
// PublishError.
SignaturesServed queue_signatures(WebRootSwap& swap, std::list<TempFile>& temps,
                                  const std::filesystem::path& served_file,
                                  const std::vector<std::filesystem::path>& served_extras,
                                  const std::vector<ParsedSignature>& signatures);

}  // namespace mossgate::publish
