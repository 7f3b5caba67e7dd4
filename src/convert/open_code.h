// Codes left open: a "<" with no ">" after it, which the read loop joins
// the lines of its paragraph for.
#ifndef TAMREL_CONVERT_OPEN_CODE_H
#define TAMREL_CONVERT_OPEN_CODE_H

#include <cstddef>

#include "text/find_byte.h"
#include "text/format.h"

namespace tamrel::detail {

// Position of the first "<" at or after `from` that has no ">" after it,
// skipping over complete codes; `text.len` when every code is closed.
std::size_t open_code(Span text, std::size_t from);

// Where the code left open at `open` ends up, once text from `from` on
// (holding no ">" before it) has been added: the position of the code then
// left open, or `text.len` when every code is closed.
std::size_t open_code_after(Span text, std::size_t open, std::size_t from);

}  // namespace tamrel::detail

#endif
