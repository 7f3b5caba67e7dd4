// The prefix hash of the code-value table, shared by the code that fills it
// and the converter's inner loop, which probes it without a call.
#ifndef TAMREL_CODEINDEX_H
#define TAMREL_CODEINDEX_H

#include <cstddef>
#include <cstdint>

#include "tamrel.h"

namespace tamrel {

// Prefixes of one key differ in length and last byte; those, with the
// first two bytes, spread the few codes of a table well enough.
inline std::uint32_t hash_code(const Byte* p, std::size_t n) {
    std::uint32_t h = static_cast<std::uint32_t>(n) * 0x9E3779B1u;
    h ^= p[0] * 0x85EBCA77u;
    h ^= p[n - 1] * 0xC2B2AE3Du;
    if (n > 1) h ^= p[1] * 0x27D4EB2Fu;
    return h ^ (h >> 15);
}

inline bool same_bytes(const Byte* a, Span code) {
    for (std::size_t i = 0; i < code.len; ++i)
        if (a[i] != code[i]) return false;
    return true;
}

// The slot that holds `code` (1 to kIndexedPrefix bytes), or the empty slot
// where it would go. The table has at least one empty slot.
inline std::size_t find_slot(const CodevalTable& table, Span code) {
    std::size_t mask = table.prefix_slots.size() - 1;
    std::size_t slot = hash_code(code.ptr, code.len) & mask;
    for (;;) {
        const CodevalTable::PrefixSlot& s = table.prefix_slots[slot];
        if (s.code_len == 0) return slot;
        if (s.code_len == code.len && same_bytes(table.prefix_bytes.data() + s.code_at, code)) return slot;
        slot = (slot + 1) & mask;
    }
}

// Bytes after the last output in prefix_bytes, so that a short output may
// be copied as one fixed-size block.
constexpr std::size_t kPrefixPadding = 16;

}  // namespace tamrel

#endif
