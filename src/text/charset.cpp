/*
 * Maps names of character sets to Charset values, and each set to a ready-made Decoding that gives
 * the UTF-8 for its bytes. The set list, the decodings and the rules for UTF-8 lead bytes are
 * constant arrays worked out at compile time, so the functions here only scan or index them. A
 * name goes through find_charset to a set, and the set through decoding_of to its tables. In UTF-8
 * input a character can span several bytes, so Decoding::write_utf8 checks and copies whole
 * sequences with the help of utf8_sequence. Bytes that stand for no character come out as U+FFFD.
 */
#include "text/charset.h"

#include <array>
#include <cstddef>

#include "text/ascii.h"
#include "text/charset_tables.h"

namespace tamrel {
namespace {

// Code points; the format's own bytes of these names are in format.h.
constexpr std::uint16_t kNoBreakSpacePoint = 0x00A0;
constexpr std::uint16_t kReplacementCharacter = 0xFFFD;

using charset_tables::HighHalf;
static_assert(std::tuple_size<HighHalf>::value == 256 - kFirstDecoded,
              "a set's table holds every byte it decodes");

// One row per set. `high` is dereferenced for every row when the decodings are built, so it may
// not be null; that is why UTF-8 points at an all-zero table.
struct NamedSet {
    Charset set;
    // Must be in lower case: same_name folds only the name it is given, not this one.
    const char* name;
    const HighHalf* high;
    bool utf8 = false;
};

// UTF-8 has no character of one byte from 128 on: alone, each is U+FFFD.
constexpr HighHalf kNoHighHalf{};

// Every set by its own name, in the order of the enum.
constexpr std::array<NamedSet, kCharsetCount> kSets = {{
    {Charset::ventura, "ventura", &charset_tables::kVentura},
    {Charset::utf8, "utf-8", &kNoHighHalf, true},
    {Charset::cp437, "cp437", &charset_tables::kCp437},
    {Charset::cp737, "cp737", &charset_tables::kCp737},
    {Charset::cp775, "cp775", &charset_tables::kCp775},
    {Charset::cp850, "cp850", &charset_tables::kCp850},
    {Charset::cp852, "cp852", &charset_tables::kCp852},
    {Charset::cp855, "cp855", &charset_tables::kCp855},
    {Charset::cp857, "cp857", &charset_tables::kCp857},
    {Charset::cp858, "cp858", &charset_tables::kCp858},
    {Charset::cp860, "cp860", &charset_tables::kCp860},
    {Charset::cp861, "cp861", &charset_tables::kCp861},
    {Charset::cp862, "cp862", &charset_tables::kCp862},
    {Charset::cp863, "cp863", &charset_tables::kCp863},
    {Charset::cp864, "cp864", &charset_tables::kCp864},
    {Charset::cp865, "cp865", &charset_tables::kCp865},
    {Charset::cp866, "cp866", &charset_tables::kCp866},
    {Charset::cp869, "cp869", &charset_tables::kCp869},
    {Charset::cp874, "cp874", &charset_tables::kCp874},
    {Charset::cp1250, "cp1250", &charset_tables::kCp1250},
    {Charset::cp1251, "cp1251", &charset_tables::kCp1251},
    {Charset::cp1252, "cp1252", &charset_tables::kCp1252},
    {Charset::cp1253, "cp1253", &charset_tables::kCp1253},
    {Charset::cp1254, "cp1254", &charset_tables::kCp1254},
    {Charset::cp1255, "cp1255", &charset_tables::kCp1255},
    {Charset::cp1256, "cp1256", &charset_tables::kCp1256},
    {Charset::cp1257, "cp1257", &charset_tables::kCp1257},
    {Charset::cp1258, "cp1258", &charset_tables::kCp1258},
    {Charset::koi8_r, "koi8-r", &charset_tables::kKoi8R},
    {Charset::koi8_u, "koi8-u", &charset_tables::kKoi8U},
    {Charset::mac_roman, "mac-roman", &charset_tables::kMacRoman},
    {Charset::iso8859_1, "iso-8859-1", &charset_tables::kIso8859_1},
    {Charset::iso8859_2, "iso-8859-2", &charset_tables::kIso8859_2},
    {Charset::iso8859_3, "iso-8859-3", &charset_tables::kIso8859_3},
    {Charset::iso8859_4, "iso-8859-4", &charset_tables::kIso8859_4},
    {Charset::iso8859_5, "iso-8859-5", &charset_tables::kIso8859_5},
    {Charset::iso8859_6, "iso-8859-6", &charset_tables::kIso8859_6},
    {Charset::iso8859_7, "iso-8859-7", &charset_tables::kIso8859_7},
    {Charset::iso8859_8, "iso-8859-8", &charset_tables::kIso8859_8},
    {Charset::iso8859_9, "iso-8859-9", &charset_tables::kIso8859_9},
    {Charset::iso8859_10, "iso-8859-10", &charset_tables::kIso8859_10},
    {Charset::iso8859_11, "iso-8859-11", &charset_tables::kIso8859_11},
    {Charset::iso8859_13, "iso-8859-13", &charset_tables::kIso8859_13},
    {Charset::iso8859_14, "iso-8859-14", &charset_tables::kIso8859_14},
    {Charset::iso8859_15, "iso-8859-15", &charset_tables::kIso8859_15},
    {Charset::iso8859_16, "iso-8859-16", &charset_tables::kIso8859_16},
}};

// Aliases need no order and several may lead to one set, but each name must be in lower case, as
// in kSets.
struct Alias {
    const char* name;
    Charset set;
};

// The other usual spellings: IBM's and Microsoft's names of their code
// pages, the ISO sets without the first hyphen and by their Latin numbers,
// UTF-8 without its hyphen.
constexpr Alias kAliases[] = {
    {"utf8", Charset::utf8},
    {"ibm437", Charset::cp437},
    {"ibm737", Charset::cp737},
    {"ibm775", Charset::cp775},
    {"ibm850", Charset::cp850},
    {"ibm852", Charset::cp852},
    {"ibm855", Charset::cp855},
    {"ibm857", Charset::cp857},
    {"ibm858", Charset::cp858},
    {"ibm860", Charset::cp860},
    {"ibm861", Charset::cp861},
    {"ibm862", Charset::cp862},
    {"ibm863", Charset::cp863},
    {"ibm864", Charset::cp864},
    {"ibm865", Charset::cp865},
    {"ibm866", Charset::cp866},
    {"ibm869", Charset::cp869},
    {"windows-874", Charset::cp874},
    {"windows-1250", Charset::cp1250},
    {"windows-1251", Charset::cp1251},
    {"windows-1252", Charset::cp1252},
    {"windows-1253", Charset::cp1253},
    {"windows-1254", Charset::cp1254},
    {"windows-1255", Charset::cp1255},
    {"windows-1256", Charset::cp1256},
    {"windows-1257", Charset::cp1257},
    {"windows-1258", Charset::cp1258},
    {"macintosh", Charset::mac_roman},
    {"iso8859-1", Charset::iso8859_1},
    {"iso8859-2", Charset::iso8859_2},
    {"iso8859-3", Charset::iso8859_3},
    {"iso8859-4", Charset::iso8859_4},
    {"iso8859-5", Charset::iso8859_5},
    {"iso8859-6", Charset::iso8859_6},
    {"iso8859-7", Charset::iso8859_7},
    {"iso8859-8", Charset::iso8859_8},
    {"iso8859-9", Charset::iso8859_9},
    {"iso8859-10", Charset::iso8859_10},
    {"iso8859-11", Charset::iso8859_11},
    {"iso8859-13", Charset::iso8859_13},
    {"iso8859-14", Charset::iso8859_14},
    {"iso8859-15", Charset::iso8859_15},
    {"iso8859-16", Charset::iso8859_16},
    {"latin1", Charset::iso8859_1},
    {"latin2", Charset::iso8859_2},
    {"latin3", Charset::iso8859_3},
    {"latin4", Charset::iso8859_4},
    {"latin5", Charset::iso8859_9},
    {"latin6", Charset::iso8859_10},
    {"latin7", Charset::iso8859_13},
    {"latin8", Charset::iso8859_14},
    {"latin9", Charset::iso8859_15},
    {"latin10", Charset::iso8859_16},
};

// The tables above are indexed by the enum.
constexpr bool in_enum_order() {
    // charset_name and decoding_of use the enum's value as an index without searching, so a row
    // out of place would hand out another set's name and tables. The assertion below turns that
    // into a build error.
    for (std::size_t i = 0; i < kSets.size(); ++i) {
        if (static_cast<std::size_t>(kSets[i].set) != i) return false;
    }
    return true;
}
static_assert(in_enum_order());
static_assert(sizeof(Utf8) == 4, "one character loads as one word");

// Sixteen bits never need more than three bytes. U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and the low
// six bits are 0x29. U+20AC gives E2 82 AC.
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

// Fills two tables from one row: `text` for bytes outside codes, and `character` for the character
// itself. They differ at the no-break space and at undefined bytes.
constexpr Decoding decoding_from(const NamedSet& set) {
    const HighHalf& high = *set.high;
    Decoding d{};
    d.utf8 = set.utf8;
    d.decimals = decimal_set_of(set.set);
    // Below kFirstDecoded a byte is its own code point in every set, so only the upper part needs
    // a table.
    for (std::size_t b = 0; b < kFirstDecoded; ++b) d.text[b] = utf8_of(static_cast<std::uint16_t>(b));
    for (std::size_t i = 0; i < high.size(); ++i) {
        const std::uint16_t point = high[i];
        Utf8& text = d.text[kFirstDecoded + i];
        // Zero marks a byte the set does not define. Its `character` entry keeps its initial
        // value, so only `text` shows the replacement character.
        if (point == 0) {
            text = utf8_of(kReplacementCharacter);
            continue;
        }
        d.character[kFirstDecoded + i] = utf8_of(point);
        // Outside codes a no-break space has always become a blank.
        text = utf8_of(point == kNoBreakSpacePoint ? kBlank : point);
    }
    return d;
}

constexpr std::array<Decoding, kCharsetCount> decodings() {
    std::array<Decoding, kCharsetCount> all{};
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = decoding_from(kSets[i]);
    return all;
}

// Built once for the whole program, so the references decoding_of returns stay valid throughout
// the run.
constexpr std::array<Decoding, kCharsetCount> kDecodings = decodings();

// `name` equals `lower` but for the case of ASCII letters.
bool same_name(const char* name, const char* lower) {
    // A shorter `name` ends the loop too: its closing zero differs from the next letter of
    // `lower`, so nothing past it is read.
    for (; *lower != '\0'; ++name, ++lower) {
        if (ascii_lower(*name) != *lower) return false;
    }
    // Rejects a longer name: "cp8500" matches all of "cp850" but still has a "0" left.
    return *name == '\0';
}

constexpr Byte kContinuationLow = 0x80;
constexpr Byte kContinuationHigh = 0xBF;
constexpr Byte kUtf8NoBreakSpace[] = {0xC2, 0xA0};
constexpr Byte kUtf8Replacement[] = {0xEF, 0xBF, 0xBD};

// What may follow a lead byte: how many continuation bytes, and the range
// of the first (the others are 0x80-0xBF). The narrower first ranges leave
// out overlong forms, the surrogates and what lies above U+10FFFF.
struct Lead {
    std::uint8_t more;  // 0: the byte begins no sequence
    Byte low;
    Byte high;
};

// The test for 0xED must come before the range 0xE1-0xEF, which also holds it. ASCII, lone
// continuation bytes, 0xC0, 0xC1 and 0xF5-0xFF fall through to "begins no sequence".
constexpr Lead lead_of(Byte b) {
    if (b >= 0xC2 && b <= 0xDF) return {1, kContinuationLow, kContinuationHigh};
    // E0 9F BF would be U+07FF, which fits in two bytes, so the first continuation starts at 0xA0.
    if (b == 0xE0) return {2, 0xA0, kContinuationHigh};
    // ED A0 80 would be U+D800, the first surrogate.
    if (b == 0xED) return {2, kContinuationLow, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {2, kContinuationLow, kContinuationHigh};
    if (b == 0xF0) return {3, 0x90, kContinuationHigh};
    if (b >= 0xF1 && b <= 0xF3) return {3, kContinuationLow, kContinuationHigh};
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (b == 0xF4) return {3, kContinuationLow, 0x8F};
    return {0, 0, 0};
}

constexpr std::array<Lead, 256> make_leads() {
    std::array<Lead, 256> leads{};
    for (std::size_t b = 0; b < leads.size(); ++b) leads[b] = lead_of(static_cast<Byte>(b));
    return leads;
}

constexpr std::array<Lead, 256> kLeads = make_leads();

}  // namespace

// Returns the length of the valid sequence at `p`, or 0 with `taken` set to the bytes to skip;
// `taken` is left alone on success. Needs `p` before `end`. For E2 82 41 the third byte fails, so
// `taken` is 2 and 41 is read afresh. An ASCII byte also gives 0.
std::size_t utf8_sequence(const Byte* p, const Byte* end, std::size_t& taken) {
    const Lead lead = kLeads[*p];
    Byte low = lead.low;
    Byte high = lead.high;
    std::size_t k = 1;
    for (; k <= lead.more; ++k) {
        // The test against `end` comes first, so a sequence cut off by the end of the input is not
        // read beyond it.
        if (p + k == end || p[k] < low || p[k] > high) break;
        // The narrowed range holds for the first continuation byte only.
        low = kContinuationLow;
        high = kContinuationHigh;
    }
    // `k` gets one past `more` only when no byte broke the loop.
    if (lead.more != 0 && k == lead.more + 1u) return k;
    taken = k;
    return 0;
}

// The result views the same memory, moved on by three bytes; only one mark is skipped. The length
// is tested first so that memcmp stays inside a short text.
Span past_utf8_bom(Span text) {
    constexpr Byte kBom[] = {0xEF, 0xBB, 0xBF};
    if (text.len < sizeof kBom || std::memcmp(text.ptr, kBom, sizeof kBom) != 0) return text;
    return {text.ptr + sizeof kBom, text.len - sizeof kBom};
}

// Returns how many input bytes were used, at least one, and moves `dst` past what was written. The
// two can differ: one bad byte becomes three, so `dst` needs room for that growth, and for four
// bytes in a valid sequence. ASCII must be handled before calling, as it would come out as U+FFFD.
std::size_t Decoding::write_utf8(const Byte* p, const Byte* end, Byte*& dst, Place place) const {
    std::size_t taken = 0;
    const std::size_t len = utf8_sequence(p, end, taken);
    if (len == 0) {
        std::memcpy(dst, kUtf8Replacement, sizeof kUtf8Replacement);
        dst += sizeof kUtf8Replacement;
        return taken;
    }
    // Outside codes a no-break space has always become a blank.
    if (place == Place::text && len == sizeof kUtf8NoBreakSpace &&
        std::memcmp(p, kUtf8NoBreakSpace, len) == 0) {
        *dst++ = kBlank;
        return len;
    }
    // A checked sequence is already the wanted output, so it is copied without being decoded.
    std::memcpy(dst, p, len);
    dst += len;
    return len;
}

// Tries the sets' own names, then the aliases, so "Latin1" ends at iso8859_1. The whole name must
// match, blanks included. On failure, a null name among them, `found` is unchanged.
bool find_charset(const char* name, Charset& found) {
    if (name == nullptr) return false;
    for (const NamedSet& s : kSets) {
        if (same_name(name, s.name)) {
            found = s.set;
            return true;
        }
    }
    for (const Alias& a : kAliases) {
        if (same_name(name, a.name)) {
            found = a.set;
            return true;
        }
    }
    return false;
}

// `set` must be one of the enum's listed values, as the index is not checked; the same goes for
// decoding_of.
const char* charset_name(Charset set) { return kSets[static_cast<std::size_t>(set)].name; }

const Decoding& decoding_of(Charset set) { return kDecodings[static_cast<std::size_t>(set)]; }

}  // namespace tamrel
