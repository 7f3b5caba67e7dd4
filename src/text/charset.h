// The character sets a document may be read in (the 8-bit ones and UTF-8),
// and what its bytes from 0x80 on are written as in UTF-8.
#ifndef TAMREL_CHARSET_H
#define TAMREL_CHARSET_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/format.h"

namespace tamrel {

// In the order of their names in messages, help and the list of names.
enum class Charset : std::uint8_t {
    ventura,
    utf8,  // a document in UTF-8 already
    // DOS
    cp437,
    cp737,
    cp775,
    cp850,
    cp852,
    cp855,
    cp857,
    cp858,
    cp860,
    cp861,
    cp862,
    cp863,
    cp864,
    cp865,
    cp866,
    cp869,
    // Windows
    cp874,
    cp1250,
    cp1251,
    cp1252,
    cp1253,
    cp1254,
    cp1255,
    cp1256,
    cp1257,
    cp1258,
    // The others
    koi8_r,
    koi8_u,
    mac_roman,
    iso8859_1,
    iso8859_2,
    iso8859_3,
    iso8859_4,
    iso8859_5,
    iso8859_6,
    iso8859_7,
    iso8859_8,
    iso8859_9,
    iso8859_10,
    iso8859_11,
    iso8859_13,
    iso8859_14,
    iso8859_15,
    iso8859_16,
};

inline constexpr std::size_t kCharsetCount = static_cast<std::size_t>(Charset::iso8859_16) + 1;

constexpr std::array<Charset, kCharsetCount> every_charset() {
    std::array<Charset, kCharsetCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<Charset>(i);
    return all;
}

// Every set, in the order of the enum.
inline constexpr std::array<Charset, kCharsetCount> kCharsets = every_charset();

// The set named `name` in any case (ASCII only): its own name ("cp866",
// "iso-8859-2", "utf-8") or another spelling of it ("ibm866",
// "windows-1251", "latin1", "utf8"). `name` is a C string, as from argv.
bool find_charset(const char* name, Charset& found);

// The own name of `set`, in lower case.
const char* charset_name(Charset set);

// The set whose characters the decimal codes (<169>, from 128 on) of a
// document read in `set` name: the format's own set for itself and the DOS
// code pages, whose documents the format's DOS versions wrote and numbered
// in their own set; `set` itself for the others (the later Windows
// versions numbered their characters in the Windows set) and for UTF-8,
// which has no character of one byte from 128 on.
constexpr Charset decimal_set_of(Charset set) {
    return set >= Charset::cp437 && set <= Charset::cp869 ? Charset::ventura : set;
}

// A character in UTF-8: `len` bytes (0: none), the rest zero. Every
// character of the 8-bit sets is in the BMP, so three bytes suffice.
struct Utf8 {
    std::uint8_t len = 0;
    std::array<Byte, 3> bytes{};
};

// Where the document's text stands: outside codes, where the no-break space
// becomes a blank, or in the text of a set-off code, where it is kept.
enum class Place : std::uint8_t { text, set_off };

// A byte that goes on a UTF-8 sequence: 10xxxxxx.
constexpr bool is_utf8_continuation(Byte b) { return (b & 0xC0) == 0x80; }

// The most that one call of Decoding::write writes, and the most it writes
// for each byte it takes.
constexpr std::size_t kMostDecodedBytes = 4;
constexpr std::size_t kMostPerDecodedByte = 3;

struct Decoding {
    // The document is UTF-8 already: its well-formed sequences are copied,
    // each maximal part of an ill-formed one (a lead byte and as many of
    // the continuation bytes it allows as follow it, or a single byte that
    // begins nothing) is written as one U+FFFD. `text` and `character`
    // then hold only what a single byte alone would be.
    bool utf8 = false;
    // The set whose characters decimal codes name (decimal_set_of).
    Charset decimals = Charset::ventura;
    // What a document byte b is written as: b below 128 itself; from 128 on
    // its character, a blank for the set's no-break space (0xA0 in cp1252,
    // 0xFF in cp437 and cp850; the format's own set has none), U+FFFD where
    // the set leaves b undefined. Never empty.
    std::array<Utf8, 256> text;
    // Character v (128-255) of the set as such: in a set-off code's text,
    // and for a decimal code <v> that no pair matches where this set is the
    // one that decimal codes name: U+00A0 itself for the no-break space; len 0 where
    // the set leaves v undefined, for every v below 128, and for every v in
    // UTF-8, which has no characters of one byte from 128 on.
    std::array<Utf8, 256> character;

    // Writes the character that begins at `p`, a byte from 0x80 on, at
    // `dst`, which has room for kMostDecodedBytes, and moves `dst` past it;
    // returns how many bytes of the text it took (at least 1). The text
    // ends at `end`.
    std::size_t write(const Byte* p, const Byte* end, Byte*& dst, Place place) const {
        return utf8 ? write_sequence(p, end, dst, place) : write_byte(p, dst, place);
    }
    // The same in an 8-bit set.
    std::size_t write_byte(const Byte* p, Byte*& dst, Place place) const {
        const Utf8& c = place == Place::set_off && character[*p].len != 0 ? character[*p] : text[*p];
        std::memcpy(dst, c.bytes.data(), c.bytes.size());
        dst += c.len;
        return 1;
    }
    // The same in UTF-8.
    std::size_t write_sequence(const Byte* p, const Byte* end, Byte*& dst, Place place) const {
        // Most characters of the languages these sets were made for take
        // two or three bytes with a lead byte that allows every continuation
        // byte after it; the no-break space (C2 A0) and the leads with a
        // narrower range (E0, ED) go the long way.
        constexpr Byte kFirstLeadOfTwo = 0xC3;  // past C2, the no-break space's
        constexpr Byte kLastLeadOfTwo = 0xDF;
        constexpr Byte kFirstLeadOfThree = 0xE1;  // past E0, whose forms may be overlong
        constexpr Byte kLastLeadOfThree = 0xEF;
        constexpr Byte kSurrogatesLead = 0xED;
        const auto left = end - p;
        if (p[0] >= kFirstLeadOfTwo && p[0] <= kLastLeadOfTwo && left >= 2 && is_utf8_continuation(p[1])) {
            std::memcpy(dst, p, 2);
            dst += 2;
            return 2;
        }
        if (p[0] >= kFirstLeadOfThree && p[0] <= kLastLeadOfThree && p[0] != kSurrogatesLead && left >= 3 &&
            is_utf8_continuation(p[1]) && is_utf8_continuation(p[2])) {
            std::memcpy(dst, p, 3);
            dst += 3;
            return 3;
        }
        return write_utf8(p, end, dst, place);
    }

private:
    std::size_t write_utf8(const Byte* p, const Byte* end, Byte*& dst, Place place) const;
};

// `text` past the UTF-8 byte-order mark it begins with, if it does: an
// editor may put one before a file that it saves as UTF-8.
Span past_utf8_bom(Span text);

// The length of the well-formed UTF-8 sequence that begins at `p` (a byte
// from 0x80 on, `end` where the text ends): 2 to 4, or 0 when there is
// none; `taken` is then the length of its maximal part, 1 to 3.
std::size_t utf8_sequence(const Byte* p, const Byte* end, std::size_t& taken);

// The decoding of `set`, built at compile time.
const Decoding& decoding_of(Charset set);

}  // namespace tamrel

#endif
