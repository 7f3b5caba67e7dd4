// tamrel [options] infile outfile [droplist]: rewrites a tagged text file as
// plain text.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "charset.h"
#include "codevals.h"
#include "convert.h"
#include "options.h"
#include "platform.h"
#include "textio.h"

#ifndef TAMREL_VERSION
#define TAMREL_VERSION "0.0.0"
#endif

namespace tamrel {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: tamrel infile outfile\n"
    "where infile is the Ventura file to be rewritten\n"
    "and outfile is the file to be created\n";
// One line per option after the usage lines.
constexpr char kOptionLines[] =
    "  -t FILE, --table=FILE    read the code-value table from FILE, not codevals\n"
    "  -u, --utf8               write UTF-8 from the Ventura character set\n"
    "  -c NAME, --charset=NAME  write UTF-8 from the character set NAME, below\n"
    "  --list-charsets          list the character sets' names, one a line\n"
    "  --lf                     end the output's lines with LF alone, not CR LF\n"
    "  --unmatched              list the codes written as ~, how often, first line\n"
    "  -h, --help               show this help\n"
    "  --version                show the version\n"
    "  droplist, after outfile  drop the codes that begin with one of its bytes\n";
// After the option lines: the names of the character sets, wrapped.
constexpr char kCharsetsHeading[] =
    "character sets, in any case (also spelt ibm866, windows-1251, iso8859-2,\n"
    "latin2, macintosh):\n";
constexpr char kCharsetsIndent[] = "  ";
constexpr std::size_t kHelpWidth = 79;
constexpr char kVersion[] = "tamrel " TAMREL_VERSION "\n";
constexpr char kCodevalsName[] = "codevals";
constexpr char kUnknownOption[] = "Unknown option: ";
constexpr char kNeedsArgument[] = "Option needs an argument: ";
constexpr char kUnknownCharset[] = "Unknown character set: ";
constexpr char kMisplacedOption[] = "Options go before the file names: ";
constexpr char kCouldNotOpen[] = "Could not open ";
constexpr char kCouldNotRead[] = "Could not read ";
constexpr char kCouldNotWrite[] = "Could not write ";
constexpr char kSameFile[] = "Input and output are the same file: ";
constexpr char kOutOfMemory[] = "Not enough memory to convert ";
constexpr char kIncompletePair[] =
    "Improper number of entries;\n"
    "Ignoring last incomplete pair\n"
    "Press any key to continue\n";
constexpr char kTooManyEntries[] =
    "Number of entries in CODEVALS exceeds maximum allowed\n"
    "Press any key to continue\n";
constexpr char kTildeNotice[] =
    "Some Ventura codes (material between angle brackets) could\n"
    "not be converted, and have been replaced by the tilde ~ in ";

void say(TextWriter& console, const char* what, const char* name) {
    console.text(what);
    console.text(name);
    console.text("\n");
}

// Every failure ends up here: one line naming the file, and status 1.
int report(TextWriter& console, const char* what, const char* name) {
    say(console, what, name);
    return kExitFailure;
}

int open_failed(TextWriter& console, const char* name) { return report(console, kCouldNotOpen, name); }

int usage(TextWriter& console, int status) {
    console.text(kUsage);
    return status;
}

// The key wait reads standard input; when that is the input file, the
// wait is left out so that no byte of the input goes astray.
void warn(TextWriter& console, const char* warning, bool may_wait) {
    console.text(warning);
    if (may_wait) wait_for_key(console);
}

int load_table(TextWriter& console, InputFile& file, const char* name, CodevalTable& table, bool may_wait) {
    TextReader reader(file);
    switch (load_codevals(reader, table)) {
    case LoadResult::read_error:
        return report(console, kCouldNotRead, name);
    case LoadResult::incomplete_pair:
        warn(console, kIncompletePair, may_wait);
        break;
    case LoadResult::too_many_entries:
        warn(console, kTooManyEntries, may_wait);
        break;
    case LoadResult::complete:
        break;
    }
    return kExitOk;
}

// --unmatched: "<code>", a tab, how often it came, a tab, the line where
// it first came; one line each, in the order they first came.
void list_unmatched(TextWriter& console, const std::vector<UnmatchedCode>& codes) {
    for (const UnmatchedCode& c : codes) {
        console.text("<");
        console.text(c.code.data(), c.code.size());
        console.text(">\t");
        console.text(std::to_string(c.count).c_str());
        console.text("\t");
        console.text(std::to_string(c.first_line).c_str());
        console.text("\n");
    }
}

// --list-charsets: every character set's own name, one a line.
void list_charsets(TextWriter& console) {
    for (const Charset set : kCharsets) {
        console.text(charset_name(set));
        console.text("\n");
    }
}

// The names after the help's option lines, as many to a line as fit.
void write_charset_help(TextWriter& console) {
    console.text(kCharsetsHeading);
    std::size_t column = 0;
    for (const Charset set : kCharsets) {
        const std::size_t len = std::strlen(charset_name(set));
        if (column != 0 && column + 1 + len > kHelpWidth) {
            console.text("\n");
            column = 0;
        }
        console.text(column == 0 ? kCharsetsIndent : " ");
        column += (column == 0 ? std::strlen(kCharsetsIndent) : 1) + len;
        console.text(charset_name(set));
    }
    console.text("\n");
}

// A command line that can't be run: what was wrong, then the usage lines.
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
    case OptionError::misplaced_option:
        what = kMisplacedOption;
        break;
    case OptionError::too_few_operands:
    case OptionError::too_many_operands:
    case OptionError::none:
        break;
    }
    if (what != nullptr) say(console, what, opts.error_arg);
    return usage(console, kExitUsage);
}

