// The tag table: the kinds it may name, how names compare, the built-in
// rule, and reading a table file.
#include "codes/tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "text/charset.h"

namespace tamrel {
namespace {

// Turns a rule into one string, so the case tables below can give expected rules as plain text and
// a failure prints readably. The level is written for headings only; for the other kinds a wrong
// level would go unnoticed here.
std::string describe(TagRule r) {
    switch (r.kind) {
    case BlockKind::paragraph:
        return "paragraph";
    case BlockKind::heading:
        return "heading " + std::to_string(r.level);
    case BlockKind::bullet:
        return "bullet";
    case BlockKind::numbered:
        return "numbered";
    case BlockKind::quote:
        return "quote";
    case BlockKind::drop:
        return "drop";
    }
    // Reached only when the kind is none of the values above; "?" equals no expected string, so
    // such a rule fails its case.
    return "?";
}

struct KindRow {
    const char* text;
    const char* want;  // "bad" when it is no kind
};

// Blanks count for nothing at either end (" ### " is level 3) but spoil a kind in the middle ("#
// #"). Six "#" are the deepest heading, and "1." is matched as it stands, so "2." and "1)" are
// refused.
const std::vector<KindRow> kKinds = {
    {"", "paragraph"},      {"  \t", "paragraph"},   {"#", "heading 1"},
    {" ### ", "heading 3"}, {"######", "heading 6"}, {"#######", "bad"},
    {"-", "bullet"},        {"1.", "numbered"},      {">", "quote"},
    {"drop", "drop"},       {"DROP", "drop"},        {"Drop ", "drop"},
    {"*", "bad"},           {"2.", "bad"},           {"1)", "bad"},
    {"# #", "bad"},         {"dropped", "bad"},      {"h1", "bad"},
};

TEST(TagKind, Parsed) {
    for (const KindRow& row : kKinds) {
        TagRule rule;
        const bool ok = parse_tag_kind(span_of(row.text), rule);
        // The rule is described only after a successful parse, so what a refused kind leaves in it
        // is not tested.
        EXPECT_EQ(ok ? describe(rule) : "bad", row.want) << "kind \"" << row.text << "\"";
    }
}

struct NameRow {
    std::string name;
    // Null means the name's bytes are read as UTF-8; the folded name is UTF-8 in either case.
    const Decoding* decoding;
    std::string folded;
};

TEST(TagName, Folded) {
    const Decoding* cp1252 = &decoding_of(Charset::cp1252);
    const Decoding* ventura = &decoding_of(Charset::ventura);
    const std::vector<NameRow> rows = {
        {"  BODY Text 8.5 \t", nullptr, "body text 8.5"},
        {"\xC9T\xC9", cp1252, "\xC3\xA9t\xC3\xA9"},   // ÉTÉ in cp1252
        {"\x90t\x82", ventura, "\xC3\xA9t\xC3\xA9"},  // Été in the format's own set
        {"\xD0\x97\xD0\x90\xD0\x93\xD0\x90\xD0\x9B"
         "1",
         nullptr,
         "\xD0\xB7\xD0\xB0\xD0\xB3\xD0\xB0\xD0\xBB"
         "1"},
        {"\xCE\x94\xC5\x81\xC5\xB9", nullptr, "\xCE\xB4\xC5\x82\xC5\xBA"},  // ΔŁŹ
        {"\xFF", nullptr, "\xEF\xBF\xBD"},  // no UTF-8: a replacement character
    };
    for (const NameRow& row : rows)
        EXPECT_EQ(folded_tag_name(span_of(row.name), row.decoding), row.folded) << row.name;
}

struct BuiltInRow {
    const char* name;
    const char* want;
};

// These rows also fix which word wins: "CHAPTER HEAD" is level 1 although HEAD alone gives 2, and
// "SUBHEAD" is level 3 although it contains HEAD. MINOR lowers a heading when it stands as a
// separate word, so "MINORHEAD" stays at level 2.
const std::vector<BuiltInRow> kBuiltIn = {
    {"CHAPTER #", "heading 1"},
    {"Chapter Title", "heading 1"},
    {"TITLE PAGE", "heading 1"},
    {"HEAD 16 L/A", "heading 2"},
    {"SUBHEAD 9(2)", "heading 3"},
    {"HEADER", "heading 2"},
    {"CHAPTER HEAD", "heading 1"},
    {"BULLET", "bullet"},
    {"BUL 2", "bullet"},
    {"NUMBER", "numbered"},
    {"NUMBERED LIST", "numbered"},
    {"BODY TEXT 8.5", "paragraph"},
    {"1C BODY 1", "paragraph"},
    {"", "paragraph"},
    {"NUM", "paragraph"},
    // A minor heading is a level below a major one.
    {"MAJOR HEADING", "heading 2"},
    {"MINOR HEADING", "heading 3"},
    {"1C Minor Head 2", "heading 3"},
    {"MINORHEAD", "heading 2"},
};

TEST(TagBuiltIn, Rule) {
    for (const BuiltInRow& row : kBuiltIn) {
        // Nothing is loaded into this table, so each answer comes from the built-in rule.
        TagTable table;
        EXPECT_EQ(describe(table.rule_of(span_of(row.name))), row.want) << row.name;
    }
}

struct LoadRow {
    const char* name;
    std::string file;
    TagsLoad result;
    std::size_t bad_line;
    std::vector<std::pair<std::string, std::string>> asked;  // tag name, its rule
};

// An entry with a blank kind still counts as an entry: HEAD becomes a paragraph instead of the
// built-in level 2. After an odd line count the complete pairs stay in force, while the unpaired
// "B" falls back to the built-in rule.
const std::vector<LoadRow> kLoads = {
    {"pairs", "Note\r\n>\r\nHEAD\r\n\r\n", TagsLoad::complete, 0, {{"note", "quote"}, {"HEAD", "paragraph"}}},
    {"names_compared_in_any_case_blanks_aside",
     " my Tag \n##\n",
     TagsLoad::complete,
     0,
     {{"MY TAG", "heading 2"}}},
    {"built_in_where_the_table_is_silent", "Note\n>\n", TagsLoad::complete, 0, {{"SUBHEAD", "heading 3"}}},
    {"first_entry_wins", "A\n#\na\n-\n", TagsLoad::complete, 0, {{"A", "heading 1"}}},
    {"last_line_without_line_end", "A\n-", TagsLoad::complete, 0, {{"A", "bullet"}}},
    {"odd_line_count", "A\n-\nB\n", TagsLoad::incomplete_pair, 0, {{"A", "bullet"}, {"B", "paragraph"}}},
    {"bad_kind_named_by_line", "A\n-\nB\nbold\n", TagsLoad::bad_kind, 4, {}},
    {"byte_order_mark_then_utf8_names",
     "\xEF\xBB\xBF\xC3\x89T\xC3\x89\n#\n",
     TagsLoad::complete,
     0,
     {{"\x90t\x82", "heading 1"}}},
    {"empty_file", "", TagsLoad::complete, 0, {{"HEAD", "heading 2"}}},
};

TEST(TagLoad, Files) {
    for (const LoadRow& row : kLoads) {
        StringSource source(row.file);
        TextReader reader(source);
        // The decoding applies to the names asked for, while the file's names are UTF-8. Both fold
        // to the same text, which is how the bytes 90 74 82 find the entry ÉTÉ.
        TagTable table(&decoding_of(Charset::ventura));
        std::size_t bad_line = 0;
        EXPECT_EQ(load_tags(reader, table, bad_line), row.result) << row.name;
        EXPECT_EQ(bad_line, row.bad_line) << row.name;
        for (const auto& ask : row.asked)
            EXPECT_EQ(describe(table.rule_of(span_of(ask.first))), ask.second)
                << row.name << ": " << ask.first;
    }
}

TEST(TagLoad, ReadErrorReported) {
    // The text holds two well-formed pairs, so the expected error can come only from the source,
    // not from the table's content.
    StringSource source("A\n-\nB\n#\n", 1 << 20, 5);
    TextReader reader(source);
    TagTable table;
    std::size_t bad_line = 0;
    EXPECT_EQ(load_tags(reader, table, bad_line), TagsLoad::read_error);
}

}  // namespace
}  // namespace tamrel
