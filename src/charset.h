// The 8-bit character sets a document may be read in, and what each byte of
// them is written as in UTF-8.
#ifndef TAMREL_CHARSET_H
#define TAMREL_CHARSET_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "format.h"

namespace tamrel {

// In the order of their names in messages, help and the list of names.
enum class Charset : std::uint8_t {
    ventura,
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
// "iso-8859-2") or another spelling of it ("ibm866", "windows-1251",
// "latin1"). `name` is a C string, as from argv.
bool find_charset(const char* name, Charset& found);

// The own name of `set`, in lower case.
const char* charset_name(Charset set);

// A character in UTF-8: `len` bytes (0: none), the rest zero. Every
// character of these sets is in the BMP, so three bytes suffice.
struct Utf8 {
    std::uint8_t len = 0;
    std::array<Byte, 3> bytes{};
};

struct Decoding {
    // What a document byte b is written as: b below 128 itself; from 128 on
    // its character, a blank for the set's no-break space (0xA0 in cp1252,
    // 0xFF in cp437 and cp850; the format's own set has none), U+FFFD where
    // the set leaves b undefined. Never empty.
    std::array<Utf8, 256> text;
    // What a decimal code <v> (v 128-255) that no pair matches is written
    // as: character v of the set, U+00A0 itself for the no-break space; len
    // 0 where the set leaves v undefined, and for every v below 128.
    std::array<Utf8, 256> character;
};

// The decoding of `set`, built at compile time.
const Decoding& decoding_of(Charset set);

}  // namespace tamrel

#endif
