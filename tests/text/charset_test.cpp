/*
 * Checks the character set tables, the lookup of sets by name and the UTF-8 decoder against
 * expected bytes written out here by hand. Most checks are driven by tables: a row becomes a gtest
 * parameter, its name field or set name becomes the test's name, and the test body fetches the
 * set's decoding and compares. The whole-table checks go through the 256 entries of each set, so a
 * row missing from the sample cases still shows there. The last part runs the UTF-8 decoder over
 * generated byte sequences and compares it with sequences encoded here from scalar values, then
 * compares the decoding's write with that decoder. The tests only read the shared decodings, so
 * they may run in any order.
 */
#include "text/charset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace tamrel {
namespace {

// Takes exactly len bytes, so a zero byte that is a character survives and an entry of length 0
// gives an empty string. Bytes stored past len are not seen here; scalar_of looks at those.
std::string string_of(const Utf8& u) {
    return std::string(reinterpret_cast<const char*>(u.bytes.data()), u.len);
}

// U+FFFD in UTF-8. The tables below build their strings from it during start-up, which works
// because objects in one source file are initialized in the order they are defined; keep it above
// them.
const std::string kReplacement = "\xEF\xBF\xBD";

// ---- What single bytes are written as ----------------------------------------

struct ByteCase {
    // Becomes the last part of the gtest name, so it may hold only letters, digits and underscores
    // and must be unique within the table.
    const char* name;
    Charset set;
    // An int rather than a char, so that values such as 0xFF stay positive when they index the
    // decoding's arrays.
    int byte;
    std::string text;       // decoding_of(set).text[byte]
    // Empty means that the byte has no character for a decimal code: the ASCII rows and the
    // undefined bytes have it so.
    std::string character;  // decoding_of(set).character[byte]
};

// Expected text is spelled as UTF-8 bytes. The zero byte needs std::string(1, '\0'), since a
// string made from the literal "\0" would end before it and come out empty.
const std::vector<ByteCase> kByteCases = {
    // ASCII is itself in running text, never a character of a decimal code.
    {"ventura_zero_byte", Charset::ventura, 0x00, std::string(1, '\0'), ""},
    {"ventura_A", Charset::ventura, 'A', "A", ""},
    {"cp1252_underscore_stays", Charset::cp1252, '_', "_", ""},
    {"cp437_del", Charset::cp437, 0x7F, "\x7F", ""},
    {"cp850_tilde", Charset::cp850, '~', "~", ""},
    // Letters.
    {"ventura_128_C_cedilla", Charset::ventura, 128, "\xC3\x87", "\xC3\x87"},
    {"ventura_130_e_acute", Charset::ventura, 130, "\xC3\xA9", "\xC3\xA9"},
    {"ventura_160_a_acute", Charset::ventura, 160, "\xC3\xA1", "\xC3\xA1"},
    {"ventura_211_S_caron", Charset::ventura, 211, "\xC5\xA0", "\xC5\xA0"},
    {"ventura_217_sharp_s", Charset::ventura, 217, "\xC3\x9F", "\xC3\x9F"},
    {"cp1252_a_acute", Charset::cp1252, 0xE1, "\xC3\xA1", "\xC3\xA1"},
    {"cp1252_y_diaeresis", Charset::cp1252, 0xFF, "\xC3\xBF", "\xC3\xBF"},
    {"cp437_a_acute", Charset::cp437, 0xA0, "\xC3\xA1", "\xC3\xA1"},
    {"cp850_a_acute", Charset::cp850, 0xA0, "\xC3\xA1", "\xC3\xA1"},
    {"cp850_dotless_i", Charset::cp850, 0xD5, "\xC4\xB1", "\xC4\xB1"},
    // Where the sets differ.
    {"ventura_158_currency", Charset::ventura, 158, "\xC2\xA4", "\xC2\xA4"},
    {"cp437_158_peseta", Charset::cp437, 158, "\xE2\x82\xA7", "\xE2\x82\xA7"},
    {"cp850_158_times", Charset::cp850, 158, "\xC3\x97", "\xC3\x97"},
    {"ventura_169_left_quote", Charset::ventura, 169, "\xE2\x80\x9C", "\xE2\x80\x9C"},
    {"ventura_170_right_quote", Charset::ventura, 170, "\xE2\x80\x9D", "\xE2\x80\x9D"},
    {"ventura_172_not_a_blank", Charset::ventura, 0xAC, "\xE2\x80\xBA", "\xE2\x80\xBA"},
    {"ventura_190_registered", Charset::ventura, 190, "\xC2\xAE", "\xC2\xAE"},
    {"ventura_191_trademark", Charset::ventura, 191, "\xE2\x84\xA2", "\xE2\x84\xA2"},
    {"ventura_196_en_dash", Charset::ventura, 196, "\xE2\x80\x93", "\xE2\x80\x93"},
    {"ventura_197_em_dash", Charset::ventura, 197, "\xE2\x80\x94", "\xE2\x80\x94"},
    {"cp1252_euro", Charset::cp1252, 0x80, "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"cp1252_left_quote", Charset::cp1252, 0x93, "\xE2\x80\x9C", "\xE2\x80\x9C"},
    {"cp1252_not_sign", Charset::cp1252, 0xAC, "\xC2\xAC", "\xC2\xAC"},
    {"cp437_light_shade", Charset::cp437, 0xB0, "\xE2\x96\x91", "\xE2\x96\x91"},
    {"cp850_soft_hyphen", Charset::cp850, 0xF0, "\xC2\xAD", "\xC2\xAD"},
    // No-break spaces: a blank in running text, themselves as a decimal code.
    {"cp1252_no_break_space", Charset::cp1252, 0xA0, " ", "\xC2\xA0"},
    {"cp437_no_break_space", Charset::cp437, 0xFF, " ", "\xC2\xA0"},
    {"cp850_no_break_space", Charset::cp850, 0xFF, " ", "\xC2\xA0"},
    // Undefined bytes.
    {"ventura_218_undefined", Charset::ventura, 218, kReplacement, ""},
    {"ventura_255_undefined", Charset::ventura, 255, kReplacement, ""},
    {"cp1252_81_undefined", Charset::cp1252, 0x81, kReplacement, ""},
    {"cp1252_9D_undefined", Charset::cp1252, 0x9D, kReplacement, ""},
};

// gtest finds this by argument-dependent lookup and prints the name in failure messages instead of
// a dump of the struct's bytes. It has to stay in the namespace of ByteCase to be found.
void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it exists to tie TEST_P to the row type.
class ByteTest : public ::testing::TestWithParam<ByteCase> {};

TEST_P(ByteTest, TextAndCharacter) {
    const ByteCase& c = GetParam();
    const Decoding& d = decoding_of(c.set);
    // The two arrays are compared separately because they may differ for one byte: for 0xA0 in
    // cp1252 the text is a plain blank while the character is C2 A0.
    EXPECT_EQ(string_of(d.text[c.byte]), c.text);
    EXPECT_EQ(string_of(d.character[c.byte]), c.character);
}

// The lambda names each test after its row in place of a running number, so a failure reads like
// Charset/ByteTest.TextAndCharacter/cp1252_euro and can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Charset, ByteTest, ::testing::ValuesIn(kByteCases),
                         [](const ::testing::TestParamInfo<ByteCase>& info) { return info.param.name; });

// ---- Whole tables ----------------------------------------------------------------

// Decodes `u` as one UTF-8 character; -1 unless it is the shortest form of
// a BMP scalar value with zero bytes after it.
long scalar_of(const Utf8& u) {
    const auto& b = u.bytes;
    // Comparing through string_of would miss leftovers behind the character, so they are refused
    // here. A length above the array's size skips this loop and then matches no branch below,
    // which also gives -1.
    for (std::size_t i = u.len; i < b.size(); ++i) {
        if (b[i] != 0) return -1;
    }
    // A continuation byte has the top bits 10, that is 0x80 to 0xBF.
    auto cont = [&](std::size_t i) { return (b[i] & 0xC0) == 0x80; };
    // Stays -1 when no branch fits: an empty entry, a lead byte that disagrees with len, or a
    // wrong continuation byte.
    long value = -1;
    if (u.len == 1 && b[0] < 0x80) {
        value = b[0];
    } else if (u.len == 2 && (b[0] & 0xE0) == 0xC0 && cont(1)) {
        // Five bits from the lead and six from the next byte: C3 A9 gives (0x03 << 6) | 0x29 =
        // 0xE9.
        value = ((b[0] & 0x1FL) << 6) | (b[1] & 0x3F);
        // Anything under 0x80 fits in one byte, so this form is too long: C1 BF would give 0x7F.
        if (value < 0x80) value = -1;
    } else if (u.len == 3 && (b[0] & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        // Four bits, then six and six: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
        value = ((b[0] & 0x0FL) << 12) | ((b[1] & 0x3FL) << 6) | (b[2] & 0x3F);
        // Below 0x800 two bytes would do, and 0xD800 to 0xDFFF are surrogates, which are not
        // scalar values.
        if (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF)) value = -1;
    }
    // There is no branch for four bytes because a table entry has room for three.
    return value;
}

struct SetCase {
    Charset set;
    // Must be in ascending order without repeats: the test collects the undefined bytes from 128
    // upwards and compares whole vectors, so the same bytes in another order would fail.
    std::vector<int> undefined;  // of 128-255
};

// Both ends are included: range(0x93, 0x94) gives two values. With from above to the result is
// empty.
std::vector<int> range(int from, int to) {
    std::vector<int> r;
    for (int b = from; b <= to; ++b) r.push_back(b);
    return r;
}

// Puts the parts one after another without sorting or dropping repeats, so the caller has to list
// them in ascending order. A part such as {0x87} is a vector holding that one value, not one of
// that length, because braces prefer the list constructor. For cp869 the parts of 6, 1 and 2
// values make 9.
std::vector<int> join(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const std::vector<int>& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Every set; the undefined bytes of the code pages as Python's codecs have them.
const std::vector<SetCase> kSetCases = {
    {Charset::ventura, range(218, 255)},
    {Charset::utf8, range(128, 255)},  // no byte alone is a character
    {Charset::cp437, {}},
    {Charset::cp737, {}},
    {Charset::cp775, {}},
    {Charset::cp850, {}},
    {Charset::cp852, {}},
    {Charset::cp855, {}},
    {Charset::cp857, {0xD5, 0xE7, 0xF2}},
    {Charset::cp858, {}},
    {Charset::cp860, {}},
    {Charset::cp861, {}},
    {Charset::cp862, {}},
    {Charset::cp863, {}},
    {Charset::cp864, {0x9B, 0x9C, 0x9F, 0xA6, 0xA7, 0xFF}},
    {Charset::cp865, {}},
    {Charset::cp866, {}},
    {Charset::cp869, join({range(0x80, 0x85), {0x87}, range(0x93, 0x94)})},
    {Charset::cp874,
     join({range(0x81, 0x84), range(0x86, 0x90), range(0x98, 0x9F), range(0xDB, 0xDE), range(0xFC, 0xFF)})},
    {Charset::cp1250, {0x81, 0x83, 0x88, 0x90, 0x98}},
    {Charset::cp1251, {0x98}},
    {Charset::cp1252, {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
    {Charset::cp1253, join({{0x81},
                            {0x88},
                            {0x8A},
                            range(0x8C, 0x90),
                            {0x98},
                            {0x9A},
                            range(0x9C, 0x9F),
                            {0xAA},
                            {0xD2},
                            {0xFF}})},
    {Charset::cp1254, {0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E}},
    {Charset::cp1255, join({{0x81},
                            {0x8A},
                            range(0x8C, 0x90),
                            {0x9A},
                            range(0x9C, 0x9F),
                            {0xCA},
                            range(0xD9, 0xDF),
                            range(0xFB, 0xFC),
                            {0xFF}})},
    {Charset::cp1256, {}},
    {Charset::cp1257,
     join({{0x81}, {0x83}, {0x88}, {0x8A}, {0x8C}, {0x90}, {0x98}, {0x9A}, {0x9C}, {0x9F}, {0xA1}, {0xA5}})},
    {Charset::cp1258, join({{0x81}, {0x8A}, range(0x8D, 0x90), {0x9A}, range(0x9D, 0x9E)})},
    {Charset::koi8_r, {}},
    {Charset::koi8_u, {}},
    {Charset::mac_roman, {}},
    {Charset::iso8859_1, {}},
    {Charset::iso8859_2, {}},
    {Charset::iso8859_3, {0xA5, 0xAE, 0xBE, 0xC3, 0xD0, 0xE3, 0xF0}},
    {Charset::iso8859_4, {}},
    {Charset::iso8859_5, {}},
    {Charset::iso8859_6, join({range(0xA1, 0xA3),
                               range(0xA5, 0xAB),
                               range(0xAE, 0xBA),
                               range(0xBC, 0xBE),
                               {0xC0},
                               range(0xDB, 0xDF),
                               range(0xF3, 0xFF)})},
    {Charset::iso8859_7, {0xAE, 0xD2, 0xFF}},
    {Charset::iso8859_8, join({{0xA1}, range(0xBF, 0xDE), range(0xFB, 0xFC), {0xFF}})},
    {Charset::iso8859_9, {}},
    {Charset::iso8859_10, {}},
    {Charset::iso8859_11, {0xDB, 0xDC, 0xDD, 0xDE, 0xFC, 0xFD, 0xFE, 0xFF}},
    {Charset::iso8859_13, {}},
    {Charset::iso8859_14, {}},
    {Charset::iso8859_15, {}},
    {Charset::iso8859_16, {}},
};

// A test name from a set's name: "koi8-r" as "koi8_r".
std::string test_name(Charset set) {
    std::string name = charset_name(set);
    // gtest accepts only letters, digits and underscores in a parameter name, so the hyphens have
    // to go.
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Prints the set's own name, hyphens and all, since a failure message has no such limit on
// characters.
void PrintTo(const SetCase& c, std::ostream* os) { *os << charset_name(c.set); }

TEST(CharsetTables, EverySetHasItsCase) {
    // Has to stop the test on a mismatch, because the loop below indexes kCharsets with positions
    // taken from kSetCases.
    ASSERT_EQ(kSetCases.size(), kCharsets.size());
    // Compares position by position, so a set added to kCharsets needs a row at the same place in
    // kSetCases. Without this check a new set would simply go untested by SetTest.
    for (std::size_t i = 0; i < kSetCases.size(); ++i) EXPECT_EQ(kSetCases[i].set, kCharsets[i]) << i;
}

// One instance per row of kSetCases, so each whole-table test below runs once for each set.
class SetTest : public ::testing::TestWithParam<SetCase> {};

// The text array must be usable for any byte, defined or not. Undefined bytes pass because U+FFFD
// is itself a scalar value, and no-break spaces pass as the plain blank 0x20.
TEST_P(SetTest, EveryTextEntryIsOneScalarAndAsciiIsItself) {
    const Decoding& d = decoding_of(GetParam().set);
    for (int b = 0; b < 256; ++b) {
        // Adds the byte's value to any failure inside the loop, which would otherwise not say
        // which entry was wrong.
        SCOPED_TRACE(b);
        const long value = scalar_of(d.text[b]);
        EXPECT_NE(value, -1);
        if (b < 128) {
            EXPECT_EQ(value, b);
        }
    }
}

// Checks in both directions: a byte that lost its character and a byte that wrongly gained one
// each change the collected list.
TEST_P(SetTest, UndefinedBytesExactly) {
    const Decoding& d = decoding_of(GetParam().set);
    std::vector<int> undefined;
    for (int b = 128; b < 256; ++b) {
        if (d.character[b].len == 0) undefined.push_back(b);
        // An entry has two signs of being undefined, an empty character and U+FFFD as its text,
        // and they must agree. A byte with one sign but not the other fails even if the collected
        // list happens to be right.
        EXPECT_EQ(d.character[b].len == 0, string_of(d.text[b]) == kReplacement) << b;
    }
    EXPECT_EQ(undefined, GetParam().undefined);
}

// Ties the two arrays together over the full range, where ByteTest only samples them. Undefined
// bytes match none of the branches and are left to UndefinedBytesExactly.
TEST_P(SetTest, CharactersAreTheTextButForTheNoBreakSpace) {
    const Decoding& d = decoding_of(GetParam().set);
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const Utf8& character = d.character[b];
        if (b < 128) {
            EXPECT_EQ(character.len, 0);
            // Compares the raw array as well as the length, since string_of would hide stray bytes
            // in an entry of length 0.
            EXPECT_EQ(character.bytes, (std::array<Byte, 3>{}));
        } else if (scalar_of(character) == 0xA0) {
            // In running text the no-break space turns into a blank, so this is the one character
            // whose two entries must differ. It has to be tested before the general branch, which
            // demands equal entries.
            EXPECT_EQ(string_of(d.text[b]), " ");
        } else if (character.len != 0) {
            // Needed beside the comparison below, which looks at no bytes past len; scalar_of also
            // checks that those are zero.
            EXPECT_NE(scalar_of(character), -1);
            EXPECT_EQ(string_of(character), string_of(d.text[b]));
        }
    }
}

// The names come from the sets themselves, so they stay distinct as long as no two sets share a
// name once hyphens are underscores.
INSTANTIATE_TEST_SUITE_P(Charset, SetTest, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase>& info) {
                             return test_name(info.param.set);
                         });

// A row out of place in the generated table shows here: the format's letters
// follow code page 437 up to 168, but for 158.
TEST(CharsetTables, VenturaLettersFollowCp437ButFor158) {
    const Decoding& ventura = decoding_of(Charset::ventura);
    const Decoding& cp437 = decoding_of(Charset::cp437);
    for (int b = 128; b <= 168; ++b) {
        SCOPED_TRACE(b);
        // At 158 ventura has the currency sign C2 A4 and cp437 the peseta sign E2 82 A7, as the
        // rows in kByteCases say.
        if (b == 158) {
            EXPECT_NE(string_of(ventura.text[b]), string_of(cp437.text[b]));
        } else {
            EXPECT_EQ(string_of(ventura.text[b]), string_of(cp437.text[b]));
        }
    }
    // Marks the end of the shared run: ventura has a left double quote at 169. A table that merely
    // copied cp437 would pass the loop but for 158, and would fail here too.
    EXPECT_NE(string_of(ventura.text[169]), string_of(cp437.text[169]));
}

// Decimal codes name the format's own characters in a document of a DOS
// code page, the document's own in every other set; each set's decoding
// says so. Listed by name, so that a set put into the enum among the DOS
// pages, or out of them, shows here.
TEST(CharsetTables, DecimalCodesOfDosPagesAreTheFormatSets) {
    const std::vector<std::string> format_numbered = {"ventura", "cp437", "cp737", "cp775", "cp850", "cp852",
                                                      "cp855",   "cp857", "cp858", "cp860", "cp861", "cp862",
                                                      "cp863",   "cp864", "cp865", "cp866", "cp869"};
    // Goes through all sets rather than the list above, so sets that should keep their own
    // characters, such as cp874 and utf-8, are checked as well.
    for (const Charset set : kCharsets) {
        const std::string name = charset_name(set);
        SCOPED_TRACE(name);
        const bool format =
            std::find(format_numbered.begin(), format_numbered.end(), name) != format_numbered.end();
        EXPECT_EQ(decimal_set_of(set), format ? Charset::ventura : set);
        // The same answer is available from the function and from the decoding's field; both are
        // checked so that they cannot drift apart.
        EXPECT_EQ(decoding_of(set).decimals, decimal_set_of(set));
    }
}

// ---- Names ---------------------------------------------------------------------

struct NameCase {
    // Kept apart from the name looked up, since that may be empty or hold blanks and hyphens, none
    // of which gtest allows in a test name.
    const char* label;
    const char* name;
    bool known;
    // In rows with known false this is a filler and is not compared.
    Charset set;  // when known
};

// Rows cover letter case, other spellings and near misses on either side of a valid name. In
// high_bytes the digits 3 and 7 are written as escapes, because a hex escape takes in every hex
// digit that follows it. Its 0xB4 is '4' (0x34) with the top bit set, so a lookup that dropped
// that bit would wrongly find cp437.
const std::vector<NameCase> kNameCases = {
    {"ventura", "ventura", true, Charset::ventura},
    {"VENTURA", "VENTURA", true, Charset::ventura},
    {"Cp1252", "Cp1252", true, Charset::cp1252},
    {"cP437", "cP437", true, Charset::cp437},
    {"CP850", "CP850", true, Charset::cp850},
    {"empty", "", false, Charset::ventura},
    {"prefix_only", "cp", false, Charset::ventura},
    {"shorter", "cp125", false, Charset::ventura},
    {"longer", "cp12520", false, Charset::ventura},
    {"blank_inside", "cp 437", false, Charset::ventura},
    {"leading_blank", " cp437", false, Charset::ventura},
    {"trailing_blank", "cp850 ", false, Charset::ventura},
    // Other spellings
    {"windows_1251", "windows-1251", true, Charset::cp1251},
    {"WINDOWS_1250", "WINDOWS-1250", true, Charset::cp1250},
    {"Windows_1258", "Windows-1258", true, Charset::cp1258},
    {"windows_874", "windows-874", true, Charset::cp874},
    {"ibm866", "ibm866", true, Charset::cp866},
    {"IBM437", "IBM437", true, Charset::cp437},
    {"ibm858", "ibm858", true, Charset::cp858},
    {"KOI8_R", "KOI8-R", true, Charset::koi8_r},
    {"koi8_u", "koi8-u", true, Charset::koi8_u},
    {"Mac_Roman", "Mac-Roman", true, Charset::mac_roman},
    {"macintosh", "macintosh", true, Charset::mac_roman},
    {"ISO_8859_1", "ISO-8859-1", true, Charset::iso8859_1},
    {"iso8859_2", "iso8859-2", true, Charset::iso8859_2},
    {"iso_8859_11", "iso-8859-11", true, Charset::iso8859_11},
    {"iso8859_16", "iso8859-16", true, Charset::iso8859_16},
    {"latin1", "latin1", true, Charset::iso8859_1},
    {"LATIN2", "LATIN2", true, Charset::iso8859_2},
    {"latin3", "latin3", true, Charset::iso8859_3},
    {"latin4", "latin4", true, Charset::iso8859_4},
    {"latin5_is_8859_9", "latin5", true, Charset::iso8859_9},
    {"latin6_is_8859_10", "latin6", true, Charset::iso8859_10},
    {"latin7_is_8859_13", "latin7", true, Charset::iso8859_13},
    {"latin8_is_8859_14", "latin8", true, Charset::iso8859_14},
    {"latin9_is_8859_15", "latin9", true, Charset::iso8859_15},
    {"latin10_is_8859_16", "latin10", true, Charset::iso8859_16},
    // Names of no set here
    {"iso_8859_12_never_was", "iso-8859-12", false, Charset::ventura},
    {"iso_8859_17", "iso-8859-17", false, Charset::ventura},
    {"iso88591_without_hyphens", "iso88591", false, Charset::ventura},
    {"latin11", "latin11", false, Charset::ventura},
    {"latin0", "latin0", false, Charset::ventura},
    {"cp1259", "cp1259", false, Charset::ventura},
    {"windows_437", "windows-437", false, Charset::ventura},
    {"ibm1252", "ibm1252", false, Charset::ventura},
    {"koi8", "koi8", false, Charset::ventura},
    {"koi8r_without_hyphen", "koi8r", false, Charset::ventura},
    {"mac", "mac", false, Charset::ventura},
    {"list_is_no_set", "list", false, Charset::ventura},
    {"utf8", "utf8", true, Charset::utf8},
    {"UTF_8", "UTF-8", true, Charset::utf8},
    {"utf_16", "utf-16", false, Charset::ventura},
    {"utf_8_underscore", "utf_8", false, Charset::ventura},
    {"long_name", "ventura-international", false, Charset::ventura},
    {"high_bytes", "cp\xB4\x33\x37", false, Charset::ventura},
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

// One instance per row of kNameCases, spelled as a user might type the name.
class NameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameTest, Found) {
    const NameCase& c = GetParam();
    Charset found = Charset::cp850;  // left alone when the name is unknown
    // Stops here if the result is wrong, as the value checked next means something only when the
    // lookup answered as expected.
    ASSERT_EQ(find_charset(c.name, found), c.known);
    // Checks the output on both outcomes: the row's set on success, and the starting value
    // untouched on failure.
    EXPECT_EQ(found, c.known ? c.set : Charset::cp850);
}

INSTANTIATE_TEST_SUITE_P(Charset, NameTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// A null pointer counts as an unknown name: the answer is false and the output keeps its value,
// just as for a name that matches nothing.
TEST(CharsetNames, NoNameIsRefused) {
    Charset found = Charset::cp437;
    EXPECT_FALSE(find_charset(nullptr, found));
    EXPECT_EQ(found, Charset::cp437);
}

// Round trip from set to name and back, so that the name a set reports is one the lookup accepts.
TEST(CharsetNames, EachSetByItsOwnName) {
    std::vector<std::string> names;
    for (const Charset set : kCharsets) {
        names.emplace_back(charset_name(set));
        // Starts from a set other than the one sought, so that a lookup which returns true without
        // storing its result is noticed.
        Charset found = set == Charset::ventura ? Charset::cp850 : Charset::ventura;
        EXPECT_TRUE(find_charset(charset_name(set), found));
        EXPECT_EQ(found, set);
    }
    // Pins both the spelling and the order of the names. A set added to kCharsets, or moved in it,
    // needs the same change in this list.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "ventura",     "utf-8",       "cp437",       "cp737",      "cp775",       "cp850",
                  "cp852",       "cp855",       "cp857",       "cp858",      "cp860",       "cp861",
                  "cp862",       "cp863",       "cp864",       "cp865",      "cp866",       "cp869",
                  "cp874",       "cp1250",      "cp1251",      "cp1252",     "cp1253",      "cp1254",
                  "cp1255",      "cp1256",      "cp1257",      "cp1258",     "koi8-r",      "koi8-u",
                  "mac-roman",   "iso-8859-1",  "iso-8859-2",  "iso-8859-3", "iso-8859-4",  "iso-8859-5",
                  "iso-8859-6",  "iso-8859-7",  "iso-8859-8",  "iso-8859-9", "iso-8859-10", "iso-8859-11",
                  "iso-8859-13", "iso-8859-14", "iso-8859-15", "iso-8859-16"}));
}

// ---- UTF-8 -------------------------------------------------------------------------

// Each maximal part of an ill-formed sequence is one U+FFFD: the lead byte
// with as many of the continuation bytes it allows as follow it, or a byte
// that begins nothing. Expected bytes from Python's decoder with "replace".
struct Utf8Case {
    const char* name;
    std::string input;
    // Differs from set_off for the no-break space alone: C2 A0 becomes a blank in text and stays
    // C2 A0 in a set-off code.
    std::string text;     // outside codes
    std::string set_off;  // in a set-off code's text
};

// A short alias for the rows below. It is a reference, so it adds no second string whose
// initialization order would matter.
const std::string& kR = kReplacement;

// Literals such as "\xC3" "A" are split because the A would otherwise be read as a further digit
// of the hex escape. The count of kR follows from which second bytes a lead allows: ED allows 80
// to 9F, so in ED A0 80 the lead stands alone and the other two bytes begin nothing, giving three;
// E2 82 before A is one valid beginning cut short, giving one.
const std::vector<Utf8Case> kUtf8Cases = {
    {"two_bytes", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
    {"three_bytes", "\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"four_bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"lowest_of_two", "\xC2\x80", "\xC2\x80", "\xC2\x80"},
    {"highest_of_two", "\xDF\xBF", "\xDF\xBF", "\xDF\xBF"},
    {"lowest_of_three", "\xE0\xA0\x80", "\xE0\xA0\x80", "\xE0\xA0\x80"},
    {"last_before_surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF", "\xED\x9F\xBF"},
    {"first_after_surrogates", "\xEE\x80\x80", "\xEE\x80\x80", "\xEE\x80\x80"},
    {"noncharacter_is_a_character", "\xEF\xBF\xBF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    {"lowest_of_four", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
    {"highest", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"a_grave_holds_0xA0", "\xC3\xA0", "\xC3\xA0", "\xC3\xA0"},
    {"not_sign_holds_0xAC", "\xC2\xAC", "\xC2\xAC", "\xC2\xAC"},
    {"truncated_two_at_end", "\xC3", std::string(kR), std::string(kR)},
    {"truncated_two_before_ascii",
     "\xC3"
     "A",
     std::string(kR) + "A", std::string(kR) + "A"},
    {"truncated_three",
     "\xE2\x82"
     "A",
     std::string(kR) + "A", std::string(kR) + "A"},
    {"truncated_three_after_lead",
     "\xE2"
     "A",
     std::string(kR) + "A", std::string(kR) + "A"},
    {"truncated_four",
     "\xF0\x9F\x98"
     "A",
     std::string(kR) + "A", std::string(kR) + "A"},
    {"truncated_four_at_end", "\xF0\x9F\x98", std::string(kR), std::string(kR)},
    {"two_truncated_in_a_row", "\xE2\x82\xE2\x82", std::string(kR) + kR, std::string(kR) + kR},
    {"lead_before_a_sequence", "\xC3\xC3\xA9", std::string(kR) + "\xC3\xA9", std::string(kR) + "\xC3\xA9"},
    {"continuation_after_a_sequence", "\xC3\xA9\xA9", "\xC3\xA9" + kR, "\xC3\xA9" + kR},
    {"overlong_two_C0", "\xC0\xAF", std::string(kR) + kR, std::string(kR) + kR},
    {"overlong_two_C1", "\xC1\xBF", std::string(kR) + kR, std::string(kR) + kR},
    {"overlong_three", "\xE0\x80\xAF", std::string(kR) + kR + kR, std::string(kR) + kR + kR},
    {"overlong_three_highest", "\xE0\x9F\xBF", std::string(kR) + kR + kR, std::string(kR) + kR + kR},
    {"overlong_four", "\xF0\x80\x80\xAF", std::string(kR) + kR + kR + kR, std::string(kR) + kR + kR + kR},
    {"overlong_four_highest", "\xF0\x8F\xBF\xBF", std::string(kR) + kR + kR + kR,
     std::string(kR) + kR + kR + kR},
    {"surrogate_first", "\xED\xA0\x80", std::string(kR) + kR + kR, std::string(kR) + kR + kR},
    {"surrogate_last", "\xED\xBF\xBF", std::string(kR) + kR + kR, std::string(kR) + kR + kR},
    {"surrogate_pair", "\xED\xA0\xBD\xED\xB8\x80", std::string(kR) + kR + kR + kR + kR + kR,
     std::string(kR) + kR + kR + kR + kR + kR},
    {"above_highest", "\xF4\x90\x80\x80", std::string(kR) + kR + kR + kR, std::string(kR) + kR + kR + kR},
    {"lead_F5", "\xF5\x80\x80\x80", std::string(kR) + kR + kR + kR, std::string(kR) + kR + kR + kR},
    {"lead_F7", "\xF7\xBF\xBF\xBF", std::string(kR) + kR + kR + kR, std::string(kR) + kR + kR + kR},
    {"five_bytes_of_old", "\xF8\x88\x80\x80\x80", std::string(kR) + kR + kR + kR + kR,
     std::string(kR) + kR + kR + kR + kR},
    {"six_bytes_of_old", "\xFC\x84\x80\x80\x80\x80", std::string(kR) + kR + kR + kR + kR + kR,
     std::string(kR) + kR + kR + kR + kR + kR},
    {"lead_FE", "\xFE", std::string(kR), std::string(kR)},
    {"lead_FF", "\xFF", std::string(kR), std::string(kR)},
    {"lone_continuation", "\x80", std::string(kR), std::string(kR)},
    {"continuations", "\xBF\x80\xBF", std::string(kR) + kR + kR, std::string(kR) + kR + kR},
    {"no_break_space", "\xC2\xA0", " ", "\xC2\xA0"},
    {"next_to_no_break_space", "\xC2\xA1", "\xC2\xA1", "\xC2\xA1"},
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

// The input written character by character, as the converter writes text.
std::string decoded(const std::string& input, Place place) {
    const Decoding& d = decoding_of(Charset::utf8);
    const auto* p = reinterpret_cast<const Byte*>(input.data());
    const Byte* end = p + input.size();
    std::string out;
    while (p < end) {
        // Plain ASCII is copied here, so write is called only at a byte of 0x80 or above and with
        // at least one byte left.
        if (*p < 0x80) {
            out += static_cast<char>(*p++);
            continue;
        }
        std::array<Byte, kMostDecodedBytes + 1> room{};
        Byte* dst = room.data();
        // Moves dst past what it wrote and returns how many input bytes it used; the two counts
        // differ when a replacement is written.
        const std::size_t taken = d.write(p, end, dst, place);
        // The loop advances by this number, so a call has to use up at least one byte.
        EXPECT_GE(taken, 1u);
        // Checks the promised bound on growth. The tightest case is a single bad byte: FE takes
        // one byte and writes the three of U+FFFD.
        EXPECT_LE(static_cast<std::size_t>(dst - room.data()), kMostPerDecodedByte * taken);
        out.append(reinterpret_cast<const char*>(room.data()), static_cast<std::size_t>(dst - room.data()));
        p += taken;
    }
    return out;
}

// One instance per row of kUtf8Cases; each input is decoded for both places.
class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, WrittenAsPythonDecodesIt) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(decoded(c.input, Place::text), c.text);
    EXPECT_EQ(decoded(c.input, Place::set_off), c.set_off);
}

INSTANTIATE_TEST_SUITE_P(Charset, Utf8Test, ::testing::ValuesIn(kUtf8Cases),
                         [](const ::testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

// Every sequence of up to four bytes that begins with a lead byte: the
// length that the decoder finds against the scalar values it encodes.
TEST(Utf8, SequencesAgainstEveryScalarValue) {
    // One slot for each three-byte prefix, 2^24 in all. A slot holds how many leading bytes, 1 to
    // 3, form the beginning of some valid sequence, or 0 if none starts that way; shorter prefixes
    // are padded with zero bytes.
    std::string valid(1u << 24, '\0');  // by the first three bytes: some value begins so
    // Packs three bytes into a slot number: E2 82 with a zero pad gives 0xE28200. The bytes are
    // widened first so that the shifts are done in size_t.
    auto index = [](const Byte* b) { return (std::size_t{b[0]} << 16) | (std::size_t{b[1]} << 8) | b[2]; };
    for (unsigned long v = 0x80; v <= 0x10FFFF; ++v) {
        // Surrogates have no valid encoding. Leaving them out keeps the slot for ED A0 at 0, which
        // the second half of the test relies on.
        if (v >= 0xD800 && v <= 0xDFFF) continue;
        std::array<Byte, 4> b{};
        std::size_t len = 0;
        if (v < 0x800) {
            // Encodes independently of the code under test: 0xE9 gives 0xC0 | 0x03 and 0x80 |
            // 0x29, that is C3 A9.
            b = {static_cast<Byte>(0xC0 | (v >> 6)), static_cast<Byte>(0x80 | (v & 0x3F)), 0, 0};
            len = 2;
        } else if (v < 0x10000) {
            b = {static_cast<Byte>(0xE0 | (v >> 12)), static_cast<Byte>(0x80 | ((v >> 6) & 0x3F)),
                 static_cast<Byte>(0x80 | (v & 0x3F)), 0};
            len = 3;
        } else {
            // For 0x1F600 the four groups of bits are 0, 0x1F, 0x18 and 0, which gives F0 9F 98
            // 80.
            b = {static_cast<Byte>(0xF0 | (v >> 18)), static_cast<Byte>(0x80 | ((v >> 12) & 0x3F)),
                 static_cast<Byte>(0x80 | ((v >> 6) & 0x3F)), static_cast<Byte>(0x80 | (v & 0x3F))};
            len = 4;
        }
        std::size_t taken = 0;
        ASSERT_EQ(utf8_sequence(b.data(), b.data() + len, taken), len) << std::hex << v;
        // A sequence cut short is its own maximal part.
        for (std::size_t k = 1; k < len; ++k) {
            // With the end moved in to k bytes the decoder must answer 0 and report all k as
            // taken, so that a sequence cut off by the end of input becomes a single replacement.
            ASSERT_EQ(utf8_sequence(b.data(), b.data() + k, taken), 0u) << std::hex << v;
            ASSERT_EQ(taken, k) << std::hex << v;
        }
        for (std::size_t k = 1; k <= std::min<std::size_t>(len, 3); ++k) {
            // Zero is not a continuation byte, so a padded prefix cannot be confused with a longer
            // one.
            std::array<Byte, 3> prefix{b[0], k > 1 ? b[1] : Byte{0}, k > 2 ? b[2] : Byte{0}};
            valid[index(prefix.data())] =
                static_cast<char>(std::max<int>(valid[index(prefix.data())], int(k)));
        }
    }
    // Every lead byte with every second byte: the part taken is the longest
    // that some value's sequence begins with.
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned second = 0; second <= 0xFF; ++second) {
            // The third and fourth bytes are plain continuation bytes, which suit every lead that
            // needs them. Whether a sequence is accepted therefore depends on the first two bytes
            // alone.
            const Byte b[4] = {static_cast<Byte>(lead), static_cast<Byte>(second), 0x80, 0x80};
            std::size_t taken = 0;
            const std::size_t len = utf8_sequence(b, b + 4, taken);
            const Byte two[3] = {b[0], b[1], 0};
            const bool two_begin = valid[index(two)] >= 2;
            if (len != 0) {
                // An accepted sequence must start with two bytes that the first loop met in some
                // value's encoding. This is what catches overlong forms and surrogates let
                // through.
                EXPECT_TRUE(two_begin) << std::hex << lead << " " << second;
                continue;
            }
            // For ED A0 no value begins so: the slot is 0, and only the lead byte is taken.
            EXPECT_EQ(taken, two_begin ? 2u : 1u) << std::hex << lead << " " << second;
        }
    }
}

// Decoding::write takes the common sequences a shorter way: it writes what
// the full check of each lead byte and the bytes after it says.
TEST(Utf8, WriteAsTheFullCheckSays) {
    const Decoding& d = decoding_of(Charset::utf8);
    // Values on both sides of the continuation range (7F and 80, BF and C0) and of the narrower
    // limits that some leads set for their second byte (8F and 90, 9F and A0). A shortcut that
    // applied a limit to the wrong byte would show. All 256 thirds are not needed for that.
    const Byte thirds[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (unsigned second = 0; second <= 0xFF; ++second) {
            for (const Byte third : thirds) {
                // Tries each possible end of input. The array holds bytes beyond b + n, so a
                // shortcut that looks past the end gives a different answer from the full check:
                // C2 A0 is a replacement for n = 1 and a blank from n = 2 on.
                for (std::size_t n = 1; n <= 4; ++n) {
                    const Byte b[4] = {static_cast<Byte>(lead), static_cast<Byte>(second), third, 0x80};
                    std::size_t part = 0;
                    const std::size_t len = utf8_sequence(b, b + n, part);
                    std::string want =
                        len == 0 ? kReplacement : std::string(reinterpret_cast<const char*>(b), len);
                    // utf8_sequence only measures, so the change of a no-break space into a blank
                    // in running text has to be added to the expectation.
                    if (want == "\xC2\xA0") want = " ";
                    // Exactly the stated maximum for one call, without the spare byte that
                    // decoded() allows.
                    std::array<Byte, kMostDecodedBytes> room{};
                    Byte* dst = room.data();
                    const std::size_t taken = d.write(b, b + n, dst, Place::text);
                    // A bad sequence uses up its maximal part, a good one its whole length. ASSERT
                    // ends the test at the first difference, which spares the output a flood from
                    // over a million combinations; the plus before third makes it print as a
                    // number, not a character.
                    ASSERT_EQ(taken, len == 0 ? part : len)
                        << std::hex << lead << " " << second << " " << +third;
                    ASSERT_EQ(std::string(reinterpret_cast<const char*>(room.data()),
                                          static_cast<std::size_t>(dst - room.data())),
                              want)
                        << std::hex << lead << " " << second << " " << +third;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tamrel
