/*
 * Pairs each "<" with the next ">" to find one left unclosed.
 */
#include "convert/open_code.h"

namespace tamrel::detail {

std::size_t open_code(Span text, std::size_t from) {
    const Byte* p = text.ptr + from;
    while (const Byte* lt = find_byte(p, text.end(), kCodeOpen)) {
        const Byte* gt = find_byte(lt + 1, text.end(), kCodeClose);
        if (gt == nullptr) return static_cast<std::size_t>(lt - text.ptr);
        // In "a<b>c<d" the search resumes at "c" and returns 5.
        p = gt + 1;
    }
    return text.len;
}

std::size_t open_code_after(Span text, std::size_t open, std::size_t from) {
    // Text before `from` holds no ">", so it is not searched again.
    const Byte* gt = find_byte(text.ptr + from, text.end(), kCodeClose);
    if (gt == nullptr) return open;
    return open_code(text, static_cast<std::size_t>(gt - text.ptr) + 1);
}

}  // namespace tamrel::detail
