#include "convert/put_code.h"

namespace tamrel::detail {
namespace {

// Emits onto the writer, through its own buffer.
class WriterEmit final : public CodeEmitter {
public:
    explicit WriterEmit(TextWriter& out) : CodeEmitter(nullptr, nullptr), out_(out) {}

private:
    void spill(Span s) override { out_.raw(s.ptr, s.len); }
    TextWriter& out_;
};

}  // namespace

void note_tilde(Span code, const Byte* at, Conversion& conv) { conv.record.note(code, at); }

void put_code(Span code, const Byte* at, TextWriter& out, Conversion& conv) {
    ConvertState& state = conv.state();
    code = code_as_read(code, state.code_text);
    bool tilde = false;
    Byte* end = nullptr;
    // Straight into the writer's buffer when the most it may take fits.
    const std::size_t most = kMostPerByte * code.len + kSetOffAround;
    if (most <= kLeastWriteBuffer) {
        Byte* dst = out.room(most);
        end = write_code_within(code, dst, static_cast<std::size_t>(out.limit() - dst), conv, tilde);
        if (end != nullptr) out.advance(end);
    }
    if (end == nullptr) {
        WriterEmit emit(out);
        tilde = conv.codes.write_plain(code, state.scratch, emit);
    }
    if (tilde) note_tilde(code, at, conv);
}

}  // namespace tamrel::detail
