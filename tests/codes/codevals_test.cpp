#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model.h"
#include "test_support.h"

namespace tamrel {
namespace {

LoadResult load(const std::string& file, CodevalTable& table) {
    StringSource src(file, 7);
    TextReader reader(src, 16);
    return load_codevals(reader, table);
}

// The codes that show what a table of these lines holds: the empty code,
// which every pair matches, and for each key the key itself, the key with
// one byte more and its first byte.
std::vector<std::string> probes_of(const std::vector<std::string>& lines) {
    std::vector<std::string> codes = {""};
    for (std::size_t i = 0; i + 1 < lines.size(); i += 2)
        codes.insert(codes.end(), {lines[i], lines[i] + "x", lines[i].substr(0, 1)});
    return codes;
}

// What `table` answers to each probe of `lines`: "code=replacement;", or
// "code!;" where no pair matches.
std::string answers(const CodevalTable& table, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& code : probes_of(lines)) {
        Bytes scratch;
        Span replacement;
        bool matched = table.replacement_of(span_of(code), scratch, replacement);
        out += code + (matched ? "=" + string_of(replacement) : "!") + ";";
    }
    return out;
}

// The same, from the model's table of exactly these lines.
std::string model_answers(const std::vector<std::string>& lines) {
    const std::vector<tamrel_model::Pair> pairs = tamrel_model::table_of(lines);
    std::string out;
    for (const std::string& code : probes_of(lines)) {
        std::string replacement;
        bool matched = tamrel_model::lookup(pairs, code, replacement);
        out += code + (matched ? "=" + replacement : "!") + ";";
    }
    return out;
}

// The table's one query, as a string.
bool lookup(const CodevalTable& table, const std::string& code, std::string& written) {
    Bytes scratch;
    Span replacement;
    bool matched = table.replacement_of(span_of(code), scratch, replacement);
    written = string_of(replacement);
    return matched;
}

std::vector<std::string> numbered(int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back("L" + std::to_string(i) + "\n");
    return lines;
}

std::string numbered_lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "L" + std::to_string(i) + "\r\n";
    return s;
}

struct LoadCase {
    const char* name;
    std::string file;
    LoadResult result;
    std::vector<std::string> entries;
};

const std::string kLongKey(5000, 'K');

const std::vector<LoadCase> kLoadCases = {
    {"empty_file", "", LoadResult::complete, {}},
    {"pairs_kept_as_read_with_lf",
     "B\r\n\r\nMI\r\nit\r\n",
     LoadResult::complete,
     {"B\n", "\n", "MI\n", "it\n"}},
    {"last_line_without_lf", "B\r\nbold", LoadResult::complete, {"B\n", "bold"}},
    {"three_lines_drop_the_last_key", "B\nb\nI\n", LoadResult::incomplete_pair, {"B\n", "b\n"}},
    {"unpaired_key_without_lf", "B\nb\nI", LoadResult::incomplete_pair, {"B\n", "b\n"}},
    {"blank_last_line_makes_it_odd", "B\nb\n\n", LoadResult::incomplete_pair, {"B\n", "b\n"}},
    {"long_entry_stored_whole", kLongKey + "\r\nx\r\n", LoadResult::complete, {kLongKey + "\n", "x\n"}},
    {"zero_byte_in_entry",
     std::string("a\0b\nr\n", 6),
     LoadResult::complete,
     {std::string("a\0b\n", 4), "r\n"}},
    {"ctrl_z_ends_the_file", "B\r\nb\r\n\x1aI\r\ni\r\n", LoadResult::complete, {"B\n", "b\n"}},
    // A UTF-8 byte-order mark at the start is no part of the first key
    {"bom_before_first_key",
     "\xEF\xBB\xBF"
     "B\r\nb\r\n",
     LoadResult::complete,
     {"B\n", "b\n"}},
    {"bom_before_empty_first_key", "\xEF\xBB\xBF\r\nx\r\n", LoadResult::complete, {"\n", "x\n"}},
    {"bom_alone", "\xEF\xBB\xBF", LoadResult::incomplete_pair, {}},
    {"bom_once_only",
     "\xEF\xBB\xBF\xEF\xBB\xBF"
     "B\nb\n",
     LoadResult::complete,
     {"\xEF\xBB\xBF"
      "B\n",
      "b\n"}},
    {"bom_elsewhere_kept",
     "B\n\xEF\xBB\xBF"
     "b\n\xEF\xBB\xBF"
     "I\ni\n",
     LoadResult::complete,
     {"B\n",
      "\xEF\xBB\xBF"
      "b\n",
      "\xEF\xBB\xBF"
      "I\n",
      "i\n"}},
    {"part_of_a_bom_kept",
     "\xEF\xBB"
     "B\nb\n",
     LoadResult::complete,
     {"\xEF\xBB"
      "B\n",
      "b\n"}},
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, PairsAndResult) {
    const LoadCase& c = GetParam();
    CodevalTable table;
    EXPECT_EQ(load(c.file, table), c.result);
    EXPECT_EQ(answers(table, c.entries), model_answers(c.entries));
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const ::testing::TestParamInfo<LoadCase>& i) { return i.param.name; });

