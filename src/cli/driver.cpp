// tamrel [options] infile outfile [droplist]: rewrites a tagged text file as
// plain text; tamrel [options] -o DIR INPUT...: every document of a tree.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/archive_run.h"
#include "archive/doclist.h"
#include "archive/message_texts.h"
#include "archive/record.h"
#include "archive/survey.h"
#include "cli/options.h"
#include "codes/codevals.h"
#include "codes/tags.h"
#include "convert/convert.h"
#include "guess/guess.h"
#include "platform/platform.h"
#include "text/charset.h"
#include "text/textio.h"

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
constexpr std::size_t kHelpWidth = 79;
constexpr char kVersion[] = "tamrel " TAMREL_VERSION "\n";
constexpr char kCodevalsName[] = "codevals";
constexpr char kStandardStream[] = "-";
constexpr char kUnknownOption[] = "Unknown option: ";
constexpr char kNeedsArgument[] = "Option needs an argument: ";
constexpr char kUnknownCharset[] = "Unknown character set: ";
constexpr char kBadJobs[] = "Not a number of jobs from 1 to 256: ";
constexpr char kBadSuffix[] = "Not an extension (no /, \\ or ..): ";
constexpr char kBadShard[] = "Not a shard K/N with 1 <= K <= N: ";
constexpr char kNeedsFilesFrom[] = "Option needs --files-from: ";
constexpr char kListedPathOutside[] = "A listed path must be relative, without ..: ";
constexpr char kNulInListOfLines[] = "NUL bytes in a list of lines (give -0): ";
constexpr char kNeedsOutputDir[] = "Option needs -o DIR: ";
constexpr char kMisplacedOption[] = "Options go before the file names: ";
constexpr char kNeedsMarkdown[] = "Option needs --markdown: ";
constexpr char kNeedsCharset[] = "Option needs -u, -c or -m: ";
constexpr char kNeedsSurvey[] = "Option needs --survey: ";
constexpr char kNotForSurvey[] = "Option does not go with --survey: ";
constexpr char kStandardInputInArchive[] = "Standard input is no document of a folder: ";
constexpr char kStandardInputTwice[] = "Standard input is the list, so it is no document too: ";
constexpr char kSameFile[] = "Input and output are the same file: ";
constexpr char kCouldNotOpenTable[] = "Could not open the code-value table ";
constexpr char kNameAnotherTable[] = "; -t FILE names another";
constexpr char kNotWrittenByTamrel[] = "Not written by tamrel, so not replaced (--force replaces it): ";
constexpr char kOutputIsInput[] = "The output folder is an input folder: ";
// -c auto in the record's settings: each document's own set.
constexpr char kAutoName[] = "auto";
// --unmatched with -c auto, after the codes.
constexpr char kUnmatchedUnsure[] = "Documents unsure of their character set: ";
// The console's buffer: messages are short.
constexpr std::size_t kConsoleBuffer = 4096;

// Every failure ends up here: one line naming the file, with the reason
// when there is one, and status 1.
int report(TextWriter& console, const char* what, const char* name, int error = kNoReason,
           const std::string& after = std::string()) {
    say(console, what, name, error, after);
    return kExitFailure;
}

int open_failed(TextWriter& console, const char* name, int error) {
    return report(console, kCouldNotOpen, name, error);
}

// The code-value table is named as such, with the way to name another:
// a user who has none in the folder learns what is missing.
int table_open_failed(TextWriter& console, const char* name, int error) {
    return report(console, kCouldNotOpenTable, name, error, kNameAnotherTable);
}

std::string at_line(std::size_t line) { return ", line " + std::to_string(line); }

int usage(TextWriter& console, int status) {
    console.text(kUsage);
    return status;
}

// The key wait reads standard input; when that is the input file, the
// wait is left out so that no byte of the input goes astray.
void warn(TextWriter& console, const char* warning, bool may_wait) {
    console.text(warning);
    console.text(kPressAnyKey);
    if (may_wait) wait_for_key(console);
}

