#include "put_code.h"

#include <cstring>

#include "convert.h"
#include "state.h"

namespace tamrel::detail {

void put_code(Span code, const Byte* at, TextWriter& out, Conversion& conv) {
    ConvertState& state = conv.state();
    Bytes& lf_text = state.code_text;
    if (std::memchr(code.ptr, kLf, code.len) != nullptr) {
        lf_text.clear();
        for (std::size_t i = 0; i < code.len; ++i)
            if (!pairs_with_lf(code, i)) lf_text.push_back(code[i]);
        code = Span(lf_text);
    }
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
    if (!unmatched) return;
    conv.tilde_used = true;
    if (conv.lists_unmatched()) state.note_unmatched(code, at);
}

}  // namespace tamrel::detail
