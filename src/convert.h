// The line converter: a document's text, as read, rewritten as plain text.
#ifndef TAMREL_CONVERT_H
#define TAMREL_CONVERT_H

#include <cstddef>
#include <memory>
#include <vector>

#include "code.h"
#include "codevals.h"
#include "format.h"

namespace tamrel {

class TextReader;
class TextWriter;
struct CodeMemo;

struct Decoding;

// How a run converts beyond the table and the drop list.
struct ConvertOptions {
    // The document's character set, when its text is to be written in UTF-8.
    const Decoding* decoding = nullptr;
    // Whether to keep the codes that were written as "~".
    bool list_unmatched = false;
};

// One run's conversion: the table, the drop list, the tilde flag, and what
// the converter keeps from one code to the next.
class Conversion {
public:
    Conversion(const CodevalTable& table, DropList drop, ConvertOptions options = {});
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    const CodeRules codes;
    bool tilde_used = false;  // some code was written as "~"

    const Decoding* decoding() const { return codes.decoding(); }
    bool lists_unmatched() const { return list_unmatched_; }
    // The unmatched codes in the order they first came.
    const std::vector<UnmatchedCode>& unmatched() const { return unmatched_.list(); }

    // The converter's own.
    CodeMemo& memo();
    Bytes& scratch() { return scratch_; }
    Bytes& code_text() { return code_text_; }
    // Line numbers, counted only for the unmatched codes: text the converter
    // is given starts at `chunk`, on the line after the text before it.
    void begin_chunk(const Byte* chunk) { counted_ = chunk; }
    void end_chunk(const Byte* end);
    void note_unmatched(Span code, const Byte* at);

private:
    bool list_unmatched_;
    std::unique_ptr<CodeMemo> memo_;
    Bytes scratch_;    // what a long code is replaced by
    Bytes code_text_;  // a code's text with its line ends made LF
    UnmatchedCodes unmatched_;
    const Byte* counted_ = nullptr;  // line_ is the line of this byte
    std::size_t line_ = 1;
};

// Converts everything `in` holds onto `out`; stops early when `out` fails.
// A code may run over line ends while its paragraph goes on.
void convert_stream(TextReader& in, TextWriter& out, Conversion& conv);

// The rules, one line at a time: converts `text` as read (CR LF still
// CR LF), from the start of a line. A code may run over the line ends in
// it; a "<" with no ">" after it is an ordinary byte.
void convert_line(Span text, TextWriter& out, Conversion& conv);

// Converts whole lines as read (`text` ends in LF), each as convert_line
// would, up to the first line with a "<" that has no ">" after it in that
// line: returns the position of that "<", the text before it written, or
// `text.len`.
std::size_t convert_lines(Span text, TextWriter& out, Conversion& conv);

// Position of the first "<" at or after `from` that has no ">" after it,
// skipping over complete codes; `text.len` when every code is closed.
std::size_t open_code(Span text, std::size_t from);

// Where the code left open at `open` ends up, once text from `from` on
// (holding no ">" before it) has been added: the position of the code then
// left open, or `text.len` when every code is closed.
std::size_t open_code_after(Span text, std::size_t open, std::size_t from);

// ---- Kernels, for tests and benchmarks ------------------------------------

// The ways convert_lines can run. `reference` converts one byte at a time
// with the rules alone; the others speed up runs of ordinary bytes.
enum class Kernel { reference, portable, sse2, avx2 };

// Whether this build and this processor can run `kernel`.
bool kernel_available(Kernel kernel);
// The kernel convert_lines uses here.
Kernel chosen_kernel();
const char* kernel_name(Kernel kernel);
// convert_lines with `kernel`, which must be available.
std::size_t convert_lines_with(Kernel kernel, Span text, TextWriter& out, Conversion& conv);

}  // namespace tamrel

#endif
