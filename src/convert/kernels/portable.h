// The kernels in plain C++: the reference one, a byte at a time, and the
// portable one, eight bytes at a time in a word.
#ifndef TAMREL_CONVERT_KERNELS_PORTABLE_H
#define TAMREL_CONVERT_KERNELS_PORTABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convert/kernels/byte_sets.h"
#include "text/format.h"

#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TAMREL_LITTLE_ENDIAN_CTZ 1
#else
#define TAMREL_LITTLE_ENDIAN_CTZ 0
#endif

namespace tamrel::detail {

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

// The rules and nothing else: runs go one byte at a time.
struct ReferenceKernel {
    static constexpr bool kWindows = false;
    template <Mode M>
    static std::size_t copy_plain(const Byte* src, std::size_t n, Byte* dst) {
        return copy_plain_bytes<M>(src, n, dst);
    }
    static const Byte* find_in_line(const Byte* from, const Byte* end, Byte b) {
        return find_in_line_bytes(from, end, b);
    }
};

}  // namespace tamrel::detail

#endif
