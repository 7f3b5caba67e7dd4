// The converter in a browser: one document held in memory converted as the
// command line converts it, with the same options, by the library's own
// functions. The page's worker calls these functions one document at a
// time; the result's bytes and the messages wait here until it takes them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/convert_document.h"
#include "archive/message_texts.h"
#include "archive/summary.h"
#include "codes/codevals.h"
#include "codes/tags.h"
#include "guess/guess.h"
#include "text/charset.h"
#include "text/textio.h"

namespace tamrel {

namespace {

// A result is kept in pieces of this size, so that a large one never has
// to be moved to grow, and the page copies the full ones out while it
// waits for more of the file.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// What the page passes for "no set": the plain mode; and for -c auto.
constexpr int kNoCharset = -1;
constexpr int kAutoCharset = -2;
// The bits of the flags that tamrel_configure takes.
constexpr unsigned kFlagLf = 1;        // --lf
constexpr unsigned kFlagMarkdown = 2;  // -m
constexpr unsigned kFlagQuiet = 4;     // -q
// A document larger than this is not taken in: the module's memory holds
// it and its result at once, and wasm32 addresses 4 GiB.
constexpr char kTooLarge[] = "Too large to convert in the browser (tamrel itself converts it): ";
// What tamrel_convert gives back: 0 converted, else these bits.
constexpr int kFailed = 1;
constexpr int kTildeUsed = 2;
constexpr int kUnsure = 4;

// Messages are written as the command line writes them on POSIX.
class StringSink : public ByteSink {
public:
    bool write_all(const Byte* data, std::size_t n) override {
        text.append(reinterpret_cast<const char*>(data), n);
        return true;
    }
    std::string text;
};

// The document as the page handed it over, lent whole to the reader.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(Span bytes) : bytes_(bytes) {}
    long read_some(Byte* /*buf*/, std::size_t /*cap*/) override { return 0; }
    Span whole() override { return bytes_; }

private:
    Span bytes_;
};

// More of the document being read, from the page as the browser reads the
// file: up to `cap` bytes at `buf`, 0 at its end, negative when reading
// failed (the page then tells why). The converter waits on it (the page
// suspends the module meanwhile), so that reading and converting overlap.
extern "C" __attribute__((import_module("env"), import_name("tamrel_read_more"))) long tamrel_read_more(
    Byte* buf, std::size_t cap);

class PageSource : public ByteSource {
public:
    long read_some(Byte* buf, std::size_t cap) override { return tamrel_read_more(buf, cap); }
};

// The result, kept in pieces for the page to take.
class PieceSink : public ByteSink {
public:
    bool write_all(const Byte* data, std::size_t n) override {
        while (n > 0) {
            if (pieces.empty() || pieces.back().size() == kPieceBytes) {
                pieces.emplace_back();
                pieces.back().reserve(kPieceBytes);
            }
            Bytes& piece = pieces.back();
            const std::size_t take = std::min(n, kPieceBytes - piece.size());
            piece.insert(piece.end(), data, data + take);
            data += take;
            n -= take;
        }
        return true;
    }
    std::vector<Bytes> pieces;
};

// What stays the same from one document of a run to the next.
struct Run {
    CodevalTable table;
    Bytes drop;
    std::unique_ptr<TagTable> tags;
    ConvertOptions convert;
    bool lf_only = false;
    bool markdown = false;
    bool quiet = false;
    bool guess_charset = false;  // -c auto
};

Run the_run;
std::string the_messages;
PieceSink the_result;
std::vector<UnmatchedCode> the_unmatched;
CharsetGuess the_guess;
std::string the_results;  // of the last plan, each ended by a NUL

// `count` strings one after another, each ended by a NUL.
std::vector<std::string> strings_at(const char* p, std::size_t count) {
    std::vector<std::string> list;
    list.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        list.emplace_back(p);
        p += list.back().size() + 1;
    }
    return list;
}

void say_messages(const char* what, const char* name, const std::string& after = std::string()) {
    StringSink sink;
    TextWriter writer(sink, kLeastWriteBuffer, LineEnd::lf);
    say(writer, what, name, kNoReason, after);
    writer.flush();
    the_messages += sink.text;
}

