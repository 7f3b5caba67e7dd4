// What a conversion keeps from one piece of text to the next, beyond its
// rules: the memo, the room a code's text is rebuilt in, and the unmatched
// codes with the line counting they need.
#ifndef TAMREL_CONVERT_STATE_H
#define TAMREL_CONVERT_STATE_H

#include <cstddef>
#include <memory>

#include "code.h"
#include "format.h"

namespace tamrel {

namespace detail {
struct CodeMemo;
}

struct ConvertState {
    explicit ConvertState(bool count_lines);
    ~ConvertState();
    ConvertState(const ConvertState&) = delete;
    ConvertState& operator=(const ConvertState&) = delete;

    // Made when first asked for: only the block loop uses it.
    detail::CodeMemo& memo() { return memo_ ? *memo_ : make_memo(); }

    // Line numbers, counted only for the unmatched codes: text the converter
    // is given starts at `chunk`, on the line after the text before it.
    void begin_chunk(const Byte* chunk) { counted_ = chunk; }
    void end_chunk(const Byte* end);
    // Counts `code`, whose "<" is at `at` in the current chunk.
    void note_unmatched(Span code, const Byte* at);

    Bytes scratch;    // what a long code is replaced by
    Bytes code_text;  // a code's text with its line ends made LF
    UnmatchedCodes unmatched;

private:
    detail::CodeMemo& make_memo();

    bool count_lines_;
    std::unique_ptr<detail::CodeMemo> memo_;
    const Byte* counted_ = nullptr;  // line_ is the line of this byte
    std::size_t line_ = 1;
};

}  // namespace tamrel

#endif
