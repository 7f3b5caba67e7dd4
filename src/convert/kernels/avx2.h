// The AVX2 kernel: the SSE2 one with its blocks staged, and its gaps and
// codes copied, 32 bytes at a time.
#ifndef TAMREL_CONVERT_KERNELS_AVX2_H
#define TAMREL_CONVERT_KERNELS_AVX2_H

#include <cstddef>
#include <cstdint>

#include "convert/kernels/byte_sets.h"
#include "convert/kernels/sse2.h"
#include "convert/kernels/stage.h"
#include "text/format.h"
#include "text/simd.h"

namespace tamrel::detail {

#if TAMREL_HAVE_AVX2

// list_ends, with the processor counting and finding the bits: four
// positions without a branch.
TAMREL_TARGET_AVX2 inline std::size_t list_ends_avx2(std::uint64_t ends, std::uint16_t at,
                                                     std::uint16_t* out) {
    const auto count = static_cast<std::size_t>(_mm_popcnt_u64(ends));
    for (std::size_t k = 0; k < 4; ++k) {
        out[k] = static_cast<std::uint16_t>(at + _tzcnt_u64(ends));
        ends = _blsr_u64(ends);
    }
    for (std::size_t k = 4; ends != 0; ++k, ends = _blsr_u64(ends))
        out[k] = static_cast<std::uint16_t>(at + _tzcnt_u64(ends));
    return count;
}

// One window staged 32 bytes at a time, each byte beside the one before it
// as in Sse2Lanes.
struct Avx2Lanes {
    template <Mode M>
    TAMREL_TARGET_AVX2 static std::uint64_t stage_window(const Byte* q, Byte* staged) {
        constexpr auto& kBlanks = blank_bytes<M>();
        std::uint64_t ends = 0;
        for (std::size_t k = 0; k < kWindow; k += 32) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k));
            __m256i is_blank = _mm256_cmpeq_epi8(v, splat(kBlanks[0]));
            for (std::size_t b = 1; b < kBlanks.size(); ++b)
                is_blank = _mm256_or_si256(is_blank, _mm256_cmpeq_epi8(v, splat(kBlanks[b])));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(staged + k),
                                _mm256_blendv_epi8(v, splat(kBlank), is_blank));
            __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + k - 1));
            __m256i lone_lf =
                _mm256_andnot_si256(_mm256_cmpeq_epi8(before, splat(kCr)), _mm256_cmpeq_epi8(v, splat(kLf)));
            __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, splat(kCodeOpen)),
                                                          _mm256_cmpeq_epi8(v, splat(kTagStart))),
                                          lone_lf);
            if (M == Mode::decoded) hit = _mm256_or_si256(hit, v);
            ends |= bits_of(hit) << k;
        }
        return ends;
    }
    TAMREL_TARGET_AVX2 static std::size_t list(std::uint64_t ends, std::uint16_t at, std::uint16_t* out) {
        return list_ends_avx2(ends, at, out);
    }
    TAMREL_TARGET_AVX2 static __m256i splat(Byte b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    TAMREL_TARGET_AVX2 static std::uint64_t bits_of(__m256i v) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    }
};

// Sse2Kernel with the blocks staged by AVX2.
struct Avx2Kernel : Sse2Kernel {
    TAMREL_TARGET_AVX2 static void copy_gap_block(Byte* dst, const Byte* src) {
        for (std::size_t k = 0; k < kGapCopy; k += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + k)));
    }
    // One load and store, where a copy of 32 bytes would take two of each.
    TAMREL_TARGET_AVX2 static void copy_code_block(Byte* dst, const Byte* src) {
        static_assert(kCodeCopy == 32, "a code's block is one register");
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)));
    }
    // Out of line, so that the block loop's own values leave the
    // comparisons' constants their registers (docs/measurements.md).
    template <Mode M>
    TAMREL_TARGET_AVX2 __attribute__((noinline, flatten)) static std::size_t scan_block(const Byte* src,
                                                                                        std::size_t windows,
                                                                                        bool at_start,
                                                                                        Stage& stage) {
        return scan_windows<Avx2Lanes, M>(src, windows, at_start, stage);
    }
    // Two CRC steps in place of the two multiplications.
    TAMREL_TARGET_AVX2 static std::size_t key_hash(std::uint64_t low, std::uint64_t high, std::size_t len) {
        return static_cast<std::size_t>(_mm_crc32_u64(_mm_crc32_u64(len, low), high));
    }
};

#endif

}  // namespace tamrel::detail

#endif
