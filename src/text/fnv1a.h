// 64-bit FNV-1a, the one hash of the program: the shard a result falls in
// (its values are in the man page, so it never changes), the record's
// digests, and the guess's grouping of sets that give one text.
#ifndef TAMREL_FNV1A_H
#define TAMREL_FNV1A_H

#include <cstddef>
#include <cstdint>

#include "text/format.h"

namespace tamrel {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

constexpr std::uint64_t fnv1a_step(std::uint64_t h, Byte b) { return (h ^ b) * kFnvPrime; }

inline std::uint64_t fnv1a(const Byte* data, std::size_t n, std::uint64_t h = kFnvOffset) {
    for (std::size_t i = 0; i < n; ++i) h = fnv1a_step(h, data[i]);
    return h;
}

}  // namespace tamrel

#endif
