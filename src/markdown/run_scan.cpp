/*
 * Turns a text into one bit per byte, 64 to a word, so that a set bit shows where a stop may
 * stand. The constructor chooses one of the marking functions and builds the nibble tables from
 * the stop set; mark() then sizes the words and calls the chosen function through a pointer. The
 * portable and the AVX2 ways read the stop set or its tables, while the SSE2 way marks by a fixed
 * rule for word bytes. The block ways read only within the text, or from a padded copy when it is
 * shorter than one word.
 */
#include "markdown/run_scan.h"

#include <cstring>

#include "text/simd.h"

namespace tamrel {

namespace {

constexpr std::size_t kAsciiEnd = 0x80;
constexpr std::size_t kNibble = 16;
constexpr std::size_t kNibbleBits = 8;  // in an entry of a nibble table
constexpr std::size_t kWord = 64;

#if TAMREL_HAVE_SSE2
// A text shorter than a word of bits, with blanks after it to fill one.
void short_text(const Byte* p, std::size_t n, std::array<Byte, kWord>& last) {
    last.fill(kBlank);
    std::memcpy(last.data(), p, n);
}

// The lowest `n` bits set: 3 gives binary 111. `n` must be below 64, since a shift by the full
// width is undefined; the callers pass a remainder of 1 to 63.
std::uint64_t first_bits(std::size_t n) { return (std::uint64_t{1} << n) - 1; }
#endif

}  // namespace

void StopMarks::mark_portable(const StopMarks& s, const Byte* p, std::size_t n, std::uint64_t* bits) {
    for (std::size_t w = 0; w * kWord < n; ++w) {
        std::uint64_t m = 0;
        // The last word may be partial: for 70 bytes the second word tests 6 and its other bits
        // stay zero, so no mark lies past the end.
        const std::size_t end = n - w * kWord < kWord ? n - w * kWord : kWord;
        for (std::size_t k = 0; k < end; ++k)
            if (s.stops_[p[w * kWord + k]]) m |= std::uint64_t{1} << k;
        bits[w] = m;
    }
}

#if TAMREL_HAVE_SSE2

namespace {

// The bits of the 16 bytes at p that are no letter, digit or blank.
unsigned non_word_mask(const Byte* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto within = [](__m128i x, char low, char count) {  // low <= x < low + count, unsigned
        // The subtraction wraps, so a byte below `low` becomes a large unsigned value; the minimum
        // equals `d` only when d <= count - 1. This gives an unsigned range test, for which SSE2
        // has no direct comparison.
        const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(low));
        return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(count - 1))), d);
    };
    // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 0x61. '@' (0x40)
    // becomes 0x60, just below the range, and stays a non-word byte.
    const __m128i letter = within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
    const __m128i word =
        _mm_or_si128(_mm_or_si128(letter, within(v, '0', 10)), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    // The complement also sets the upper 16 bits; they must be cleared, or they would spill into
    // the next blocks' places when the masks are combined.
    return ~static_cast<unsigned>(_mm_movemask_epi8(word)) & 0xFFFFu;
}

std::uint64_t non_word_word(const Byte* q) {
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < kWord; k += kNibble) m |= std::uint64_t{non_word_mask(q + k)} << k;
    return m;
}

}  // namespace

// Marks every byte that is no word byte: a few more than the stops.
void StopMarks::mark_sse2(const StopMarks&, const Byte* p, std::size_t n, std::uint64_t* bits) {
    const std::size_t whole = n / kWord;
    for (std::size_t w = 0; w < whole; ++w) bits[w] = non_word_word(p + w * kWord);
    const std::size_t rest = n % kWord;
    if (rest == 0) return;
    if (whole > 0) {  // the last 64 bytes, shifted to the last word's place
        // For 100 bytes, `rest` is 36 and the load begins at byte 36. Shifting right by 28 drops
        // bytes 36 to 63, which the first word has, and brings byte 64 to bit 0.
        bits[whole] = non_word_word(p + n - kWord) >> (kWord - rest);
        return;
    }
    std::array<Byte, kWord> last;
    short_text(p, n, last);
    bits[whole] = non_word_word(last.data()) & first_bits(rest);
}

#endif

#if TAMREL_HAVE_AVX2

namespace {

struct Avx2Set {
    __m256i low_table;
    __m256i high_table;
    bool all_high;
};

// The 256-bit shuffle looks up within each 128-bit half separately, so both halves need a copy of
// the table.
TAMREL_TARGET_AVX2 inline __m256i table_of(const std::array<std::uint8_t, 16>& t) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// The stops among the 32 bytes at q, by their nibbles.
TAMREL_TARGET_AVX2 inline std::uint64_t stops_in(const Avx2Set& set, const Byte* q) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i lo = _mm256_shuffle_epi8(set.low_table, _mm256_and_si256(v, nibble));
    // There is no shift of single bytes, so 16-bit lanes are shifted and the mask removes the bits
    // that come in from the neighbouring byte.
    const __m256i hi = _mm256_shuffle_epi8(set.high_table, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    const __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), _mm256_setzero_si256());
    auto m = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(none));
    // The sign bit of each byte is set from 0x80 on, so the byte mask of `v` itself adds those
    // bytes, whose high-table entries are zero in this case.
    if (set.all_high) m |= static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    return m;
}

