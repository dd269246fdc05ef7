// Test data that compresses like real content, not like zeros: text made of words drawn from
// a random vocabulary, or plain random bytes. The same seed gives the same bytes.
//
//   make_text text  <file> <bytes> <seed>             pseudo-random text
//   make_text bytes <file> <bytes> <seed>             random bytes (does not compress)
//   make_text tree  <folder> <files> <seed>           that many small text files (0.5-8 KiB)
//                                                     in sub-folders of 200 files each
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// xoshiro256** : fast, good enough to keep deflate from finding long repeats.
class Random {
  public:
    // Splitmix64 spreads the one seed over four state words. Its mixing maps different inputs to
    // different outputs, so at most one word is zero and the all-zero state, which xoshiro never
    // leaves, cannot arise.
    explicit Random(std::uint64_t seed) {
        for (auto& word : state_) {
            seed += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
    }
    std::uint64_t next() {
        // The result and t need the state from before the update, so they are taken first.
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }
    // Gives 0 to n - 1; n must not be zero.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

  private:
    // k must stay within 1 to 63: a shift by 64 is undefined.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t state_[4]{};
};

class TextSource {
  public:
    // Draws the vocabulary from the generator that append goes on using, so the text depends on
    // the seed and on the sequence of append calls. Words may repeat, but none is empty, as
    // append's word[0] needs.
    explicit TextSource(std::uint64_t seed) : random_(seed) {
        static const char* const syllables[] = {
            "ka",  "lo",  "mi", "ra",  "ten", "so",  "vu", "ne",  "dor", "fi", "gra",
            "el",  "ost", "pa", "qui", "ru",  "sta", "mo", "ber", "in",  "al", "zo",
            "che", "tri", "us", "an",  "ver", "lu",  "ge", "bri", "na",  "to"};
        constexpr std::uint32_t kSyllables = sizeof(syllables) / sizeof(syllables[0]);
        words_.reserve(8192);
        for (int i = 0; i < 8192; ++i) {
            std::string word;
            const std::uint32_t parts = 1 + random_.below(4);
            for (std::uint32_t p = 0; p < parts; ++p) word += syllables[random_.below(kSyllables)];
            words_.push_back(word);
        }
    }

    // Appends about `bytes` of text (whole words, lines of 8-16 words) to out.
    void append(std::string& out, std::size_t bytes) {
        const std::size_t end = out.size() + bytes;
        while (out.size() < end) {
            const std::uint32_t line_words = 8 + random_.below(9);
            for (std::uint32_t w = 0; w < line_words && out.size() < end; ++w) {
                // A skewed choice, as in real text: a few words are frequent.
                const std::uint32_t pick = random_.below(8192) & random_.below(8192);
                // Each of the 13 index bits survives the AND with probability 1/4, so word 0 comes
                // up about 2.4% of the time, against 0.012% in an even draw. The copy keeps the
                // capital below out of the vocabulary.
                std::string word = words_[pick];
                if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
                out += word;
                out += (w + 1 == line_words) ? ".\n" : (random_.below(12) == 0 ? ", " : " ");
            }
        }
        // The loop overshoots by at most 13 characters (a 12-letter word and two more, begun one
        // short of end); cutting them makes the call add exactly `bytes`, which main's count
        // needs.
        out.resize(end);
    }

  private:
    Random random_;
    std::vector<std::string> words_;
};

bool write_file(const std::filesystem::path& path, const std::string& data) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // fclose stands first so that the file is closed even after a short write; it also reports
    // buffered data that could not be written.
    return std::fclose(file) == 0 && ok;
}

int fail(const char* what) {
    std::perror(what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: make_text text|bytes|tree <path> <bytes|files> <seed>\n");
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path path = argv[2];
    const std::uint64_t amount = std::strtoull(argv[3], nullptr, 10);
    const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);
    // Bounds the memory a large file takes. Each block opens a new line of text, so above 4 MiB
    // this size also shapes the output.
    constexpr std::size_t kBlock = 4 << 20;

    if (mode == "tree") {
        TextSource text(seed);
        Random sizes(seed + 1);
        std::string data;
        for (std::uint64_t i = 0; i < amount; ++i) {
            const std::filesystem::path folder = path / ("part" + std::to_string(i / 200));
            // File 199 is the last in part0 and file 200 the first in part1, so the first of each
            // 200 creates the folder.
            if (i % 200 == 0) std::filesystem::create_directories(folder);
            data.clear();
            text.append(data, 512 + sizes.below(7680));
            if (!write_file(folder / ("file" + std::to_string(i) + ".txt"), data)) {
                return fail("make_text");
            }
        }
        return 0;
    }
    // Checked before fopen, whose "wb" would empty an existing file.
    if (mode != "text" && mode != "bytes") {
        std::fprintf(stderr, "make_text: unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return fail("make_text");
    TextSource text(seed);
    Random random(seed);
    std::string block;
    for (std::uint64_t left = amount; left > 0;) {
        const std::size_t size = left < kBlock ? static_cast<std::size_t>(left) : kBlock;
        block.clear();
        if (mode == "text") {
            text.append(block, size);
        } else {
            block.resize(size);
            // Shifting takes the lowest byte first, so the output does not depend on the machine's
            // byte order.
            for (std::size_t i = 0; i + 8 <= size; i += 8) {
                const std::uint64_t word = random.next();
                for (int b = 0; b < 8; ++b)
                    block[i + static_cast<std::size_t>(b)] = static_cast<char>(word >> (8 * b));
            }
            // Fills what is left of a size not divisible by 8: for 13, the loop above writes bytes
            // 0 to 7 and this one 8 to 12, with one draw each.
            for (std::size_t i = size & ~std::size_t{7}; i < size; ++i) {
                block[i] = static_cast<char>(random.next());
            }
        }
        if (std::fwrite(block.data(), 1, block.size(), file) != block.size()) {
            return fail("make_text");
        }
        left -= size;
    }
    return std::fclose(file) == 0 ? 0 : fail("make_text");
}
