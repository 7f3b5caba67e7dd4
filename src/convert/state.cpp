#include "state.h"

#include <algorithm>

#include "convert.h"
#include "memo.h"

namespace tamrel {

ConvertState::ConvertState(bool count_lines) : count_lines_(count_lines) {}
ConvertState::~ConvertState() = default;

detail::CodeMemo& ConvertState::make_memo() {
    memo_ = std::make_unique<detail::CodeMemo>();
    return *memo_;
}

void ConvertState::end_chunk(const Byte* end) {
    if (!count_lines_ || counted_ == nullptr) return;
    line_ += static_cast<std::size_t>(std::count(counted_, end, kLf));
    counted_ = end;
}

void ConvertState::note_unmatched(Span code, const Byte* at) {
    end_chunk(at);
    unmatched.note(code, line_);
}

Conversion::Conversion(const CodevalTable& table, DropList drop, ConvertOptions options)
    : codes(table, drop, options.decoding, options.decimals),
      options_(options),
      state_(std::make_unique<ConvertState>(options.list_unmatched)) {}
Conversion::~Conversion() = default;

const std::vector<UnmatchedCode>& Conversion::unmatched() const { return state_->unmatched.list(); }

}  // namespace tamrel