TAMREL_TARGET_AVX2 inline std::uint64_t stops_in_word(const Avx2Set& set, const Byte* q) {
    // stops_in returns 64 bits, so the upper half can be shifted by 32 without losing its marks.
    return stops_in(set, q) | stops_in(set, q + kWord / 2) << (kWord / 2);
}

TAMREL_TARGET_AVX2 void mark_with_avx2(const StopMarks::Nibbles& nibbles, bool all_high, const Byte* p,
                                       std::size_t n, std::uint64_t* bits) {
    Avx2Set set{};
    set.low_table = table_of(nibbles.low);
    set.high_table = table_of(nibbles.high);
    set.all_high = all_high;
    const std::size_t whole = n / kWord;
    for (std::size_t w = 0; w < whole; ++w) bits[w] = stops_in_word(set, p + w * kWord);
    const std::size_t rest = n % kWord;
    if (rest == 0) return;
    if (whole > 0) {
        bits[whole] = stops_in_word(set, p + n - kWord) >> (kWord - rest);
        return;
    }
    std::array<Byte, kWord> last;
    short_text(p, n, last);
    bits[whole] = stops_in_word(set, last.data()) & first_bits(rest);
}

}  // namespace

void StopMarks::mark_avx2(const StopMarks& s, const Byte* p, std::size_t n, std::uint64_t* bits) {
    mark_with_avx2(s.nibbles_, s.all_high_, p, n, bits);
}

#endif

bool StopMarks::available(StopSearch way) {
    switch (way) {
    case StopSearch::exact:
        return true;
    case StopSearch::non_word:
        return TAMREL_HAVE_SSE2 != 0;
    case StopSearch::nibbles:
        return processor_has_avx2();
    }
    return false;
}

namespace {

StopSearch fastest_stop_search() {
    if (StopMarks::available(StopSearch::nibbles)) return StopSearch::nibbles;
    if (StopMarks::available(StopSearch::non_word)) return StopSearch::non_word;
    return StopSearch::exact;
}

}  // namespace

StopMarks::StopMarks(const std::array<bool, 256>& stops) : StopMarks(stops, fastest_stop_search()) {}

// The portable way stays in place unless the way asked for is compiled in. The tables are built
// for every way, though only the AVX2 one reads them.
StopMarks::StopMarks(const std::array<bool, 256>& stops, StopSearch way)
    : stops_(stops), mark_(mark_portable) {
    std::array<bool, kNibble> used{};  // the high nibbles of the stops
    for (std::size_t b = 0; b < 256; ++b) used[b / kNibble] = used[b / kNibble] || stops[b];
    std::size_t bit = 0;
    for (std::size_t h = 0; h < kNibble; ++h)
        if (used[h]) nibbles_.high[h] = static_cast<std::uint8_t>(1u << bit++);
    if (bit > kNibbleBits) {  // the ASCII nibbles each with its own bit
        all_high_ = true;
        nibbles_.high = {};
        for (std::size_t h = 0; h < kAsciiEnd / kNibble; ++h)
            nibbles_.high[h] = static_cast<std::uint8_t>(1u << h);
    }
    // A low nibble collects the bits of the high nibbles it occurs with. In the example above
    // low[0xA] is 1 and low[0xC] is 2, so ',' (0x2C) gives 2 & 1 = 0 and is no stop.
    for (std::size_t b = 0; b < 256; ++b)
        if (stops[b])
            nibbles_.low[b % kNibble] =
                static_cast<std::uint8_t>(nibbles_.low[b % kNibble] | nibbles_.high[b / kNibble]);
#if TAMREL_HAVE_SSE2
    if (way == StopSearch::non_word) mark_ = mark_sse2;
#endif
#if TAMREL_HAVE_AVX2
    if (way == StopSearch::nibbles) mark_ = mark_avx2;
#endif
    (void)way;
}

void StopMarks::mark(Span text) {
    len_ = text.len;
    // Rounded up: 100 bytes take 2 words.
    words_ = (text.len + kWordBits - 1) / kWordBits;
    // The buffer only grows, so it is reused from text to text; words past `words_` may hold old
    // marks, and next() stops before them.
    if (bits_.size() < words_) bits_.resize(words_);
    if (words_ > 0) mark_(*this, text.ptr, text.len, bits_.data());
}

}  // namespace tamrel
