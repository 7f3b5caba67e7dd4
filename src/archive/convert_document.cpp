#include "archive/convert_document.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "archive/message_texts.h"
#include "markdown/markdown.h"

namespace tamrel {
namespace {

constexpr char kStandardStream[] = "-";

bool create_output(OutputFile& out_file, const char* out_name) {
    return std::strcmp(out_name, kStandardStream) == 0 ? out_file.create_standard_output()
                                                       : out_file.create(out_name);
}

bool create_output(OutputFile& out_file, const char* out_name, const ResultPlace* place, unsigned most_mode) {
    if (place == nullptr) return create_output(out_file, out_name);
    return out_file.create_in(place->folder, place->name, most_mode);
}

DocumentResult convert_into(InputFile& in, const char* in_name, const char* out_name,
                            const DocumentSettings& settings, TextWriter& messages, const ResultPlace* place,
                            ResultHook* hook) {
    DocumentResult result;
    result.failed = true;
    OutputFile out_file;
    if (!create_output(out_file, out_name, place, in.mode_bits())) {
        if (place != nullptr && out_file.folder_refused()) {
            result.folder_refused = true;
            result.error = out_file.error();
        } else if (out_file.link_in_way()) {
            say(messages, kLinkInTheWay, out_name);
        } else {
            say(messages, kCouldNotOpen, out_name, out_file.error());
        }
        return result;
    }
    FileState in_place;
    if (hook != nullptr && out_file.writes_directly(in_place) && !hook->before_direct_write(in_place)) {
        say(messages, kCouldNotWrite, out_name);
        return result;
    }
    out_file.set_commit_hook(hook);
    if (settings.preserve_times && in.opened_state().mtime_ns != 0)
        out_file.keep_times(in.opened_atime_ns(), in.opened_state().mtime_ns);
    out_file.expect(in.regular_size());
    LfOnlySink lf_only(out_file);
    ByteSink& sink = settings.lf_only ? static_cast<ByteSink&>(lf_only) : out_file;

    // -c auto: the set guessed from the document's head, which the reader
    // is then given again.
    HeadSource head_source(in);
    ByteSource* source = &in;
    DocumentSettings in_set = settings;
    TagTable tags_in_set;
    if (settings.guess_charset) {
        Span head;
        if (!head_source.read_head(kGuessFrom, head)) {
            say(messages, kCouldNotRead, in_name, in.error());
            return result;
        }
        result.charset = read_in_guessed_set(in_set, head, tags_in_set);
        source = &head_source;
    }
    TextReader reader(*source);
    TextWriter out(sink);
    TextConverted converted = convert_text(reader, out, in_set);
    bool written = out.flush() && (!settings.lf_only || lf_only.finish());
    // A long code is written straight from a mapped input, so a file cut
    // under it fails the write, not a read: the input is looked at again.
    if (!written) in.recheck_whole();
    if (reader.failed()) {
        say(messages, kCouldNotRead, in_name, in.error());
        return result;
    }
    // Until here an existing output is as it was; any failure leaves it so.
    if (!written || !out_file.commit()) {
        say(messages, kCouldNotWrite, out_name, out_file.error());
        return result;
    }
    result.failed = false;
    result.tilde_used = converted.tilde_used;
    if (result.charset.unsure) say_unsure(messages, in_name, result.charset);
    if (converted.tilde_used && !settings.quiet) say(messages, kTildeNotice, out_name);
    result.unmatched = std::move(converted.unmatched);
    return result;
}

TextConverted converted_of(const UnmatchedRecord& record) {
    TextConverted converted;
    converted.tilde_used = record.tilde_used;
    converted.unmatched = record.unmatched.list();
    return converted;
}
}  // namespace

// "Unsure of the character set of NAME: took cp850, next cp437"
void say_unsure(TextWriter& messages, const char* in_name, const CharsetGuess& guess) {
    say(messages, kUnsureOfSet, in_name, kNoReason,
        std::string(kUnsureTook) + charset_name(guess.set) + kUnsureNext + charset_name(guess.runner_up));
}

CharsetGuess read_in_guessed_set(DocumentSettings& settings, Span head, TagTable& tags) {
    const CharsetGuess guess = guess_document_charset(head);
    settings.convert.decoding = &decoding_of(guess.set);
    if (settings.tags != nullptr) {
        tags = settings.tags->in_set(settings.convert.decoding);
        settings.tags = &tags;
    }
    return guess;
}

TextConverted convert_text(TextReader& reader, TextWriter& out, const DocumentSettings& settings) {
    if (settings.tags != nullptr) {
        // The Markdown writer needs the code rules alone.
        const CodeRules rules(settings.table, DropList(settings.drop_chars), settings.convert.decoding,
                              settings.convert.decimals);
        MarkdownRun markdown(settings.convert.list_unmatched);
        write_markdown(reader, out, rules, *settings.tags, markdown);
        return converted_of(markdown);
    }
    Conversion conv{settings.table, DropList(settings.drop_chars), settings.convert};
    convert_stream(reader, out, conv);
    return converted_of(conv.record);
}

// A line without end, a code left open over a whole paragraph: both are
// held whole, so memory may run out on them.
DocumentResult convert_document(InputFile& in, const char* in_name, const char* out_name,
                                const DocumentSettings& settings, TextWriter& messages,
                                const ResultPlace* place, ResultHook* hook) {
    try {
        return convert_into(in, in_name, out_name, settings, messages, place, hook);
    } catch (const std::bad_alloc&) {
        // The output, gone out of scope, has taken its temporary file along.
        say(messages, kOutOfMemory, in_name);
        DocumentResult result;
        result.failed = true;
        return result;
    }
}

}  // namespace tamrel
