// The bytes of a paragraph that may end or mark a run of its text, found in
// one pass as a bit a byte, so that the writer steps from one to the next
// instead of testing every byte.
#ifndef TAMREL_MARKDOWN_RUN_SCAN_H
#define TAMREL_MARKDOWN_RUN_SCAN_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/format.h"

namespace tamrel {

// The ways of marking: `exact` tests each byte; `non_word` takes every byte
// that is no letter, digit or blank, 16 at a time (SSE2); `nibbles` the
// stops exactly, by tables of their nibbles, 32 at a time (AVX2).
enum class StopSearch { exact, non_word, nibbles };

class StopMarks {
public:
    // Whether this build and this processor can mark the `way` given.
    static bool available(StopSearch way);

    // `stops` marks no letter, digit or blank (the quick way passes over
    // those). Marks the fastest way here, or the `way` given, which must be
    // available.
    explicit StopMarks(const std::array<bool, 256>& stops);
    StopMarks(const std::array<bool, 256>& stops, StopSearch way);

    // Marks the bytes of `text` that `stops` marks, and perhaps some others
    // that are no letter, digit or blank; none past its end.
    void mark(Span text);

    // The first marked position from `i` on, or the text's length.
    std::size_t next(std::size_t i) const {
        std::size_t w = i / kWordBits;
        if (w >= words_) return len_;
        std::uint64_t m = bits_[w] & (~std::uint64_t{0} << (i % kWordBits));
        while (m == 0) {
            if (++w == words_) return len_;
            m = bits_[w];
        }
        return w * kWordBits + static_cast<std::size_t>(__builtin_ctzll(m));
    }

    // The set as two nibble tables: a byte is in it when the entries of its
    // low and its high nibble share a bit. Eight bits tell apart eight high
    // nibbles; a set that has bytes of more takes every byte from 0x80 on.
    struct Nibbles {
        std::array<std::uint8_t, 16> low{};
        std::array<std::uint8_t, 16> high{};
    };

private:
    static constexpr std::size_t kWordBits = 64;
    using MarkFn = void (*)(const StopMarks&, const Byte*, std::size_t, std::uint64_t*);

    // Each marks the `n` bytes at `p` into `bits`, a word for each 64.
    static void mark_portable(const StopMarks& s, const Byte* p, std::size_t n, std::uint64_t* bits);
    static void mark_sse2(const StopMarks& s, const Byte* p, std::size_t n, std::uint64_t* bits);
    static void mark_avx2(const StopMarks& s, const Byte* p, std::size_t n, std::uint64_t* bits);

    std::array<bool, 256> stops_;
    Nibbles nibbles_;
    bool all_high_ = false;  // every byte from 0x80 on is taken (some may not be stops)
    MarkFn mark_;
    std::vector<std::uint64_t> bits_;
    std::size_t words_ = 0;
    std::size_t len_ = 0;
};

}  // namespace tamrel

#endif
