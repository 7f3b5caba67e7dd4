/*
 * Forwards to the inline put_code, giving callers a plain call.
 */
#include "put_code.h"

namespace tamrel::detail {

void put_code_out_of_line(Span code, const Byte* at, TextWriter& out, Conversion& conv) {
    put_code(code, at, out, conv);
}

}  // namespace tamrel::detail
