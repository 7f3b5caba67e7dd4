#include "codes/code.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"
#include "text/charset.h"

namespace tamrel {
namespace {

// B and BOLD both begin with "B"; 196 is a dash; D, F5, 197 have no pair.
const char kTable[] = "B\r\n\r\nBOLD\r\n*\r\n196\r\n-\r\n";

// Collects what it is given; `room` bytes at a time go through the inline
// path, the rest through spill(), so that both paths are taken.
class StringEmitter final : public CodeEmitter {
public:
    explicit StringEmitter(std::size_t room) : CodeEmitter(nullptr, nullptr), buf_(room) { reset(); }
    std::string text() {
        take_room();
        return text_;
    }

private:
    void spill(Span bytes) override {
        take_room();
        text_ += string_of(bytes);
    }
    void take_room() {
        text_.append(reinterpret_cast<const char*>(buf_.data()), static_cast<std::size_t>(at_ - buf_.data()));
        reset();
    }
    void reset() {
        at_ = buf_.data();
        limit_ = buf_.data() + buf_.size();
    }
    Bytes buf_;
    std::string text_;
};

class CodeRulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        StringSource src(kTable);
        TextReader reader(src);
        ASSERT_EQ(load_codevals(reader, table_), LoadResult::complete);
    }
    CodeRules rules(const std::string& drop, const Decoding* decoding) const {
        return CodeRules(table_, DropList(span_of(drop)), decoding);
    }
    CodevalTable table_;
};

const Decoding* const kBytes = nullptr;
const Decoding* const kVentura = &decoding_of(Charset::ventura);
const Decoding* const kCp1252 = &decoding_of(Charset::cp1252);

// ---- The plain text's composition, and the steps it is made of -----------------

struct PlainCase {
    const char* name;
    std::string code;
    std::string drop;
    const Decoding* decoding;
    std::string written;
    bool tilde;
    bool dropped;
    bool set_off;
};

const std::vector<PlainCase> kPlainCases = {
    // Through the table: every pair whose key begins with the code.
    {"all_pairs_that_begin_with_it", "B", "", kBytes, "*", false, false, false},
    {"one_pair", "BOLD", "", kBytes, "*", false, false, false},
    {"longer_than_every_key", "BOLDER", "", kBytes, "~", true, false, false},
    {"decimal_in_table", "196", "", kBytes, "-", false, false, false},
    {"decimal_in_table_before_set", "196", "", kVentura, "-", false, false, false},
    {"unmatched", "D", "", kBytes, "~", true, false, false},
    // A decimal code's character, with a character set only.
    {"decimal_without_set", "197", "", kBytes, "~", true, false, false},
    {"decimal_character", "197", "", kVentura, "\xE2\x80\x94", false, false, false},
    {"decimal_below_128_has_none", "65", "", kVentura, "~", true, false, false},
    {"decimal_255_is_the_last", "255", "", kCp1252, "\xC3\xBF", false, false, false},
    {"decimal_above_255_has_none", "256", "", kVentura, "~", true, false, false},
    {"decimal_undefined_in_set", "218", "", kVentura, "~", true, false, false},
    {"digits_then_more_is_no_decimal", "197x", "", kVentura, "~", true, false, false},
    // Set off between two line ends on each side.
    {"set_off_font", "F5", "", kBytes, "\r\n\r\nF5\r\n\r\n", false, false, true},
    {"set_off_empty", "", "", kBytes, "\r\n\r\n\r\n\r\n", false, false, true},
    {"set_off_lf_as_line_end", "$Ia\nb", "", kBytes, "\r\n\r\n$Ia\r\nb\r\n\r\n", false, false, true},
    {"set_off_high_byte_as_is", "$I\xC9", "", kBytes, "\r\n\r\n$I\xC9\r\n\r\n", false, false, true},
    {"set_off_high_byte_decoded", "$I\xC9\n", "", kCp1252, "\r\n\r\n$I\xC3\x89\r\n\r\n\r\n", false, false,
     true},
    {"set_off_no_break_space_is_one", "P\xA0", "", kCp1252, "\r\n\r\nP\xC2\xA0\r\n\r\n", false, false, true},
    {"set_off_undefined_byte", "J\xDA", "", kVentura, "\r\n\r\nJ\xEF\xBF\xBD\r\n\r\n", false, false, true},
    // Dropped before anything else; an empty code by every list.
    {"dropped_by_initial", "BOLD", "B", kBytes, "", false, true, false},
    {"dropped_set_off", "F5", "F", kBytes, "", false, true, true},
    {"dropped_empty", "", "Z", kBytes, "", false, true, true},
    {"not_dropped_other_initial", "D", "B", kBytes, "~", true, false, false},
};

