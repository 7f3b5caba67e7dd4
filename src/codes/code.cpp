#include "codes/code.h"

#include <algorithm>
#include <cstring>

#include "codes/codevals.h"
#include "text/charset.h"

namespace tamrel {

namespace {

constexpr std::array<bool, 256> make_set_off() {
    std::array<bool, 256> set{};
    for (const char* p = kSetOffInitials; *p != '\0'; ++p) set[static_cast<Byte>(*p)] = true;
    return set;
}

constexpr std::array<bool, 256> kSetOff = make_set_off();

// Two line ends as written out, around a set-off code.
constexpr Byte kTwoLineEnds[] = {kLineEndOut[0], kLineEndOut[1], kLineEndOut[0], kLineEndOut[1]};
static_assert(2 * sizeof kTwoLineEnds == kSetOffAround, "a set-off code has two line ends on each side");

// The value of a code of digits alone, or 0 when it is none or above 255.
unsigned decimal_value(Span code) {
    constexpr unsigned kMost = 255;
    unsigned value = 0;
    for (std::size_t i = 0; i < code.len; ++i) {
        if (code[i] < '0' || code[i] > '9') return 0;
        value = value * 10 + (code[i] - '0');
        if (value > kMost) return 0;
    }
    return value;
}

void emit_utf8(const Utf8& c, CodeEmitter& out) { out.emit(Span(c.bytes.data(), c.len)); }

// A set-off code's text without a character set: the pieces between its
// LFs, each LF written as the line end.
__attribute__((always_inline)) inline void set_off_bytes(Span code, CodeEmitter& out) {
    const Byte* from = code.ptr;
    const Byte* lf = nullptr;
    while ((lf = static_cast<const Byte*>(
                std::memchr(from, kLf, static_cast<std::size_t>(code.end() - from)))) != nullptr) {
        out.emit(Span(from, static_cast<std::size_t>(lf - from)));
        out.emit(Span(kLineEndOut, sizeof kLineEndOut));
        from = lf + 1;
    }
    out.emit(Span(from, static_cast<std::size_t>(code.end() - from)));
}

// A set-off code's text; inlined into write_plain, which the converter
// calls for each long set-off code.
__attribute__((always_inline)) inline void set_off_text(Span code, const Decoding* decoding,
                                                        CodeEmitter& out) {
    if (decoding == nullptr) return set_off_bytes(code, out);
    std::size_t from = 0;
    for (std::size_t i = 0; i < code.len; ++i) {
        const Byte b = code[i];
        const bool decoded = b >= kFirstDecoded;
        if (b != kLf && !decoded) continue;
        out.emit(Span(code.ptr + from, i - from));
        if (decoded) {
            // Within a code the set's no-break space is a character, as every
            // other one: the blank it makes outside codes is the text's rule.
            std::array<Byte, kMostDecodedBytes> character{};
            Byte* end = character.data();
            i += decoding->write(code.ptr + i, code.end(), end, Place::set_off) - 1;
            out.emit(Span(character.data(), static_cast<std::size_t>(end - character.data())));
        } else {
            out.emit(Span(kLineEndOut, sizeof kLineEndOut));
        }
        from = i + 1;
    }
    out.emit(Span(code.ptr + from, code.len - from));
}

// A code looked up; inlined into write_plain as set_off_text is.
__attribute__((always_inline)) inline bool looked_up(Span code, const CodevalTable& table,
                                                     const Decoding* decimals, Bytes& scratch,
                                                     CodeEmitter& out) {
    Span replacement;
    if (table.replacement_of(code, scratch, replacement)) {
        out.emit(replacement);
        return false;
    }
    // With a character set, a decimal code no pair matches is its character.
    if (decimals != nullptr) {
        const Utf8& c = decimals->character[decimal_value(code)];
        if (c.len > 0) {
            emit_utf8(c, out);
            return false;
        }
    }
    out.emit(Span(&kTilde, 1));
    return true;
}

// The set whose characters decimal codes name: none without a decoding,
// since the text is then written as its bytes.
const Decoding* decimals_for(const Decoding* decoding, const Decoding* decimals) {
    if (decoding == nullptr) return nullptr;
    return decimals != nullptr ? decimals : &decoding_of(decoding->decimals);
}

}  // namespace

DropList::DropList(Span chars) : active(chars.len > 0) {
    for (std::size_t i = 0; i < chars.len; ++i) has[chars[i]] = true;
}

CodeRules::CodeRules(const CodevalTable& table, DropList drop, const Decoding* decoding,
                     const Decoding* decimals)
    : table_(table), drop_(drop), decoding_(decoding), decimals_(decimals_for(decoding, decimals)) {}

bool CodeRules::dropped(Span code) const { return drop_.active && (code.len == 0 || drop_.has[code[0]]); }

bool CodeRules::set_off(Span code) { return code.len == 0 || kSetOff[code[0]]; }

void CodeRules::write_set_off_text(Span code, CodeEmitter& out) const { set_off_text(code, decoding_, out); }

bool CodeRules::write_looked_up(Span code, Bytes& scratch, CodeEmitter& out) const {
    return looked_up(code, table_, decimals_, scratch, out);
}

bool CodeRules::write_plain(Span code, Bytes& scratch, CodeEmitter& out) const {
    switch (plain_code(code)) {
    case PlainCode::dropped:
        return false;
    case PlainCode::set_off:
        out.emit(Span(kTwoLineEnds, sizeof kTwoLineEnds));
        set_off_text(code, decoding_, out);
        out.emit(Span(kTwoLineEnds, sizeof kTwoLineEnds));
        return false;
    case PlainCode::looked_up:
        break;
    }
    return looked_up(code, table_, decimals_, scratch, out);
}

void UnmatchedRecord::count_lines(const Byte* end) {
    if (!list_unmatched || !with_lines || counted_ == nullptr) return;
    if (end < counted_) {  // counted again from the start of the text given
        counted_ = start_;
        line_ = start_line_;
    }
    line_ += static_cast<std::size_t>(std::count(counted_, end, kLf));
    counted_ = end;
}

void UnmatchedRecord::note_listed(Span code, const Byte* at) {
    count_lines(at);
    unmatched.note(code, with_lines ? line_ : 0);
}

void UnmatchedCodes::note(Span code, std::size_t line) {
    const auto known = index_.find(std::string_view(reinterpret_cast<const char*>(code.ptr), code.len));
    if (known != index_.end()) {
        ++codes_[known->second].count;
        return;
    }
    // A vector's bytes stay where they are when the vector is moved.
    texts_.emplace_back(code.ptr, code.end());
    const Bytes& text = texts_.back();
    index_.emplace(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), codes_.size());
    UnmatchedCode u{text, 1, line};
    std::replace(u.code.begin(), u.code.end(), kLf, kBlank);
    codes_.push_back(std::move(u));
}

}  // namespace tamrel
