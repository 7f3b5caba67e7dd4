// A code found in the text, written into the output: the one way a code is
// written, whichever loop found it.
#ifndef TAMREL_CONVERT_PUT_CODE_H
#define TAMREL_CONVERT_PUT_CODE_H

#include <cstddef>

#include "codes/code.h"
#include "convert/convert.h"
#include "convert/state.h"
#include "text/charset.h"
#include "text/format.h"
#include "text/textio.h"

namespace tamrel::detail {

// What a byte of a set-off code may take at the most: three bytes of UTF-8.
constexpr std::size_t kMostPerByte = 3;
static_assert(kMostPerDecodedByte <= kMostPerByte, "a decoded byte fits what a code's byte may take");

// Emits into a fixed buffer, noting when it does not fit.
class BoundedEmit final : public CodeEmitter {
public:
    BoundedEmit(Byte* dst, std::size_t cap) : CodeEmitter(dst, dst + cap) {}
    // Where the bytes written end; good only when nothing overflowed.
    Byte* end() const { return at_; }
    bool overflowed() const { return overflowed_; }

private:
    void spill(Span) override { overflowed_ = true; }
    bool overflowed_ = false;
};

// What `code` (brackets off, no line end in it) becomes, written into
// dst[0..cap) by the rules: returns where it ends, or null when it does
// not fit. `tilde` says whether it was written as "~".
inline Byte* write_code_within(Span code, Byte* dst, std::size_t cap, Conversion& conv, bool& tilde) {
    BoundedEmit emit(dst, cap);
    tilde = conv.codes.write_plain(code, conv.state().scratch, emit);
    return emit.overflowed() ? nullptr : emit.end();
}

// A code written as "~", its "<" at `at`: recorded, and listed when the
// run lists them.
void note_tilde(Span code, const Byte* at, Conversion& conv);

// A code as found in text as read (its brackets taken off), its "<" at
// `at`: within a line it is written as it is; one that runs over line ends
// has its CR LF made LF first, as it would be read line by line. Records a
// "~", and lists the code when the run lists them. Out of line: the block
// loop meets it rarely, and inline it would take registers that the loop's
// own values need.
void put_code(Span code, const Byte* at, TextWriter& out, Conversion& conv);

}  // namespace tamrel::detail

#endif
