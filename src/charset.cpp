/*
 * Expands tables of 16-bit code points into ready UTF-8 sequences at compile time, so that writing
 * a document byte takes a lookup and no arithmetic. The low half of a decoding is ASCII standing
 * for itself, and the upper half comes from the set's own table. The enum's value is the index for
 * both names and decodings. Nothing here is changed at run time, so threads can share the
 * references handed out.
 */
#include "charset.h"

#include <cstddef>

#include "charset_tables.h"

namespace tamrel {
namespace {

constexpr std::uint16_t kNoBreakSpace = 0x00A0;
constexpr std::uint16_t kReplacementCharacter = 0xFFFD;
constexpr Byte kBlank = 0x20;
constexpr std::size_t kHighStart = 128;

constexpr std::array<const char*, kCharsets.size()> kNames = {"ventura", "cp1252", "cp437", "cp850"};

// The tables below are indexed by the enum.
constexpr bool in_enum_order() {
    for (std::size_t i = 0; i < kCharsets.size(); ++i) {
        if (static_cast<std::size_t>(kCharsets[i]) != i) return false;
    }
    return true;
}
static_assert(in_enum_order());
static_assert(sizeof(Utf8) == 4, "one character loads as one word");

// Three bytes are enough for a 16-bit point: 0x00E9 gives C3 A9, 0xFFFD gives EF BF BD.
constexpr Utf8 utf8_of(std::uint16_t point) {
    Utf8 u{};
    if (point < 0x80) {
        u.len = 1;
        u.bytes[0] = static_cast<Byte>(point);
    } else if (point < 0x800) {
        u.len = 2;
        u.bytes[0] = static_cast<Byte>(0xC0 | (point >> 6));
        u.bytes[1] = static_cast<Byte>(0x80 | (point & 0x3F));
    } else {
        u.len = 3;
        u.bytes[0] = static_cast<Byte>(0xE0 | (point >> 12));
        u.bytes[1] = static_cast<Byte>(0x80 | ((point >> 6) & 0x3F));
        u.bytes[2] = static_cast<Byte>(0x80 | (point & 0x3F));
    }
    return u;
}

constexpr Decoding decoding_from(const charset_tables::HighHalf& high) {
    Decoding d{};
    for (std::size_t b = 0; b < kHighStart; ++b) d.text[b] = utf8_of(static_cast<std::uint16_t>(b));
    for (std::size_t i = 0; i < high.size(); ++i) {
        const std::uint16_t point = high[i];
        Utf8& text = d.text[kHighStart + i];
        // Zero marks a byte without a character; `character` keeps len 0 there, and only `text`
        // gets a substitute.
        if (point == 0) {
            text = utf8_of(kReplacementCharacter);
            continue;
        }
        // Stored before the blank is put in: for 0x00A0 `character` holds C2 A0, `text` 20.
        d.character[kHighStart + i] = utf8_of(point);
        // Outside codes a no-break space has always become a blank.
        text = utf8_of(point == kNoBreakSpace ? kBlank : point);
    }
    return d;
}

constexpr std::array<Decoding, kCharsets.size()> kDecodings = {
    decoding_from(charset_tables::kVentura), decoding_from(charset_tables::kCp1252),
    decoding_from(charset_tables::kCp437), decoding_from(charset_tables::kCp850)};

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `name` equals `lower` but for the case of ASCII letters.
bool same_name(const char* name, const char* lower) {
    // A shorter `name` stops the loop at its own terminator, which differs from the letter
    // expected, so nothing beyond it is read.
    for (; *lower != '\0'; ++name, ++lower) {
        if (ascii_lower(*name) != *lower) return false;
    }
    // Refuses a longer name, such as "cp8500" against "cp850".
    return *name == '\0';
}

}  // namespace

// `found` is written only on a match, so a caller's earlier value survives a false return.
bool find_charset(const char* name, Charset& found) {
    if (name == nullptr) return false;
    for (const Charset set : kCharsets) {
        if (same_name(name, charset_name(set))) {
            found = set;
            return true;
        }
    }
    return false;
}

const char* charset_name(Charset set) { return kNames[static_cast<std::size_t>(set)]; }

const Decoding& decoding_of(Charset set) { return kDecodings[static_cast<std::size_t>(set)]; }

}  // namespace tamrel