// `digest`, when given, gets the digest of the table's bytes.
int load_table(TextWriter& console, InputFile& file, const char* name, CodevalTable& table, bool may_wait,
               std::uint64_t* digest) {
    DigestingSource source(file);
    TextReader reader(source);
    const LoadResult loaded = load_codevals(reader, table);
    if (digest != nullptr) *digest = source.digest();
    switch (loaded) {
    case LoadResult::read_error:
        return report(console, kCouldNotRead, name, file.error());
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

// A table line without end is held whole: running out of memory for it is
// a failure like others.
int read_table(TextWriter& console, InputFile& file, const char* name, CodevalTable& table, bool may_wait,
               std::uint64_t* digest = nullptr) {
    try {
        return load_table(console, file, name, table, may_wait, digest);
    } catch (const std::bad_alloc&) {
        return report(console, kOutOfMemory, name);
    }
}

void put_count(TextWriter& console, std::size_t n) { console.text(std::to_string(n).c_str()); }

void put_code(TextWriter& console, const Bytes& code) {
    console.text("<");
    console.text(code.data(), code.size());
    console.text(">\t");
}

// --unmatched: "<code>", a tab, how often it came, a tab, the line where
// it first came; one line each, in the order they first came.
void list_unmatched(TextWriter& console, const std::vector<UnmatchedCode>& codes) {
    for (const UnmatchedCode& c : codes) {
        put_code(console, c.code);
        put_count(console, c.count);
        console.text("\t");
        put_count(console, c.first_line);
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
    case OptionError::too_few_operands:
    case OptionError::too_many_operands:
    case OptionError::none:
        break;
    }
    if (what != nullptr) say(console, what, opts.error_arg);
    return usage(console, kExitUsage);
}

int refused(TextWriter& console, const char* what, const char* name,
            const std::string& after = std::string()) {
    say(console, what, name, kNoReason, after);
    return usage(console, kExitUsage);
}

bool is_standard_stream(const char* name) { return std::strcmp(name, kStandardStream) == 0; }

ConvertOptions convert_options_of(const Options& opts) {
    ConvertOptions convert_options;
    // Markdown is UTF-8: from the format's own set unless another is named.
    if (opts.has_charset || opts.markdown) convert_options.decoding = &decoding_of(opts.charset);
    if (opts.has_decimal) convert_options.decimals = &decoding_of(opts.decimal);
    convert_options.list_unmatched = opts.list_unmatched;
    return convert_options;
}

Span drop_chars_of(const Options& opts) {
    if (opts.drop == nullptr) return {};
    return {reinterpret_cast<const Byte*>(opts.drop), std::strlen(opts.drop)};
}

const char* table_name_of(const Options& opts) { return opts.table != nullptr ? opts.table : kCodevalsName; }

// A large document alone takes more than one processor where there are.
static_assert(kMapBelow == kPartsFrom, "an input is mapped only below the size that goes in parts");

unsigned threads_for_one_document(const InputFile& in) {
    if (in.regular_size() < kPartsFrom) return 1;
    const unsigned processors = processors_available();
    return processors < kPartThreads ? 1 : kPartThreads;
}

bool open_input(InputFile& in, const char* name) {
    return is_standard_stream(name) ? in.open_standard_input() : in.open(name);
}

int load_tag_table(TextWriter& console, InputFile& file, const char* name, TagTable& tags,
                   std::uint64_t* digest) {
    DigestingSource source(file);
    TextReader reader(source);
    std::size_t bad_line = 0;
    const TagsLoad loaded = load_tags(reader, tags, bad_line);
    if (digest != nullptr) *digest = source.digest();
    switch (loaded) {
    case TagsLoad::read_error:
        return report(console, kCouldNotRead, name, file.error());
    case TagsLoad::bad_kind:
        return report(console, kUnknownTagKind, name, kNoReason, at_line(bad_line));
    case TagsLoad::incomplete_pair:
        say(console, kTagWithoutKind, name);
        break;
    case TagsLoad::complete:
        break;
    }
    return kExitOk;
}

// The tag table that --tags names, opened as `file`, read into `tags`,
// with the digest of its bytes; nothing without it.
int read_tags(const Options& opts, InputFile& file, TextWriter& console, TagTable& tags,
              std::uint64_t* digest = nullptr) {
    if (opts.tags == nullptr) return kExitOk;
    int status = kExitOk;
    // A line without end is held whole, as in the code-value table.
    try {
        status = load_tag_table(console, file, opts.tags, tags, digest);
    } catch (const std::bad_alloc&) {
        status = report(console, kOutOfMemory, opts.tags);
    }
    file.close();
    return status;
}

// --unmatched with -c auto: how many documents the guess was unsure of.
void count_unsure(TextWriter& console, std::size_t n) {
    console.text(kUnmatchedUnsure);
    put_count(console, n);
    console.text("\n");
}

// ---- One document -------------------------------------------------------------

int run_one(const Options& opts, TextWriter& console) {
    const char* in_name = opts.operands[0];
    const char* out_name = opts.operands[1];
    const char* table_name = table_name_of(opts);

    // A drop list that names a file is a file name where none belongs, as
    // "tamrel *.txt" gives: the second file would be overwritten.
    if (opts.operands.size() > 2 && path_exists(opts.operands[2])) return usage(console, kExitUsage);

    InputFile in;
    if (!open_input(in, in_name)) return open_failed(console, in_name, in.error());
    InputFile table_file;
    bool have_table = table_file.open(table_name);
    if (!is_standard_stream(out_name) &&
        (in.is_same_file(out_name) || (have_table && table_file.is_same_file(out_name))))
        return report(console, kSameFile, out_name);
    if (!have_table) return table_open_failed(console, table_name, table_file.error());
    InputFile tags_file;
    if (opts.tags != nullptr) {
        if (!tags_file.open(opts.tags)) return open_failed(console, opts.tags, tags_file.error());
        if (!is_standard_stream(out_name) && tags_file.is_same_file(out_name))
            return report(console, kSameFile, out_name);
    }

    CodevalTable table;
    int status = read_table(console, table_file, table_name, table, !in.is_standard_input());
    if (status != kExitOk) return status;
    table_file.close();

    DocumentSettings settings{table, drop_chars_of(opts), convert_options_of(opts), opts.lf_only};
    settings.quiet = opts.quiet;
    settings.guess_charset = opts.charset_auto;
    settings.convert.threads = threads_for_one_document(in);
    settings.preserve_times = opts.preserve_times && !in.is_standard_input();
    TagTable tags(settings.convert.decoding);
    status = read_tags(opts, tags_file, console, tags);
    if (status != kExitOk) return status;
    if (opts.markdown) settings.tags = &tags;
    const DocumentResult result = convert_document(in, in_name, out_name, settings, console);
    if (result.failed) return kExitFailure;
    if (opts.list_unmatched) {
        list_unmatched(console, result.unmatched);
        if (opts.charset_auto) count_unsure(console, result.charset.unsure ? 1 : 0);
    }
    return kExitOk;
}

// ---- Many documents ------------------------------------------------------------

// One line per code: "<code>", how often, in how many documents, and
// the first document's result with the line, "name:line".
void list_codes(TextWriter& console, const std::vector<ArchiveCode>& codes,
                const std::vector<ArchiveJob>& jobs) {
    for (const ArchiveCode& c : codes) {
        put_code(console, c.code);
        put_count(console, c.count);
        console.text("\t");
        put_count(console, c.documents);
        console.text("\t");
        console.text(quoted_name(jobs[c.first_job].result).c_str());
        console.text(":");
        put_count(console, c.first_line);
        console.text("\n");
    }
}

// The tables a run reads, none of which may be a result.
std::vector<std::string> tables_of(const Options& opts) {
    std::vector<std::string> tables{table_name_of(opts)};
    if (opts.tags != nullptr) tables.emplace_back(opts.tags);
    return tables;
}

// The documents of --files-from, after those of the operands; a status
// when the list can't be had or names a path that leads out of DIR.
int read_document_list(const Options& opts, TextWriter& console, std::vector<Found>& found) {
    const char* name = opts.files_from;
    InputFile file;
    if (!open_input(file, name)) return open_failed(console, name, file.error());
    DocumentList list;
    try {
        std::string bytes;
        if (!read_all(file, bytes)) return report(console, kCouldNotRead, name, file.error());
        list = parse_document_list(bytes, opts.null_separated);
    } catch (const std::bad_alloc&) {
        return report(console, kOutOfMemory, name);
    }
    switch (list.error) {
    case ListError::outside:
        return refused(console, kListedPathOutside, name, at_line(list.line));
    case ListError::nul_in_line:
        return refused(console, kNulInListOfLines, name, at_line(list.line));
    case ListError::none:
        break;
    }
    // A survey has no DIR that a listed file could be a result in.
    if (opts.output_dir != nullptr) leave_out_listed(list.found, opts.output_dir);
    found.insert(found.end(), std::make_move_iterator(list.found.begin()),
                 std::make_move_iterator(list.found.end()));
    return kExitOk;
}

// Inputs that hold no document: said with the files left out, and the
// summary that says the same, status 1.
int no_documents(TextWriter& console, std::size_t left_out) {
    put_counted(console, kNoDocuments, &left_out);
    RunCounts counts;
    counts.left_out = left_out;
    summarize(console, counts);
    return kExitFailure;
}

// The jobs at once that the run is given, one a processor unless asked.
std::size_t jobs_of(const Options& opts) { return opts.jobs != 0 ? opts.jobs : processors_available(); }

// The walk and the plan, and their refusals; empty jobs and a status when
// the run can't go on. `left_out`: the files of walked folders not taken;
// `all_results`, with --delete: those of the whole plan, every shard's.
int plan_archive(const Options& opts, TextWriter& console, std::vector<ArchiveJob>& jobs,
                 std::size_t& left_out, std::vector<std::string>& all_results) {
    std::vector<std::string> inputs;
    for (const char* input : opts.operands) {
        if (is_standard_stream(input)) return refused(console, kStandardInputInArchive, input);
        if (is_output_folder(input, opts.output_dir)) return refused(console, kOutputIsInput, input);
        inputs.emplace_back(input);
    }
    const NameFilter filter(std::vector<std::string>(opts.includes.begin(), opts.includes.end()));
    const std::string output_dir = opts.output_dir;
    std::vector<Found> found = find_documents(inputs, filter, output_dir, nullptr, &left_out);
    if (opts.files_from != nullptr) {
        const int status = read_document_list(opts, console, found);
        if (status != kExitOk) return status;
    }
    // Before the shard is taken: a shard may well have none.
    if (found.empty()) return no_documents(console, left_out);
    // Planned whole, so that shards never share a result.
    Plan plan = plan_results(found, output_dir, opts.suffix != nullptr ? opts.suffix : "");
    // --delete keeps every slice's results, not this shard's alone.
    if (opts.delete_results)
        for (const ArchiveJob& job : plan.jobs) all_results.push_back(job.result);
    if (plan.error == PlanError::none) take_shard(plan, output_dir, opts.shard, opts.shards);
    if (plan.error == PlanError::none) check_results_exist_apart(plan, tables_of(opts), jobs_of(opts));
    switch (plan.error) {
    case PlanError::same_result:
        return refused(console, kSameResult, plan.name.c_str());
    case PlanError::result_is_folder:
        return refused(console, kResultIsFolder, plan.name.c_str());
    case PlanError::result_is_document:
        return refused(console, kSameFile, plan.name.c_str());
    case PlanError::none:
        break;
    }
    jobs = std::move(plan.jobs);
    return kExitOk;
}

// Every setting that changes a result's bytes, the tables' digests among
// them: a result made with others is not current.
std::uint64_t settings_digest(const Options& opts, std::uint64_t table, std::uint64_t tags) {
    SettingsKey key;
    key.add("version", TAMREL_VERSION);
    key.add("mode", opts.markdown ? "markdown" : "text");
    key.add("charset", opts.charset_auto                   ? kAutoName
                       : opts.has_charset || opts.markdown ? charset_name(opts.charset)
                                                           : "");
    key.add("decimal", opts.has_decimal ? charset_name(opts.decimal) : "");
    key.add("drop", opts.drop != nullptr ? opts.drop : "");
    key.add("lf", opts.lf_only ? 1 : 0);
    key.add("codevals", table);
    key.add("tags", opts.markdown && opts.tags != nullptr ? tags : 0);
    return key.digest();
}

// Files at the plan's results that tamrel did not write, or that are no
// longer as it wrote them: each named, and the run refused.
int refuse_others_files(TextWriter& console, const std::vector<ArchiveJob>& jobs,
                        const std::vector<std::size_t>& refused) {
    for (std::size_t i : refused) say(console, kNotWrittenByTamrel, jobs[i].result);
    return kExitUsage;
}

// DIR can't be made or takes no new file: said once, and every document
// of the run fails.
int all_documents_failed(TextWriter& console, const FolderCause& cause, std::size_t jobs,
                         std::size_t left_out) {
    say_cause(console, cause, jobs);
    RunCounts counts;
    counts.failed = jobs;
    counts.left_out = left_out;
    summarize(console, counts);
    return kExitFailure;
}

int run_archive(const Options& opts, TextWriter& console) {
    std::vector<ArchiveJob> jobs;
    std::size_t left_out = 0;
    std::vector<std::string> all_results;
    int status = plan_archive(opts, console, jobs, left_out, all_results);
    if (status != kExitOk) return status;

    const char* table_name = table_name_of(opts);
    InputFile table_file;
    if (!table_file.open(table_name)) return table_open_failed(console, table_name, table_file.error());
    CodevalTable table;
    std::uint64_t table_digest = 0;
    status = read_table(console, table_file, table_name, table, true, &table_digest);
    if (status != kExitOk) return status;
    table_file.close();

    DocumentSettings settings{table, drop_chars_of(opts), convert_options_of(opts), opts.lf_only};
    settings.quiet = opts.quiet;
    settings.preserve_times = opts.preserve_times;
    settings.guess_charset = opts.charset_auto;
    TagTable tags(settings.convert.decoding);
    InputFile tags_file;
    if (opts.tags != nullptr && !tags_file.open(opts.tags))
        return open_failed(console, opts.tags, tags_file.error());
    std::uint64_t tags_digest = 0;
    status = read_tags(opts, tags_file, console, tags, &tags_digest);
    if (status != kExitOk) return status;
    if (opts.markdown) settings.tags = &tags;

    RunRecord record(opts.output_dir, settings_digest(opts, table_digest, tags_digest));
    if (!record.load()) return report(console, kCouldNotRead, record.path().c_str(), record.error());
    std::vector<std::size_t> refused;
    const std::vector<ResultThere> there = record.look_at(jobs, refused, jobs_of(opts));
    if (!refused.empty() && !opts.force) return refuse_others_files(console, jobs, refused);
    RunMark mark;
    if (!record.open_for_entries() || !mark.take(opts.output_dir)) {
        if (record.folder_cause().kind != FolderCause::none)
            return all_documents_failed(console, record.folder_cause(), jobs.size(), left_out);
        return report(console, kCouldNotWrite, record.path().c_str(), record.error());
    }

    ArchiveRun archive(opts, jobs, settings, record, there, console);
    RunCounts counts = archive.run();
    counts.left_out = left_out;
    if (opts.delete_results) {
        const RunRecord::Deleted deleted = record.delete_others(all_results, console);
        counts.deleted = deleted.removed;
        counts.not_deleted = deleted.failed;
    }
    record.compact_if_grown(jobs);
    summarize(console, counts, opts.delete_results, opts.charset_auto);
    if (opts.list_unmatched) {
        list_codes(console, archive.codes(), jobs);
        if (opts.charset_auto) count_unsure(console, counts.unsure);
    }
    return counts.failed > 0 || counts.not_deleted > 0 ? kExitFailure : kExitOk;
}

// ---- A survey -------------------------------------------------------------------

// One document surveyed, its set guessed from its head; false when it
// can't be read.
bool read_for_survey(Survey& survey, const std::string& name, InputFile& in, const Options& opts) {
    HeadSource source(in);
    Span head;
    if (!source.read_head(kGuessFrom, head)) return false;
    const CharsetGuess guess = guess_document_charset(head);
    // With -c auto the document is read in the set guessed, as a
    // conversion reads it; else in the set the options give.
    const Decoding* decoding = convert_options_of(opts).decoding;
    const Decoding* shown = &decoding_of(opts.charset);
    if (opts.charset_auto) decoding = shown = &decoding_of(guess.set);
    TextReader reader(source);
    if (!survey.add_document(reader, decoding, *shown)) return false;
    survey.add_guess(name, guess);
    return true;
}

// The same, with a failure said and noted in the report.
bool survey_document(Survey& survey, const std::string& name, InputFile& in, const Options& opts,
                     TextWriter& console) {
    bool read = false;
    try {
        read = read_for_survey(survey, name, in, opts);
    } catch (const std::bad_alloc&) {
        say(console, kOutOfMemory, name);
        survey.add_failed(name);
        return false;
    }
    if (!read) {
        say(console, kCouldNotRead, name, in.error());
        survey.add_failed(name);
    }
    return read;
}

// Every document the inputs and --files-from hold, walked as -o walks them;
// a status when the list can't be had or when a document failed. Sets
// `tags_out_read` when --tags-out names one of them.
int survey_documents(Survey& survey, const Options& opts, TextWriter& console, bool& tags_out_read) {
    const std::vector<std::string> inputs(opts.operands.begin(), opts.operands.end());
    const NameFilter filter(std::vector<std::string>(opts.includes.begin(), opts.includes.end()));
    std::vector<std::string> left_out;
    if (opts.files_from != nullptr && is_standard_stream(opts.files_from) &&
        std::any_of(inputs.begin(), inputs.end(),
                    [](const std::string& i) { return is_standard_stream(i.c_str()); }))
        return refused(console, kStandardInputTwice, kStandardStream);
    std::vector<Found> found = find_documents(inputs, filter, "", &left_out);
    if (opts.files_from != nullptr) {
        const int status = read_document_list(opts, console, found);
        if (status != kExitOk) return status;
    }
    bool all_read = true;
    DocumentFolder documents;
    for (const Found& f : found) {
        InputFile in;
        // A walked document is opened as the archive mode opens it.
        if (!(f.walked ? in.open_document(f.document.c_str(), f.named, documents)
                       : open_input(in, f.document.c_str()))) {
            open_failed(console, f.document.c_str(), in.error());
            survey.add_failed(f.document);
            all_read = false;
            continue;
        }
        if (opts.tags_out != nullptr && !in.is_standard_input() && in.is_same_file(opts.tags_out))
            tags_out_read = true;
        all_read = survey_document(survey, f.document, in, opts, console) && all_read;
    }
    // Inputs that give no document are a mistake here too (a wrong
    // --include, say); the report still shows what was left out.
    std::size_t left_out_count = left_out.size();
    if (found.empty()) put_counted(console, kNoDocuments, &left_out_count);
    for (std::string& name : left_out) survey.add_left_out(std::move(name));
    return all_read && !found.empty() ? kExitOk : kExitFailure;
}

// --tags-out: the tag table of the survey, replacing FILE once written.
int write_tags_out(const Survey& survey, const Options& opts, TextWriter& console) {
    OutputFile out_file;
    if (!out_file.create(opts.tags_out)) return open_failed(console, opts.tags_out, out_file.error());
    LfOnlySink lf_only(out_file);
    ByteSink& sink = opts.lf_only ? static_cast<ByteSink&>(lf_only) : out_file;
    TextWriter out(sink);
    survey.write_tag_table(out);
    const bool written = out.flush() && (!opts.lf_only || lf_only.finish());
    if (!written || !out_file.commit())
        return report(console, kCouldNotWrite, opts.tags_out, out_file.error());
    return kExitOk;
}

bool any_standard_input(const Options& opts) {
    return std::any_of(opts.operands.begin(), opts.operands.end(), is_standard_stream);
}

// --survey: the report on standard output, the messages on standard error.
int run_survey(const Options& opts, TextWriter& console) {
    const char* table_name = table_name_of(opts);
    InputFile table_file;
    if (!table_file.open(table_name)) return table_open_failed(console, table_name, table_file.error());
    InputFile tags_file;
    if (opts.tags != nullptr && !tags_file.open(opts.tags))
        return open_failed(console, opts.tags, tags_file.error());
    if (opts.tags_out != nullptr && (table_file.is_same_file(opts.tags_out) ||
                                     (opts.tags != nullptr && tags_file.is_same_file(opts.tags_out))))
        return report(console, kSameFile, opts.tags_out);
    CodevalTable table;
    int status = read_table(console, table_file, table_name, table, !any_standard_input(opts));
    if (status != kExitOk) return status;
    table_file.close();
    TagTable tags(&decoding_of(opts.charset));
    status = read_tags(opts, tags_file, console, tags);
    if (status != kExitOk) return status;

    Survey survey(
        SurveyRules{table, drop_chars_of(opts), tags, opts.markdown, convert_options_of(opts).decimals});
    bool tags_out_read = false;
    status = survey_documents(survey, opts, console, tags_out_read);
    if (status != kExitOk && status != kExitFailure) return status;
    // The report is read as messages are, on this system.
    StandardOutput stdout_sink;
    TextWriter out(stdout_sink, kWriteBuffer, kMessageLineEnd);
    survey.write_report(out);
    if (!out.flush()) status = report(console, kCouldNotWrite, kStandardStream);
    // A survey that read no document has no tag table to give, and FILE
    // keeps what it holds.
    if (opts.tags_out == nullptr || survey.documents() == 0) return status;
    // A document of the survey is never overwritten.
    if (tags_out_read) return report(console, kSameFile, opts.tags_out);
    const int written = write_tags_out(survey, opts, console);
    return written != kExitOk ? written : status;
}

int run(const Options& opts, TextWriter& console) {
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
    if (opts.survey) return run_survey(opts, console);
    if (opts.output_dir != nullptr) return run_archive(opts, console);
    return run_one(opts, console);
}

// With standard output as the output, or the survey's report, messages go
// to standard error, so that the text stays clean.
bool messages_to_standard_error(const Options& opts) {
    if (opts.error != OptionError::none) return false;
    if (opts.survey) return true;
    return opts.output_dir == nullptr && opts.operands.size() >= 2 && is_standard_stream(opts.operands[1]);
}

}  // namespace

}  // namespace tamrel

int main(int argc, char** argv) {
    tamrel::platform_init();
    const tamrel::Options opts = tamrel::parse_options(argc, argv);
    tamrel::StandardOutput stdout_sink;
    tamrel::StandardError stderr_sink;
    tamrel::ByteSink& console_sink = tamrel::messages_to_standard_error(opts)
                                         ? static_cast<tamrel::ByteSink&>(stderr_sink)
                                         : static_cast<tamrel::ByteSink&>(stdout_sink);
    tamrel::TextWriter console(console_sink, tamrel::kConsoleBuffer, tamrel::kMessageLineEnd);
    int status = tamrel::run(opts, console);
    // A message that could not be shown is a failure too.
    if (!console.flush() && status == tamrel::kExitOk) status = tamrel::kExitFailure;
    return status;
}