// What converting one document takes besides its names: the same for
// every document of a run.
struct DocumentSettings {
    const CodevalTable& table;
    Span drop_chars;
    ConvertOptions convert;
    bool lf_only = false;
};

// What one document's conversion left for the run.
struct DocumentResult {
    bool failed = false;
    bool tilde_used = false;
    std::vector<UnmatchedCode> unmatched;
};

// Converts the opened `in` into `out_name`; its messages (a failure, the
// tilde notice) go to `messages`. The output is made only once the input
// and the table are at hand, and is replaced only when all went well.
DocumentResult convert_into(InputFile& in, const char* in_name, const char* out_name,
                            const DocumentSettings& settings, TextWriter& messages) {
    DocumentResult result;
    result.failed = true;
    OutputFile out_file;
    if (!out_file.create(out_name)) {
        open_failed(messages, out_name);
        return result;
    }
    LfOnlySink lf_only(out_file);
    ByteSink& sink = settings.lf_only ? static_cast<ByteSink&>(lf_only) : out_file;

    Conversion conv{settings.table, DropList(settings.drop_chars), settings.convert};
    TextReader reader(in);
    TextWriter out(sink);
    convert_stream(reader, out, conv);
    bool written = out.flush() && (!settings.lf_only || lf_only.finish());
    if (reader.failed()) {
        report(messages, kCouldNotRead, in_name);
        return result;
    }
    // Until here an existing output is as it was; any failure leaves it so.
    if (!written || !out_file.commit()) {
        report(messages, kCouldNotWrite, out_name);
        return result;
    }
    result.failed = false;
    result.tilde_used = conv.tilde_used;
    if (conv.tilde_used) say(messages, kTildeNotice, out_name);
    result.unmatched = conv.unmatched();
    return result;
}

// The same, with running out of memory (a line without end, a code left
// open over a whole paragraph: both are held whole) a failure like others.
DocumentResult convert_document(InputFile& in, const char* in_name, const char* out_name,
                                const DocumentSettings& settings, TextWriter& messages) {
    try {
        return convert_into(in, in_name, out_name, settings, messages);
    } catch (const std::bad_alloc&) {
        // The output, gone out of scope, has taken its temporary file along.
        report(messages, kOutOfMemory, in_name);
        DocumentResult result;
        result.failed = true;
        return result;
    }
}

ConvertOptions convert_options_of(const Options& opts) {
    ConvertOptions convert_options;
    if (opts.has_charset) convert_options.decoding = &decoding_of(opts.charset);
    convert_options.list_unmatched = opts.list_unmatched;
    return convert_options;
}

int run(int argc, char** argv, TextWriter& console) {
    const Options opts = parse_options(argc, argv);
    if (opts.error != OptionError::none) return wrong_use(console, opts);
    if (opts.help) {
        console.text(kUsage);
        console.text(kOptionLines);
        write_charset_help(console);
        return kExitOk;
    }
    if (opts.version) {
        console.text(kVersion);
        return kExitOk;
    }
    if (opts.list_charsets) {
        list_charsets(console);
        return kExitOk;
    }
    const char* in_name = opts.operands[0];
    const char* out_name = opts.operands[1];
    const char* table_name = opts.table != nullptr ? opts.table : kCodevalsName;
    Span drop_chars;
    if (opts.operand_count > 2)
        drop_chars = Span(reinterpret_cast<const Byte*>(opts.operands[2]), std::strlen(opts.operands[2]));

    // A drop list that names a file is a file name where none belongs, as
    // "tamrel *.txt" gives: the second file would be overwritten.
    if (opts.operand_count > 2 && path_exists(opts.operands[2])) return usage(console, kExitUsage);

    InputFile in;
    if (!in.open(in_name)) return open_failed(console, in_name);
    InputFile table_file;
    bool have_table = table_file.open(table_name);
    if (in.is_same_file(out_name) || (have_table && table_file.is_same_file(out_name)))
        return report(console, kSameFile, out_name);
    if (!have_table) return open_failed(console, table_name);

    CodevalTable table;
    int status = kExitOk;
    // A line without end, or a code left open over a whole paragraph, is
    // held whole: running out of memory for it is a failure like others.
    try {
        status = load_table(console, table_file, table_name, table, !in.is_standard_input());
    } catch (const std::bad_alloc&) {
        return report(console, kOutOfMemory, table_name);
    }
    if (status != kExitOk) return status;
    table_file.close();

    const DocumentSettings settings{table, drop_chars, convert_options_of(opts), opts.lf_only};
    const DocumentResult result = convert_document(in, in_name, out_name, settings, console);
    if (result.failed) return kExitFailure;
    if (opts.list_unmatched) list_unmatched(console, result.unmatched);
    return kExitOk;
}

}  // namespace

}  // namespace tamrel

int main(int argc, char** argv) {
    tamrel::platform_init();
    tamrel::StandardOutput stdout_sink;
    tamrel::TextWriter console(stdout_sink, 4096);
    int status = tamrel::run(argc, argv, console);
    // A message that could not be shown is a failure too.
    if (!console.flush() && status == tamrel::kExitOk) status = tamrel::kExitFailure;
    return status;
}
