#include "guess/sets.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

#include "text/fnv1a.h"
#include "text/format.h"

namespace tamrel::guessing {
namespace {

// Of sets that give the same text, the first here is taken: the format's
// own, then the more common DOS, Windows and other sets of each script.
constexpr Charset kPreference[] = {
    Charset::ventura,    Charset::cp437,     Charset::cp850,      Charset::cp1252,     Charset::iso8859_1,
    Charset::cp858,      Charset::cp865,     Charset::cp860,      Charset::cp863,      Charset::cp861,
    Charset::iso8859_15, Charset::mac_roman, Charset::cp852,      Charset::cp1250,     Charset::iso8859_2,
    Charset::cp866,      Charset::cp1251,    Charset::koi8_r,     Charset::koi8_u,     Charset::cp855,
    Charset::iso8859_5,  Charset::cp737,     Charset::cp869,      Charset::cp1253,     Charset::iso8859_7,
    Charset::cp857,      Charset::cp1254,    Charset::iso8859_9,  Charset::cp775,      Charset::cp1257,
    Charset::iso8859_13, Charset::iso8859_4, Charset::iso8859_10, Charset::iso8859_16, Charset::iso8859_3,
    Charset::iso8859_14, Charset::cp862,     Charset::cp1255,     Charset::iso8859_8,  Charset::cp864,
    Charset::cp1256,     Charset::iso8859_6, Charset::cp874,      Charset::iso8859_11, Charset::cp1258,
};
static_assert(sizeof kPreference / sizeof kPreference[0] == kCharsetCount - 1, "every 8-bit set is weighed");

// What byte b reads as in `set`, as the converter writes it in a set-off
// code (a no-break space kept) or, where the set leaves it undefined, in
// text (U+FFFD).
const Utf8& character_of(Charset set, Byte b) {
    const Decoding& d = decoding_of(set);
    return d.character[b].len != 0 ? d.character[b] : d.text[b];
}

// What each byte from 128 on reads as in each set, packed into a number.
using Readings = std::array<std::array<std::uint32_t, 128>, kCharsetCount>;

const Readings& readings() {
    static const Readings all = [] {
        Readings r{};
        for (const Charset set : kCharsets) {
            for (std::size_t k = 0; k < 128; ++k) {
                const Utf8& c = character_of(set, static_cast<Byte>(kFirstDecoded + k));
                r[static_cast<std::size_t>(set)][k] = std::uint32_t{c.len} << 24 |
                                                      std::uint32_t{c.bytes[0]} << 16 |
                                                      std::uint32_t{c.bytes[1]} << 8 | c.bytes[2];
            }
        }
        return r;
    }();
    return all;
}

bool same_text(Charset x, Charset y, const std::vector<std::uint8_t>& present) {
    const auto& rx = readings()[static_cast<std::size_t>(x)];
    const auto& ry = readings()[static_cast<std::size_t>(y)];
    return std::all_of(present.begin(), present.end(), [&](std::uint8_t k) { return rx[k] == ry[k]; });
}

std::uint64_t text_hash(Charset set, const std::vector<std::uint8_t>& present) {
    const auto& r = readings()[static_cast<std::size_t>(set)];
    std::uint64_t h = kFnvOffset;
    // FNV-1a's steps over whole readings, not bytes.
    for (const std::uint8_t k : present) h = (h ^ r[k]) * kFnvPrime;
    return h;
}

}  // namespace

std::vector<Reading> distinct_sets(const std::vector<std::uint8_t>& present) {
    std::vector<Reading> found;
    std::vector<std::uint64_t> hashes;
    found.reserve(std::size(kPreference));
    hashes.reserve(std::size(kPreference));
    for (const Charset set : kPreference) {
        const std::uint64_t h = text_hash(set, present);
        const std::uint64_t bit = std::uint64_t{1} << static_cast<unsigned>(set);
        std::size_t k = 0;
        while (k < found.size() && !(hashes[k] == h && same_text(found[k].set, set, present))) ++k;
        if (k < found.size()) {
            found[k].sets |= bit;
        } else {
            found.push_back({set, bit});
            hashes.push_back(h);
        }
    }
    return found;
}

}  // namespace tamrel::guessing
