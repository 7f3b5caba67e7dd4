/*
 * Sets up a conversion's rules, record and state, and allocates the memo apart, on first use.
 */
#include "convert/state.h"

#include "convert/convert.h"
#include "convert/memo.h"

namespace tamrel {

ConvertState::ConvertState() = default;
// Deleting the memo needs the complete CodeMemo, which state.h only declares.
ConvertState::~ConvertState() = default;

detail::CodeMemo& ConvertState::make_memo() {
    memo_ = std::make_unique<detail::CodeMemo>();
    return *memo_;
}

Conversion::Conversion(const CodevalTable& table, DropList drop, ConvertOptions options)
    : codes(table, drop, options.decoding, options.decimals),
      record(options.list_unmatched, options.unmatched_lines),
      options_(options),
      state_(std::make_unique<ConvertState>()) {}
Conversion::~Conversion() = default;

}  // namespace tamrel
