#include "tools/publish_fixture.hpp"

#include <random>
#include <stdexcept>

#include "bootstrap/signing/minisign.hpp"

namespace mossgate::publish {

std::vector<ReadEntry> read_package(const fs::path& path) {
    int code = 0;
    ZipArchive archive(zip_open(path_to_utf8(path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) throw std::runtime_error("zip_open failed with " + std::to_string(code));
    std::vector<ReadEntry> entries;
    const auto count = static_cast<zip_uint64_t>(zip_get_num_entries(archive.get(), 0));
    for (zip_uint64_t i = 0; i < count; ++i) {
        ReadEntry entry;
        entry.name = zip_get_name(archive.get(), i, ZIP_FL_ENC_STRICT);
        zip_stat_t stat;
        zip_stat_index(archive.get(), i, 0, &stat);
        entry.method = stat.comp_method;
        entry.crc = stat.crc;
        ZipEntry file(zip_fopen_index(archive.get(), i, 0));
        if (!file) throw std::runtime_error("cannot open entry " + entry.name);
        char buffer[4096];
        zip_int64_t got = 0;
        while ((got = zip_fread(file.get(), buffer, sizeof buffer)) > 0) {
            entry.content.append(buffer, static_cast<std::size_t>(got));
        }
        if (got < 0) throw std::runtime_error(zip_file_strerror(file.get()));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> names_of(const std::vector<ReadEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = path_to_utf8(item.path().lexically_relative(root));
        if (item.is_directory()) {
            files[name + "/"] = "";
        } else {
            files[name] = read_file(item.path());
        }
    }
    return files;
}

nlohmann::json read_json(const fs::path& path) {
    return nlohmann::json::parse(read_file(path));
}

std::string noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

std::string text(std::size_t size, int seed) {
    std::string result;
    for (int i = 0; result.size() < size; ++i)
        result += "line " + std::to_string(i % (97 + seed)) + "\n";
    result.resize(size);
    return result;
}

std::string key_id_of(const test::MinisignKeys& keys) {
    return key_id_text(parse_minisign_public_key(keys.key_line()).key_id);
}

}  // namespace mossgate::publish
