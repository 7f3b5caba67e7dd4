/*
 * Prints the program's fixed texts about its own use and turns an unusable command line into a
 * message and an exit status. Everything goes to the TextWriter the caller passes, and nothing
 * here flushes it; main does that once the run is over. The usage lines are shared: the help
 * begins with them, and wrong_use and refused end with them after naming the problem. The
 * character set names come from one table, kCharsets, for both the help and the plain list, so the
 * two can't disagree.
 */
#include "cli/help.h"

#include <cstddef>
#include <cstring>

#include "cli/messages.h"
#include "cli/version.h"
#include "text/charset.h"

namespace tamrel {

namespace {

constexpr char kUsage[] =
    "usage: tamrel infile outfile\n"
    "where infile is the Ventura file to be rewritten\n"
    "and outfile is the file to be created\n";
// One line per option after the usage lines.
constexpr char kOptionLines[] =
    "  -t FILE, --table=FILE    read the code-value table from FILE, not codevals\n"
    "  -u, --utf8               write UTF-8 from the Ventura character set\n"
    "  -c NAME, --charset=NAME  write UTF-8 from the character set NAME, below\n"
    "  -c auto                  guess each document's set from its running text;\n"
    "                           a notice names a document it is unsure of\n"
    "  --list-charsets          list the character sets' names, one a line\n"
    "  --decimal=NAME           take decimal codes <NNN> as characters of NAME\n"
    "  -m, --markdown           write Markdown: headings, lists, emphasis, tables\n"
    "  --tags=FILE              with -m: what each tag's paragraphs become\n"
    "  --lf                     end the output's lines with LF alone, not CR LF\n"
    "  -p, --preserve-times     give the output its input's modification time\n"
    "  --unmatched              list the codes written as ~, how often, first line\n"
    "  -q, --quiet              leave out the tilde notices and the progress line\n"
    "  -d LIST, --drop=LIST     drop the codes that begin with one of its bytes\n"
    "  -h, --help               show this help\n"
    "  --version                show the version\n"
    "  droplist, after outfile  the same as -d droplist\n"
    "  -, as infile or outfile  standard input, standard output\n"
    "many documents: tamrel [options] -o DIR INPUT...\n"
    "  -o DIR, --output-dir=DIR write each document's text into DIR\n"
    "  INPUT                    a document, or a folder of *.txt files to walk\n"
    "  --include=GLOB           take the files GLOB matches, not *.txt (repeatable)\n"
    "  --suffix=EXT             give each result the extension EXT\n"
    "  -j N, --jobs=N           convert N documents at once (default: processors)\n"
    "  --update                 skip the results that DIR's record says are current\n"
    "  --force                  replace files in DIR that tamrel did not write\n"
    "  --delete                 remove the results of documents no longer given\n"
    "  --files-from=FILE        the documents FILE lists, one a line; - is stdin\n"
    "  -0, --null               names in FILE end in NUL bytes (find -print0)\n"
    "  --shard=K/N              take slice K of N of the documents (man tamrel)\n"
    "a survey, before converting: tamrel --survey [options] INPUT...\n"
    "  --survey                 report the tags, codes and files of the INPUTs\n"
    "  --tags-out=FILE          with --survey: write every tag's kind into FILE\n";
// After the option lines: the names of the character sets, wrapped.
constexpr char kCharsetsHeading[] =
    "character sets, in any case (also spelt utf8, ibm866, windows-1251,\n"
    "iso8859-2, latin2, macintosh):\n";
constexpr char kCharsetsIndent[] = "  ";
// The longest line the wrapped names may fill, indent included and line end not counted.
constexpr std::size_t kHelpWidth = 79;
// The pieces are joined at compile time, so TAMREL_VERSION has to be a string literal.
constexpr char kVersion[] = "tamrel " TAMREL_VERSION "\n";

// The names after the help's option lines, as many to a line as fit.
void write_charset_help(TextWriter& console) {
    console.text(kCharsetsHeading);
    // The width used so far on the current line; 0 means that nothing is on it yet, so the next
    // name gets the indent instead of a space.
    std::size_t column = 0;
    for (const Charset set : kCharsets) {
        const std::size_t len = std::strlen(charset_name(set));
        // The 1 is the space before the name. At column 70 a name of 8 bytes still fits, as 70 + 1
        // + 8 = 79, while one of 9 starts a new line. Testing for column 0 first keeps a name too
        // long for any line from leaving an empty line before it.
        if (column != 0 && column + 1 + len > kHelpWidth) {
            console.text("\n");
            column = 0;
        }
        console.text(column == 0 ? kCharsetsIndent : " ");
        // Must add up exactly what the line above wrote, indent or space, or the lines would break
        // at the wrong width.
        column += (column == 0 ? std::strlen(kCharsetsIndent) : 1) + len;
        console.text(charset_name(set));
    }
    // The loop ends a line only when another name follows, so the last line is ended here.
    console.text("\n");
}

}  // namespace

// Hands `status` back unchanged, so that a caller can print the usage lines and return in one
// statement.
int usage(TextWriter& console, int status) {
    console.text(kUsage);
    return status;
}

void write_help(TextWriter& console) {
    console.text(kUsage);
    console.text(kOptionLines);
    write_charset_help(console);
}

void write_version(TextWriter& console) { console.text(kVersion); }

// Writes bare names with no heading or indent, so that each line can be given to -c as it stands.
void list_charsets(TextWriter& console) {
    for (const Charset set : kCharsets) {
        console.text(charset_name(set));
        console.text("\n");
    }
}

// Picks the message that fits opts.error and prints it with opts.error_arg, the argument at fault,
// before the usage lines. The status is kExitUsage whichever error it was. A new OptionError needs
// a case here, or its user would see the usage lines with no reason.
int wrong_use(TextWriter& console, const Options& opts) {
    const char* what = nullptr;
    switch (opts.error) {
    case OptionError::unknown_option:
        what = kUnknownOption;
        break;
    case OptionError::missing_argument:
        what = kNeedsArgument;
        break;
    case OptionError::unknown_charset:
        what = kUnknownCharset;
        break;
    case OptionError::bad_jobs:
        what = kBadJobs;
        break;
    case OptionError::bad_suffix:
        what = kBadSuffix;
        break;
    case OptionError::bad_shard:
        what = kBadShard;
        break;
    case OptionError::needs_files_from:
        what = kNeedsFilesFrom;
        break;
    case OptionError::needs_output_dir:
        what = kNeedsOutputDir;
        break;
    case OptionError::misplaced_option:
        what = kMisplacedOption;
        break;
    case OptionError::needs_markdown:
        what = kNeedsMarkdown;
        break;
    case OptionError::needs_charset:
        what = kNeedsCharset;
        break;
    case OptionError::needs_survey:
        what = kNeedsSurvey;
        break;
    case OptionError::not_for_survey:
        what = kNotForSurvey;
        break;
    // A wrong number of operands has no single argument to quote, so `what` stays null and the
    // usage lines alone answer it. run() comes here only with an error set, so `none` merely
    // completes the switch.
    case OptionError::too_few_operands:
    case OptionError::too_many_operands:
    case OptionError::none:
        break;
    }
    if (what != nullptr) say(console, what, opts.error_arg);
    return usage(console, kExitUsage);
}

int refused(TextWriter& console, const char* what, const char* name, const std::string& after) {
    // kNoReason because the refusal comes from tamrel's own rules and there is no system error to
    // explain; `after` still adds its text.
    say(console, what, name, kNoReason, after);
    return usage(console, kExitUsage);
}

}  // namespace tamrel
