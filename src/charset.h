// The 8-bit character sets a document may be read in, and what each byte of
// them is written as in UTF-8.
#ifndef TAMREL_CHARSET_H
#define TAMREL_CHARSET_H

#include <array>
#include <cstdint>

#include "format.h"

namespace tamrel {

enum class Charset : std::uint8_t { ventura, cp1252, cp437, cp850 };

// Every set, in the order of their names in messages and help.
constexpr std::array<Charset, 4> kCharsets = {Charset::ventura, Charset::cp1252, Charset::cp437,
                                              Charset::cp850};

// The set named `name` in any case (ASCII only): "ventura", "cp1252",
// "cp437" or "cp850". `name` is a C string, as from argv.
bool find_charset(const char* name, Charset& found);

// The lower-case name of `set`.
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
