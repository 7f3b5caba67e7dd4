// tamrel --survey [options] INPUT...: every document read for its tags,
// codes and set; the report, and with --tags-out a tag table.
#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "archive/summary.h"
#include "archive/survey.h"
#include "cli/document_list.h"
#include "cli/from_options.h"
#include "cli/help.h"
#include "cli/messages.h"
#include "cli/modes.h"
#include "cli/tables.h"
#include "codes/codevals.h"
#include "codes/tags.h"
#include "guess/guess.h"
#include "platform/platform.h"
#include "text/charset.h"

namespace tamrel {

namespace {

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
    const NameFilter filter = name_filter_of(opts);
    std::vector<std::string> left_out;
    LeftOut walk_left_out;
    walk_left_out.names = &left_out;
    if (opts.files_from != nullptr && is_standard_stream(opts.files_from) &&
        std::any_of(inputs.begin(), inputs.end(),
                    [](const std::string& i) { return is_standard_stream(i.c_str()); }))
        return refused(console, kStandardInputTwice, kStandardStream);
    std::vector<Found> found = find_documents(inputs, filter, "", &walk_left_out);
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
    if (found.empty()) say_no_documents(console, left_out.size());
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

}  // namespace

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
    if (!out.flush()) status = report(console, kCouldNotWrite, kStandardStream, stdout_sink.error());
    // A survey that read no document has no tag table to give, and FILE
    // keeps what it holds.
    if (opts.tags_out == nullptr || survey.documents() == 0) return status;
    // A document of the survey is never overwritten.
    if (tags_out_read) return report(console, kSameFile, opts.tags_out);
    const int written = write_tags_out(survey, opts, console);
    return written != kExitOk ? written : status;
}

}  // namespace tamrel
