#include "codes/paragraphs.h"

#include "text/simd.h"

namespace tamrel {

namespace {

// Whether the line that begins at `j` ends a paragraph before it: an
// empty line or a tag line.
bool stops_paragraph(Span text, std::size_t j) {
    const Byte b = text[j];
    return b == kLf || b == kTagStart || pairs_with_lf(text, j);
}

// From `q` on, byte by byte.
std::size_t end_from(Span text, std::size_t q, std::size_t& lines) {
    for (; q < text.len; ++q) {
        if (text[q] != kLf) continue;
        ++lines;
        if (q + 1 < text.len && stops_paragraph(text, q + 1)) return q + 1;
    }
    if (text[text.len - 1] != kLf) ++lines;  // a last line without its end
    return text.len;
}

#if TAMREL_HAVE_AVX2

// The LFs 32 bytes a step, and the byte after each looked at: lines end
// every few dozen bytes, paragraphs every few hundred.
TAMREL_TARGET_AVX2 std::size_t end_with_avx2(Span text, std::size_t q, std::size_t& lines) {
    constexpr std::size_t kStep = 32;
    const __m256i lf = _mm256_set1_epi8(static_cast<char>(kLf));
    for (; text.len - q >= kStep; q += kStep) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.ptr + q));
        const auto line_ends = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
        for (std::uint32_t m = line_ends; m != 0; m &= m - 1) {
            const auto k = static_cast<unsigned>(__builtin_ctz(m));
            const std::size_t next = q + k + 1;
            if (next == text.len || !stops_paragraph(text, next)) continue;
            const std::uint64_t through = (std::uint64_t{2} << k) - 1;
            lines += static_cast<std::size_t>(__builtin_popcountll(line_ends & through));
            return next;
        }
        lines += static_cast<std::size_t>(__builtin_popcount(line_ends));
    }
    return end_from(text, q, lines);
}

bool have_avx2() {
    static const bool avx2 = processor_has_avx2();
    return avx2;
}

#endif

}  // namespace

std::size_t paragraph_end(Span text, std::size_t start, std::size_t& lines) {
#if TAMREL_HAVE_AVX2
    if (have_avx2()) return end_with_avx2(text, start, lines);
#endif
    return end_from(text, start, lines);
}

}  // namespace tamrel
