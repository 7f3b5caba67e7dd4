// gen_corpus SIZE OUTFILE [CODEVALS]: writes SIZE bytes (suffix K or M for
// KiB or MiB) of tagged text shaped like real documents, the same bytes every
// time, and optionally a code-value table that fits it.
// gen_corpus --codes-between-long-lines OUTFILE: writes that one shape of
// input (8.4 MB), which once took time quadratic in its size.
// gen_corpus --high-every N SIZE OUTFILE [CODEVALS]: the same corpus with
// every Nth byte of its text outside codes made a byte from 128 to 255, as
// accented letters of an 8-bit character set are.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corpus.h"

namespace {

constexpr char kUsage[] =
    "usage: gen_corpus [--high-every N] SIZE OUTFILE [CODEVALS]\n"
    "       gen_corpus --codes-between-long-lines OUTFILE\n";
constexpr char kShapeOption[] = "--codes-between-long-lines";
constexpr char kHighOption[] = "--high-every";

// Makes every Nth byte of text outside codes (not a line end, "@" or "=")
// a byte from 128 up, the same ones every time; carries on across slices.
class HighBytes {
public:
    explicit HighBytes(std::size_t every) : every_(every) {}
    void apply(std::string& slice) {
        if (every_ == 0) return;
        for (char& c : slice) {
            if (c == '<') in_code_ = true;
            if (c == '>') in_code_ = false;
            if (in_code_ || c == '>' || c == '\r' || c == '\n' || c == '@' || c == '=') continue;
            if (++count_ % every_ != 0) continue;
            state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
            c = static_cast<char>(0x80 + (state_ >> 57));
        }
    }

private:
    std::size_t every_;
    std::size_t count_ = 0;
    bool in_code_ = false;
    std::uint64_t state_ = 7;
};

bool parse_size(const char* arg, std::size_t& size) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(arg, &end, 10);
    if (end == arg) return false;
    if (*end == 'K') n <<= 10, ++end;
    if (*end == 'M') n <<= 20, ++end;
    if (*end != '\0') return false;
    size = static_cast<std::size_t>(n);
    return true;
}

bool write_file(const char* path, const std::string& data) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

// Streams the corpus in slices so that memory stays small for any size.
bool write_corpus(const char* path, std::size_t size, std::size_t high_every) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    tamrel_bench::CorpusGenerator gen;
    HighBytes high(high_every);
    std::string slice;
    std::size_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        slice.clear();
        gen.append(slice, left < (1u << 20) ? left : (1u << 20));
        if (slice.size() > left) slice.resize(left);
        high.apply(slice);
        ok = std::fwrite(slice.data(), 1, slice.size(), f) == slice.size();
        left -= slice.size();
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kShapeOption) == 0) {
        if (write_file(argv[2], tamrel_bench::codes_between_long_lines())) return 0;
        std::fprintf(stderr, "gen_corpus: could not write %s\n", argv[2]);
        return 1;
    }
    std::size_t high_every = 0;
    if (argc > 2 && std::strcmp(argv[1], kHighOption) == 0) {
        high_every = std::strtoull(argv[2], nullptr, 10);
        if (high_every == 0) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    std::size_t size = 0;
    if (argc < 3 || argc > 4 || !parse_size(argv[1], size)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!write_corpus(argv[2], size, high_every)) {
        std::fprintf(stderr, "gen_corpus: could not write %s\n", argv[2]);
        return 1;
    }
    if (argc == 4 && !write_file(argv[3], tamrel_bench::codevals_text())) {
        std::fprintf(stderr, "gen_corpus: could not write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
