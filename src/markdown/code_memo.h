// What the Markdown writer has made of the short codes met lately: a
// document uses a few over and over, and each would be looked up again.
#ifndef TAMREL_MARKDOWN_CODE_MEMO_H
#define TAMREL_MARKDOWN_CODE_MEMO_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "markdown/markdown.h"
#include "markdown/style_codes.h"
#include "text/format.h"

namespace tamrel {

class MarkdownMemo {
public:
    static constexpr std::size_t kKeyBytes = 8;  // longer codes are not kept
    static constexpr std::size_t kOutputBytes = 22;
    struct Entry {
        std::uint64_t key = 0;  // the code's bytes, zero past its end
        std::uint8_t code_len = kNone;
        MarkdownCode kind = MarkdownCode::nothing;
        Style style = Style::none;
        bool tilde = false;  // a "~": the code is unmatched
        bool plain = false;  // the output holds no markup byte
        bool whole = false;  // the output is kept: short, and with no line end
        std::uint8_t output_len = 0;
        std::array<Byte, kOutputBytes> output{};
    };

    // The entry for `code`, or null when it is too long to be kept; a
    // fresh one has code_len kNone.
    Entry* find(Span code, std::uint64_t& key) {
        if (code.len > kKeyBytes) return nullptr;
        key = key_of(code);
        const std::uint64_t mixed = (key ^ code.len) * kMix;
        Entry& e = entries_[static_cast<std::size_t>(mixed >> kShift)];
        if (e.code_len != code.len || e.key != key) e.code_len = kNone;
        return &e;
    }

    static constexpr std::uint8_t kNone = 0xFF;

private:
    // The code's bytes as a number, the first the lowest.
    static std::uint64_t key_of(Span code) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Two loads that overlap, for 2 to 8 bytes: no loop and no read past the code.
        const auto load = [](const Byte* p, std::size_t n) {
            std::uint64_t v = 0;
            std::memcpy(&v, p, n);
            return v;
        };
        constexpr std::size_t kHalf = 4;
        constexpr std::size_t kQuarter = 2;
        if (code.len >= kHalf)
            return load(code.ptr, kHalf) | load(code.end() - kHalf, kHalf) << kByteBits * (code.len - kHalf);
        if (code.len >= kQuarter)
            return load(code.ptr, kQuarter) | load(code.end() - kQuarter, kQuarter)
                                                  << kByteBits * (code.len - kQuarter);
        return code.len == 1 ? code[0] : 0;
#else
        std::uint64_t key = 0;
        for (std::size_t k = code.len; k-- > 0;) key = key << kByteBits | code[k];
        return key;
#endif
    }

    static constexpr std::uint64_t kMix = 0x9E3779B97F4A7C15u;
    static constexpr int kByteBits = 8;
    static constexpr int kShift = 56;  // 256 entries
    std::array<Entry, std::size_t{1} << (64 - kShift)> entries_{};
};

}  // namespace tamrel

#endif