// The table's warnings, as the command line prints them; no key is waited
// for on a page.
void read_codevals(Span bytes) {
    MemorySource source(bytes);
    TextReader reader(source);
    switch (load_codevals(reader, the_run.table)) {
    case LoadResult::incomplete_pair:
        the_messages += kIncompletePair;
        break;
    case LoadResult::too_many_entries:
        the_messages += kTooManyEntries;
        break;
    case LoadResult::read_error:
    case LoadResult::complete:
        break;
    }
}

bool read_tags(Span bytes, const char* name) {
    MemorySource source(bytes);
    TextReader reader(source);
    std::size_t bad_line = 0;
    switch (load_tags(reader, *the_run.tags, bad_line)) {
    case TagsLoad::bad_kind: {
        const std::string where = std::string(name) + ", line " + std::to_string(bad_line);
        say_messages(kUnknownTagKind, where.c_str());
        return false;
    }
    case TagsLoad::incomplete_pair:
        say_messages(kTagWithoutKind, name);
        break;
    case TagsLoad::read_error:
    case TagsLoad::complete:
        break;
    }
    return true;
}

const Decoding* decoding_of_index(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= kCharsets.size()) return nullptr;
    return &decoding_of(kCharsets[static_cast<std::size_t>(index)]);
}

DocumentSettings settings_of_run() {
    DocumentSettings settings{the_run.table, Span(the_run.drop), the_run.convert, the_run.lf_only};
    settings.quiet = the_run.quiet;
    settings.guess_charset = the_run.guess_charset;
    if (the_run.markdown) settings.tags = the_run.tags.get();
    return settings;
}

// The text of `source` onto the result. `head`: the document's first bytes
// for -c auto to guess from (all of it when shorter).
void convert_source(ByteSource& source, Span head, const char* in_name, const char* out_name, int& status) {
    DocumentSettings settings = settings_of_run();
    // -c auto: the set guessed from the document's head, as the command
    // line guesses it.
    TagTable tags_in_set;
    if (settings.guess_charset) the_guess = read_in_guessed_set(settings, head, tags_in_set);
    LfOnlySink lf_only(the_result);
    ByteSink& sink = settings.lf_only ? static_cast<ByteSink&>(lf_only) : the_result;
    TextReader reader(source);
    TextWriter out(sink);
    TextConverted converted = convert_text(reader, out, settings);
    out.flush();
    the_unmatched = std::move(converted.unmatched);
    if (settings.lf_only) lf_only.finish();
    if (the_guess.unsure) {
        status |= kUnsure;
        StringSink sink;
        TextWriter writer(sink, kLeastWriteBuffer, LineEnd::lf);
        say_unsure(writer, in_name, the_guess);
        writer.flush();
        the_messages += sink.text;
    }
    if (converted.tilde_used) {
        status |= kTildeUsed;
        if (!settings.quiet) say_messages(kTildeNotice, out_name);
    }
}

// A call's state made new, and the conversion of `source`, a failure
// of memory reported as the command line reports it.
int convert_guarded(ByteSource& source, Span head, const char* in_name, const char* out_name) {
    the_messages.clear();
    the_result.pieces.clear();
    the_unmatched.clear();
    the_guess = CharsetGuess();
    int status = 0;
    try {
        convert_source(source, head, in_name, out_name, status);
    } catch (const std::bad_alloc&) {
        the_result.pieces.clear();
        the_result.pieces.shrink_to_fit();
        the_messages.clear();
        say_messages(kOutOfMemory, in_name);
        return kFailed;
    }
    return status;
}

}  // namespace

}  // namespace tamrel

using tamrel::Byte;

