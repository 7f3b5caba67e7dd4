// The converter's kernels: copying runs of ordinary bytes straight into the
// output buffer. They do the same job: a portable one goes run by run;
// where the compiler offers SSE2, another also stages blocks of input with
// their blank bytes made blanks and lists where runs end, and two more
// stage them with AVX2 or AVX-512 where the processor has it. The byte
// sets they compare with are held to the class table in format.h below.
// Only the converter includes this; tests reach the kernels through
// convert.h.
#ifndef TAMREL_KERNELS_H
#define TAMREL_KERNELS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format.h"
#include "simd.h"

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TAMREL_LITTLE_ENDIAN_CTZ 1
#else
#define TAMREL_LITTLE_ENDIAN_CTZ 0
#endif

namespace tamrel {

// ---- The byte sets, held to the table ------------------------------------------

// The bytes written as blanks outside codes, which the kernels compare with
// one by one: in the bytes mode, and where a character set is decoded.
inline constexpr std::array<Byte, 3> kBytesModeBlanks = {kUnderscore, kNoBreakSpace, kNotSign};
inline constexpr std::array<Byte, 1> kDecodedModeBlanks = {kUnderscore};

template <Mode M>
constexpr const auto& blank_bytes() {
    if constexpr (M == Mode::bytes) {
        return kBytesModeBlanks;
    } else {
        return kDecodedModeBlanks;
    }
}

// Whether some blank byte is from 0x80 on: the quick tests take those
// together as "the high bit".
template <Mode M>
constexpr bool has_high_blank() {
    for (Byte b : blank_bytes<M>())
        if (b >= 0x80) return true;
    return false;
}

template <Mode M>
inline constexpr bool kHighBlank = has_high_blank<M>();

// Whether b is decoded: with a character set, every byte from 0x80 on,
// which the kernels take as "the high bit".
template <Mode M>
constexpr bool is_decoded(Byte b) {
    return M == Mode::decoded && b >= kFirstDecoded;
}

// Whether, in both modes, the bytes of class `k` are exactly those for
// which `is(mode, byte)` holds.
template <class Is>
constexpr bool class_is_exactly(ByteClass k, Is is) {
    for (Mode mode : {Mode::bytes, Mode::decoded}) {
        const std::array<ByteClass, 256> classes = make_classes(mode);
        for (std::size_t b = 0; b < 256; ++b)
            if ((classes[b] == k) != is(mode, static_cast<Byte>(b))) return false;
    }
    return true;
}

template <std::size_t N>
constexpr bool contains(const std::array<Byte, N>& set, Byte b) {
    for (Byte x : set)
        if (x == b) return true;
    return false;
}

// What the kernels take for granted of the table.
static_assert(class_is_exactly(kOpensCode, [](Mode, Byte b) { return b == kCodeOpen; }),
              "the kernels find a code by \"<\" alone");
static_assert(class_is_exactly(kLineEnd, [](Mode, Byte b) { return b == kLf; }),
              "the kernels find a line end by LF alone");
static_assert(class_is_exactly(kMayStartTag, [](Mode, Byte b) { return b == kTagStart; }),
              "the kernels find a tag by \"@\" alone");
static_assert(class_is_exactly(kDecoded,
                               [](Mode m, Byte b) {
                                   return m == Mode::bytes ? is_decoded<Mode::bytes>(b)
                                                           : is_decoded<Mode::decoded>(b);
                               }),
              "the kernels take the high bit for a decoded byte");
static_assert(class_is_exactly(kBecomesBlank,
                               [](Mode m, Byte b) {
                                   return m == Mode::bytes ? contains(blank_bytes<Mode::bytes>(), b)
                                                           : contains(blank_bytes<Mode::decoded>(), b);
                               }),
              "the kernels make blanks of the listed bytes alone");
static_assert(make_classes(Mode::bytes)[kCr] == kPlain && make_classes(Mode::decoded)[kCr] == kPlain,
              "a CR is copied: the kernels pair it with an LF themselves");

// Where a plain copy must stop.
template <Mode M>
constexpr bool stops_copy(Byte b) {
    return b == kCodeOpen || b == kLf || is_decoded<M>(b);
}

// What a byte outside codes is written as, when it is not a stop.
template <Mode M>
constexpr Byte outside(Byte b) {
    return kClasses<M>[b] == kBecomesBlank ? kBlank : b;
}

// ---- Plain C++ ------------------------------------------------------------------

// Eight bytes at a time in plain C++: nonzero when some byte of x is b.
inline std::uint64_t has_byte(std::uint64_t x, Byte b) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::uint64_t y = x ^ (kOnes * b);
    return (y - kOnes) & ~y & kHigh;
}

// Nonzero when some byte of x may need more than a copy: a stop or a blank
// byte. Blank bytes from 0x80 on are taken together as "some high bit".
template <Mode M>
std::uint64_t maybe_special(std::uint64_t x) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::uint64_t flags = has_byte(x, kCodeOpen) | has_byte(x, kLf);
    for (Byte b : blank_bytes<M>())
        if (b < 0x80) flags |= has_byte(x, b);
    if (kHighBlank<M> || M == Mode::decoded) flags |= x & kHigh;
    return flags;
}

