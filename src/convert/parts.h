// A large input split into parts, to convert it on several threads at once,
// or on one a part at a time in no more memory than a part takes.
#ifndef TAMREL_CONVERT_PARTS_H
#define TAMREL_CONVERT_PARTS_H

namespace tamrel {

class Conversion;
class TextReader;
class TextWriter;

namespace detail {

// Converts a stream from where it stands, on the calling thread.
using ConvertPart = void (*)(TextReader& in, TextWriter& out, Conversion& conv);

// Converts all that `in` would read in parts on the threads the options
// give, when the input can be read anywhere and is large enough to pay;
// false, and nothing done, when not. Each part is read on its own and
// converted by `convert_part`; the bytes written are those that it writes
// for the whole input.
bool convert_in_parts(TextReader& in, TextWriter& out, Conversion& conv, ConvertPart convert_part);

}  // namespace detail
}  // namespace tamrel

#endif
