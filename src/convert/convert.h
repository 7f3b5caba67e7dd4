// The plain-text converter: a document's text, as read, rewritten as plain
// text. Its pieces live in src/convert/.
#ifndef TAMREL_CONVERT_H
#define TAMREL_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codes/code.h"
#include "text/format.h"

namespace tamrel {

class CodevalTable;
class TextReader;
class TextWriter;
struct ConvertState;
struct Decoding;

// A large input is converted in parts of about this many bytes.
constexpr std::size_t kPartBytes = std::size_t{256} * 1024;
// Threads for one large input: one part is converted while the part before
// it is written; more cost more cpu time than they save (docs/measurements.md).
constexpr unsigned kPartThreads = 2;
// A smaller input gains no time from them (docs/measurements.md). From this size
// on an input that can be read anywhere goes in parts even on one thread:
// read a part at a time, it holds no more memory than a part takes.
constexpr std::uint64_t kPartsFrom = std::uint64_t{16} << 20;

// How a run converts beyond the table and the drop list.
struct ConvertOptions {
    // The document's character set, when its text is to be written in UTF-8.
    const Decoding* decoding = nullptr;
    // With a decoding: the set whose characters decimal codes name, when not
    // the one that the document's set gives (CodeRules).
    const Decoding* decimals = nullptr;
    // Whether to keep the codes that were written as "~", and with each the
    // input line it first came on (the page counts them, naming no line).
    bool list_unmatched = false;
    bool unmatched_lines = true;
    // Threads that an input which can be read anywhere may be converted on,
    // part by part, when it is large enough (from kPartsFrom on, also one);
    // the bytes written are the same.
    unsigned threads = 1;
    std::size_t part_bytes = kPartBytes;
};

// One run's conversion: what its codes become, what it notes of the codes
// written as "~", and what the converter keeps from one piece of text to
// the next.
class Conversion {
public:
    Conversion(const CodevalTable& table, DropList drop, ConvertOptions options = {});
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    const CodeRules codes;
    UnmatchedRecord record;

    bool lists_unmatched() const { return record.list_unmatched; }
    const ConvertOptions& options() const { return options_; }
    // The unmatched codes in the order they first came; kept only when
    // they are listed.
    const std::vector<UnmatchedCode>& unmatched() const { return record.unmatched.list(); }

    // The converter's own, which nothing outside it reads.
    ConvertState& state() { return *state_; }

private:
    ConvertOptions options_;
    std::unique_ptr<ConvertState> state_;
};

// Converts everything `in` holds onto `out`; stops early when `out` fails.
// A code may run over line ends while its paragraph goes on. A large input
// that can be read anywhere, and that the reader has not read from yet, is
// converted in parts (ConvertOptions), unless the unmatched codes are listed.
void convert_stream(TextReader& in, TextWriter& out, Conversion& conv);

// The ways whole lines can be converted: `reference` one byte at a time
// with the rules alone; the others speed up runs of ordinary bytes;
// `fastest` is the fastest of them here, which convert_stream uses.
enum class Kernel { reference, portable, sse2, avx2, avx512, fastest };

// Whether this build and this processor can run `kernel`.
bool kernel_available(Kernel kernel);

// Converts whole lines as read (`text` ends in LF) with `kernel`, which
// must be available, each line by the rules, up to the first line with a
// "<" that has no ">" after it in that line: returns the position of that
// "<", the text before it written, or `text.len`. With `from`, the bytes
// before it were written already and it begins no line: the read loop goes
// on so after a code that ran over line ends.
std::size_t convert_lines(Kernel kernel, Span text, TextWriter& out, Conversion& conv, std::size_t from = 0);

// Converts `text` as read (CR LF still CR LF) from the start of a line, as
// one piece: a code may run over the line ends in it, and a "<" with no
// ">" after it is an ordinary byte. The read loop hands it a line with a
// code left open joined with the lines after it up to the ">" that closes
// it, or to the end of its paragraph when none does.
void convert_joined(Span text, TextWriter& out, Conversion& conv);

}  // namespace tamrel

#endif
