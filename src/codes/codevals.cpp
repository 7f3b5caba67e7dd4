#include "codes/codevals.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/charset.h"
#include "text/textio.h"

namespace tamrel {

namespace {

bool begins_with(Span key, Span code) {
    return key.len >= code.len && (code.len == 0 || std::memcmp(key.ptr, code.ptr, code.len) == 0);
}

// Prefixes of one key differ in length and last byte; those, with the
// first two bytes, spread the few codes of a table well enough.
std::uint32_t hash_code(Span code) {
    std::uint32_t h = static_cast<std::uint32_t>(code.len) * 0x9E3779B1u;
    h ^= code[0] * 0x85EBCA77u;
    h ^= code[code.len - 1] * 0xC2B2AE3Du;
    h ^= code[code.len > 1] * 0x27D4EB2Fu;  // the first byte again for a code of one
    return h ^ (h >> 15);
}

}  // namespace

void CodevalTable::add_pair(Span key, Span line) {
    Pair pair;
    pair.key_at = bytes_.size();
    pair.key_len = key.len;
    bytes_.insert(bytes_.end(), key.ptr, key.end());
    pair.replacement_at = bytes_.size();
    for (std::size_t i = 0; i < line.len; ++i)
        if (line[i] != kLf) bytes_.push_back(line[i]);
    pair.replacement_len = bytes_.size() - pair.replacement_at;
    pairs_.push_back(pair);
}

void CodevalTable::clear() {
    bytes_.clear();
    pairs_.clear();
    prefix_slots_.clear();
}

// The slot that holds `code` (1 to kIndexedPrefix bytes), or the empty slot
// where it would go. The table has at least one empty slot.
std::size_t CodevalTable::find_slot(Span code) const {
    std::size_t mask = prefix_slots_.size() - 1;
    std::size_t slot = hash_code(code) & mask;
    for (;;) {
        const PrefixSlot& s = prefix_slots_[slot];
        if (s.code_len == 0) return slot;
        if (s.code_len == code.len && std::memcmp(bytes_.data() + s.code_at, code.ptr, code.len) == 0)
            return slot;
        slot = (slot + 1) & mask;
    }
}

// Every prefix with the replacements of the pairs whose keys begin with
// it, in table order. A prefix that one pair alone matches is answered by
// that pair's replacement; the others' answers are joined after the pairs.
void CodevalTable::index_prefixes() {
    std::size_t most = 0;
    for (const Pair& pair : pairs_) most += std::min(pair.key_len, kIndexedPrefix);
    std::size_t slots = 16;
    while (slots < 2 * most) slots *= 2;
    prefix_slots_.assign(slots, {});
    std::vector<std::size_t> matches(slots, 0);
    std::vector<Bytes> joined(slots);
    for (const Pair& pair : pairs_) {
        for (std::size_t len = 1; len <= std::min(pair.key_len, kIndexedPrefix); ++len) {
            Span code(bytes_.data() + pair.key_at, len);
            std::size_t slot = find_slot(code);
            PrefixSlot& s = prefix_slots_[slot];
            if (s.code_len == 0) {
                s.code_at = pair.key_at;
                s.code_len = len;
                s.output_at = pair.replacement_at;
                s.output_len = pair.replacement_len;
            }
            Span r = replacement(pair);
            joined[slot].insert(joined[slot].end(), r.ptr, r.end());
            ++matches[slot];
        }
    }
    for (std::size_t slot = 0; slot < slots; ++slot) {
        if (matches[slot] < 2) continue;
        PrefixSlot& s = prefix_slots_[slot];
        s.output_at = bytes_.size();
        s.output_len = joined[slot].size();
        bytes_.insert(bytes_.end(), joined[slot].begin(), joined[slot].end());
    }
}

bool CodevalTable::replacement_of(Span code, Bytes& scratch, Span& out) const {
    if (code.len > 0 && code.len <= kIndexedPrefix && !prefix_slots_.empty()) {
        const PrefixSlot& s = prefix_slots_[find_slot(code)];
        out = Span(bytes_.data() + s.output_at, s.output_len);
        return s.code_len != 0;
    }
    // Longer codes are rare (index entries are set off): every pair is tried.
    scratch.clear();
    bool matched = false;
    for (const Pair& pair : pairs_) {
        if (!begins_with(key(pair), code)) continue;
        Span r = replacement(pair);
        scratch.insert(scratch.end(), r.ptr, r.end());
        matched = true;
    }
    out = Span(scratch);
    return matched;
}

// Lines past the table's room are still read and counted, but not kept; a
// pair is kept when both its lines fit.
LoadResult load_codevals(TextReader& in, CodevalTable& table) {
    std::size_t lines = 0;
    Bytes key;  // the view of a line lasts only until the next is read
    Span line;
    while (in.next_line(line)) {
        // A byte-order mark is no part of the first key.
        if (lines == 0) line = past_utf8_bom(line);
        key.assign(line.ptr, line.end());
        ++lines;
        if (!in.next_line(line)) {
            if (in.failed()) break;
            table.index_prefixes();
            return LoadResult::incomplete_pair;
        }
        ++lines;
        if (lines <= kMaxEntries) table.add_pair(Span(key), line);
    }
    if (in.failed()) {
        table.clear();
        return LoadResult::read_error;
    }
    table.index_prefixes();
    return lines > kMaxEntries ? LoadResult::too_many_entries : LoadResult::complete;
}

}  // namespace tamrel