void PrintTo(const PlainCase& c, std::ostream* os) { *os << c.name; }

class PlainTest : public CodeRulesTest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(PlainTest, WrittenAndDecided) {
    const PlainCase& c = GetParam();
    const CodeRules r = rules(c.drop, c.decoding);
    EXPECT_EQ(r.dropped(span_of(c.code)), c.dropped);
    EXPECT_EQ(CodeRules::set_off(span_of(c.code)), c.set_off);
    for (std::size_t room : {0, 1, 2, 3, 5, 64}) {
        StringEmitter out(room);
        Bytes scratch;
        EXPECT_EQ(r.write_plain(span_of(c.code), scratch, out), c.tilde) << "room " << room;
        EXPECT_EQ(out.text(), c.written) << "room " << room;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, PlainTest, ::testing::ValuesIn(kPlainCases),
                         [](const ::testing::TestParamInfo<PlainCase>& i) { return i.param.name; });

// ---- Which set a decimal code names a character of ------------------------------

const Decoding* set_of(Charset set) { return &decoding_of(set); }

struct DecimalCase {
    const char* name;
    std::string code;
    const Decoding* decoding;
    const Decoding* decimals;  // given, as --decimal gives it; null: by the document's set
    std::string written;
};

const char kOpeningQuote[] = "\xE2\x80\x9C";  // 169 in the format's own set

const std::vector<DecimalCase> kDecimalCases = {
    // The format's own set, for itself and for every DOS code page.
    {"format_set", "169", kVentura, nullptr, kOpeningQuote},
    {"dos_first_page_cp437", "169", set_of(Charset::cp437), nullptr, kOpeningQuote},
    {"dos_cp850", "193", set_of(Charset::cp850), nullptr, "\xE2\x80\xA6"},
    {"dos_cp852", "169", set_of(Charset::cp852), nullptr, kOpeningQuote},
    {"dos_cp866", "169", set_of(Charset::cp866), nullptr, kOpeningQuote},
    {"dos_last_page_cp869", "191", set_of(Charset::cp869), nullptr, "\xE2\x84\xA2"},
    {"dos_undefined_in_format_set", "218", set_of(Charset::cp850), nullptr, "~"},
    {"dos_table_wins", "196", set_of(Charset::cp852), nullptr, "-"},
    // The document's own set for the others.
    {"windows_cp1252", "169", kCp1252, nullptr, "\xC2\xA9"},
    {"windows_cp1251", "192", set_of(Charset::cp1251), nullptr, "\xD0\x90"},
    {"iso_8859_5", "193", set_of(Charset::iso8859_5), nullptr, "\xD0\xA1"},
    {"koi8_r", "193", set_of(Charset::koi8_r), nullptr, "\xD0\xB0"},
    {"mac_roman", "142", set_of(Charset::mac_roman), nullptr, "\xC3\xA9"},
    {"utf8_has_none", "169", set_of(Charset::utf8), nullptr, "~"},
    // A set given wins, in every kind of document; without a decoding the
    // text is bytes, and a decimal code stays the table's.
    {"given_for_windows", "169", kCp1252, kVentura, kOpeningQuote},
    {"given_for_dos", "169", set_of(Charset::cp850), set_of(Charset::cp850), "\xC2\xAE"},
    {"given_for_utf8", "169", set_of(Charset::utf8), kVentura, kOpeningQuote},
    {"given_utf8_names_none", "169", kVentura, set_of(Charset::utf8), "~"},
    {"given_undefined", "218", kCp1252, kVentura, "~"},
    {"given_without_decoding", "169", kBytes, kVentura, "~"},
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << c.name; }

class DecimalTest : public CodeRulesTest, public ::testing::WithParamInterface<DecimalCase> {};

TEST_P(DecimalTest, CharacterOfTheRightSet) {
    const DecimalCase& c = GetParam();
    const CodeRules r(table_, DropList(), c.decoding, c.decimals);
    StringEmitter out(8);
    Bytes scratch;
    EXPECT_EQ(r.write_plain(span_of(c.code), scratch, out), c.written == "~");
    EXPECT_EQ(out.text(), c.written);
}

INSTANTIATE_TEST_SUITE_P(Codes, DecimalTest, ::testing::ValuesIn(kDecimalCases),
                         [](const ::testing::TestParamInfo<DecimalCase>& i) { return i.param.name; });

// ---- The steps alone, as a writer with codes of its own calls them ----------------

struct StepCase {
    const char* name;
    std::string code;
    const Decoding* decoding;
    std::string looked_up;  // write_looked_up, whatever the code's initial
    bool tilde;
    std::string set_off_text;  // write_set_off_text
};

const std::vector<StepCase> kStepCases = {
    {"set_off_initial_looked_up", "F5", kBytes, "~", true, "F5"},
    {"empty_looked_up_matches_every_pair", "", kBytes, "*-", false, ""},
    {"table_code_as_text", "BOLD", kBytes, "*", false, "BOLD"},
    {"decimal_as_text_stays_digits", "197", kVentura, "\xE2\x80\x94", false, "197"},
    {"line_ends_and_set", "$x\n\xC9", kCp1252, "~", true, "$x\r\n\xC3\x89"},
    {"zero_byte_kept", std::string("$\0", 2), kBytes, "~", true, std::string("$\0", 2)},
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class StepTest : public CodeRulesTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepTest, EachAlone) {
    const StepCase& c = GetParam();
    const CodeRules r = rules("", c.decoding);
    StringEmitter looked_up(4);
    Bytes scratch;
    EXPECT_EQ(r.write_looked_up(span_of(c.code), scratch, looked_up), c.tilde);
    EXPECT_EQ(looked_up.text(), c.looked_up);
    StringEmitter text(4);
    r.write_set_off_text(span_of(c.code), text);
    EXPECT_EQ(text.text(), c.set_off_text);
}

INSTANTIATE_TEST_SUITE_P(Codes, StepTest, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase>& i) { return i.param.name; });

