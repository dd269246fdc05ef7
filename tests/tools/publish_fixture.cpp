/*
 * Reads packages and folders back into plain values, makes repeatable test data, runs the
 * publisher or a shell command while capturing its output, and rewrites key ids in minisign key
 * files. An archive or entry that cannot be opened or read throws, so a test never compares
 * partial content. The rename fault is state shared with the publisher and is set only while a
 * FailingRenames lives. give_key_id changes the key files on disk, so names built from key_id_of
 * must be asked for after it.
 */
#include "tools/publish_fixture.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "tools/publish/command.hpp"
#include "tools/publish/web_files.hpp"

namespace mossgate::publish {

std::vector<ReadEntry> read_package(const fs::path& path) {
    int code = 0;
    // ZIP_CHECKCONS makes libzip check the archive's structure on opening, so an inconsistent
    // package fails here.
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
        // Reading goes on until 0 because libzip compares the CRC at the end of the data; a
        // mismatch comes back as a negative count.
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
    // A root that does not exist yet gives an empty map instead of the iterator's exception.
    if (!fs::exists(root)) return files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::string name = path_to_utf8(item.path().lexically_relative(root));
        if (item.is_directory()) {
            // The slash keeps an empty folder distinct from an empty file of the same name.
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

std::pair<int, std::string> command_output(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("popen failed");
    std::string output;
    char buffer[512];
    while (const std::size_t got = fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, got);
    }
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status; -1 cannot be mistaken for one, as those run
    // from 0 to 255.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // The standard fixes mt19937's sequence, so a seed gives the same bytes everywhere; the cast
    // keeps the low 8 bits of each number.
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

FailingRenames::FailingRenames(std::set<int> failing) : failing_(std::move(failing)) {
    set_rename_fault([this](const fs::path&, const fs::path&) {
        // The count rises on every rename, failing or not, so {4, 5} hits the fourth and the
        // fifth, even when the fifth is an undo.
        return failing_.count(++count_) != 0 ? std::make_error_code(std::errc::permission_denied)
                                             : std::error_code();
    });
}

FailingRenames::~FailingRenames() {
    // The hook captured `this`, so it must be gone before the object is.
    set_rename_fault(nullptr);
}

std::string key_id_of(const test::MinisignKeys& keys) {
    const std::string pub = read_file(keys.pub_file());
    const std::string named = "untrusted comment: minisign public key ";
    if (pub.rfind(named, 0) != 0) throw std::runtime_error("no key id in " + pub);
    return pub.substr(named.size(), pub.find('\n') - named.size());
}

fs::path extra_signature_of(const fs::path& web, const test::MinisignKeys& keys) {
    std::string id = key_id_of(keys);
    // The .pub comment drops leading zeros: "C0FFEE12345" has 11 digits and gets five zeros in
    // front.
    id.insert(0, 16 - id.size(), '0');
    return web / "mossgate" / ("mg-app.zip." + id + ".minisig");
}

std::pair<int, std::string> run_publish(const std::vector<std::string>& args) {
    std::ostringstream output;
    const int status = run_command(args, output, output);
    return {status, output.str()};
}

namespace {

constexpr std::string_view BASE64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string from_base64(std::string_view text) {
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(BASE64.find(c));
        // `count` is the number of bits not yet written out. "TW" is 19 and 22: 12 bits, of which
        // the upper 8 are 77, 'M', and 4 remain.
        if ((count += 6) >= 8) bytes.push_back(static_cast<char>(bits >> (count -= 8)));
    }
    return bytes;
}

std::string to_base64(std::string_view bytes) {
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : bytes) {
        // Without the unsigned cast a byte above 0x7F would be sign-extended and overwrite the
        // bits still waiting.
        bits = (bits << 8) | static_cast<unsigned char>(c);
        for (count += 8; count >= 6;) text.push_back(BASE64[(bits >> (count -= 6)) & 63]);
    }
    // Left-over bits are filled with zeros on the right: "M" leaves 2 bits after 'T', which become
    // 'Q', and padding makes "TQ==".
    if (count > 0) text.push_back(BASE64[(bits << (6 - count)) & 63]);
    while (text.size() % 4 != 0) text.push_back('=');
    return text;
}

// The key id lies at `offset` of the bytes of the file's second line, least significant byte
// first.
void replace_key_id(const fs::path& file, std::size_t offset, std::uint64_t key_id,
                    const std::string& first_line) {
    const std::string text = read_file(file);
    const std::size_t start = text.find('\n') + 1;
    std::string bytes = from_base64(text.substr(start, text.find('\n', start) - start));
    for (std::size_t i = 0; i < 8; ++i) {
        // The id 0x00000C0FFEE12345 is stored as 45 23 E1 FE 0F 0C 00 00. at() throws if the
        // decoded line is too short.
        bytes.at(offset + i) = static_cast<char>((key_id >> (8 * i)) & 0xFF);
    }
    write_file(file, (first_line.empty() ? text.substr(0, start - 1) : first_line) + "\n" +
                         to_base64(bytes) + "\n");
}

}  // namespace

void give_key_id(const test::MinisignKeys& keys, std::uint64_t key_id) {
    std::ostringstream printed;
    // Hex output has no leading zeros, which is the form key_id_of returns.
    printed << std::uppercase << std::hex << key_id;
    replace_key_id(keys.pub_file(), 2, key_id,
                   "untrusted comment: minisign public key " + printed.str());
    // Signature algorithm, KDF, checksum algorithm, salt, two KDF limits, then the key id.
    replace_key_id(keys.secret_file(), 2 + 2 + 2 + 32 + 8 + 8, key_id, "");
}

std::string key_id_minisign_prints(const test::MinisignKeys& keys, const test::MinisignKeys& other,
                                   const fs::path& file) {
    fs::path signature = file;
    signature += ".by-keys";
    // Signing with one pair and verifying with the other's public key provokes the refusal that
    // names both ids.
    keys.sign(file, false, "", signature);
    const std::string command = "minisign -V -p '" + path_to_utf8(other.pub_file()) + "' -m '" +
                                path_to_utf8(file) + "' -x '" + path_to_utf8(signature) + "' 2>&1";
    // The exit status is dropped because a refusal is expected; only the text matters.
    const std::string output = command_output(command).second;
    // "Signature key id in <file> is <id>", then the public key's.
    const std::string is = " is ";
    const std::size_t at = output.find(is);
    if (at == std::string::npos) throw std::runtime_error("minisign -V said: " + output);
    return output.substr(at + is.size(), output.find('\n', at) - at - is.size());
}

}  // namespace mossgate::publish
