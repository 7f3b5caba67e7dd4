// The command line parser, row by row: what it makes of each argument list,
// written out as one line so that a failure shows every field at once.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamrel {
namespace {

// Turns an error kind into the exact spelling that the expected strings in kRows use, so renaming
// a kind means changing this text and those rows together. The switch has no default, which lets
// compilers that check enum switches point out a kind added to OptionError but not named here.
const char* error_name(OptionError e) {
    switch (e) {
    case OptionError::none:
        return "none";
    // Covers more than unheard-of names: the rows also expect it for a flag given a value
    // ("--lf=yes"), for short options run together ("-uh") and for a shortened long name
    // ("--tab=x").
    case OptionError::unknown_option:
        return "unknown_option";
    // An empty value counts as a missing one for most options, so "--jobs=" and a closing "-t"
    // both end here. The drop list is the exception: "--drop=" is accepted as an empty list.
    case OptionError::missing_argument:
        return "missing_argument";
    case OptionError::unknown_charset:
        return "unknown_charset";
    // The accepted range is 1 to 256: the rows take 1 and 256 and refuse 0, 257, "4x", "-2" and a
    // number of twenty digits.
    case OptionError::bad_jobs:
        return "bad_jobs";
    // A suffix may hold neither a slash, a backslash nor two dots in a row. Separate dots are
    // fine, so ".tar.gz" passes while "..md" does not.
    case OptionError::bad_suffix:
        return "bad_suffix";
    // Both numbers must be plain digits, with the index from 1 up to the count. "2/4" passes;
    // "0/4", "5/4", "+1/4", "1/ 4" and "1/4/" are refused.
    case OptionError::bad_shard:
        return "bad_shard";
    case OptionError::needs_files_from:
        return "needs_files_from";
    case OptionError::needs_output_dir:
        return "needs_output_dir";
    // Stands for an argument beginning with a dash after the first operand, such as "-t" in "in -t
    // x". A lone "-" remains an operand, and a "--" given before the operands lifts the
    // restriction. Without that "--", a third operand such as "-F", "-$" or "-0" is still taken as
    // the drop list, while "-u", "-d" and "-tx" in the same place are refused.
    case OptionError::misplaced_option:
        return "misplaced_option";
    // Applies to a tags file given without markdown in a plain conversion; with a survey the same
    // option is accepted alone.
    case OptionError::needs_markdown:
        return "needs_markdown";
    // A decimal set needs either a charset or markdown beside it: "--decimal=cp850 in out" fails,
    // while "-m --decimal=utf8 in out" passes.
    case OptionError::needs_charset:
        return "needs_charset";
    case OptionError::needs_survey:
        return "needs_survey";
    // Given for options that make no sense in a survey, wherever they stand: "--jobs=2 --survey
    // docs" fails although the survey is named only afterwards.
    case OptionError::not_for_survey:
        return "not_for_survey";
    // The minimum depends on the mode. A plain conversion needs two operands, an output directory
    // or a survey needs one, and an output directory together with a file list needs none.
    case OptionError::too_few_operands:
        return "too_few_operands";
    case OptionError::too_many_operands:
        return "too_many_operands";
    }
    // Reached only by a value outside the named kinds. It keeps the function from running off its
    // end, and a row that meets it fails with a visible "?" instead of undefined behaviour.
    return "?";
}

// "table=T charset=C lf unmatched help version [a|b|c]", or
// "error KIND: ARG" when the parse failed.
std::string describe(const Options& o) {
    // An error hides all other fields, so "-h --bogus" gives just the error line although help was
    // asked for first. The argument shown varies by kind: a bad value is shown alone ("bad_jobs:
    // 0"), a missing value shows the option without its equals sign ("missing_argument: --jobs"),
    // and needs_output_dir shows the argument as typed ("--include=*"). A null argument, as with
    // too_few_operands, is printed as "(none)", since adding a null pointer to a std::string is
    // undefined.
    if (o.error != OptionError::none)
        return std::string("error ") + error_name(o.error) + ": " + (o.error_arg ? o.error_arg : "(none)");
    // Fields are added in the fixed order below, not in the order of the command line. For example
    // "--lf -t t --unmatched -u in out $" becomes "table=t charset=ventura lf unmatched drop=$
    // [in|out|$]". Each part ends in a space, so the bracketed operands can follow any selection
    // of them. Moving a line here breaks every row that shows both of the fields swapped.
    std::string s;
    if (o.table) s += std::string("table=") + o.table + " ";
    // Automatic choice is tested before the charset itself, so a stale charset_auto would mask a
    // named set. The row "-c auto -c koi8-r" therefore also checks that a later choice clears it.
    if (o.has_charset)
        s += std::string("charset=") + (o.charset_auto ? "auto" : charset_name(o.charset)) + " ";
    // Prints the canonical name rather than what was typed: "IBM866" is shown as "cp866" and
    // "utf8" as "utf-8". The option "-u" is a different matter, as its rows expect
    // "charset=ventura".
    if (o.has_decimal) s += std::string("decimal=") + charset_name(o.decimal) + " ";
    if (o.lf_only) s += "lf ";
    if (o.markdown) s += "markdown ";
    // Kept apart from the markdown flag because a survey accepts tags without it, giving
    // "tags=tags survey [docs]".
    if (o.tags) s += std::string("tags=") + o.tags + " ";
    if (o.list_unmatched) s += "unmatched ";
    if (o.help) s += "help ";
    if (o.version) s += "version ";
    // Can appear together with help or with a charset already chosen: "-c cp866 -c list" gives
    // "charset=cp866 list_charsets []".
    if (o.list_charsets) s += "list_charsets ";
    // Tests for a null pointer, not for empty text, so an empty drop list shows as "drop=" and
    // stays distinct from none at all. A drop list given as the third operand shows up twice, here
    // and among the operands: "drop=FJ [in|out|FJ]". One given by option shows up only here.
    if (o.drop) s += std::string("drop=") + o.drop + " ";
    if (o.output_dir) s += std::string("dir=") + o.output_dir + " ";
    // Includes accumulate in the order given, whereas a repeated table, charset or decimal set
    // replaces the earlier one.
    for (const char* g : o.includes) s += std::string("include=") + g + " ";
    if (o.suffix) s += std::string("suffix=") + o.suffix + " ";
    // Zero means that no job count was given. It cannot hide a real value, because "-j 0" is
    // refused as bad_jobs.
    if (o.jobs) s += "jobs=" + std::to_string(o.jobs) + " ";
    if (o.update) s += "update ";
    if (o.survey) s += "survey ";
    if (o.tags_out) s += std::string("tags_out=") + o.tags_out + " ";
    if (o.files_from) s += std::string("files_from=") + o.files_from + " ";
    if (o.null_separated) s += "null ";
    // One shard is the default and is left out, so "--shard=1/1" reads the same as no shard
    // option. The index is printed as counted from 1, and leading zeros are gone: "04/04" shows as
    // "4/4". The largest accepted count is 4294967295; the next number up must be refused, not
    // wrapped to 0.
    if (o.shards != 1) s += "shard=" + std::to_string(o.shard) + "/" + std::to_string(o.shards) + " ";
    // The brackets are printed even with nothing between them, so "help []" shows that the
    // operands of "--help in out x y" were discarded.
    s += "[";
    // The bar goes before each operand but the first, which leaves an empty one visible: "in",
    // "out" and "" give "[in|out|]". Wrapping the operand in std::string is needed because two C
    // strings cannot be joined with a plus sign.
    for (std::size_t i = 0; i < o.operands.size(); ++i) s += (i ? "|" : "") + std::string(o.operands[i]);
    return s + "]";
}

// Builds an argument vector shaped like the one main receives, parses it and describes the result.
// The arguments are taken by value because argv needs writable characters, and this copy leaves
// the row itself untouched.
std::string parse(std::vector<std::string> args) {
    std::vector<char*> argv;
    // A named string, not a literal, since argv holds pointers to non-const char. The name takes
    // the place of argv[0] and appears in none of the expected results.
    std::string prog = "tamrel";
    argv.push_back(prog.data());
    // The loop must go by reference: a copy would die at the end of each turn and leave a dangling
    // pointer in argv. The strings are not changed or moved afterwards, so the pointers hold.
    for (std::string& a : args) argv.push_back(a.data());
    // The language promises main a null pointer at argv[argc], and the parser gets the same here.
    // An option at the very end, as in the row with only "-t", has just this entry after it.
    argv.push_back(nullptr);
    // The count includes the program name but not the closing null, so an empty list gives 1.
    // Describing the result in the same expression keeps prog and args alive while any pointers
    // into them are read; returning the Options instead would let those dangle.
    return describe(parse_options(static_cast<int>(args.size() + 1), argv.data()));
}

// One case: the arguments after the program name and the exact line that describe must produce for
// them.
struct Row {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores; GoogleTest refuses to register a duplicate or invalid one.
    const char* name;
    // Each string reaches the parser as one argument, with no shell to split or expand it: "*.TXT"
    // stays a pattern and "1/ 4" keeps its space.
    std::vector<std::string> args;
    std::string want;
};

// Besides single options, the rows fix which outcome wins when several apply. A bad option beats
// help and the charset list ("--list-charsets --bogus"), those beat the operand count ("--help in
// out x y"), and a misplaced option beats too many operands ("a b c --lf"). Order matters in other
// rows too: the last of several tables or charsets wins. When changing the parser, look for the
// neighbouring row that differs in one argument, since such pairs mark where a rule stops.
const std::vector<Row> kRows = {
    // Operands alone
    {"two_operands", {"in", "out"}, "[in|out]"},
    {"drop_list", {"in", "out", "FJ"}, "drop=FJ [in|out|FJ]"},
    {"no_arguments", {}, "error too_few_operands: (none)"},
    {"one_operand", {"in"}, "error too_few_operands: (none)"},
    {"four_operands", {"a", "b", "c", "d"}, "error too_many_operands: d"},
    {"dash_is_a_file_name", {"-", "out"}, "[-|out]"},
    {"dash_as_output", {"in", "-"}, "[in|-]"},
    {"drop_list_of_one_dash_option_letter", {"in", "out", "-$"}, "drop=-$ [in|out|-$]"},
    {"drop_list_of_dash_and_no_option_letter", {"in", "out", "-F"}, "drop=-F [in|out|-F]"},
    {"short_option_put_last", {"in", "out", "-u"}, "error misplaced_option: -u"},
    {"short_option_with_value_put_last", {"in", "out", "-tx"}, "error misplaced_option: -tx"},
    {"drop_option_put_last", {"in", "out", "-d"}, "error misplaced_option: -d"},
    {"short_option_as_output", {"in", "-u", "out"}, "error misplaced_option: -u"},
    {"dash_then_anything_as_output", {"in", "-$"}, "error misplaced_option: -$"},
    {"dashes_then_short_option_as_drop_list", {"--", "in", "out", "-u"}, "drop=-u [in|out|-u]"},
    {"dashes_then_dash_output", {"--", "in", "-x"}, "[in|-x]"},
    {"empty_drop_list", {"in", "out", ""}, "drop= [in|out|]"},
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
    {"charset_auto", {"-c", "auto", "in", "out"}, "charset=auto [in|out]"},
    {"charset_auto_long", {"--charset=auto", "in", "out"}, "charset=auto [in|out]"},
    {"charset_after_auto_wins", {"-c", "auto", "-c", "koi8-r", "in", "out"}, "charset=koi8-r [in|out]"},
    {"utf8_after_auto_wins", {"-c", "auto", "-u", "in", "out"}, "charset=ventura [in|out]"},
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
     "table=t charset=ventura lf unmatched drop=$ [in|out|$]"},
    {"help_short", {"-h"}, "help []"},
    {"help_long", {"--help"}, "help []"},
    {"help_with_operands", {"--help", "in", "out", "x", "y"}, "help []"},
    {"version", {"--version"}, "version []"},
    {"version_with_options", {"--lf", "--version"}, "lf version []"},
    // "--" ends the options
    {"dashes_then_option_like_input", {"--", "--lf", "out"}, "[--lf|out]"},
    {"dashes_then_dash_drop_list", {"--lf", "--", "in", "out", "--x"}, "lf drop=--x [in|out|--x]"},
    {"dashes_alone", {"--"}, "error too_few_operands: (none)"},
    {"dashes_after_operand_is_an_operand", {"in", "out", "--"}, "error misplaced_option: --"},
    // Nothing after the first operand is an option
    {"option_after_first_operand", {"in", "-t", "x"}, "error misplaced_option: -t"},
    {"misplaced_third", {"in", "out", "--utf8"}, "error misplaced_option: --utf8"},
    {"misplaced_second", {"in", "--lf"}, "error misplaced_option: --lf"},
    {"misplaced_unknown_long", {"in", "out", "--bogus"}, "error misplaced_option: --bogus"},
    {"misplaced_before_too_many", {"a", "b", "c", "--lf"}, "error misplaced_option: --lf"},
    // The drop list as an option
    {"drop_short", {"-d", "FJ", "in", "out"}, "drop=FJ [in|out]"},
    {"drop_attached", {"-dFJ", "in", "out"}, "drop=FJ [in|out]"},
    {"drop_long", {"--drop=$", "in", "out"}, "drop=$ [in|out]"},
    {"drop_long_separate", {"--drop", "-u", "in", "out"}, "drop=-u [in|out]"},
    {"drop_empty", {"--drop=", "in", "out"}, "drop= [in|out]"},
    {"drop_twice", {"-d", "F", "in", "out", "J"}, "error too_many_operands: J"},
    {"drop_missing_at_end", {"-d"}, "error missing_argument: -d"},
    // The archive mode
    {"output_dir", {"-o", "out", "docs"}, "dir=out [docs]"},
    {"output_dir_long", {"--output-dir=out", "a.txt", "docs", "b.txt"}, "dir=out [a.txt|docs|b.txt]"},
    {"output_dir_attached", {"-oout", "docs"}, "dir=out [docs]"},
    {"output_dir_empty", {"--output-dir=", "docs"}, "error missing_argument: --output-dir"},
    {"output_dir_without_inputs", {"-o", "out"}, "error too_few_operands: (none)"},
    {"archive_with_everything",
     {"-u", "--lf", "--unmatched", "-d", "F", "-o", "out", "--include=*.TXT", "--include", "*.v",
      "--suffix=.md", "-j", "3", "--update", "docs"},
     "charset=ventura lf unmatched drop=F dir=out include=*.TXT include=*.v suffix=.md jobs=3 update [docs]"},
    {"jobs_short", {"-j", "16", "-o", "o", "d"}, "dir=o jobs=16 [d]"},
    {"jobs_attached", {"-j1", "-o", "o", "d"}, "dir=o jobs=1 [d]"},
    {"jobs_long", {"--jobs=256", "-o", "o", "d"}, "dir=o jobs=256 [d]"},
    {"jobs_zero", {"-j", "0", "-o", "o", "d"}, "error bad_jobs: 0"},
    {"jobs_too_many", {"-j", "257", "-o", "o", "d"}, "error bad_jobs: 257"},
    {"jobs_huge", {"-j", "99999999999999999999", "-o", "o", "d"}, "error bad_jobs: 99999999999999999999"},
    {"suffix_with_slash", {"--suffix=/../../escape", "-o", "o", "d"}, "error bad_suffix: /../../escape"},
    {"suffix_with_backslash", {"--suffix", "md\\x", "-o", "o", "d"}, "error bad_suffix: md\\x"},
    {"suffix_with_dots", {"--suffix=..md", "-o", "o", "d"}, "error bad_suffix: ..md"},
    {"suffix_of_two_dots", {"--suffix=.tar.gz", "-o", "o", "d"}, "dir=o suffix=.tar.gz [d]"},
    {"jobs_not_a_number", {"--jobs=4x", "-o", "o", "d"}, "error bad_jobs: 4x"},
    {"jobs_negative", {"-j", "-2", "-o", "o", "d"}, "error bad_jobs: -2"},
    {"jobs_empty", {"--jobs=", "-o", "o", "d"}, "error missing_argument: --jobs"},
    {"archive_option_put_last", {"-o", "out", "docs", "-u"}, "error misplaced_option: -u"},
    {"archive_dash_letter_put_last", {"-o", "out", "docs", "-F"}, "error misplaced_option: -F"},
    {"archive_dashes_then_dash_input", {"-o", "out", "--", "docs", "-u"}, "dir=out [docs|-u]"},
    {"archive_dash_is_an_input", {"-o", "out", "-"}, "dir=out [-]"},
    {"update_without_output_dir", {"--update", "in", "out"}, "error needs_output_dir: --update"},
    {"jobs_without_output_dir", {"-j", "2", "in", "out"}, "error needs_output_dir: -j"},
    {"include_without_output_dir", {"--include=*", "in", "out"}, "error needs_output_dir: --include=*"},
    {"suffix_without_output_dir", {"--suffix", ".md", "in", "out"}, "error needs_output_dir: --suffix"},
    // Lists and shards
    {"files_from", {"-o", "o", "--files-from=list"}, "dir=o files_from=list []"},
    {"files_from_standard_input_and_operands",
     {"-o", "o", "--files-from", "-", "d"},
     "dir=o files_from=- [d]"},
    {"files_from_null", {"-0", "--files-from=l", "-o", "o"}, "dir=o files_from=l null []"},
    {"files_from_null_long", {"--null", "--files-from=l", "-o", "o"}, "dir=o files_from=l null []"},
    {"files_from_empty", {"-o", "o", "--files-from="}, "error missing_argument: --files-from"},
    {"null_without_files_from", {"-o", "o", "-0", "d"}, "error needs_files_from: -0"},
    {"null_long_without_files_from", {"--null", "-o", "o", "d"}, "error needs_files_from: --null"},
    {"files_from_without_output_dir",
     {"--files-from=l", "in", "out"},
     "error needs_output_dir: --files-from=l"},
    {"null_without_output_dir", {"-0", "in", "out"}, "error needs_output_dir: -0"},
    {"drop_list_of_dash_and_digit", {"in", "out", "-0"}, "drop=-0 [in|out|-0]"},
    {"shard", {"--shard=2/4", "-o", "o", "d"}, "dir=o shard=2/4 [d]"},
    {"shard_separate_leading_zeros", {"--shard", "04/04", "-o", "o", "d"}, "dir=o shard=4/4 [d]"},
    {"shard_one_of_one", {"--shard=1/1", "-o", "o", "d"}, "dir=o [d]"},
    {"shard_largest",
     {"--shard=4294967295/4294967295", "-o", "o", "d"},
     "dir=o shard=4294967295/4294967295 [d]"},
    {"shard_too_large", {"--shard=1/4294967296", "-o", "o", "d"}, "error bad_shard: 1/4294967296"},
    {"shard_zero", {"--shard=0/4", "-o", "o", "d"}, "error bad_shard: 0/4"},
    {"shard_beyond_count", {"--shard=5/4", "-o", "o", "d"}, "error bad_shard: 5/4"},
    {"shard_of_none", {"--shard=0/0", "-o", "o", "d"}, "error bad_shard: 0/0"},
    {"shard_without_count", {"--shard=2", "-o", "o", "d"}, "error bad_shard: 2"},
    {"shard_without_index", {"--shard=/4", "-o", "o", "d"}, "error bad_shard: /4"},
    {"shard_with_trailing_slash", {"--shard=1/4/", "-o", "o", "d"}, "error bad_shard: 1/4/"},
    {"shard_signed", {"--shard=+1/4", "-o", "o", "d"}, "error bad_shard: +1/4"},
    {"shard_with_space", {"--shard=1/ 4", "-o", "o", "d"}, "error bad_shard: 1/ 4"},
    {"shard_empty", {"--shard=", "-o", "o", "d"}, "error missing_argument: --shard"},
    {"shard_without_output_dir", {"--shard=1/2", "in", "out"}, "error needs_output_dir: --shard=1/2"},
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
    // Markdown
    {"markdown_short", {"-m", "in", "out"}, "markdown [in|out]"},
    {"markdown_long", {"--markdown", "in", "out"}, "markdown [in|out]"},
    {"markdown_with_charset_and_lf",
     {"-m", "-c", "cp437", "--lf", "in", "out"},
     "charset=cp437 lf markdown [in|out]"},
    {"tags_long_equals", {"-m", "--tags=my.tags", "in", "out"}, "markdown tags=my.tags [in|out]"},
    {"tags_long_separate", {"--tags", "t", "--markdown", "in", "out"}, "markdown tags=t [in|out]"},
    {"tags_without_markdown", {"--tags=t", "in", "out"}, "error needs_markdown: --tags"},
    {"tags_missing_at_end", {"-m", "--tags"}, "error missing_argument: --tags"},
    {"tags_long_empty", {"-m", "--tags=", "in", "out"}, "error missing_argument: --tags"},
    {"markdown_takes_no_value", {"--markdown=yes", "in", "out"}, "error unknown_option: --markdown=yes"},
    {"markdown_misplaced", {"in", "out", "--markdown"}, "error misplaced_option: --markdown"},
    // The set of decimal codes, wherever the text is decoded
    {"decimal_with_charset",
     {"-c", "cp1252", "--decimal=ventura", "in", "out"},
     "charset=cp1252 decimal=ventura [in|out]"},
    {"decimal_separate_by_alias",
     {"--decimal", "IBM866", "-u", "in", "out"},
     "charset=ventura decimal=cp866 [in|out]"},
    {"decimal_with_markdown", {"-m", "--decimal=utf8", "in", "out"}, "decimal=utf-8 markdown [in|out]"},
    {"decimal_last_wins",
     {"-u", "--decimal=cp850", "--decimal=cp437", "in", "out"},
     "charset=ventura decimal=cp437 [in|out]"},
    {"decimal_list", {"--decimal=list"}, "list_charsets []"},
    {"decimal_without_charset", {"--decimal=cp850", "in", "out"}, "error needs_charset: --decimal"},
    {"decimal_without_charset_in_archive",
     {"--decimal=cp850", "-o", "o", "d"},
     "error needs_charset: --decimal"},
    {"decimal_unknown", {"-u", "--decimal=cp", "in", "out"}, "error unknown_charset: cp"},
    {"decimal_empty", {"-u", "--decimal=", "in", "out"}, "error missing_argument: --decimal"},
    {"decimal_missing_at_end", {"-u", "--decimal"}, "error missing_argument: --decimal"},
    // A survey: its inputs are taken as the archive mode takes them
    {"survey_one_input", {"--survey", "docs"}, "survey [docs]"},
    {"survey_inputs_and_dash", {"--survey", "a.txt", "docs", "-"}, "survey [a.txt|docs|-]"},
    {"survey_with_what_it_follows",
     {"--survey", "-m", "-c", "cp866", "-t", "t", "-d", "$", "--include=*.doc", "--tags", "tags", "--lf",
      "docs"},
     "table=t charset=cp866 lf markdown tags=tags drop=$ include=*.doc survey [docs]"},
    {"survey_tags_without_markdown", {"--tags=tags", "--survey", "docs"}, "tags=tags survey [docs]"},
    {"survey_tags_out", {"--survey", "--tags-out=new.tags", "docs"}, "survey tags_out=new.tags [docs]"},
    {"survey_tags_out_separate",
     {"--tags-out", "new.tags", "--survey", "docs"},
     "survey tags_out=new.tags [docs]"},
    {"survey_without_inputs", {"--survey"}, "error too_few_operands: (none)"},
    {"survey_option_put_last", {"--survey", "docs", "-m"}, "error misplaced_option: -m"},
    {"tags_out_without_survey", {"--tags-out=t", "in", "out"}, "error needs_survey: --tags-out"},
    {"tags_out_empty", {"--survey", "--tags-out=", "docs"}, "error missing_argument: --tags-out"},
    {"survey_with_output_dir", {"--survey", "-o", "out", "docs"}, "error not_for_survey: -o"},
    {"survey_with_jobs", {"--jobs=2", "--survey", "docs"}, "error not_for_survey: --jobs=2"},
    {"survey_with_suffix", {"--survey", "--suffix=.md", "docs"}, "error not_for_survey: --suffix=.md"},
    {"survey_with_update", {"--survey", "--update", "docs"}, "error not_for_survey: --update"},
    {"survey_with_unmatched", {"--survey", "--unmatched", "docs"}, "error not_for_survey: --unmatched"},
    {"survey_with_shard", {"--survey", "--shard=1/2", "docs"}, "error not_for_survey: --shard=1/2"},
    // They act on the results in DIR, which a survey has none of.
    {"survey_with_force", {"--survey", "--force", "docs"}, "error not_for_survey: --force"},
    {"survey_with_delete", {"--survey", "--delete", "docs"}, "error not_for_survey: --delete"},
    {"survey_takes_no_value", {"--survey=yes", "docs"}, "error unknown_option: --survey=yes"},
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as Row. Without it a failing case would show its parameter as a dump of raw bytes instead of the
// row's name.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Holds no state of its own; it only gives the test its Row parameter, so no case depends on
// another having run.
class ParseOptions : public ::testing::TestWithParam<Row> {};

// Comparing the whole line means that a field set by mistake fails the row just as a missing one
// does.
TEST_P(ParseOptions, Rows) { EXPECT_EQ(parse(GetParam().args), GetParam().want); }

// Makes one test per row, named after it, such as "Cases/ParseOptions.Rows/shard_zero", so a
// single row can be picked with a filter. Without the naming function the cases would be numbered,
// and inserting a row would shift the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Cases, ParseOptions, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tamrel
