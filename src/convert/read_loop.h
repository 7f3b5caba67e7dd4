// The read loop, and the parts a large input is split into to run it on
// several threads at once.
#ifndef TAMREL_CONVERT_READ_LOOP_H
#define TAMREL_CONVERT_READ_LOOP_H

namespace tamrel {

class Conversion;
class TextReader;
class TextWriter;

namespace detail {

// Converts what `in` holds from where it stands, on this thread: hands the
// converter the lines read so far in one piece, and a code that runs over
// line ends the lines of its paragraph joined up to its ">".
void read_loop(TextReader& in, TextWriter& out, Conversion& conv);

// Converts all that `in` would read in parts on the threads the options
// give, when the input can be read anywhere and is large enough to pay;
// false, and nothing done, when not. The bytes are those of read_loop.
bool convert_in_parts(TextReader& in, TextWriter& out, Conversion& conv);

}  // namespace detail
}  // namespace tamrel

#endif
