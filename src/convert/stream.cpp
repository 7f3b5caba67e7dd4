// A document converted: in parts when that pays, else by the read loop.
#include "convert.h"
#include "read_loop.h"

namespace tamrel {

void convert_stream(TextReader& in, TextWriter& out, Conversion& conv) {
    if (detail::convert_in_parts(in, out, conv)) return;
    detail::read_loop(in, out, conv);
}

}  // namespace tamrel