struct SizeCase {
    int lines;
    LoadResult result;
    std::size_t kept;
};

// The table holds at most 100 lines; past that the lines are counted only.
TEST(Load, AtMostOneHundredEntries) {
    for (const SizeCase& c : std::vector<SizeCase>{{100, LoadResult::complete, 100},
                                                   {99, LoadResult::incomplete_pair, 98},
                                                   {101, LoadResult::incomplete_pair, 100},
                                                   {102, LoadResult::too_many_entries, 100},
                                                   {10000, LoadResult::too_many_entries, 100}}) {
        CodevalTable table;
        EXPECT_EQ(load(numbered_lines(c.lines), table), c.result) << c.lines;
        const std::vector<std::string> kept = numbered(static_cast<int>(c.kept));
        EXPECT_EQ(answers(table, kept), model_answers(kept)) << c.lines;
        // The first line that did not fit is no key.
        std::string written;
        EXPECT_FALSE(lookup(table, "L" + std::to_string(c.kept), written)) << c.lines;
    }
}

TEST(Load, ReadErrorIsReported) {
    StringSource src("B\nb\nI\ni\n", 2, 5);
    TextReader reader(src, 16);
    CodevalTable table;
    EXPECT_EQ(load_codevals(reader, table), LoadResult::read_error);
    std::string written;
    EXPECT_FALSE(lookup(table, "B", written));  // nothing of a table that could not be read
}

struct LookupCase {
    const char* code;
    const char* written;
    bool matched;
};

// Keys match every code they begin with, LF counted; all matches are
// written in table order and LFs of replacements are left out.
TEST(Lookup, PrefixMatchesInTableOrder) {
    CodevalTable table;
    ASSERT_EQ(load("B\n[b]\nBOLD\n[bold]\nB\n[again]\n\n[blank key]\n196\n-\nR\n\nX\nx", table),
              LoadResult::complete);
    const std::vector<LookupCase> cases = {
        {"B", "[b][bold][again]", true},
        {"BO", "[bold]", true},
        {"BOLD", "[bold]", true},
        {"BOLDER", "", false},
        {"b", "", false},
        {"196", "-", true},
        {"19", "-", true},
        {"R", "", true},   // empty replacement: matched, nothing written
        {"X", "x", true},  // last line without LF
        {"Q", "", false},
        {" ", "", false},  // the blank key is just an LF
    };
    for (const LookupCase& c : cases) {
        std::string written;
        EXPECT_EQ(lookup(table, c.code, written), c.matched) << c.code;
        EXPECT_EQ(written, c.written) << c.code;
    }
}

TEST(Lookup, EmptyTableMatchesNothing) {
    CodevalTable table;
    std::string written;
    EXPECT_FALSE(lookup(table, "B", written));
    EXPECT_FALSE(lookup(table, "", written));
}

TEST(LookupModel, RandomTablesMatchModel) {
    const char alphabet[] = "ab\n1";
    std::uint64_t state = 0x5851F42D4C957F2Dull;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> lines;
        std::size_t count = next_random(state) % 24;
        for (std::size_t i = 0; i < count; ++i) {
            std::string l;
            std::size_t len = next_random(state) % 20;
            for (std::size_t j = 0; j < len; ++j) l += alphabet[next_random(state) % 3];
            lines.push_back(l + (i % 2 == 0 ? "\n" : "r\n"));
        }
        if (count % 2 == 1) lines.pop_back();
        CodevalTable table;
        load(codevals_text(lines), table);
        // Keys may hold an LF of their own: the model reads the file as well.
        std::vector<tamrel_model::Pair> model = tamrel_model::table_of_file(codevals_text(lines));
        for (int probe = 0; probe < 40; ++probe) {
            std::string code;
            std::size_t len = next_random(state) % 20;
            for (std::size_t j = 0; j < len; ++j) code += alphabet[next_random(state) % 4];
            std::string expected;
            bool expected_match = tamrel_model::lookup(model, code, expected);
            std::string written;
            bool matched = lookup(table, code, written);
            ASSERT_EQ(matched, expected_match) << "round " << round << " code " << code;
            ASSERT_EQ(written, expected) << "round " << round << " code " << code;
        }
    }
}

}  // namespace
}  // namespace tamrel
