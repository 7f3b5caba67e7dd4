// The prefix hash of the code-value table, shared by the code that fills it
// and the converter's inner loop, which probes it without a call.
#ifndef TAMREL_CODEINDEX_H
#define TAMREL_CODEINDEX_H

#include <cstddef>
#include <cstdint>

#include "tamrel.h"

namespace tamrel {

// Bytes after the last output in prefix_bytes, so that a code or an output
// there may be read as one block of this size.
constexpr std::size_t kPrefixPadding = 16;

inline std::uint64_t load_le64_at(const Byte* p) {
    std::uint64_t x = 0;
    for (std::size_t k = 0; k < 8; ++k) x |= static_cast<std::uint64_t>(p[k]) << (8 * k);
    return x;
}

// Whether a[0..len) and b[0..len) are the same, len at most kPrefixPadding,
// both readable for kPrefixPadding bytes: two words, no loop.
inline bool same_short(const Byte* a, const Byte* b, std::size_t len) {
    constexpr std::uint64_t kAll = ~std::uint64_t{0};
    std::uint64_t low = load_le64_at(a) ^ load_le64_at(b);
    std::uint64_t high = load_le64_at(a + 8) ^ load_le64_at(b + 8);
    std::uint64_t low_mask = len >= 8 ? kAll : (std::uint64_t{1} << (8 * len)) - 1;
    std::uint64_t high_mask = len >= 16 ? kAll : len <= 8 ? 0 : (std::uint64_t{1} << (8 * (len - 8))) - 1;
    return ((low & low_mask) | (high & high_mask)) == 0;
}

// Prefixes of one key differ in length and last byte; those, with the
// first two bytes, spread the few codes of a table well enough.
inline std::uint32_t hash_code(const Byte* p, std::size_t n) {
    std::uint32_t h = static_cast<std::uint32_t>(n) * 0x9E3779B1u;
    h ^= p[0] * 0x85EBCA77u;
    h ^= p[n - 1] * 0xC2B2AE3Du;
    h ^= p[n > 1] * 0x27D4EB2Fu;  // the first byte again for a code of one
    return h ^ (h >> 15);
}

inline bool same_bytes(const Byte* a, Span code) {
    for (std::size_t i = 0; i < code.len; ++i)
        if (a[i] != code[i]) return false;
    return true;
}

// The slot that holds `code` (1 to kIndexedPrefix bytes), or the empty slot
// where it would go, comparing with `same`. The table has at least one
// empty slot.
template <class Same>
std::size_t probe(const CodevalTable& table, Span code, Same same) {
    std::size_t mask = table.prefix_slots.size() - 1;
    std::size_t slot = hash_code(code.ptr, code.len) & mask;
    for (;;) {
        const CodevalTable::PrefixSlot& s = table.prefix_slots[slot];
        if (s.code_len == 0) return slot;
        if (s.code_len == code.len && same(table.prefix_bytes.data() + s.code_at)) return slot;
        slot = (slot + 1) & mask;
    }
}

inline std::size_t find_slot(const CodevalTable& table, Span code) {
    return probe(table, code, [code](const Byte* key) { return same_bytes(key, code); });
}

// find_slot for a code readable for kPrefixPadding bytes.
inline std::size_t find_slot_short(const CodevalTable& table, Span code) {
    return probe(table, code, [code](const Byte* key) { return same_short(key, code.ptr, code.len); });
}

}  // namespace tamrel

#endif