// Copies src[0..n) to dst, the blank bytes as blanks, up to the first byte
// that stops a copy; returns how many bytes were copied. dst has room for n
// bytes.
template <Mode M>
std::size_t copy_plain_bytes(const Byte* src, std::size_t n, Byte* dst) {
    for (std::size_t k = 0; k < n; ++k) {
        Byte b = src[k];
        if (stops_copy<M>(b)) return k;
        dst[k] = outside<M>(b);
    }
    return n;
}

// Same contract: words with nothing special go as they are.
template <Mode M>
inline std::size_t copy_plain_portable(const Byte* src, std::size_t n, Byte* dst) {
    constexpr std::size_t kWord = sizeof(std::uint64_t);
    std::size_t k = 0;
    while (k < n) {
        std::size_t stop = n;
        if (n - k >= kWord) {
            std::uint64_t x = 0;
            std::memcpy(&x, src + k, kWord);
            std::uint64_t flags = maybe_special<M>(x);
            std::memcpy(dst + k, &x, kWord);
            if (flags == 0) {
                k += kWord;
                continue;
            }
#if TAMREL_LITTLE_ENDIAN_CTZ
            // The lowest flag marks the first such byte exactly.
            k += static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
            Byte b = src[k];
            if (stops_copy<M>(b)) return k;
            dst[k++] = outside<M>(b);
            continue;
#endif
            stop = k + kWord;
        }
        for (; k < stop; ++k) {
            Byte b = src[k];
            if (stops_copy<M>(b)) return k;
            dst[k] = outside<M>(b);
        }
    }
    return n;
}

// The fast loop takes windows of this many bytes.
constexpr std::size_t kWindow = 64;

// The block loop stages this many bytes of input at a time.
constexpr std::size_t kBlockBytes = 1024;
// A gap between two run ends is copied as one block of this many bytes
// when it is no longer; the stage and the output have room for it.
constexpr std::size_t kGapCopy = 128;

// What a code met again is written as is copied as one block of this many
// bytes; the output has room for it.
constexpr std::size_t kCodeCopy = 32;

// A block of input made ready for the copy loop: its bytes with the blank
// bytes made blanks, and where the bytes are, counted from the block's
// start, that may end a run: "<", "@" (which begins a tag when it begins
// a line) and an LF with no CR before it.
struct alignas(64) Stage {
    std::array<Byte, kBlockBytes + kGapCopy> text;
    // A window's positions are written with spares past the real ones,
    // only the real ones counted: a window writes a window's worth at the
    // most, and the positions before window w number kWindow * w at the
    // most, so the block's room holds them all; a window more is to spare.
    std::array<std::uint16_t, kBlockBytes + kWindow> ends;
};
static_assert(kBlockBytes <= 0xFFFF, "stage positions are 16 bits");

// Appends the positions of the bits of `ends` (a window at `at` in the
// block) to out; returns how many. The first two go without a branch: a
// window seldom holds more.
inline std::size_t list_ends(std::uint64_t ends, std::uint16_t at, std::uint16_t* out) {
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    std::size_t count = 0;
    for (std::size_t k = 0; k < 2; ++k) {
        out[k] = static_cast<std::uint16_t>(at + __builtin_ctzll(ends | kTop));
        count += ends != 0;
        ends &= ends - 1;
    }
    for (; ends != 0; ends &= ends - 1) out[count++] = static_cast<std::uint16_t>(at + __builtin_ctzll(ends));
    return count;
}

// Stages `windows` (one or more) windows of kWindow bytes from src with
// `Lanes`, which stages one window and finds its run ends, reading the byte
// before each byte: src[-1] too, unless src begins the text (`at_start`),
// which has an LF before it. Returns how many run ends the stage lists:
// "<", "@", an LF with no CR before it, and where bytes from 0x80 on are
// decoded, each of them.
template <class Lanes, Mode M>
std::size_t scan_windows(const Byte* src, std::size_t windows, bool at_start, Stage& stage) {
    std::size_t count = 0;
    std::size_t w = 0;
    if (at_start) {
        std::array<Byte, kWindow + 1> first;
        first[0] = kLf;
        std::memcpy(first.data() + 1, src, kWindow);
        count = Lanes::list(Lanes::template stage_window<M>(first.data() + 1, stage.text.data()), 0,
                            stage.ends.data());
        w = 1;
    }
    for (; w < windows; ++w) {
        const std::uint64_t ends =
            Lanes::template stage_window<M>(src + w * kWindow, stage.text.data() + w * kWindow);
        count += Lanes::list(ends, static_cast<std::uint16_t>(w * kWindow), stage.ends.data() + count);
    }
    return count;
}

struct PortableKernel {
    template <Mode M>
    static std::size_t copy_plain(const Byte* src, std::size_t n, Byte* dst) {
        return copy_plain_portable<M>(src, n, dst);
    }
    static const Byte* find_in_line(const Byte* from, const Byte* end, Byte b) {
        return find_in_line_bytes(from, end, b);
    }
    // Lines go one run at a time: there are no windows of bytes.
    static constexpr bool kWindows = false;
};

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

}  // namespace tamrel

#endif