// ---- The record of unmatched codes ----------------------------------------------

TEST(UnmatchedCodes, EachOnceWithCountAndFirstLine) {
    UnmatchedCodes record;
    record.note(span_of("X"), 3);
    record.note(span_of("Y\nZ"), 4);
    record.note(span_of("X"), 9);
    record.note(span_of("Y Z"), 10);  // another code than "Y\nZ", shown alike
    record.note(span_of(std::string("\0", 1)), 11);
    std::string got;
    for (const UnmatchedCode& u : record.list())
        got += string_of(Span(u.code)) + "|" + std::to_string(u.count) + "|" + std::to_string(u.first_line) +
               ";";
    EXPECT_EQ(got, std::string("X|2|3;Y Z|1|4;Y Z|1|10;\0|1|11;", 30));
}

// Many codes, each met again after all the others came: each found again,
// however often the record grew meanwhile.
TEST(UnmatchedCodes, ManyCodesEachFoundAgain) {
    UnmatchedCodes record;
    constexpr int kCodes = 300;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < kCodes; ++i) record.note(span_of("C" + std::to_string(i)), i + 1);
    ASSERT_EQ(record.list().size(), static_cast<std::size_t>(kCodes));
    for (int i = 0; i < kCodes; ++i) {
        const UnmatchedCode& u = record.list()[static_cast<std::size_t>(i)];
        EXPECT_EQ(string_of(Span(u.code)), "C" + std::to_string(i));
        EXPECT_EQ(u.count, 3u);
        EXPECT_EQ(u.first_line, static_cast<std::size_t>(i + 1));
    }
}

}  // namespace
}  // namespace tamrel
