// tamrel [options] infile outfile [droplist]: rewrites a tagged text file as
// plain text; tamrel [options] -o DIR INPUT...: every document of a tree.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive.h"
#include "charset.h"
#include "codevals.h"
#include "convert.h"
#include "markdown.h"
#include "options.h"
#include "platform.h"
#include "tags.h"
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
    "  -m, --markdown           write Markdown: headings, lists, emphasis, tables\n"
    "  --tags=FILE              with -m: what each tag's paragraphs become\n"
    "  --lf                     end the output's lines with LF alone, not CR LF\n"
    "  --unmatched              list the codes written as ~, how often, first line\n"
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
    "  --update                 skip results newer than their document and table\n";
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
constexpr char kNeedsOutputDir[] = "Option needs -o DIR: ";
constexpr char kMisplacedOption[] = "Options go before the file names: ";
constexpr char kNeedsMarkdown[] = "Option needs --markdown: ";
constexpr char kUnknownTagKind[] = "Unknown paragraph kind in ";
constexpr char kTagWithoutKind[] = "Tag name without a kind, ignored: ";
constexpr char kStandardInputInArchive[] = "Standard input is no document of a folder: ";
constexpr char kSameResult[] = "Two documents would be written to one file: ";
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
// The archive mode's last line; each "#" is a count, in this order.
constexpr char kSummary[] = "Documents: # converted, # with codes written as ~, # skipped, # failed\n";
constexpr char kCountMark = '#';
// The progress line on a terminal: "1,234 of 5,000 documents".
constexpr char kProgressOf[] = " of ";
constexpr char kProgressEnd[] = " documents";
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// A job's messages are short: a failure, or the notice.
constexpr std::size_t kMessageBuffer = 1024;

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

// A table line without end is held whole: running out of memory for it is
// a failure like others.
int read_table(TextWriter& console, InputFile& file, const char* name, CodevalTable& table, bool may_wait) {
    try {
        return load_table(console, file, name, table, may_wait);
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
    case OptionError::needs_output_dir:
        what = kNeedsOutputDir;
        break;
    case OptionError::misplaced_option:
        what = kMisplacedOption;
        break;
    case OptionError::needs_markdown:
        what = kNeedsMarkdown;
        break;
    case OptionError::too_few_operands:
    case OptionError::too_many_operands:
    case OptionError::none:
        break;
    }
    if (what != nullptr) say(console, what, opts.error_arg);
    return usage(console, kExitUsage);
}

int refused(TextWriter& console, const char* what, const char* name) {
    say(console, what, name);
    return usage(console, kExitUsage);
}

// What converting one document takes besides its names: the same for
// every document of a run, and never changed while documents convert.
struct DocumentSettings {
    const CodevalTable& table;
    Span drop_chars;
    ConvertOptions convert;
    bool lf_only = false;
    const TagTable* tags = nullptr;  // Markdown, with these tags
};

// What one document's conversion left for the run.
struct DocumentResult {
    bool failed = false;
    bool tilde_used = false;
    std::vector<UnmatchedCode> unmatched;
};

bool is_standard_stream(const char* name) { return std::strcmp(name, kStandardStream) == 0; }

bool create_output(OutputFile& out_file, const char* out_name) {
    return is_standard_stream(out_name) ? out_file.create_standard_output() : out_file.create(out_name);
}

