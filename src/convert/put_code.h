// A code found in the text, written into the output: straight into the
// writer's buffer where its output fits, else through the writer.
#ifndef TAMREL_CONVERT_PUT_CODE_H
#define TAMREL_CONVERT_PUT_CODE_H

#include <cstddef>
#include <cstring>

#include "charset.h"
#include "code.h"
#include "convert.h"
#include "format.h"
#include "state.h"
#include "textio.h"

namespace tamrel::detail {

// Emits onto the writer, through its own buffer.
class WriterEmit final : public CodeEmitter {
public:
    explicit WriterEmit(TextWriter& out) : CodeEmitter(nullptr, nullptr), out_(out) {}

private:
    void spill(Span s) override { out_.raw(s.ptr, s.len); }
    TextWriter& out_;
};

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

// What a byte of a set-off code may take at the most: three bytes of UTF-8.
constexpr std::size_t kMostPerByte = 3;
static_assert(kMostPerDecodedByte <= kMostPerByte, "a decoded byte fits what a code's byte may take");

// A code, its "<" at `at`, that was written as "~": recorded, and listed
// when the run lists them.
inline void note_tilde(Span code, const Byte* at, Conversion& conv) {
    conv.tilde_used = true;
    if (conv.lists_unmatched()) conv.state().note_unmatched(code, at);
}

// A code as found in text as read (its brackets taken off), its "<" at
// `at`: within a line it is written as it is; one that runs over line ends
// has its CR LF made LF first, as it would be read line by line. Records a
// "~".
inline void put_code(Span code, const Byte* at, TextWriter& out, Conversion& conv) {
    ConvertState& state = conv.state();
    code = code_as_read(code, state.code_text);
    bool unmatched = false;
    bool written = false;
    const std::size_t most = kMostPerByte * code.len + kSetOffAround;
    if (most <= kLeastWriteBuffer) {
        Byte* dst = out.room(most);
        BoundedEmit emit(dst, static_cast<std::size_t>(out.limit() - dst));
        unmatched = conv.codes.write_plain(code, state.scratch, emit);
        written = !emit.overflowed();
        if (written) out.advance(emit.end());
    }
    if (!written) {
        WriterEmit emit(out);
        unmatched = conv.codes.write_plain(code, state.scratch, emit);
    }
    if (unmatched) note_tilde(code, at, conv);
}

// The same, kept out of the block loops, where it is rare and would take
// registers that the loop's own values need.
void put_code_out_of_line(Span code, const Byte* at, TextWriter& out, Conversion& conv);

}  // namespace tamrel::detail

#endif
