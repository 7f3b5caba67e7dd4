// The command line parser, row by row: what it makes of each argument list,
// written out as one line so that a failure shows every field at once.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamrel {
namespace {

// Gives the spelling that the expected strings of the rows use after "error ". A row such as
// "error unknown_option: -x" matches only if the word here is the same letter for letter, so
// renaming one means changing the rows too.
const char* error_name(OptionError e) {
    // There is no default label, so a compiler that warns of unhandled enumerators can point here
    // when OptionError gains one.
    switch (e) {
    case OptionError::none:
        return "none";
    case OptionError::unknown_option:
        return "unknown_option";
    case OptionError::missing_argument:
        return "missing_argument";
    case OptionError::unknown_charset:
        return "unknown_charset";
    case OptionError::misplaced_option:
        return "misplaced_option";
    case OptionError::too_few_operands:
        return "too_few_operands";
    case OptionError::too_many_operands:
        return "too_many_operands";
    }
    // Reached only for a value that no case names; it also keeps the function from running off its
    // end without a return. Such an error would be written as "error ?: ...".
    return "?";
}

// "table=T charset=C lf unmatched help version [a|b|c]", or
// "error KIND: ARG" when the parse failed.
std::string describe(const Options& o) {
    // An error hides every other field: {"--lf", "in"} is written as "error too_few_operands:
    // (none)", without a word of the lf given before it. The null test is needed because appending
    // a null char pointer to a std::string is undefined.
    if (o.error != OptionError::none)
        return std::string("error ") + error_name(o.error) + ": " + (o.error_arg ? o.error_arg : "(none)");
    // From here on the fields come in a fixed order, whatever the order on the command line: "--lf
    // -t t --unmatched -u" becomes "table=t charset=ventura lf unmatched". Each field brings its
    // own trailing space, so the bracket can follow directly.
    std::string s;
    if (o.table) s += std::string("table=") + o.table + " ";
    // Shown only when a character set was asked for, so a default never appears in a row. The name
    // is that of the parsed value, not the text typed: "CP1252" comes out as cp1252 and "latin9"
    // as iso-8859-15.
    if (o.has_charset) s += std::string("charset=") + charset_name(o.charset) + " ";
    if (o.lf_only) s += "lf ";
    if (o.list_unmatched) s += "unmatched ";
    if (o.help) s += "help ";
    if (o.version) s += "version ";
    if (o.list_charsets) s += "list_charsets ";
    // The brackets are written even around no operands, as in "help []", so a row also states that
    // none were kept.
    s += "[";
    // The bar goes before each operand but the first, which makes an empty last operand visible:
    // "in", "out", "" gives "[in|out|]". The std::string around the operand is needed, since two
    // char pointers can't be added.
    for (std::size_t i = 0; i < o.operand_count; ++i) s += (i ? "|" : "") + std::string(o.operands[i]);
    return s + "]";
}

// Builds an argument list as main would get it, parses it and describes the result. The arguments
// are taken by value because argv needs writable characters, while a row's own strings are const.
std::string parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    std::string prog = "tamrel";
    // The program's name fills argv[0], so the rows leave it out. It is a named string so that its
    // characters outlive the parse.
    argv.push_back(prog.data());
    // The loop must go by reference: a copy would be destroyed after each turn and leave its
    // pointer in argv dangling.
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null is not counted in argc: for "in" and "out" argv has four entries and argc
    // is 3.
    argv.push_back(nullptr);
    // The description is made while the strings are still alive, so pointers into argv held by the
    // Options stay valid until it is finished.
    return describe(parse_options(static_cast<int>(args.size() + 1), argv.data()));
}

struct Row {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // Compared with the output of describe() character for character, the space before the bracket
    // included.
    std::string want;
};

