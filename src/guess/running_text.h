// The running text of a document as the converter reads it, without tag
// prefixes and codes, fed to the guess.
#ifndef TAMREL_GUESS_RUNNING_TEXT_H
#define TAMREL_GUESS_RUNNING_TEXT_H

#include <cstddef>
#include <cstring>

#include "guess/evidence.h"
#include "text/format.h"

namespace tamrel::guessing {

// A document's first bytes, whose running text is all looked at.
inline constexpr std::size_t kExactFrom = 4096;

inline const Byte* find_in(const Byte* from, const Byte* end, Byte b) {
    return from < end ? static_cast<const Byte*>(std::memchr(from, b, static_cast<std::size_t>(end - from)))
                      : nullptr;
}

// Feeds the running text of `doc` to `ev`, the lines that begin before
// kExactFrom each past its tag prefix and without its codes, a code
// running over the lines of its paragraph up to its ">" and a "<" that none
// closes being text. Past there, only the lines that hold a byte from 128 on
// seen rarely so far, each read alone: enough to tell the sets apart, at a
// fraction of the cost.
void feed_document(Span doc, Evidence& ev);

}  // namespace tamrel::guessing

#endif