// Converts the opened `in` into `out_name`; its messages (a failure, the
// tilde notice) go to `messages`. The output is made only once the input
// and the table are at hand, and is replaced only when all went well.
DocumentResult convert_into(InputFile& in, const char* in_name, const char* out_name,
                            const DocumentSettings& settings, TextWriter& messages) {
    DocumentResult result;
    result.failed = true;
    OutputFile out_file;
    if (!create_output(out_file, out_name)) {
        open_failed(messages, out_name);
        return result;
    }
    out_file.expect(in.regular_size());
    LfOnlySink lf_only(out_file);
    ByteSink& sink = settings.lf_only ? static_cast<ByteSink&>(lf_only) : out_file;

    Conversion conv{settings.table, DropList(settings.drop_chars), settings.convert};
    TextReader reader(in);
    TextWriter out(sink);
    MarkdownRun markdown;
    if (settings.tags != nullptr) {
        markdown.list_unmatched = settings.convert.list_unmatched;
        write_markdown(reader, out, conv.codes, *settings.tags, markdown);
        conv.tilde_used = markdown.tilde_used;
    } else {
        convert_stream(reader, out, conv);
    }
    bool written = out.flush() && (!settings.lf_only || lf_only.finish());
    // A long code is written straight from a mapped input, so a file cut
    // under it fails the write, not a read: the input is looked at again.
    if (!written) in.recheck_whole();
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
    result.unmatched = settings.tags != nullptr ? markdown.unmatched.list() : conv.unmatched();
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
    // Markdown is UTF-8: from the format's own set unless another is named.
    if (opts.has_charset || opts.markdown) convert_options.decoding = &decoding_of(opts.charset);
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

int load_tag_table(TextWriter& console, InputFile& file, const char* name, TagTable& tags) {
    TextReader reader(file);
    std::size_t bad_line = 0;
    switch (load_tags(reader, tags, bad_line)) {
    case TagsLoad::read_error:
        return report(console, kCouldNotRead, name);
    case TagsLoad::bad_kind: {
        const std::string where = std::string(name) + ", line " + std::to_string(bad_line);
        return report(console, kUnknownTagKind, where.c_str());
    }
    case TagsLoad::incomplete_pair:
        say(console, kTagWithoutKind, name);
        break;
    case TagsLoad::complete:
        break;
    }
    return kExitOk;
}

// The tag table that --tags names, opened as `file`, read into `tags`;
// nothing without it.
int read_tags(const Options& opts, InputFile& file, TextWriter& console, TagTable& tags) {
    if (opts.tags == nullptr) return kExitOk;
    const int status = load_tag_table(console, file, opts.tags, tags);
    file.close();
    return status;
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
    if (!open_input(in, in_name)) return open_failed(console, in_name);
    InputFile table_file;
    bool have_table = table_file.open(table_name);
    if (!is_standard_stream(out_name) &&
        (in.is_same_file(out_name) || (have_table && table_file.is_same_file(out_name))))
        return report(console, kSameFile, out_name);
    if (!have_table) return open_failed(console, table_name);
    InputFile tags_file;
    if (opts.tags != nullptr) {
        if (!tags_file.open(opts.tags)) return open_failed(console, opts.tags);
        if (!is_standard_stream(out_name) && tags_file.is_same_file(out_name))
            return report(console, kSameFile, out_name);
    }

    CodevalTable table;
    int status = read_table(console, table_file, table_name, table, !in.is_standard_input());
    if (status != kExitOk) return status;
    table_file.close();

    DocumentSettings settings{table, drop_chars_of(opts), convert_options_of(opts), opts.lf_only};
    settings.convert.threads = threads_for_one_document(in);
    TagTable tags(settings.convert.decoding);
    status = read_tags(opts, tags_file, console, tags);
    if (status != kExitOk) return status;
    if (opts.markdown) settings.tags = &tags;
    const DocumentResult result = convert_document(in, in_name, out_name, settings, console);
    if (result.failed) return kExitFailure;
    if (opts.list_unmatched) list_unmatched(console, result.unmatched);
    return kExitOk;
}

// ---- Many documents ------------------------------------------------------------

// Collects a job's messages, to be printed in the order the jobs were found.
class MessageSink : public ByteSink {
public:
    bool write_all(const Byte* data, std::size_t n) override {
        bytes.insert(bytes.end(), data, data + n);
        return true;
    }
    Bytes bytes;
};

enum class Outcome { converted, skipped, failed };

struct JobReport {
    Outcome outcome = Outcome::failed;
    bool tilde_used = false;
    Bytes messages;
    std::vector<UnmatchedCode> unmatched;
};

// A code of the archive: how often it came, in how many documents, and
// where it came first.
struct ArchiveCode {
    Bytes code;
    std::size_t count = 0;
    std::size_t documents = 0;
    std::size_t first_job = 0;
    std::size_t first_line = 0;
};

// "1,234": a count as a person reads it.
std::string with_commas(std::size_t n) {
    std::string digits = std::to_string(n);
    std::string s;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
        s += digits[i];
    }
    return s;
}

// One line on standard error while it is a terminal, rewritten in place
// and erased before anything else is printed.
class Progress {
public:
    explicit Progress(std::size_t total) : total_(total), on_(standard_error_is_terminal()) {}

    void show(std::size_t done) {
        if (!on_) return;
        std::string line = "\r" + with_commas(done) + kProgressOf + with_commas(total_) + kProgressEnd;
        std::size_t len = line.size() - 1;
        if (len < shown_) line += std::string(shown_ - len, ' ');
        shown_ = len;
        put(line);
    }
    void erase() {
        if (shown_ == 0) return;
        put("\r" + std::string(shown_, ' ') + "\r");
        shown_ = 0;
    }

private:
    void put(const std::string& s) {
        // A progress line that can't be shown is no failure of the run.
        (void)err_.write_all(reinterpret_cast<const Byte*>(s.data()), s.size());
    }

