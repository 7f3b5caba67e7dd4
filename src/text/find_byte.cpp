#include "text/find_byte.h"

#include <cstddef>
#include <cstring>

#include "text/simd.h"

namespace tamrel {
namespace {

const Byte* find_in_library(Span text, Byte b) {
    if (text.len == 0) return nullptr;
    return static_cast<const Byte*>(std::memchr(text.ptr, b, text.len));
}

#if TAMREL_HAVE_AVX2

// Four registers a step: the step's loads then come one after the other
// from the cache, and one test tells whether any byte matched.
constexpr std::size_t kStep = 256;

TAMREL_TARGET_AVX512 __mmask64 matches(const Byte* p, __m512i b) {
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), b);
}

// memchr tells where in its step the byte is, and looks through the bytes
// short of a step.
TAMREL_TARGET_AVX512 const Byte* find_wide(Span text, Byte b) {
    const __m512i bytes = _mm512_set1_epi8(static_cast<char>(b));
    std::size_t i = 0;
    for (; text.len - i >= kStep; i += kStep) {
        const Byte* p = text.ptr + i;
        const __mmask64 any = _kor_mask64(_kor_mask64(matches(p, bytes), matches(p + 64, bytes)),
                                          _kor_mask64(matches(p + 128, bytes), matches(p + 192, bytes)));
        if (!_kortestz_mask64_u8(any, any)) return find_in_library(Span(p, kStep), b);
    }
    return find_in_library(Span(text.ptr + i, text.len - i), b);
}

#endif

bool have_wide() {
    static const bool wide = processor_has_avx512();
    return wide;
}

}  // namespace

bool byte_search_available(ByteSearch way) { return way == ByteSearch::library || have_wide(); }

const Byte* find_byte_with(ByteSearch way, Span text, Byte b) {
#if TAMREL_HAVE_AVX2
    if (way == ByteSearch::wide && have_wide()) return find_wide(text, b);
#else
    (void)way;
#endif
    return find_in_library(text, b);
}

const Byte* find_byte(Span text, Byte b) {
    return find_byte_with(have_wide() ? ByteSearch::wide : ByteSearch::library, text, b);
}

}  // namespace tamrel
