// The SSE2 kernel: runs copied and found 16 bytes at a time, and blocks
// staged for the block loop.
#ifndef TAMREL_CONVERT_KERNELS_SSE2_H
#define TAMREL_CONVERT_KERNELS_SSE2_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/kernels/byte_sets.h"
#include "convert/kernels/portable.h"
#include "convert/kernels/stage.h"
#include "text/format.h"
#include "text/simd.h"

namespace tamrel::detail {

#if TAMREL_HAVE_SSE2

inline __m128i bytes_of(Byte b) { return _mm_set1_epi8(static_cast<char>(b)); }

// The block with its blank bytes made blanks.
template <Mode M>
__m128i blanked(__m128i v) {
    constexpr auto& kBlanks = blank_bytes<M>();
    __m128i blank = _mm_cmpeq_epi8(v, bytes_of(kBlanks[0]));
    for (std::size_t b = 1; b < kBlanks.size(); ++b)
        blank = _mm_or_si128(blank, _mm_cmpeq_epi8(v, bytes_of(kBlanks[b])));
    return _mm_or_si128(_mm_andnot_si128(blank, v), _mm_and_si128(blank, bytes_of(kBlank)));
}

// Bits of the bytes in v that may be blank bytes: the low ones exactly, the
// high ones as "some high bit".
template <Mode M>
unsigned maybe_blank_mask(__m128i v) {
    __m128i low = _mm_setzero_si128();
    for (Byte b : blank_bytes<M>())
        if (b < 0x80) low = _mm_or_si128(low, _mm_cmpeq_epi8(v, bytes_of(b)));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(low));
    if (kHighBlank<M>) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
    return mask;
}

// Positions of the bytes in v that stop a copy ("<", LF, and from 0x80 on
// where those are decoded), as bits.
template <Mode M>
unsigned stop_mask(__m128i v) {
    __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of(kCodeOpen)), _mm_cmpeq_epi8(v, bytes_of(kLf)));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (M == Mode::decoded) mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
    return mask;
}

// Same contract as copy_plain_portable. Whole blocks are stored before they
// are looked at; every byte stored past the returned count lies within
// dst[0..n) and is overwritten later.
template <Mode M>
std::size_t copy_plain_sse2(const Byte* src, std::size_t n, Byte* dst) {
    constexpr std::size_t kBlock = 16;
    if (n < kBlock) return copy_plain_bytes<M>(src, n, dst);
    std::size_t k = 0;
    for (; k + kBlock <= n; k += kBlock) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        unsigned stop = stop_mask<M>(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), maybe_blank_mask<M>(v) ? blanked<M>(v) : v);
        if (stop) return k + static_cast<std::size_t>(__builtin_ctz(stop));
    }
    if (k == n) return n;
    // The last block overlaps bytes already copied; they are stored again
    // as they were.
    std::size_t last = n - kBlock;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + last), blanked<M>(v));
    unsigned m = stop_mask<M>(v) >> (k - last);
    return m ? k + static_cast<std::size_t>(__builtin_ctz(m)) : n;
}

inline const Byte* find_in_line_sse2(const Byte* from, const Byte* end, Byte b) {
    constexpr std::ptrdiff_t kBlock = 16;
    for (; end - from >= kBlock; from += kBlock) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b))),
                                   _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kLf))));
        if (auto m = static_cast<unsigned>(_mm_movemask_epi8(hit))) {
            const Byte* q = from + __builtin_ctz(m);
            return *q == b ? q : nullptr;
        }
    }
    return find_in_line_bytes(from, end, b);
}

// One window staged 16 bytes at a time. Each byte is set beside the one
// before it, loaded again one byte earlier: an LF after a CR is then no run
// end without bits of its own.
struct Sse2Lanes {
    template <Mode M>
    static std::uint64_t stage_window(const Byte* q, Byte* staged) {
        std::uint64_t ends = 0;
        for (std::size_t k = 0; k < kWindow; k += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(staged + k), blanked<M>(v));
            __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + k - 1));
            __m128i lone_lf =
                _mm_andnot_si128(_mm_cmpeq_epi8(before, bytes_of(kCr)), _mm_cmpeq_epi8(v, bytes_of(kLf)));
            __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of(kCodeOpen)), _mm_cmpeq_epi8(v, bytes_of(kTagStart))),
                lone_lf);
            if (M == Mode::decoded) hit = _mm_or_si128(hit, v);
            ends |= bits_of(hit) << k;
        }
        return ends;
    }
    static std::size_t list(std::uint64_t ends, std::uint16_t at, std::uint16_t* out) {
        return list_ends(ends, at, out);
    }
    static std::uint64_t bits_of(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }
};

// The 16 bytes after a "<", loaded once for finding the code's end and
// for its key.
struct CodeHead {
    __m128i bytes;
    unsigned stops;  // bits of ">" and LF
};

// Ones over the first n bytes of a 16-byte key from kKeepFirst + 16 - n.
alignas(32) inline constexpr std::array<Byte, 32> kKeepFirst = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct Sse2Kernel {
    static constexpr bool kWindows = true;
    using Head = CodeHead;
    static void copy_gap_block(Byte* dst, const Byte* src) { std::memcpy(dst, src, kGapCopy); }
    static void copy_code_block(Byte* dst, const Byte* src) { std::memcpy(dst, src, kCodeCopy); }
    template <Mode M>
    static std::size_t copy_plain(const Byte* src, std::size_t n, Byte* dst) {
        return copy_plain_sse2<M>(src, n, dst);
    }
    static const Byte* find_in_line(const Byte* from, const Byte* end, Byte b) {
        return find_in_line_sse2(from, end, b);
    }
    template <Mode M>
    static std::size_t scan_block(const Byte* src, std::size_t windows, bool at_start, Stage& stage) {
        return scan_windows<Sse2Lanes, M>(src, windows, at_start, stage);
    }
    static CodeHead code_head(const Byte* p) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stops =
            _mm_or_si128(_mm_cmpeq_epi8(v, bytes_of(kCodeClose)), _mm_cmpeq_epi8(v, bytes_of(kLf)));
        return {v, static_cast<unsigned>(_mm_movemask_epi8(stops))};
    }
    // The code of `len` bytes from the head, up to 16, as a key: its bytes,
    // zero past its end, the first byte lowest in `low`.
    static void code_key(const CodeHead& head, std::size_t len, std::uint64_t& low, std::uint64_t& high) {
        __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeepFirst.data() + 16 - len));
        __m128i key = _mm_and_si128(head.bytes, keep);
        std::array<Byte, 16> bytes;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes.data()), key);
        std::memcpy(&low, bytes.data(), sizeof low);
        std::memcpy(&high, bytes.data() + sizeof low, sizeof high);
    }
    // A hash of such a key whose low bits spread well.
    static std::size_t key_hash(std::uint64_t low, std::uint64_t high, std::size_t len) {
        std::uint64_t h = (low * 0x9E3779B97F4A7C15ull) ^ (high * 0xC2B2AE3D27D4EB4Full) ^ len;
        return static_cast<std::size_t>(h >> 40);
    }
};

#endif

}  // namespace tamrel::detail

#endif