extern "C" {

// Memory for what the page hands over.
Byte* tamrel_alloc(std::size_t n) { return static_cast<Byte*>(std::malloc(n == 0 ? 1 : n)); }
void tamrel_free(Byte* p) { std::free(p); }

// The character sets, in the order of --list-charsets.
int tamrel_charset_count() { return static_cast<int>(tamrel::kCharsets.size()); }
const char* tamrel_charset_name(int index) {
    if (index < 0 || index >= tamrel_charset_count()) return "";
    return tamrel::charset_name(tamrel::kCharsets[static_cast<std::size_t>(index)]);
}

// The characters of set `index` for its bytes, to show a text in it: 256
// entries of 4 bytes, a length and up to 3 bytes of UTF-8; U+FFFD where the
// set leaves a byte undefined.
const Byte* tamrel_set_characters(int index) {
    using namespace tamrel;
    static std::array<Byte, 256 * 4> table;
    constexpr Byte kReplacement[] = {0xEF, 0xBF, 0xBD};
    const Decoding* decoding = decoding_of_index(index);
    for (std::size_t b = 0; b < 256; ++b) {
        Byte* entry = &table[b * 4];
        if (b < 0x80 || decoding == nullptr || decoding->utf8) {
            entry[0] = 1;
            entry[1] = static_cast<Byte>(b < 0x80 ? b : '?');
            continue;
        }
        const Utf8& c = decoding->character[b];
        const bool known = c.len != 0;
        entry[0] = known ? c.len : sizeof kReplacement;
        std::copy_n(known ? c.bytes.data() : kReplacement, entry[0], entry + 1);
    }
    return table.data();
}

// The messages of the last call, as the command line prints them.
const char* tamrel_messages() { return tamrel::the_messages.c_str(); }
std::size_t tamrel_messages_size() { return tamrel::the_messages.size(); }

// A run's options and tables: `charset` and `decimal` index the sets (-1:
// not given), `tags` null for the built-in rule. 0 when the run can go on,
// 1 when the tag table fails it.
int tamrel_configure(const Byte* table, std::size_t table_size, const Byte* tags, std::size_t tags_size,
                     const char* tags_name, int charset, int decimal, unsigned flags, const Byte* drop,
                     std::size_t drop_size) {
    using namespace tamrel;
    the_messages.clear();
    try {
        the_run = Run();
        read_codevals(Span(table, table_size));
        the_run.drop.assign(drop, drop + drop_size);
        the_run.lf_only = (flags & kFlagLf) != 0;
        the_run.markdown = (flags & kFlagMarkdown) != 0;
        the_run.quiet = (flags & kFlagQuiet) != 0;
        // Markdown is UTF-8: from the format's own set unless another is
        // named; with -c auto, a document with no byte from 128 on is read
        // in it too. An index out of range is none.
        the_run.guess_charset = charset == kAutoCharset;
        if (charset != kNoCharset || the_run.markdown)
            the_run.convert.decoding = &decoding_of(Charset::ventura);
        if (const Decoding* named = decoding_of_index(charset)) the_run.convert.decoding = named;
        the_run.convert.decimals = decoding_of_index(decimal);
        // Only counted: the codes written as ~ come in each document's
        // status, with no line.
        the_run.convert.list_unmatched = true;
        the_run.convert.unmatched_lines = false;
        the_run.tags = std::make_unique<TagTable>(the_run.convert.decoding);
        if (tags != nullptr && !read_tags(Span(tags, tags_size), tags_name)) return kFailed;
    } catch (const std::bad_alloc&) {
        say_messages(kOutOfMemory, tags_name);
        return kFailed;
    }
    return 0;
}

// Converts the `size` bytes at `document` (named `in_name`; its result
// `out_name`): 0 when converted, else kFailed and kTildeUsed bits. The
// result waits in pieces until tamrel_release.
int tamrel_convert(const Byte* document, std::size_t size, const char* in_name, const char* out_name) {
    using namespace tamrel;
    MemorySource source(Span(document, size));
    return convert_guarded(source, Span(document, std::min(size, kGuessFrom)), in_name, out_name);
}

// As tamrel_convert, the document read through tamrel_read_more as the
// browser reads it (never with -c auto, which guesses from the head first).
int tamrel_convert_read(const char* in_name, const char* out_name) {
    using namespace tamrel;
    PageSource source;
    return convert_guarded(source, Span(), in_name, out_name);
}

// With -c auto, the set the last document was read in: its index, or -1
// when it needed no guess (no byte from 128 on).
int tamrel_guessed_set() {
    using namespace tamrel;
    if (!the_guess.guessed) return kNoCharset;
    for (std::size_t i = 0; i < kCharsets.size(); ++i)
        if (kCharsets[i] == the_guess.set) return static_cast<int>(i);
    return kNoCharset;
}

// The result's pieces, each taken once.
std::size_t tamrel_piece_count() { return tamrel::the_result.pieces.size(); }
const Byte* tamrel_piece(std::size_t i) { return tamrel::the_result.pieces[i].data(); }
std::size_t tamrel_piece_size(std::size_t i) { return tamrel::the_result.pieces[i].size(); }
void tamrel_release() {
    tamrel::the_result.pieces.clear();
    tamrel::the_result.pieces.shrink_to_fit();
}

// The message of a document that failed before it reached the module:
// `what` 0 it could not be read (`reason`, when not empty, says why), 1
// memory ran out, 2 it is too large for the page.
const char* tamrel_failure(int what, const char* name, const char* reason) {
    using namespace tamrel;
    the_messages.clear();
    const char* const texts[] = {kCouldNotRead, kOutOfMemory, kTooLarge};
    const std::string after = *reason != '\0' ? std::string(": ") + reason : std::string();
    say_messages(texts[what < 0 || what > 2 ? 0 : what], name, after);
    return the_messages.c_str();
}

// The codes of the last document written as ~: how many distinct, and
// each one's bytes and count, in the order they first came.
std::size_t tamrel_unmatched_count() { return tamrel::the_unmatched.size(); }
const Byte* tamrel_unmatched_code(std::size_t i) { return tamrel::the_unmatched[i].code.data(); }
std::size_t tamrel_unmatched_code_size(std::size_t i) { return tamrel::the_unmatched[i].code.size(); }
std::size_t tamrel_unmatched_times(std::size_t i) { return tamrel::the_unmatched[i].count; }

// Whether a file named `name` in a walked folder is taken: *.txt in any
// case, or one of `count` globs (each ended by a NUL), as -o takes them.
int tamrel_takes(const char* name, const char* globs, std::size_t count) {
    return tamrel::NameFilter(tamrel::strings_at(globs, count)).takes(name) ? 1 : 0;
}

// The results of `count` documents, as -o plans them with no DIR: each
// document's name, its path below its input and "1" when it was walked
// ("0" when named itself), each ended by a NUL. 0 and the results
// (tamrel_results) when the plan holds; 1 and the refusal as messages.
int tamrel_plan(const char* list, std::size_t count, const char* suffix) {
    using namespace tamrel;
    the_messages.clear();
    the_results.clear();
    try {
        const std::vector<std::string> strings = strings_at(list, count * 3);
        std::vector<Found> found(count);
        for (std::size_t i = 0; i < count; ++i)
            found[i] = Found{strings[3 * i], strings[3 * i + 1], strings[3 * i + 2] == "1"};
        const Plan plan = plan_results(found, "", suffix);
        switch (plan.error) {
        case PlanError::same_result:
            say_messages(kSameResult, plan.name.c_str());
            return kFailed;
        case PlanError::result_is_folder:
        case PlanError::result_is_document:  // never of names alone
            say_messages(kResultIsFolder, plan.name.c_str());
            return kFailed;
        case PlanError::none:
            break;
        }
        for (const ArchiveJob& job : plan.jobs) {
            the_results += job.result;
            the_results.push_back('\0');
        }
    } catch (const std::bad_alloc&) {
        say_messages(kOutOfMemory, "the list of documents");
        return kFailed;
    }
    return 0;
}
const char* tamrel_results() { return tamrel::the_results.data(); }
std::size_t tamrel_results_size() { return tamrel::the_results.size(); }

// The line before the summary of a run whose inputs gave no document.
const char* tamrel_no_documents(std::size_t left_out) {
    using namespace tamrel;
    static std::string line;
    StringSink sink;
    TextWriter writer(sink, kLeastWriteBuffer, LineEnd::lf);
    say_no_documents(writer, left_out);
    writer.flush();
    line = sink.text;
    return line.c_str();
}

// The archive mode's last line, for the counts of a run (left_out: the
// files of walked folders not taken).
// With -c auto (`sets`), also the unsure documents, those that needed no
// guess and those read in each set: `read_in` holds a count for each set
// of tamrel_charset_name's.
const char* tamrel_summary(std::size_t converted, std::size_t with_tildes, std::size_t skipped,
                           std::size_t failed, std::size_t left_out, int sets, std::size_t unsure,
                           std::size_t no_guess, const std::size_t* read_in) {
    using namespace tamrel;
    static std::string line;
    StringSink sink;
    TextWriter writer(sink, kLeastWriteBuffer, LineEnd::lf);
    RunCounts counts;
    counts.converted = converted;
    counts.with_tildes = with_tildes;
    counts.skipped = skipped;
    counts.failed = failed;
    counts.left_out = left_out;
    counts.unsure = unsure;
    counts.no_guess = no_guess;
    if (sets != 0) std::copy(read_in, read_in + kCharsetCount, counts.read_in.begin());
    summarize(writer, counts, false, sets != 0);
    writer.flush();
    line = sink.text;
    return line.c_str();
}

}  // extern "C"
