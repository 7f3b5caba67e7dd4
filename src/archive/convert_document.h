// One document converted into its output as the settings ask: plain text
// or Markdown, read in the set given or, with -c auto, guessed from its
// head; the output replaced only when all went well.
#ifndef TAMREL_ARCHIVE_CONVERT_DOCUMENT_H
#define TAMREL_ARCHIVE_CONVERT_DOCUMENT_H

#include <vector>

#include "codes/code.h"
#include "codes/codevals.h"
#include "codes/tags.h"
#include "convert/convert.h"
#include "guess/guess.h"
#include "platform/platform.h"
#include "text/format.h"
#include "text/textio.h"

namespace tamrel {

// What converting one document takes besides its names: the same for
// every document of a run, and never changed while documents convert.
struct DocumentSettings {
    const CodevalTable& table;
    Span drop_chars;
    ConvertOptions convert;
    bool lf_only = false;
    const TagTable* tags = nullptr;  // Markdown, with these tags
    bool quiet = false;              // no tilde notice
    bool preserve_times = false;     // -p: the result gets the document's times
    bool guess_charset = false;      // -c auto: each document's set guessed from its head
};

// What one document's conversion left for the run.
struct DocumentResult {
    bool failed = false;
    bool tilde_used = false;
    CharsetGuess charset;  // with DocumentSettings::guess_charset
    std::vector<UnmatchedCode> unmatched;
    // A result of the archive mode whose folder takes no new file: not
    // said here, for the run says it once for all of that folder's.
    bool folder_refused = false;
    int error = kNoReason;
};

// Where a result of the archive mode is made: `name` in `folder`.
struct ResultPlace {
    const ResultFolder& folder;
    const char* name;
};

// What converting a document's text left besides the bytes written.
struct TextConverted {
    bool tilde_used = false;
    std::vector<UnmatchedCode> unmatched;
};

// Converts the text that `reader` reads onto `out` as `settings` ask: plain
// text or Markdown. Whether all was read and written is for the caller to
// ask of both.
TextConverted convert_text(TextReader& reader, TextWriter& out, const DocumentSettings& settings);

// Asked, when given to convert_document, before the result is put in
// place, and before an existing file is written in place.
class ResultHook : public CommitHook {
public:
    virtual bool before_direct_write(const FileState& file) = 0;
};

// -c auto: `settings` made those of a document whose head (its first
// kGuessFrom bytes, or all) is `head`: read in the set guessed from it,
// its tag table in that set, kept in `tags`. Gives the guess.
CharsetGuess read_in_guessed_set(DocumentSettings& settings, Span head, TagTable& tags);
// "Unsure of the character set of NAME: took SET, next SET".
void say_unsure(TextWriter& messages, const char* in_name, const CharsetGuess& guess);

// Converts the opened `in` into `out_name` ("-": standard output), or, for
// a result, into `place` (`out_name` then names it in messages), no wider
// open than `in`; its messages (a failure, the tilde notice) go to
// `messages`. The output is made only once the input and the table are at
// hand, and is replaced only when all went well; `hook` is asked first.
// Running out of memory is a failure like others.
DocumentResult convert_document(InputFile& in, const char* in_name, const char* out_name,
                                const DocumentSettings& settings, TextWriter& messages,
                                const ResultPlace* place = nullptr, ResultHook* hook = nullptr);

}  // namespace tamrel

#endif