    StandardError err_;
    std::size_t total_;
    bool on_;
    std::size_t shown_ = 0;
};

class ArchiveRun {
public:
    ArchiveRun(const Options& opts, const std::vector<ArchiveJob>& jobs, const DocumentSettings& settings,
               long long table_time, TextWriter& console)
        : opts_(opts),
          jobs_(jobs),
          settings_(settings),
          table_time_(table_time),
          console_(console),
          reports_(jobs.size()),
          done_(jobs.size(), false),
          progress_(jobs.size()) {}

    int run() {
        const std::size_t threads = std::min<std::size_t>(jobs_of(opts_), jobs_.size());
        order_ = JobOrder(jobs_.size(), threads);
        std::vector<std::thread> workers;
        try {
            for (std::size_t i = 1; i < threads; ++i) workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // The system gave fewer threads than asked for: the others do it all.
        }
        work();
        for (std::thread& t : workers) t.join();
        progress_.erase();
        summarize();
        if (opts_.list_unmatched) list_codes();
        return failed_ > 0 ? kExitFailure : kExitOk;
    }

private:
    static std::size_t jobs_of(const Options& opts) {
        return opts.jobs != 0 ? opts.jobs : processors_available();
    }

    void work() {
        // Written as to the console, kept with bare LFs for the console to
        // write as it writes everything.
        MessageSink sink;
        LfOnlySink bare_lf(sink);
        TextWriter messages(bare_lf, kMessageBuffer);
        FolderMaker folders;
        for (;;) {
            const std::size_t turn = next_.fetch_add(1);
            if (turn >= order_.turns()) return;
            const std::size_t i = order_.job(turn);
            if (i == JobOrder::kNone) continue;
            JobReport report = convert_job(jobs_[i], messages, folders);
            messages.flush();
            bare_lf.finish();
            report.messages.swap(sink.bytes);
            sink.bytes.clear();
            finish(i, std::move(report));
        }
    }

    JobReport convert_job(const ArchiveJob& job, TextWriter& messages, FolderMaker& folders) const {
        JobReport report;
        if (opts_.update && result_is_current(job.document, job.result, table_time_)) {
            report.outcome = Outcome::skipped;
            return report;
        }
        InputFile in;
        if (!in.open(job.document.c_str())) {
            open_failed(messages, job.document.c_str());
            return report;
        }
        if (!folders.make_for(job.result)) {
            open_failed(messages, job.result.c_str());
            return report;
        }
        DocumentResult r =
            convert_document(in, job.document.c_str(), job.result.c_str(), settings_, messages);
        report.outcome = r.failed ? Outcome::failed : Outcome::converted;
        report.tilde_used = r.tilde_used;
        report.unmatched = std::move(r.unmatched);
        return report;
    }

    // Prints every report that is next in order, as soon as it is there.
    void finish(std::size_t i, JobReport report) {
        std::lock_guard<std::mutex> lock(print_);
        reports_[i] = std::move(report);
        done_[i] = true;
        bool printed = false;
        while (printed_ < jobs_.size() && done_[printed_]) {
            print(printed_);
            ++printed_;
            printed = true;
        }
        // Messages and the progress line go out ten times a second at most:
        // a write for each small document would cost more than its
        // conversion.
        const auto now = std::chrono::steady_clock::now();
        if (printed && now - last_shown_ >= kProgressEvery) {
            last_shown_ = now;
            console_.flush();
            progress_.show(printed_);
        }
    }

    void print(std::size_t i) {
        JobReport& r = reports_[i];
        count(r);
        if (!r.messages.empty()) {
            progress_.erase();
            console_.text(r.messages.data(), r.messages.size());
        }
        if (opts_.list_unmatched) gather(i, r.unmatched);
        reports_[i] = JobReport();
    }

    void count(const JobReport& r) {
        switch (r.outcome) {
        case Outcome::converted:
            ++converted_;
            if (r.tilde_used) ++with_tildes_;
            break;
        case Outcome::skipped:
            ++skipped_;
            break;
        case Outcome::failed:
            ++failed_;
            break;
        }
    }

    void gather(std::size_t job, const std::vector<UnmatchedCode>& codes) {
        for (const UnmatchedCode& c : codes) {
            std::string key(c.code.begin(), c.code.end());
            auto [at, is_new] = code_at_.emplace(key, codes_.size());
            if (is_new) codes_.push_back({c.code, 0, 0, job, c.first_line});
            ArchiveCode& a = codes_[at->second];
            a.count += c.count;
            a.documents += 1;
        }
    }

