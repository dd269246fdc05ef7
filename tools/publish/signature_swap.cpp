#include "tools/publish/signature_swap.hpp"

#include <algorithm>
#include <string>

#include "tools/publish/signature_names.hpp"

namespace mossgate::publish {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> signature_places(const fs::path& served_file,
                                       const std::vector<ParsedSignature>& signatures) {
    std::vector<fs::path> places;
    for (const ParsedSignature& signature : signatures) {
        places.push_back(places.empty() ? first_signature_path(served_file)
                                        : extra_signature_path(served_file, signature.key.key_id));
    }
    return places;
}

// An extra signature left from a key no longer used would be served beside a file it does not
// match.
std::vector<fs::path> not_renewed(const std::vector<fs::path>& served,
                                  const std::vector<fs::path>& places) {
    std::vector<fs::path> stale;
    for (const fs::path& path : served) {
        if (std::find(places.begin(), places.end(), path) == places.end()) stale.push_back(path);
    }
    return stale;
}

}  // namespace

SignaturesServed queue_signatures(WebRootSwap& swap, std::list<TempFile>& temps,
                                  const fs::path& served_file,
                                  const std::vector<fs::path>& served_extras,
                                  const std::vector<ParsedSignature>& signatures) {
    const std::vector<fs::path> places = signature_places(served_file, signatures);
    SignaturesServed served;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        TempFile& file = temps.emplace_back(temp_path_beside(places[i]));
        write_text(file.path(), signatures[i].text);
        swap.replace(file, places[i]);
        const std::string key_id = printed_key_id(key_id_number(signatures[i].key.key_id));
        if (i == 0) {
            served.signature = places[i];
            served.key_id = key_id;
        } else {
            served.more_signatures.push_back(ServedSignature{places[i], key_id});
        }
    }
    served.removed_signatures = not_renewed(served_extras, places);
    for (const fs::path& path : served.removed_signatures) swap.remove(path);
    return served;
}

}  // namespace mossgate::publish
