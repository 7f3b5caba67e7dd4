// What a conversion keeps from one piece of text to the next, beyond its
// rules and its record of unmatched codes: the memo and the room a code's
// text is rebuilt in.
#ifndef TAMREL_CONVERT_STATE_H
#define TAMREL_CONVERT_STATE_H

#include <cstddef>
#include <memory>

#include "codes/code.h"
#include "text/format.h"

namespace tamrel {

namespace detail {
struct CodeMemo;
}

struct ConvertState {
    ConvertState();
    ~ConvertState();
    ConvertState(const ConvertState&) = delete;
    ConvertState& operator=(const ConvertState&) = delete;

    // Made when first asked for: only the block loop uses it.
    detail::CodeMemo& memo() { return memo_ ? *memo_ : make_memo(); }

    Bytes scratch;    // what a long code is replaced by
    Bytes code_text;  // a code's text with its line ends made LF

private:
    detail::CodeMemo& make_memo();

    std::unique_ptr<detail::CodeMemo> memo_;
};

}  // namespace tamrel

#endif