    void summarize() {
        const std::size_t counts[] = {converted_, with_tildes_, skipped_, failed_};
        std::size_t k = 0;
        for (const char* p = kSummary; *p != '\0'; ++p) {
            if (*p == kCountMark) {
                put_count(console_, counts[k++]);
            } else {
                console_.text(reinterpret_cast<const Byte*>(p), 1);
            }
        }
    }

    // One line per code: "<code>", how often, in how many documents, and
    // the first document's result with the line, "name:line".
    void list_codes() {
        for (const ArchiveCode& c : codes_) {
            put_code(console_, c.code);
            put_count(console_, c.count);
            console_.text("\t");
            put_count(console_, c.documents);
            console_.text("\t");
            console_.text(jobs_[c.first_job].result.c_str());
            console_.text(":");
            put_count(console_, c.first_line);
            console_.text("\n");
        }
    }

    const Options& opts_;
    const std::vector<ArchiveJob>& jobs_;
    const DocumentSettings& settings_;
    const long long table_time_;
    TextWriter& console_;

    JobOrder order_{0, 1};
    std::atomic<std::size_t> next_{0};  // the next turn of order_
    std::mutex print_;                  // guards everything below
    std::vector<JobReport> reports_;
    std::vector<bool> done_;
    std::size_t printed_ = 0;
    Progress progress_;
    std::chrono::steady_clock::time_point last_shown_{};
    std::size_t converted_ = 0;
    std::size_t with_tildes_ = 0;
    std::size_t skipped_ = 0;
    std::size_t failed_ = 0;
    std::vector<ArchiveCode> codes_;
    std::unordered_map<std::string, std::size_t> code_at_;
};

// The walk and the plan, and their refusals; empty jobs and a status when
// the run can't go on.
int plan_archive(const Options& opts, TextWriter& console, std::vector<ArchiveJob>& jobs) {
    std::vector<std::string> inputs;
    for (const char* input : opts.operands) {
        if (is_standard_stream(input)) return refused(console, kStandardInputInArchive, input);
        inputs.emplace_back(input);
    }
    const NameFilter filter(std::vector<std::string>(opts.includes.begin(), opts.includes.end()));
    const std::string output_dir = opts.output_dir;
    Plan plan = plan_results(find_documents(inputs, filter, output_dir), output_dir,
                             opts.suffix != nullptr ? opts.suffix : "");
    if (plan.error == PlanError::none) check_results_exist_apart(plan, table_name_of(opts));
    switch (plan.error) {
    case PlanError::same_result:
        return refused(console, kSameResult, plan.name.c_str());
    case PlanError::result_is_document:
        return refused(console, kSameFile, plan.name.c_str());
    case PlanError::none:
        break;
    }
    jobs = std::move(plan.jobs);
    return kExitOk;
}

int run_archive(const Options& opts, TextWriter& console) {
    std::vector<ArchiveJob> jobs;
    int status = plan_archive(opts, console, jobs);
    if (status != kExitOk) return status;

    const char* table_name = table_name_of(opts);
    InputFile table_file;
    if (!table_file.open(table_name)) return open_failed(console, table_name);
    CodevalTable table;
    status = read_table(console, table_file, table_name, table, true);
    if (status != kExitOk) return status;
    table_file.close();

    DocumentSettings settings{table, drop_chars_of(opts), convert_options_of(opts), opts.lf_only};
    TagTable tags(settings.convert.decoding);
    InputFile tags_file;
    if (opts.tags != nullptr && !tags_file.open(opts.tags)) return open_failed(console, opts.tags);
    status = read_tags(opts, tags_file, console, tags);
    if (status != kExitOk) return status;
    if (opts.markdown) settings.tags = &tags;
    // A result made before either table changed is out of date.
    long long tables_time = time_of(table_name);
    if (opts.tags != nullptr) tables_time = std::max(tables_time, time_of(opts.tags));
    ArchiveRun archive(opts, jobs, settings, tables_time, console);
    return archive.run();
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
    if (opts.output_dir != nullptr) return run_archive(opts, console);
    return run_one(opts, console);
}

// With standard output as the output, messages go to standard error, so
// that the text stays clean.
bool messages_to_standard_error(const Options& opts) {
    return opts.error == OptionError::none && opts.output_dir == nullptr && opts.operands.size() >= 2 &&
           is_standard_stream(opts.operands[1]);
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
    tamrel::TextWriter console(console_sink, 4096);
    int status = tamrel::run(opts, console);
    // A message that could not be shown is a failure too.
    if (!console.flush() && status == tamrel::kExitOk) status = tamrel::kExitFailure;
    return status;
}
