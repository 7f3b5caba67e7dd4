// The stage that the kernels with windows fill for the block loop: a block
// of input with its blank bytes made blanks, and where its runs end.
#ifndef TAMREL_CONVERT_KERNELS_STAGE_H
#define TAMREL_CONVERT_KERNELS_STAGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/format.h"

namespace tamrel::detail {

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

}  // namespace tamrel::detail

#endif