// Each row becomes a test of its own. Where two errors are possible, the row fixes which one is
// reported: "a b c --lf" is a misplaced option, not too many operands.
const std::vector<Row> kRows = {
    // Operands alone
    {"two_operands", {"in", "out"}, "[in|out]"},
    {"drop_list", {"in", "out", "FJ"}, "[in|out|FJ]"},
    {"no_arguments", {}, "error too_few_operands: (none)"},
    {"one_operand", {"in"}, "error too_few_operands: (none)"},
    {"four_operands", {"a", "b", "c", "d"}, "error too_many_operands: d"},
    {"dash_is_a_file_name", {"-", "out"}, "[-|out]"},
    {"dash_as_output", {"in", "-"}, "[in|-]"},
    {"drop_list_of_one_dash_option_letter", {"in", "out", "-$"}, "[in|out|-$]"},
    {"drop_list_looking_like_short_option", {"in", "out", "-u"}, "[in|out|-u]"},
    {"empty_drop_list", {"in", "out", ""}, "[in|out|]"},
    // Options
    {"table_separate", {"-t", "tab", "in", "out"}, "table=tab [in|out]"},
    {"table_attached", {"-ttab", "in", "out"}, "table=tab [in|out]"},
    {"table_long_equals", {"--table=dir/tab", "in", "out"}, "table=dir/tab [in|out]"},
    {"table_long_separate", {"--table", "tab", "in", "out"}, "table=tab [in|out]"},
    {"table_value_may_begin_with_dash", {"-t", "--lf", "in", "out"}, "table=--lf [in|out]"},
    {"table_value_with_equals", {"--table=a=b", "in", "out"}, "table=a=b [in|out]"},
    {"last_table_wins", {"-t", "a", "--table=b", "in", "out"}, "table=b [in|out]"},
    {"utf8_short", {"-u", "in", "out"}, "charset=ventura [in|out]"},
    {"utf8_long", {"--utf8", "in", "out"}, "charset=ventura [in|out]"},
    {"charset_short", {"-c", "cp437", "in", "out"}, "charset=cp437 [in|out]"},
    {"charset_attached", {"-ccp850", "in", "out"}, "charset=cp850 [in|out]"},
    {"charset_long", {"--charset=cp1252", "in", "out"}, "charset=cp1252 [in|out]"},
    {"charset_long_separate", {"--charset", "ventura", "in", "out"}, "charset=ventura [in|out]"},
    {"charset_any_case", {"--charset=CP1252", "in", "out"}, "charset=cp1252 [in|out]"},
    {"charset_mixed_case", {"-c", "Ventura", "in", "out"}, "charset=ventura [in|out]"},
    {"last_charset_wins", {"-u", "-c", "cp437", "in", "out"}, "charset=cp437 [in|out]"},
    {"utf8_after_charset_wins", {"-c", "cp437", "-u", "in", "out"}, "charset=ventura [in|out]"},
    {"charset_other_spelling", {"-c", "Windows-1251", "in", "out"}, "charset=cp1251 [in|out]"},
    {"charset_latin_number", {"--charset=latin9", "in", "out"}, "charset=iso-8859-15 [in|out]"},
    // The names of the character sets instead of a conversion
    {"list_charsets", {"--list-charsets"}, "list_charsets []"},
    {"charset_list", {"--charset=list"}, "list_charsets []"},
    {"charset_list_short", {"-c", "list"}, "list_charsets []"},
    {"charset_list_attached", {"-clist"}, "list_charsets []"},
    {"list_with_operands", {"--list-charsets", "in", "out"}, "list_charsets []"},
    {"list_keeps_a_charset_given", {"-c", "cp866", "-c", "list"}, "charset=cp866 list_charsets []"},
    {"list_after_help", {"--list-charsets", "-h"}, "help list_charsets []"},
    {"list_takes_no_value", {"--list-charsets=all"}, "error unknown_option: --list-charsets=all"},
    {"error_before_list", {"--list-charsets", "--bogus"}, "error unknown_option: --bogus"},
    {"unknown_charset_before_list", {"-c", "cp999", "--list-charsets"}, "error unknown_charset: cp999"},
    {"lf", {"--lf", "in", "out"}, "lf [in|out]"},
    {"unmatched", {"--unmatched", "in", "out"}, "unmatched [in|out]"},
    {"all_together",
     {"--lf", "-t", "t", "--unmatched", "-u", "in", "out", "$"},
     "table=t charset=ventura lf unmatched [in|out|$]"},
    {"help_short", {"-h"}, "help []"},
    {"help_long", {"--help"}, "help []"},
    {"help_with_operands", {"--help", "in", "out", "x", "y"}, "help []"},
    {"version", {"--version"}, "version []"},
    {"version_with_options", {"--lf", "--version"}, "lf version []"},
    // "--" ends the options
    {"dashes_then_option_like_input", {"--", "--lf", "out"}, "[--lf|out]"},
    {"dashes_then_dash_drop_list", {"--lf", "--", "in", "out", "--x"}, "lf [in|out|--x]"},
    {"dashes_alone", {"--"}, "error too_few_operands: (none)"},
    {"dashes_after_operand_is_an_operand", {"in", "out", "--"}, "error misplaced_option: --"},
    // Nothing after the first operand is an option
    {"option_after_first_operand", {"in", "-t", "x"}, "[in|-t|x]"},
    {"misplaced_third", {"in", "out", "--utf8"}, "error misplaced_option: --utf8"},
    {"misplaced_second", {"in", "--lf"}, "error misplaced_option: --lf"},
    {"misplaced_unknown_long", {"in", "out", "--bogus"}, "error misplaced_option: --bogus"},
    {"misplaced_before_too_many", {"a", "b", "c", "--lf"}, "error misplaced_option: --lf"},
    // Wrong uses
    {"unknown_short", {"-x", "in", "out"}, "error unknown_option: -x"},
    {"unknown_long", {"--bogus", "in", "out"}, "error unknown_option: --bogus"},
    {"no_bundling", {"-uh", "in", "out"}, "error unknown_option: -uh"},
    {"flag_with_value", {"--lf=yes", "in", "out"}, "error unknown_option: --lf=yes"},
    {"no_abbreviations", {"--tab=x", "in", "out"}, "error unknown_option: --tab=x"},
    {"single_dash_long_name", {"-help"}, "error unknown_option: -help"},
    {"version_short_is_unknown", {"-v"}, "error unknown_option: -v"},
    {"error_before_help", {"-h", "--bogus"}, "error unknown_option: --bogus"},
    {"table_missing_at_end", {"-t"}, "error missing_argument: -t"},
    {"table_long_missing_at_end", {"--table"}, "error missing_argument: --table"},
    {"table_long_empty", {"--table=", "in", "out"}, "error missing_argument: --table"},
    {"table_empty_separate", {"-t", "", "in", "out"}, "error missing_argument: -t"},
    {"charset_takes_the_next_argument", {"-c", "in", "out"}, "error unknown_charset: in"},
    {"charset_missing_at_end", {"-c"}, "error missing_argument: -c"},
    {"charset_long_empty", {"--charset=", "in", "out"}, "error missing_argument: --charset"},
    {"charset_unknown", {"-c", "latin11", "in", "out"}, "error unknown_charset: latin11"},
    {"charset_long_unknown", {"--charset=utf-16", "in", "out"}, "error unknown_charset: utf-16"},
    {"charset_prefix_unknown", {"-c", "cp", "in", "out"}, "error unknown_charset: cp"},
    {"charset_longer_unknown", {"-c", "cp4370", "in", "out"}, "error unknown_charset: cp4370"},
    {"options_fine_operands_missing", {"--lf", "in"}, "error too_few_operands: (none)"},
};

// GoogleTest finds this through the namespace of Row, so the two must stay together. Without it a
// failure would show the row as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The fixture holds no state, so rows can run in any order or alone.
class ParseOptions : public ::testing::TestWithParam<Row> {};

TEST_P(ParseOptions, Rows) { EXPECT_EQ(parse(GetParam().args), GetParam().want); }

// The last argument names each test after its row instead of its index, so a single one can be
// picked by filter, as Cases/ParseOptions.Rows/lf, and keeps its name when rows are added above
// it.
INSTANTIATE_TEST_SUITE_P(Cases, ParseOptions, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tamrel
