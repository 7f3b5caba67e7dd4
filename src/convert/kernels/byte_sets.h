// The byte sets every kernel compares with, held to the class table in
// format.h, and what a byte outside codes is written as.
#ifndef TAMREL_CONVERT_KERNELS_BYTE_SETS_H
#define TAMREL_CONVERT_KERNELS_BYTE_SETS_H

#include <array>
#include <cstddef>

#include "text/format.h"

namespace tamrel::detail {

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

}  // namespace tamrel::detail

#endif
