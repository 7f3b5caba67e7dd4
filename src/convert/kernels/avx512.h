// The AVX-512 kernel: the AVX2 one with a window staged in one register.
#ifndef TAMREL_CONVERT_KERNELS_AVX512_H
#define TAMREL_CONVERT_KERNELS_AVX512_H

#include <cstddef>
#include <cstdint>

#include "convert/kernels/avx2.h"
#include "convert/kernels/byte_sets.h"
#include "convert/kernels/stage.h"
#include "text/format.h"
#include "text/simd.h"

namespace tamrel::detail {

#if TAMREL_HAVE_AVX2

// One window staged in one register, its bytes compared into masks: the
// same steps as Avx2Lanes, each byte beside the one before it.
struct Avx512Lanes {
    template <Mode M>
    TAMREL_TARGET_AVX512 static std::uint64_t stage_window(const Byte* q, Byte* staged) {
        static_assert(kWindow == 64, "a window is one register");
        constexpr auto& kBlanks = blank_bytes<M>();
        const __m512i v = _mm512_loadu_si512(q);
        __mmask64 blank = _mm512_cmpeq_epi8_mask(v, splat(kBlanks[0]));
        for (std::size_t b = 1; b < kBlanks.size(); ++b)
            blank = _kor_mask64(blank, _mm512_cmpeq_epi8_mask(v, splat(kBlanks[b])));
        _mm512_storeu_si512(staged, _mm512_mask_blend_epi8(blank, v, splat(kBlank)));
        const __m512i before = _mm512_loadu_si512(q - 1);
        const __mmask64 lone_lf =
            _mm512_mask_cmpneq_epi8_mask(_mm512_cmpeq_epi8_mask(v, splat(kLf)), before, splat(kCr));
        __mmask64 hit = _kor_mask64(_kor_mask64(_mm512_cmpeq_epi8_mask(v, splat(kCodeOpen)),
                                                _mm512_cmpeq_epi8_mask(v, splat(kTagStart))),
                                    lone_lf);
        if (M == Mode::decoded) hit = _kor_mask64(hit, _mm512_movepi8_mask(v));
        return _cvtmask64_u64(hit);
    }
    // The window's positions compressed out of a register of 0..63, without
    // a branch up to 32 of them.
    TAMREL_TARGET_AVX512 static std::size_t list(std::uint64_t ends, std::uint16_t at, std::uint16_t* out) {
        static_assert(kWindow == 64, "a window's positions are the bytes of one register");
        const auto count = static_cast<std::size_t>(_mm_popcnt_u64(ends));
        const __m512i packed = _mm512_maskz_compress_epi8(_cvtu64_mask64(ends), places());
        const __m512i base = _mm512_set1_epi16(static_cast<short>(at));
        const __m512i first = _mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xFF, packed, 0));
        _mm512_storeu_si512(out, _mm512_add_epi16(first, base));
        if (count > kWindow / 2) {
            const __m512i second = _mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xFF, packed, 1));
            _mm512_storeu_si512(out + kWindow / 2, _mm512_add_epi16(second, base));
        }
        return count;
    }
    TAMREL_TARGET_AVX512 static __m512i splat(Byte b) { return _mm512_set1_epi8(static_cast<char>(b)); }
    // 0, 1, ... 63.
    TAMREL_TARGET_AVX512 static __m512i places() {
        return _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928,
                                0x2726252423222120, 0x1F1E1D1C1B1A1918, 0x1716151413121110,
                                0x0F0E0D0C0B0A0908, 0x0706050403020100);
    }
};

// Avx2Kernel with the blocks staged, and the gaps copied, 64 bytes at a
// time.
struct Avx512Kernel : Avx2Kernel {
    TAMREL_TARGET_AVX512 static void copy_gap_block(Byte* dst, const Byte* src) {
        for (std::size_t k = 0; k < kGapCopy; k += 64)
            _mm512_storeu_si512(dst + k, _mm512_loadu_si512(src + k));
    }
    // Out of line, as Avx2Kernel's.
    template <Mode M>
    TAMREL_TARGET_AVX512 __attribute__((noinline, flatten)) static std::size_t scan_block(const Byte* src,
                                                                                          std::size_t windows,
                                                                                          bool at_start,
                                                                                          Stage& stage) {
        return scan_windows<Avx512Lanes, M>(src, windows, at_start, stage);
    }
};

#endif

}  // namespace tamrel::detail

#endif
