// The memo of the block loop: what short codes were written as.
#ifndef TAMREL_CONVERT_MEMO_H
#define TAMREL_CONVERT_MEMO_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/format.h"

namespace tamrel::detail {

// What short codes were written as, so that a code met again costs one
// comparison: filled by write_plain as they come.
struct CodeMemo {
    static constexpr std::size_t kKeyBytes = 16;  // longer codes are not kept
    static constexpr std::size_t kOutputBytes = 32;
    static constexpr std::size_t kEntries = 512;
    static constexpr std::uint8_t kNone = 0xFF;  // code_len of an empty entry
    struct alignas(64) Entry {
        std::uint64_t key_low = 0;  // the code's bytes, zero past its end
        std::uint64_t key_high = 0;
        std::uint8_t code_len = kNone;
        std::uint8_t output_len = 0;
        std::array<Byte, kOutputBytes> output{};
    };
    std::array<Entry, kEntries> entries{};
};

}  // namespace tamrel::detail

#endif
